#pragma once

// The program's own command line, the same for both executables. What it does not know
// (a toolkit's -platform, -display, -style, a mistyped option in a unit file) is logged
// and does nothing: an argument is no reason to leave the watchdog unfed.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

enum class CommandLineAction {
  Run,          // start the program
  ShowHelp,     // -h, --help: print the usage and end
  ShowVersion,  // -V, --version: print the version and end
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Run;  // the first of --help and --version given
  bool headless = false;                              // --headless
  bool realtime = false;                              // --realtime (acted on by kestruned only)
  std::string metricsFile;                            // --metrics-file=PATH, empty when not given
  bool own = false;                                   // --own (acted on by kestrune only)
  std::vector<std::string> ignored;                   // arguments the program does not know, in order
  // A command to the running instance (`kestrune status`): the words that are no
  // option, when no argument the program does not know comes before them (so that a
  // toolkit's "-platform offscreen" still starts the program).
  std::vector<std::string> command;
};

// Reads the arguments after argv[0] with getopt_long; logs nothing.
CommandLine ParseCommandLine(int argc, char** argv);

// Parses, then logs each ignored argument.
CommandLine ReadCommandLine(int argc, char** argv);

// The texts of --help and --version for the executable of that name.
std::string HelpText(std::string_view executable);
std::string VersionText(std::string_view executable);

// Prints the text of a ShowHelp or ShowVersion action to out; gives the exit code: 0,
// or 1 when out does not take it all (a closed or full standard output).
int ShowInformation(CommandLineAction action, std::string_view executable, std::FILE* out);
