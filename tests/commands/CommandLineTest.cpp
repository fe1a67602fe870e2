/*
 * Checks how the program reads its argument list and what it prints about itself. Parse turns a
 * list of words into an argv as main would get it, and the parameterised suites compare the
 * resulting action, flags, command and ignored words with a table. Further tests cover the values
 * of single options, that one reading leaves nothing behind for the next, and the help and version
 * texts. The last one passes real device files to ShowInformation to see its exit code when
 * writing fails and when it succeeds.
 */
#include "commands/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// getopt may reorder argv and keeps pointers into it: the words live in the caller.
CommandLine Parse(std::vector<std::string> words) {
  // getopt takes argv[0] as the program's name and starts reading at index 1, so without this word
  // the first argument under test would be skipped.
  words.insert(words.begin(), "kestruned");
  std::vector<char*> argv;
  // The pointers are taken after the insert above. Growing the vector later would move the strings
  // and leave these pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  // As in main, argv[argc] is null. The count passed below comes from words, so this entry is not
  // part of it.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

// A row states the whole outcome of one reading, so an option that changed a second field by
// accident fails its row as well. The name becomes part of the test's name and has to be unique
// within the table.
struct ParseCase {
  std::string name;
  std::vector<std::string> arguments;
  CommandLineAction action;
  bool headless;
  std::vector<std::string> ignored;
};

class CommandLineParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParseTest, TakesItsOptionsAndNamesEveryOtherWordOnce) {
  const ParseCase& c = GetParam();
  const CommandLine commandLine = Parse(c.arguments);
  EXPECT_EQ(commandLine.action, c.action);
  EXPECT_EQ(commandLine.headless, c.headless);
  // Comparing vectors checks order and repeats too: two "-x" arguments have to give two entries,
  // while "-platform", eight unknown letters to getopt, has to give one.
  EXPECT_EQ(commandLine.ignored, c.ignored);
}

using enum CommandLineAction;

// A long option may be shortened while the prefix fits one option: "--vers" is enough, but "--he"
// fits both --headless and --help and is ignored. When help and version are both asked for, the
// first stays. After "--" even "--help" is a plain word, and the "--" itself is not listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParseTest,
    ::testing::Values(
        ParseCase{"Nothing", {}, Run, false, {}},
        ParseCase{"Headless", {"--headless"}, Run, true, {}},
        ParseCase{"RealtimeIsNoUnknownArgument", {"--realtime"}, Run, false, {}},
        ParseCase{"LongHelp", {"--help"}, ShowHelp, false, {}},
        ParseCase{"ShortHelp", {"-h"}, ShowHelp, false, {}},
        ParseCase{"LongVersion", {"--version"}, ShowVersion, false, {}},
        ParseCase{"ShortVersion", {"-V"}, ShowVersion, false, {}},
        ParseCase{"UnambiguousPrefixes", {"--vers", "--head"}, ShowVersion, true, {}},
        ParseCase{"AmbiguousPrefix", {"--he"}, Run, false, {"--he"}},
        ParseCase{"FirstOfHelpAndVersionWins", {"--version", "--help"}, ShowVersion, false, {}},
        ParseCase{"LettersTogether", {"-hV"}, ShowHelp, false, {}},
        ParseCase{"UnknownLongOption", {"--frobnicate", "--headless"}, Run, true, {"--frobnicate"}},
        ParseCase{"ValueForAnOptionWithout", {"--help=yes"}, Run, false, {"--help=yes"}},
        ParseCase{"ToolkitsOptionsNamedOnceEach",
                  {"-platform", "offscreen", "-display", ":0"},
                  Run,
                  false,
                  {"-platform", "offscreen", "-display", ":0"}},
        ParseCase{"UnknownLetterBesideAKnownOne", {"-hx"}, ShowHelp, false, {"-hx"}},
        ParseCase{"RepeatedUnknownWord", {"-x", "-x"}, Run, false, {"-x", "-x"}},
        ParseCase{"OperandsInTheirOrder", {"-x", "status", "--headless", "-"}, Run, true, {"-x", "status", "-"}},
        ParseCase{"NoOptionsAfterDoubleDash", {"-x", "--", "--help", "-V"}, Run, false, {"-x", "--help", "-V"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The same reading seen from the other side: a word is expected in command or in ignored, and no
// row has words in both.
struct CommandCase {
  std::string name;
  std::vector<std::string> arguments;
  std::vector<std::string> command;
  std::vector<std::string> ignored;
};

class CommandWordsTest : public ::testing::TestWithParam<CommandCase> {};

// The words that are no option make a command to the running instance, unless an
// argument the program does not know came first: a toolkit's "-platform offscreen"
// still starts the program.
TEST_P(CommandWordsTest, AreTheCommandOnlyWhenNothingUnknownComesFirst) {
  const CommandLine commandLine = Parse(GetParam().arguments);
  EXPECT_EQ(commandLine.command, GetParam().command);
  EXPECT_EQ(commandLine.ignored, GetParam().ignored);
}

// Once the command has begun, "-1" is its value and not an unknown option. In "-platform
// offscreen" the unknown argument comes first, so "offscreen" is ignored with it and the command
// stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandWordsTest,
    ::testing::Values(CommandCase{"OneWord", {"status"}, {"status"}, {}},
                      CommandCase{"AfterAKnownOption", {"--headless", "sound", "off"}, {"sound", "off"}, {}},
                      CommandCase{"ValueLikeAnOption", {"countdown", "-1"}, {"countdown", "-1"}, {}},
                      CommandCase{"ToolkitArguments", {"-platform", "offscreen"}, {}, {"-platform", "offscreen"}},
                      CommandCase{"AfterDoubleDash", {"--", "save-stats", "-x.txt"}, {"save-stats", "-x.txt"}, {}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// getopt keeps its place across calls; every reading starts at the first argument.
TEST(CommandLineTest, RealtimeIsAskedOnlyWhenGiven) {
  // The second reading gives the option as the prefix "--real", behind another option.
  EXPECT_TRUE(Parse({"--realtime"}).realtime);
  EXPECT_TRUE(Parse({"--headless", "--real"}).realtime);
  EXPECT_FALSE(Parse({"--headless"}).realtime);
}

// In either form getopt knows; an empty path names no file and is ignored, as an
// unknown argument is; a command after it is still the command.
TEST(CommandLineTest, MetricsFileIsThePathGiven) {
  // The value may be joined with "=" or stand as the next word. In the second form that word
  // belongs to the option and must not be taken for a command.
  EXPECT_EQ(Parse({"--metrics-file=/var/lib/node/k.prom"}).metricsFile, "/var/lib/node/k.prom");
  EXPECT_EQ(Parse({"--headless", "--metrics-file", "k.prom"}).metricsFile, "k.prom");
  EXPECT_EQ(Parse({"--metrics"}).ignored, std::vector<std::string>{"--metrics"});  // the path is missing
  const CommandLine empty = Parse({"--metrics-file="});
  EXPECT_EQ(empty.metricsFile, "");
  EXPECT_EQ(empty.ignored, std::vector<std::string>{"--metrics-file="});
  const CommandLine command = Parse({"--metrics-file=k.prom", "status"});
  EXPECT_EQ(command.metricsFile, "k.prom");
  EXPECT_EQ(command.command, std::vector<std::string>{"status"});
  EXPECT_EQ(Parse({"--headless"}).metricsFile, "");
}

// getopt keeps its index and its place inside a group of letters in static state. The first
// reading uses such a group, "-xh", so a place left over from it would spoil the readings that
// follow.
TEST(CommandLineTest, EveryReadingStartsAfresh) {
  EXPECT_EQ(Parse({"-xh"}).action, ShowHelp);
  EXPECT_EQ(Parse({"-V"}).action, ShowVersion);
  EXPECT_EQ(Parse({"-x"}).ignored, std::vector<std::string>{"-x"});
}

TEST(CommandLineTest, HelpNamesTheOptionsFilesExitCodesAndTheRuleForUnknownArguments) {
  for (const char* executable : {"kestrune", "kestruned"}) {
    SCOPED_TRACE(executable);
    const std::string help = HelpText(executable);
    // rfind with position 0 can match at the start alone, which makes this a test for a prefix
    // without searching the whole text.
    EXPECT_EQ(help.rfind("Usage: " + std::string(executable) + " [OPTION]...\n", 0), 0u) << help;
    for (const char* part : {"--headless", "--realtime", "--metrics-file=PATH", "-h, --help", "-V, --version", "logged and ignored", "KS.ini",
                             "/dev/hidraw", "$XDG_RUNTIME_DIR/kestrune/", "Exit status:\n  0 "}) {
      EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    // Walks from newline to newline; the length counts bytes and leaves the newline out, so 80 is
    // the longest line allowed.
    for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 80u) << "a line wider than a terminal: " << help.substr(start, end - start);
    }
  }
}

TEST(CommandLineTest, VersionIsTheProgramsNameAndNumberFirst) {
  // The newline in the pattern ends the first line right after the number, so anything appended
  // there fails.
  EXPECT_EQ(VersionText("kestruned").rfind("kestruned 3.5.3.0\n", 0), 0u);
  EXPECT_NE(VersionText("kestrune").find("GPL version 3 or later"), std::string::npos);
}

TEST(CommandLineTest, InformationThatCannotBeWrittenGivesExitCodeOne) {
  // Opening /dev/full succeeds and writing to it fails with "no space left". The stream is
  // buffered, so the failure may show up only at a flush, and the exit code has to take that into
  // account.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full on this machine";
  EXPECT_EQ(ShowInformation(ShowHelp, "kestruned", full), 1);
  std::fclose(full);
  std::FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  // The counterpart: a stream that takes everything gives 0, so the 1 above comes from the failed
  // write.
  EXPECT_EQ(ShowInformation(ShowVersion, "kestruned", null), 0);
  std::fclose(null);
}

}  // namespace
