#include "commands/CommandLine.h"

#include <getopt.h>

#include "commands/InstanceCommands.h"
#include "base/Log.h"

namespace {

constexpr int kHeadlessOption = 0x100;  // long options without a letter
constexpr int kRealtimeOption = 0x101;
constexpr int kMetricsFileOption = 0x102;
constexpr int kOwnOption = 0x103;
constexpr int kOperand = 1;             // what getopt gives for a word that is no option, with "-" leading

// A leading "-": operands come back in place (getopt permutes nothing), so the word an
// unknown option came from is still where it was when the call began.
constexpr char kShortOptions[] = "-hV";

constexpr option kLongOptions[] = {
    {"headless", no_argument, nullptr, kHeadlessOption},
    {"realtime", no_argument, nullptr, kRealtimeOption},
    {"metrics-file", required_argument, nullptr, kMetricsFileOption},
    {"own", no_argument, nullptr, kOwnOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr char kOptionsSection[] =
    "Options:\n"
    "      --headless  run without a window and tray icon, as kestruned does\n"
    "      --realtime  kestruned only: lock the memory and run the loop at SCHED_RR\n"
    "                  priority 5 (needs CAP_SYS_NICE or RLIMIT_RTPRIO, and an\n"
    "                  unlimited memlock limit or CAP_IPC_LOCK; without them it says\n"
    "                  what is missing and runs as before)\n"
    "      --metrics-file=PATH\n"
    "                  keep PATH in Prometheus's text format (for node_exporter's\n"
    "                  textfile collector): replaced whole within 2 s of a change,\n"
    "                  and every 5 s as the counts grow; a write that fails is\n"
    "                  logged once and tried again, and the program runs on\n"
    "      --own       kestrune only: run a core of its own even where the system\n"
    "                  service runs (it then stands by while the service feeds the\n"
    "                  watchdog), instead of attaching the window to the service\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "\n"
    "An argument the program does not know is logged and ignored, and the program\n"
    "runs on: a mistyped option must never leave the watchdog unfed.\n";

constexpr char kCommandsSection[] =
    "Commands:\n"
    "A command goes to the instance running for this user, which acts as the user's\n"
    "action on the window's control does (a confirmation it implies is answered\n"
    "yes), and prints the result.\n";

// After the program's own exit status.
constexpr char kCommandExitStatus[] =
    "A command exits 0 when done, 1 when the instance could not do it (no watchdog\n"
    "present, a file that cannot be written), 2 for an unknown command or a value\n"
    "out of range, 3 when no instance is running or it did not answer.\n";

constexpr char kFilesSection[] =
    "Files:\n"
    "  /dev/hidraw*                the watchdog's device nodes, read and written\n"
    "  KS.ini                      the options, beside the executable when that file\n"
    "                              exists or the folder takes new files and is no\n"
    "                              system folder; else in $XDG_CONFIG_HOME/kestrune/\n"
    "                              (by default ~/.config/kestrune/)\n"
    "  $XDG_RUNTIME_DIR/kestrune/  the single-instance lock and the control socket\n"
    "                              Kestrune.sock (else in /tmp/kestrune-UID/)\n"
    "  $XDG_CONFIG_HOME/autostart/kestrune-*.desktop\n"
    "                              the entry that starts the program at logon\n";

constexpr char kExitStatusSection[] =
    "Exit status:\n"
    "  0      the session ended, the program was closed, another instance runs,\n"
    "         or this help or the version was printed\n"
    "  1      the help or the version could not be written\n"
    "  other  the program failed (the system service is then started again)\n";

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  const auto act = [&commandLine](CommandLineAction action) {
    if (commandLine.action == CommandLineAction::Run) commandLine.action = action;
  };
  opterr = 0;  // the program logs what it ignores, in its own words
  optind = 0;  // glibc starts afresh, forgetting a former caller's place in a word
  int lastUnknownWord = -1;
  for (;;) {
    // The word being read: an unknown option is named by it, and a word of unknown
    // letters ("-platform") once, not once per letter.
    const int word = optind == 0 ? 1 : optind;
    const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case kHeadlessOption: commandLine.headless = true; break;
      case kRealtimeOption: commandLine.realtime = true; break;
      case kMetricsFileOption:
        // An empty path names no file: the option is ignored as an unknown one is.
        if (optarg[0] == '\0') {
          commandLine.ignored.emplace_back(argv[word]);
        } else {
          commandLine.metricsFile = optarg;
        }
        break;
      case kOwnOption: commandLine.own = true; break;
      case 'h': act(CommandLineAction::ShowHelp); break;
      case 'V': act(CommandLineAction::ShowVersion); break;
      case kOperand:
        (commandLine.ignored.empty() ? commandLine.command : commandLine.ignored).emplace_back(optarg);
        break;
      default:
        // After a command's first word, a word such as "-1" is the command's value.
        if (word != lastUnknownWord && word < argc) {
          (commandLine.command.empty() ? commandLine.ignored : commandLine.command).emplace_back(argv[word]);
        }
        lastUnknownWord = word;
    }
  }
  // What follows "--" is no option.
  for (int index = optind; index < argc; ++index) {
    (commandLine.ignored.empty() ? commandLine.command : commandLine.ignored).emplace_back(argv[index]);
  }
  return commandLine;
}

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine commandLine = ParseCommandLine(argc, argv);
  for (const std::string& argument : commandLine.ignored) {
    base::LogWarning("argument ignored: " + argument + " (see --help)");
  }
  return commandLine;
}

std::string HelpText(std::string_view executable) {
  const std::string name(executable);
  const std::string front = name == "kestrune"
                                ? "With a window and a tray icon when a display can be opened; else, or with\n"
                                  "--headless, it becomes kestruned and says why. Where the system service\n"
                                  "runs, the window attaches to it and shows and drives the service's own.\n"
                                : "Headless, with no window: for a machine without a desktop, or as a\n"
                                  "systemd service.\n";
  // Sections in the order of the manual pages.
  return "Usage: " + name + " [OPTION]...\n"
         "  or:  " + name + " COMMAND [ARGUMENT]...\n"
         "The companion of the HID KESTRUNE USB hardware watchdog: feeds it a heartbeat\n"
         "every 500 ms, shows and changes its settings and reset records, and tells it\n"
         "when the session ends.\n" + front +
         "\n" + kOptionsSection + "\n" + kCommandsSection + instance_control::CommandUsage() + "\n" + kFilesSection +
         "\n" + kExitStatusSection + kCommandExitStatus;
}

std::string VersionText(std::string_view executable) {
  return std::string(executable) + " " KESTRUNE_VERSION "\n"
         "Copyright (C) The Kestrune developers\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

int ShowInformation(CommandLineAction action, std::string_view executable, std::FILE* out) {
  const std::string text = action == CommandLineAction::ShowVersion ? VersionText(executable) : HelpText(executable);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return written && std::fflush(out) == 0 ? 0 : 1;
}
