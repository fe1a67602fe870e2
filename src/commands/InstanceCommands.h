#pragma once

// Commands to the running instance (`kestrune status`, `kestrune sound off`, ...): the
// words of a request, their parsing, and running them against the main window. Each
// command acts as the user's action on its control does (a box toggles, then its handler
// runs); a confirmation the command implies is answered Yes, and the save dialog gives
// the command's file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/Facts.h"
#include "forms/Forms.h"
#include "controls/Controls.h"
#include "platform/UserMessages.h"

class TMainForm;

namespace instance_control {

// A request is one line of at most this many bytes, its newline included.
inline constexpr std::size_t kMaxRequestBytes = 4096;

// The exit codes of a command's client.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;        // the instance could not do it
inline constexpr int kExitBadCommand = 2;    // unknown command, value out of range
inline constexpr int kExitNoInstance = 3;    // no instance running, or it did not answer

// What the instance answers: done or not, and the lines to print.
struct Reply {
  bool done = false;
  std::string text;
  bool operator==(const Reply&) const = default;
};

// The words travel on one line: each word with its spaces, control bytes and percent
// signs written as %XX, the words separated by one space, the line ended by a newline.
std::string EncodeRequest(const std::vector<std::string>& words);
// The words of a request line (its newline taken off); nothing when it is malformed: an
// empty word, a raw control byte, a bad escape.
std::optional<std::vector<std::string>> DecodeRequest(std::string_view line);

// "ok" or "error" on the first line, then the text.
std::string EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(std::string_view bytes);

enum class CommandKind {
  Status,
  Stats,
  Log,
  Sound,
  Countdown,
  Mode,
  Hold,
  ClearStats,
  SaveStats,
  Ping,
  PingList,
  CountdownCancel,
  AdaptersSave,
  Option,
  Quit,
};

// One of the program's stored options: its short name and its settings-file section.
struct OptionName {
  const char* shortName;
  const char* section;
};

struct Command {
  CommandKind kind = CommandKind::Status;
  bool on = false;       // sound, hold, a box option; mode: on for aggressive
  int number = 0;        // countdown, the reboot countdown option: minutes
  std::string text;      // save-stats: the file; ping: the host, empty for off;
                         // the reboot guard: off, on or N/M
  std::size_t option = 0;  // the index in Options()
  bool json = false;     // status, stats, ping's list: the answer as one JSON object
};

// The options `option NAME` knows, in the order of the settings page.
const std::vector<OptionName>& Options();

// A command, or why the words are none (the error a user reads).
struct Parsed {
  std::optional<Command> command;
  std::string error;
};
Parsed ParseCommand(const std::vector<std::string>& words);

// The usage lines of the commands, for the error a user reads and for --help.
std::string CommandUsage();

// The program's messages, as the front shows them, except while a command runs: then a
// question is answered Yes, the save dialog gives the command's file, and information
// goes into the command's reply. Everything runs on the loop's thread.
class CommandAnswers : public platform::UserMessages {
 public:
  explicit CommandAnswers(platform::UserMessages& front) : front_(front) {}

  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
  bool Question(const std::string& text) override;
  std::optional<std::string> SaveFileName(const platform::SaveFileDialog& dialog) override;

  // For as long as it lives, the answers are the command's.
  class Scope {
   public:
    Scope(CommandAnswers& answers, std::optional<std::string> saveFile);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    const std::vector<std::string>& Shown() const { return answers_.shown_; }

   private:
    CommandAnswers& answers_;
  };

 private:
  platform::UserMessages& front_;
  bool answering_ = false;
  std::optional<std::string> saveFile_;
  std::vector<std::string> shown_;
};

// Runs the commands against the windows, on the loop's thread.
class InstanceCommands {
 public:
  InstanceCommands(Forms& forms, CommandAnswers& answers) : forms_(forms), answers_(answers) {}

  // The reply to one request line, its newline taken off.
  Reply Run(std::string_view requestLine);
  Reply Run(const Command& command);

 private:
  Reply Act(const Command& command);
  Facts StatusFacts() const;
  Facts PingFacts() const;
  Reply DeviceCommand(const Command& command);
  Reply SetOption(const Command& command);
  Reply Ping(const std::string& host);
  Reply CancelCountdown();
  Reply Click(controls::Button& button, std::optional<std::string> saveFile = {});

  TMainForm& Main() const;

  Forms& forms_;
  CommandAnswers& answers_;
};

}  // namespace instance_control
