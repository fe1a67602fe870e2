// The bash completion against the commands the program knows: every command word it
// offers parses, every option name it offers is one the program takes and none is
// left out, and save-stats completes file names.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"
#include "commands/InstanceCommands.h"

namespace {

// What the completion offers for the words typed so far, the last one being completed.
std::vector<std::string> Completions(const std::vector<std::string>& typed) {
  TempFolder folder;
  std::string words = "kestruned";
  for (const std::string& word : typed) words += " '" + word + "'";
  const std::string script = "source '" KESTRUNE_BASH_COMPLETION "'; cd '" + std::string(folder.path()) +
                             "'; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(typed.size()) +
                             "; _kestrune_complete; printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::ofstream(folder / "records.txt") << "x";
  const std::string output = folder / "output";
  EXPECT_EQ(RunProgram({"/bin/bash", "--norc", "-c", script}, output), 0);
  std::ifstream file(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(CompletionTest, EveryCommandOfferedIsOneTheProgramKnows) {
  const std::vector<std::string> commands = Completions({""});
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    const auto parsed = instance_control::ParseCommand({command});
    EXPECT_EQ(parsed.error.find("unknown command"), std::string::npos) << command;
    // Each command's values, as offered, parse with it.
    for (const std::string& value : Completions({command, ""})) {
      const auto withValue = instance_control::ParseCommand({command, value});
      const bool needsMore = command == "option";
      EXPECT_TRUE(withValue.command || needsMore) << command << " " << value << ": " << withValue.error;
    }
  }
  // And none that --help lists is left out: its command lines start with two blanks.
  std::istringstream usage(instance_control::CommandUsage());
  for (std::string line; std::getline(usage, line);) {
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] < 'a' || line[2] > 'z') continue;
    const std::string command = line.substr(2, line.find(' ', 2) - 2);
    EXPECT_TRUE(std::binary_search(commands.begin(), commands.end(), command)) << command << " is not offered";
  }
  EXPECT_EQ(Completions({"sound", "o"}), (std::vector<std::string>{"off", "on"}));
  EXPECT_EQ(Completions({"--headless", "reb"}), std::vector<std::string>{"reboot-countdown"}) << "options skipped";
}

TEST(CompletionTest, OffersEveryStoredOptionByItsShortNameWithItsValues) {
  std::vector<std::string> names;
  for (const instance_control::OptionName& option : instance_control::Options()) names.push_back(option.shortName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Completions({"option", ""}), names);
  for (const std::string& name : names) {
    for (const std::string& value : Completions({"option", name, ""})) {
      const auto parsed = instance_control::ParseCommand({"option", name, value});
      EXPECT_TRUE(parsed.command) << name << " " << value << ": " << parsed.error;
    }
  }
}

TEST(CompletionTest, SaveStatsCompletesAFileName) {
  EXPECT_EQ(Completions({"save-stats", "rec"}), std::vector<std::string>{"records.txt"});
}

}  // namespace
