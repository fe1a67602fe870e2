/*
 * Turns a request line into an action on the running program's window and a reply. DecodeRequest
 * splits the line into words, ParseCommand checks them and builds a Command without touching a
 * control, and InstanceCommands::Run carries it out, mostly by clicking and selecting as a user
 * would, so the window's own handlers do the work. While such a handler runs, a
 * CommandAnswers::Scope makes the command answer its questions and file choices. OptionControls is
 * the one table behind the usage text, the parsing and the setting of options, and a Command
 * refers to it by index.
 */
#include "commands/InstanceCommands.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "forms/DevReader.h"
#include "forms/tools.h"
#include "base/Dispatch.h"
#include "base/Log.h"

namespace instance_control {
namespace {

constexpr char kOk[] = "ok";
constexpr char kError[] = "error";
constexpr char kNoWatchdog[] = "no watchdog present";
// StatusFacts takes a caption that begins with these bytes as the sign that the watchdog has
// reported, and the rest of it as the version. It has to match the window's caption exactly, the
// space at the end included.
constexpr char kVersionCaptionPrefix[] = "Кеструн версия ";
constexpr int kCountdownMinutesMin = 1;
constexpr int kCountdownMinutesMax = 10;
// ComboBox3's items are the minutes from two on.
constexpr int kRebootCountdownMinutesMin = 2;
// With the minimum of 2, minute n is item n - 2: 2 picks item 0 and 10 picks item 8.
constexpr int kRebootCountdownMinutesMax = 10;
// The first entry of ComboBox1 stands for no host, so a real host has an index above it.
constexpr int kOffItem = 0;
constexpr int kAggressiveItem = 0;
constexpr int kDelicateItem = 1;
// The longest command is "option NAME VALUE". Run refuses a request with more words before it
// parses it, so a longer command would need this raised.
constexpr std::size_t kMostWords = 3;
constexpr char kJsonFlag[] = "--json";

// Encoder and decoder share this rule, so they agree on what may stand bare in a line. Space
// separates words, a newline ends the line and a percent sign opens an escape; bytes from 0x80 up
// pass as they are, so UTF-8 text stays readable.
bool NeedsEscape(unsigned char byte) { return byte <= ' ' || byte == '%' || byte == 0x7f; }

// Both letter cases are taken, though EncodeRequest writes capitals; -1 marks a character that is
// no hex digit.
int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// ASCII letters only, whatever the locale: a byte of a UTF-8 sequence is never folded.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// The options with their controls: a box, or for the reboot countdown ComboBox3.
struct OptionControl {
  OptionName name;
  controls::CheckBox TMainForm::*box;
};

// Command::option is an index into this list, so its order is shared by the parser, SetOption and
// Options(). A null box marks an option set in its own way: the reboot guard is told by its
// section, and any other entry without a box is handled as ComboBox3. A further option without a
// box therefore needs its own branch in ParseCommand and SetOption.
const std::vector<OptionControl>& OptionControls() {
  static const std::vector<OptionControl> options = {
      {{"autostart", TMainForm::kStartWithSessionSection}, &TMainForm::CheckBox2},
      {{"hide", TMainForm::kHideSection}, &TMainForm::CheckBox1},
      {{"adapter-watch", TMainForm::kAdapterWatchSection}, &TMainForm::CheckBox5},
      {{"adapter-check-at-start", TMainForm::kAdapterCheckAtStartSection}, &TMainForm::JvXPCheckbox1},
      {{"shutdown-notice", TMainForm::kCorrectShutdownSection}, &TMainForm::CheckBox7},
      {{"hold", TMainForm::kHoldSection}, &TMainForm::CheckBox44},
      {{"watchdog-in-reboot", TMainForm::kWatchdogInRebootSection}, &TMainForm::JvXPCheckbox3},
      {{"reboot-by-program", TMainForm::kRebootByProgramSection}, &TMainForm::JvXPCheckbox2},
      {{"reboot-countdown", TMainForm::kCountdownLengthSection}, nullptr},
      {{"reboot-guard", RebootGuard::kSection}, nullptr},
  };
  return options;
}

// The match is exact, so "On" gives nullopt, although option names are taken in any letter case.
std::optional<bool> OnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

std::optional<int> Number(const std::string& word, int min, int max) {
  int value = 0;
  // from_chars stops at the first character it cannot use and reports no error for that, so end
  // has to be compared with the end of the word: "5m" parses as 5 but is refused. An empty word, a
  // leading plus sign and a number too large for int are refused as well.
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < min || value > max) return std::nullopt;
  return value;
}

bool IsRebootGuard(const OptionName& name) { return std::string_view(name.section) == RebootGuard::kSection; }

// "off", "on" (with the limits stored), or "N/M": at most N reboots in M hours, on.
std::optional<RebootGuard::Limits> GuardLimits(const std::string& word, const RebootGuard::Limits& stored) {
  if (const auto on = OnOff(word)) {
    RebootGuard::Limits limits = stored;
    limits.on = *on;
    return limits;
  }
  // "3/6" gives 3 reboots in 6 hours. The split is at the first slash, so "3/6/9" leaves "6/9" for
  // the hours, which Number refuses. Giving limits also turns the guard on.
  const auto slash = word.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto reboots = Number(word.substr(0, slash), 1, RebootGuard::kMostReboots);
  const auto hours = Number(word.substr(slash + 1), 1, RebootGuard::kMostHours);
  if (!reboots || !hours) return std::nullopt;
  return RebootGuard::Limits{true, *reboots, *hours};
}

Parsed Fail(std::string error) { return Parsed{std::nullopt, std::move(error)}; }

Parsed Done(Command command) { return Parsed{std::move(command), {}}; }

std::string OnOffText(bool on) { return on ? "on" : "off"; }

// Tells whether a user could operate the control now. A command that finds it hidden or disabled
// reports a failure, so it does not get past the rules the window sets by its controls.
bool Actionable(const controls::Control& control) { return control.Visible() && control.Enabled(); }

Reply Failure(std::string text) { return Reply{false, std::move(text) + "\n"}; }
Reply Success(std::string text) { return Reply{true, std::move(text) + "\n"}; }

// A query that is answered counts as done whatever the facts say: status succeeds with no watchdog
// present, and the caller reads the absence from the facts.
Reply Answer(const Facts& facts, bool json) { return Reply{true, json ? facts.Json() : facts.Text()}; }

// The length a ComboBox3 item gives, in seconds, beside the item's own text, which
// overstates it.
std::string RebootCountdownLengthText(const TMainForm& main) {
  const int item = main.ComboBox3.ItemIndex();
  // The index is negative when no item is chosen, and the cast to size_t below would turn -1 into
  // a huge position, so this case leaves first.
  if (item < 0) return "none chosen";
  return std::to_string(TTool::LengthSeconds(item)) + " s (item \"" +
         main.ComboBox3.Items()[static_cast<std::size_t>(item)] + "\"; " +
         std::to_string(TTool::LengthBeforeAnyNoticeSeconds()) + " s when it opens at start)";
}

// The labels are empty because only the JSON descends into a nested list; the text form is the one
// sentence of RebootCountdownLengthText, which StatusFacts passes beside it. With no item chosen
// the first two keys are null, while the third does not depend on the item.
Facts RebootCountdownLengthFacts(const TMainForm& main) {
  const int item = main.ComboBox3.ItemIndex();
  Facts length;
  length.Add("item", {}, item < 0 ? Facts::Value(Facts::Unknown{}) : main.ComboBox3.Items()[static_cast<std::size_t>(item)]);
  length.Add("seconds", {}, item < 0 ? Facts::Value(Facts::Unknown{}) : std::int64_t{TTool::LengthSeconds(item)});
  length.Add("seconds_when_opened_at_start", {}, std::int64_t{TTool::LengthBeforeAnyNoticeSeconds()});
  return length;
}

// Scripts read these words, so changing one changes the output format. The switch has no default,
// which lets a compiler warn when a new state is not handled; the return after it covers a value
// outside the enumeration.
const char* CountdownStateKey(TTool::CountdownState state) {
  switch (state) {
    case TTool::CountdownState::None: return "none";
    case TTool::CountdownState::Due: return "due";
    case TTool::CountdownState::Idle: return "idle";
    case TTool::CountdownState::Counting: return "counting";
  }
  return "none";
}

const char* HoldStepKey(TTool::HoldStep hold) {
  switch (hold) {
    case TTool::HoldStep::NotChosen: return "not_chosen";
    case TTool::HoldStep::Ahead: return "ahead";
    case TTool::HoldStep::Holding: return "holding";
    case TTool::HoldStep::Missed: return "missed";
  }
  return "not_chosen";
}

std::string CountdownText(const TTool::Progress& progress) {
  switch (progress.state) {
    case TTool::CountdownState::None: return "none";
    case TTool::CountdownState::Due: return "due, opens as soon as the adapter watch is on";
    case TTool::CountdownState::Idle:
      if (progress.reboot || progress.watchdogPart) return "open, not counting";
      return "open, not counting (neither the reboot nor the watchdog's part chosen)";
    // Counting alone leaves the switch; the other states have returned their whole text, so the
    // seconds below are written just for a running count.
    case TTool::CountdownState::Counting: break;
  }
  // A count with 29 seconds left and a hold step 10 seconds away reads "ends in 29 s with a
  // reboot; hold step in 10 s".
  std::string text = "ends in " + std::to_string(progress.secondsLeft) + " s " +
                     (progress.reboot ? "with a reboot" : "without a reboot (the program ends)");
  switch (progress.hold) {
    case TTool::HoldStep::NotChosen: break;
    case TTool::HoldStep::Ahead: text += "; hold step in " + std::to_string(progress.holdSecondsLeft) + " s"; break;
    case TTool::HoldStep::Holding: text += "; the watchdog is told to hold the PC on"; break;
    case TTool::HoldStep::Missed: text += "; hold step passed with no watchdog present"; break;
  }
  return text;
}

Facts CountdownFacts(const TTool::Progress& progress) {
  const bool counting = progress.state == TTool::CountdownState::Counting;
  // The time to the hold step is given only while the count runs and the step is still ahead. In
  // other states the key stays in the object with null, so a script finds the same keys each time.
  const bool holdAhead = counting && progress.hold == TTool::HoldStep::Ahead;
  Facts countdown;
  countdown.Add("state", {}, std::string(CountdownStateKey(progress.state)));
  countdown.Add("seconds_left", {}, counting ? Facts::Value(std::int64_t{progress.secondsLeft}) : Facts::Unknown{});
  countdown.Add("reboot", {}, progress.reboot);
  countdown.Add("hold_step", {}, counting ? Facts::Value(std::string(HoldStepKey(progress.hold))) : Facts::Unknown{});
  countdown.Add("hold_step_seconds_left", {},
                holdAhead ? Facts::Value(std::int64_t{progress.holdSecondsLeft}) : Facts::Unknown{});
  return countdown;
}

// The census's count is -1 when it found no display adapter at all.
std::string AdapterText(const TMainForm& main) {
  const std::string found =
      main.AdapterCount > 0 ? std::to_string(main.AdapterCount) + " present" : "no display adapter found";
  // A stored count of zero or less means nothing was stored, so the date is left out. With 2 found
  // and 3 stored the text reads "2 present, 3 stored on" and then the date.
  if (main.SavedAdapterCount <= 0) return found + ", none stored";
  return found + ", " + std::to_string(main.SavedAdapterCount) + " stored on " + main.SavedAdapterDate;
}

Facts AdapterFacts(const TMainForm& main) {
  const bool stored = main.SavedAdapterCount > 0;
  Facts adapters;
  // Raises the census's -1 to 0, so a script reads a plain count and no special value.
  adapters.Add("present", {}, std::int64_t{std::max(main.AdapterCount, 0)});
  adapters.Add("stored", {}, stored ? Facts::Value(std::int64_t{main.SavedAdapterCount}) : Facts::Unknown{});
  adapters.Add("stored_on", {}, stored ? Facts::Value(main.SavedAdapterDate) : Facts::Unknown{});
  return adapters;
}

Facts RebootGuardFacts(const RebootGuard& guard) {
  const RebootGuard::Limits& limits = guard.Options();
  Facts facts;
  facts.Add("on", {}, limits.on);
  facts.Add("reboots", {}, std::int64_t{limits.reboots});
  facts.Add("hours", {}, std::int64_t{limits.hours});
  facts.Add("counted", {}, std::int64_t{guard.RebootsCounted()});
  facts.Add("tripped", {}, guard.Tripped());
  return facts;
}

}  // namespace

// Words are joined by single spaces and ended by a newline. They should not be empty, as the line
// has no form for an empty word.
std::string EncodeRequest(const std::vector<std::string>& words) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    for (const char c : word) {
      const auto byte = static_cast<unsigned char>(c);
      if (NeedsEscape(byte)) {
        line += '%';
        // The two halves of the byte become two digits: a space, 0x20, is sent as %20 and a
        // newline, 0x0a, as %0A.
        line += kHex[byte >> 4];
        line += kHex[byte & 0x0f];
      } else {
        line += c;
      }
    }
  }
  return line + "\n";
}

// Expects the line without its final newline. It starts with one empty word and opens another at
// each space, so an empty line, a space at either end or two spaces in a row leave an empty word
// and refuse the whole line.
std::optional<std::vector<std::string>> DecodeRequest(std::string_view line) {
  std::vector<std::string> words(1);
  for (std::size_t at = 0; at < line.size(); ++at) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte == ' ') {
      if (words.back().empty()) return std::nullopt;
      words.emplace_back();
    } else if (byte == '%') {
      // Both digits must lie inside the line before they are read. In "a%2" the sign is at 1, at +
      // 2 is 3, the size is 3, and the line is refused.
      if (at + 2 >= line.size()) return std::nullopt;
      const int high = HexValue(line[at + 1]);
      const int low = HexValue(line[at + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      words.back() += static_cast<char>(high * 16 + low);
      // Leaves at on the second digit; the loop's own step then moves to the next character.
      at += 2;
    } else if (NeedsEscape(byte)) {
      // Space and percent were handled above, so what is refused here is a bare control byte or
      // 0x7f, which EncodeRequest would have escaped.
      return std::nullopt;
    } else {
      words.back() += static_cast<char>(byte);
    }
  }
  if (words.back().empty()) return std::nullopt;
  return words;
}

// The status has the first line to itself and the text follows unescaped. That works for texts of
// many lines because DecodeReply splits at the first newline and no other.
std::string EncodeReply(const Reply& reply) { return std::string(reply.done ? kOk : kError) + "\n" + reply.text; }

std::optional<Reply> DecodeReply(std::string_view bytes) {
  const std::size_t end = bytes.find('\n');
  // With no newline the status line may be cut short, so the bytes give no reply at all rather
  // than a guessed one. A text cut short after that line is not noticed here.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view status = bytes.substr(0, end);
  if (status != kOk && status != kError) return std::nullopt;
  return Reply{status == kOk, std::string(bytes.substr(end + 1))};
}

const std::vector<OptionName>& Options() {
  // Built once, on first use, and in the table's order, so a position in this list is also a valid
  // Command::option.
  static const std::vector<OptionName> names = [] {
    std::vector<OptionName> list;
    for (const OptionControl& option : OptionControls()) list.push_back(option.name);
    return list;
  }();
  return names;
}

std::string CommandUsage() {
  std::string usage =
      "  status [--json]            the watchdog fed and its settings, the display\n"
      "                             adapters, the reboot countdown and its length,\n"
      "                             the reboot guard\n"
      "  stats [--json]             the watchdog's reset records\n"
      "  log                        the report log\n"
      "  sound on|off\n"
      "  countdown 1..10            minutes before the watchdog resets the PC\n"
      "  mode aggressive|delicate\n"
      "  hold on|off\n"
      "  clear-stats                deletes the reset records\n"
      "  save-stats FILE            saves the reset records to FILE\n"
      "  ping HOST|off\n"
      "  ping [--json]              the host pinged and its results, newest first\n"
      "  reboot-countdown cancel    does what the countdown window's Cancel does\n"
      "  adapters save              stores the current number of display adapters\n"
      "  option NAME on|off         NAME a short name or its settings-file section,\n"
      "                             in any letter case:\n";
  // Options with a box are listed from the table, so a new one shows up here by itself. The two
  // without a box are written out below, since they take other values; their ranges there have to
  // follow the constants by hand.
  for (const OptionControl& option : OptionControls()) {
    if (option.box != nullptr) usage += std::string("    ") + option.name.shortName + " (" + option.name.section + ")\n";
  }
  usage +=
      "  option reboot-countdown 2..10\n"
      "                             (CH_RESTART_ACTION_DEFINITION) the item of that\n"
      "                             many minutes, whose countdown is shorter: 30 s a\n"
      "                             minute above one, less 1 s (2: 29 s, 10: 269 s)\n"
      "  option reboot-guard off|on|N/M\n"
      "                             (Reboot_loop_guard) at most N reboots by the\n"
      "                             countdown in M hours (N 1..100, M 1..168; on: 3/6\n"
      "                             or the limits stored)\n"
      "  quit                       disables the watchdog and ends the program\n";
  return usage;
}

// Checks the form of a request and nothing about the window's state, so a command accepted here
// can still fail when it runs. A Parsed result has either a command or an error text. Command
// names and values must match exactly; option names may be in any letter case.
Parsed ParseCommand(const std::vector<std::string>& words) {
  if (words.empty()) return Fail("no command given");
  const std::string& name = words[0];
  const std::size_t arguments = words.size() - 1;
  const auto expect = [&](std::size_t count) { return arguments == count; };
  const auto wrongArguments = [&] { return Fail("wrong arguments for " + name); };
  Command command;

  struct Plain {
    const char* name;
    CommandKind kind;
  };
  static constexpr Plain kPlain[] = {{"status", CommandKind::Status},      {"stats", CommandKind::Stats},
                                     {"log", CommandKind::Log},            {"clear-stats", CommandKind::ClearStats},
                                     {"quit", CommandKind::Quit}};
  // What a script reads: these answer in JSON when asked.
  const bool json = arguments == 1 && words[1] == kJsonFlag;
  const bool answersInJson = name == "status" || name == "stats" || name == "ping";
  for (const Plain& plain : kPlain) {
    if (name != plain.name) continue;
    // "status --json" passes, while "log --json" and "status now" are refused as wrong arguments.
    if (!expect(0) && !(json && answersInJson)) return wrongArguments();
    command.kind = plain.kind;
    command.json = json;
    return Done(command);
  }
  if (name == "sound" || name == "hold") {
    if (!expect(1)) return wrongArguments();
    const auto on = OnOff(words[1]);
    if (!on) return Fail(name + " takes on or off, not " + words[1]);
    command.kind = name == "sound" ? CommandKind::Sound : CommandKind::Hold;
    command.on = *on;
    return Done(command);
  }
  if (name == "countdown") {
    if (!expect(1)) return wrongArguments();
    const auto minutes = Number(words[1], kCountdownMinutesMin, kCountdownMinutesMax);
    if (!minutes) return Fail("countdown out of range (1 to 10 minutes): " + words[1]);
    command.kind = CommandKind::Countdown;
    command.number = *minutes;
    return Done(command);
  }
  if (name == "mode") {
    if (!expect(1) || (words[1] != "aggressive" && words[1] != "delicate")) {
      return Fail("mode takes aggressive or delicate");
    }
    command.kind = CommandKind::Mode;
    // For this command on means aggressive; DeviceCommand turns it back into an item of ComboBox5.
    command.on = words[1] == "aggressive";
    return Done(command);
  }
  if (name == "save-stats") {
    if (!expect(1)) return wrongArguments();
    command.kind = CommandKind::SaveStats;
    // Any word is taken as the file here; Act refuses one that is not an absolute path.
    command.text = words[1];
    return Done(command);
  }
  if (name == "ping") {
    // This has to come before the host form, or "--json" would be taken for the name of a host.
    if (expect(0) || json) {
      command.kind = CommandKind::PingList;
      command.json = json;
      return Done(command);
    }
    if (!expect(1)) return wrongArguments();
    command.kind = CommandKind::Ping;
    // The word "off" leaves the text empty, which Ping() reads as the order to stop pinging; a
    // host of that very name cannot be asked for.
    if (words[1] != "off") command.text = words[1];
    return Done(command);
  }
  if (name == "reboot-countdown") {
    if (!expect(1) || words[1] != "cancel") return Fail("reboot-countdown takes cancel");
    command.kind = CommandKind::CountdownCancel;
    return Done(command);
  }
  if (name == "adapters") {
    if (!expect(1) || words[1] != "save") return Fail("adapters takes save");
    command.kind = CommandKind::AdaptersSave;
    return Done(command);
  }
  if (name == "option") {
    if (!expect(2)) return wrongArguments();
    const auto& options = OptionControls();
    const auto found = std::find_if(options.begin(), options.end(), [&](const OptionControl& option) {
      return EqualsIgnoringAsciiCase(words[1], option.name.shortName) ||
             EqualsIgnoringAsciiCase(words[1], option.name.section);
    });
    if (found == options.end()) return Fail("unknown option: " + words[1]);
    command.kind = CommandKind::Option;
    // The position in OptionControls(), by which SetOption finds the same entry again.
    command.option = static_cast<std::size_t>(found - options.begin());
    if (IsRebootGuard(found->name)) {
      // Checked here for its form only; "on" takes the stored limits when it runs.
      if (!GuardLimits(words[2], {})) {
        return Fail(std::string(found->name.shortName) + " takes off, on or N/M (N 1..100 reboots in M 1..168 hours), not " +
                    words[2]);
      }
      command.text = words[2];
    } else if (found->box == nullptr) {
      const auto minutes = Number(words[2], kRebootCountdownMinutesMin, kRebootCountdownMinutesMax);
      if (!minutes) return Fail(std::string(found->name.shortName) + " out of range (2 to 10 minutes): " + words[2]);
      command.number = *minutes;
    } else {
      const auto on = OnOff(words[2]);
      if (!on) return Fail(std::string(found->name.shortName) + " takes on or off, not " + words[2]);
      command.on = *on;
    }
    return Done(command);
  }
  return Fail("unknown command: " + name);
}

// ---- the answers

void CommandAnswers::Information(const std::string& caption, const std::string& text) {
  // During a command the message is collected, not shown. The collected messages outlast the Scope
  // and are cleared when the next one begins.
  if (answering_) {
    shown_.push_back(caption + ": " + text);
    return;
  }
  front_.Information(caption, text);
}

// Goes to the front end even while a command is answering, unlike the other three.
void CommandAnswers::Error(const std::string& text) { front_.Error(text); }

bool CommandAnswers::Question(const std::string& text) {
  if (!answering_) return front_.Question(text);
  // Nobody sees the question during a command, so the log records what was agreed to.
  base::LogInfo("answered Yes by the command: " + text);
  return true;
}

std::optional<std::string> CommandAnswers::SaveFileName(const platform::SaveFileDialog& dialog) {
  if (!answering_) return front_.SaveFileName(dialog);
  // The path the Scope was given, or nullopt for a command that names no file.
  return saveFile_;
}

// The state is one flag and no counter, so Scopes on the same CommandAnswers must not be nested:
// the end of the inner one would end the outer one too. For that reason the methods that hold a
// Scope call UserClick themselves and do not go through Click.
CommandAnswers::Scope::Scope(CommandAnswers& answers, std::optional<std::string> saveFile) : answers_(answers) {
  answers_.answering_ = true;
  answers_.saveFile_ = std::move(saveFile);
  answers_.shown_.clear();
}

CommandAnswers::Scope::~Scope() {
  // Runs as well when a handler throws, so the dialogs are back with the front end before Run
  // catches the exception.
  answers_.answering_ = false;
  answers_.saveFile_.reset();
}

// ---- running them

TMainForm& InstanceCommands::Main() const { return *forms_.MainForm; }

Reply InstanceCommands::Run(std::string_view requestLine) {
  const auto words = DecodeRequest(requestLine);
  if (!words || words->size() > kMostWords) return Failure("malformed request");
  const Parsed parsed = ParseCommand(*words);
  if (!parsed.command) return Failure(parsed.error);
  return Run(*parsed.command);
}

// An error a handler lets escape (a settings file or a text file that cannot be
// written) is the command's failure; it is logged as every such error is.
Reply InstanceCommands::Run(const Command& command) {
  std::optional<std::string> error;
  // For the length of one command, errors shown through this display go into the reply. The first
  // message is kept, since later ones may merely follow from it.
  const auto previous = base::SetUncaughtErrorDisplay([&error](const std::string& message) {
    if (!error) error = message;
  });
  Reply reply;
  try {
    reply = Act(command);
  } catch (const std::exception& escaped) {
    // An exception that leaves Act is sent through the same display as a handler's error, so both
    // end up in error and are answered in one place.
    base::ShowUncaughtError(escaped.what());
  }
  // The lambda refers to the local variable error, so the former display must be back before this
  // method returns.
  base::SetUncaughtErrorDisplay(previous);
  // An error outranks the reply: a handler can have failed even though Act went on to return a
  // success.
  if (error) return Failure(*error);
  return reply;
}

Reply InstanceCommands::Act(const Command& command) {
  TMainForm& main = Main();
  switch (command.kind) {
    case CommandKind::Status:
      return Answer(StatusFacts(), command.json);
    case CommandKind::Stats:
      return Answer(Facts().AddLines("records", main.TimeListBox.Items(), "no records"), command.json);
    case CommandKind::Log:
      return Answer(Facts().AddLines("reports", main.HistoryListBox.Items(), "no reports yet"), command.json);
    case CommandKind::Sound:
    case CommandKind::Countdown:
    case CommandKind::Mode:
    case CommandKind::Hold:
    case CommandKind::ClearStats:
      return DeviceCommand(command);
    case CommandKind::SaveStats: {
      // A relative path would be resolved against this process's working directory, not that of
      // whoever sent the command. The empty text is tested first, before its first character is
      // read.
      if (command.text.empty() || command.text[0] != '/') return Failure("save-stats needs an absolute path");
      // The path reaches the button's handler as the answer to its file dialog. A done reply says
      // that the button was clicked; an error while writing arrives through the display set in Run
      // and replaces the success below.
      const Reply saved = Click(main.BitBtn3, command.text);
      if (!saved.done) return saved;
      return Success("reset records saved to " + command.text + " (" + std::to_string(main.TimeListBox.Count()) +
                     " lines)");
    }
    case CommandKind::Ping:
      return Ping(command.text);
    case CommandKind::PingList:
      return Answer(PingFacts(), command.json);
    case CommandKind::CountdownCancel:
      return CancelCountdown();
    case CommandKind::AdaptersSave: {
      // Tested here, ahead of the same test in Click, to give a reason that fits this button.
      if (!Actionable(main.BitBtn5)) return Failure("the adapter count is stored already, or there is none to store");
      const Reply stored = Click(main.BitBtn5);
      if (!stored.done) return stored;
      return Success("display adapters stored: " + std::to_string(main.SavedAdapterCount));
    }
    case CommandKind::Option:
      return SetOption(command);
    case CommandKind::Quit: {
      if (!Actionable(main.N6)) return Failure("the close command is not available");
      // Questions the close handler asks are answered Yes, and its notices are collected, while
      // this Scope lives.
      CommandAnswers::Scope scope(answers_, std::nullopt);
      main.N6.UserClick();
      return Success("the program ends");
    }
  }
  return Failure("unknown command");
}

// What the window shows, in the order of its pages. The watchdog's own settings are
// unknown until it has reported them: the controls keep what they held.
Facts InstanceCommands::StatusFacts() const {
  const TMainForm& main = Main();
  // Both must hold before CurrentDevice is dereferenced on the next line.
  const bool present = main.Flags.DevicePresent && main.CurrentDevice;
  const std::string node = present ? main.CurrentDevice->Node() : std::string();
  const std::string& caption = main.dxWinXPBar1.Caption();
  const std::string prefix = kVersionCaptionPrefix;
  const bool reported = present && caption.starts_with(prefix);
  // The argument is worked out before reported is looked at, so what is passed in has to be
  // computable even when no watchdog has reported.
  const auto ifReported = [reported](Facts::Value value) { return reported ? value : Facts::Unknown{}; };
  const auto onOff = [reported](bool on) { return reported ? OnOffText(on) : "unknown"; };
  Facts facts;

  Facts watchdog;
  watchdog.Add("present", {}, present);
  watchdog.Add("node", {}, present ? Facts::Value(node) : Facts::Unknown{});
  facts.Add("watchdog", "watchdog", watchdog, present ? "present, fed through " + node : "absent");
  // The start is capped at the caption's length because substr throws when it lies past the end,
  // and this runs for a caption without the prefix too: one of 10 bytes gives substr(10), an empty
  // text that is then replaced by Unknown.
  facts.Add("firmware_version", "firmware version", ifReported(caption.substr(std::min(prefix.size(), caption.size()))));
  facts.Add("sound", "sound", ifReported(main.CheckBox3.Checked()), onOff(main.CheckBox3.Checked()));
  const int countdown = main.ComboBox2.ItemIndex();
  // Item 0 is one minute, so item 4 reads "5 min". An index below zero means no item is chosen and
  // gives unknown, even after a report.
  const bool countdownKnown = reported && countdown >= 0;
  facts.Add("countdown_minutes", "countdown",
            countdownKnown ? Facts::Value(std::int64_t{countdown + 1}) : Facts::Unknown{},
            countdownKnown ? std::to_string(countdown + 1) + " min" : "unknown");
  facts.Add("mode", "mode", ifReported(std::string(main.ComboBox5.ItemIndex() == kAggressiveItem ? "aggressive" : "delicate")));
  // The hold is the program's own option, stored and carried by the heartbeats,
  // whether or not a watchdog is there to take it.
  facts.Add("hold", "hold", main.CheckBox44.Checked(), OnOffText(main.CheckBox44.Checked()));

  facts.Add("display_adapters", "display adapters", AdapterFacts(main), AdapterText(main));
  // Taken once and used for both forms, so the seconds in the text and in the JSON are the same.
  const TTool::Progress progress = forms_.Tool->CountdownProgress();
  facts.Add("reboot_countdown", "reboot countdown", CountdownFacts(progress), CountdownText(progress));
  facts.Add("reboot_countdown_length", "reboot countdown length", RebootCountdownLengthFacts(main),
            RebootCountdownLengthText(main));
  const RebootGuard& guard = forms_.Tool->Guard;
  facts.Add("reboot_guard", "reboot guard", RebootGuardFacts(guard), guard.StateText());
  return facts;
}

// The host pinged, then the result list as the window holds it, the newest first.
Facts InstanceCommands::PingFacts() const {
  const TMainForm& main = Main();
  const int selected = main.ComboBox1.ItemIndex();
  Facts facts;
  // Covers both the off entry at 0 and the negative index of an empty choice; past this test the
  // index can be used on the list.
  if (selected > kOffItem) {
    facts.Add("host", "ping", main.ComboBox1.Items()[static_cast<std::size_t>(selected)]);
  } else {
    facts.Add("host", "ping", Facts::Unknown{}, "off");
  }
  facts.AddLines("results", main.ListBox1.Items(), "no results yet");
  return facts;
}

Reply InstanceCommands::DeviceCommand(const Command& command) {
  TMainForm& main = Main();
  if (!main.Flags.DevicePresent) return Failure(kNoWatchdog);
  // One Scope serves all the cases below, each of which makes at most one click or selection.
  CommandAnswers::Scope scope(answers_, std::nullopt);
  switch (command.kind) {
    case CommandKind::Sound:
      if (!Actionable(main.CheckBox3)) return Failure("the sound cannot be set now");
      // A click toggles the box, so it is made only when the state differs; sending "sound on"
      // twice leaves the sound on.
      if (main.CheckBox3.Checked() != command.on) main.CheckBox3.UserClick();
      // The box is read again after the click, so the reply tells the state the handler left and
      // not the one asked for.
      return Success("sound: " + OnOffText(main.CheckBox3.Checked()));
    case CommandKind::Countdown:
      if (!Actionable(main.ComboBox2)) return Failure("the countdown cannot be set now");
      // Minutes start at 1 and items at 0, so "countdown 5" selects item 4; the reply adds the one
      // back.
      main.ComboBox2.UserSelect(command.number - 1);
      return Success("countdown: " + std::to_string(main.ComboBox2.ItemIndex() + 1) + " min");
    case CommandKind::Mode:
      if (!Actionable(main.ComboBox5)) return Failure("the mode cannot be changed: the watchdog's firmware sets it");
      main.ComboBox5.UserSelect(command.on ? kAggressiveItem : kDelicateItem);
      return Success(std::string("mode: ") + (main.ComboBox5.ItemIndex() == kAggressiveItem ? "aggressive" : "delicate"));
    case CommandKind::Hold:
      if (!Actionable(main.CheckBox44)) return Failure("the hold cannot be set now (it is off in the aggressive mode)");
      if (main.CheckBox44.Checked() != command.on) main.CheckBox44.UserClick();
      return Success("hold: " + OnOffText(main.CheckBox44.Checked()));
    case CommandKind::ClearStats:
      if (!Actionable(main.BitBtn2)) return Failure("no reset records to delete");
      main.BitBtn2.UserClick();
      // The click alone does not prove the deletion, so success depends on the list being empty
      // afterwards.
      if (main.TimeListBox.Count() != 0) return Failure("the reset records were not deleted");
      return Success("reset records deleted");
    default:
      return Failure("unknown command");
  }
}

Reply InstanceCommands::SetOption(const Command& command) {
  TMainForm& main = Main();
  // at() throws for an index outside the table, which Run turns into a failure reply.
  const OptionControl& option = OptionControls().at(command.option);
  const std::string name = option.name.shortName;
  CommandAnswers::Scope scope(answers_, std::nullopt);
  if (IsRebootGuard(option.name)) {
    RebootGuard& guard = forms_.Tool->Guard;
    // The result is dereferenced without a test, so the command must carry a word that
    // ParseCommand has accepted. Whether a word is accepted does not depend on the limits passed
    // in, so the stored ones cannot make it fail here.
    guard.Set(*GuardLimits(command.text, guard.Options()));
    return Success(guard.StatusText());
  }
  if (option.box == nullptr) {
    if (!Actionable(main.ComboBox3)) return Failure(name + " cannot be set now: it takes reboot-by-program on");
    // The items begin at two minutes: "option reboot-countdown 5" selects item 3.
    main.ComboBox3.UserSelect(command.number - kRebootCountdownMinutesMin);
  } else {
    controls::CheckBox& box = main.*option.box;
    if (!Actionable(box)) return Failure(name + " cannot be set now: the option it depends on is off");
    // As with the sound, the click toggles, so a box already in the wanted state is left alone and
    // its handler does not run.
    if (box.Checked() != command.on) box.UserClick();
  }
  if (option.box == nullptr) return Success(name + ": " + RebootCountdownLengthText(main));
  return Success(name + ": " + OnOffText((main.*option.box).Checked()));
}

Reply InstanceCommands::Ping(const std::string& host) {
  TMainForm& main = Main();
  if (host.empty()) {
    main.ComboBox1.UserSelect(kOffItem);
    return Success("ping: off");
  }
  // A host not listed yet is added as the user adds one: typed into Edit1, then the add
  // button; a listed one, in any letter case, is chosen as it is listed.
  const auto& items = main.ComboBox1.Items();
  // The search is a lambda because it runs twice: adding a host can invalidate an iterator found
  // earlier. An exact match is preferred, so where two entries differ only in letter case the one
  // typed is chosen.
  const auto listed = [&] {
    const auto exact = std::find(items.begin(), items.end(), host);
    if (exact != items.end()) return exact;
    return std::find_if(items.begin(), items.end(),
                        [&](const std::string& item) { return EqualsIgnoringAsciiCase(item, host); });
  };
  if (listed() == items.end()) {
    main.Edit1.UserEdit(host);
    const Reply added = Click(main.BitBtn1);
    // A refused click leaves the list without the host, so its reason is passed on as it is.
    if (!added.done) return added;
  }
  const auto found = listed();
  // The end means that the add button did not take the host, and the beginning is the off entry,
  // which must not be reported as a host being pinged.
  if (found == items.end() || found == items.begin()) return Failure("the host cannot be listed: " + host);
  main.ComboBox1.UserSelect(static_cast<int>(found - items.begin()));
  return Success("ping: " + *found);
}

// As the window's Cancel button does: the window closes, the count stops where it is,
// and a hold already raised stays.
Reply InstanceCommands::CancelCountdown() {
  TTool& tool = *forms_.Tool;
  // The window's visibility decides whether there is something to cancel, so a countdown that is
  // due but not yet open is answered with this failure.
  if (!tool.Tool.Visible()) return Failure("no reboot countdown is running");
  const Reply cancelled = Click(tool.BitBtn1);
  if (!cancelled.done) return cancelled;
  if (Main().Flags.HoldFlag == 1) return Success("reboot countdown cancelled; the watchdog is still told to hold the PC on");
  return Success("reboot countdown cancelled");
}

// A button's click with the command's answers.
Reply InstanceCommands::Click(controls::Button& button, std::optional<std::string> saveFile) {
  // Tested before the Scope is opened, so a refused click leaves the answers of the last command
  // untouched.
  if (!Actionable(button)) return Failure("not available now");
  CommandAnswers::Scope scope(answers_, std::move(saveFile));
  button.UserClick();
  // Says that the click was made, not that the handler reached its aim. Callers use this reply for
  // its failure and word their own success from what the window holds afterwards.
  return Success("done");
}

}  // namespace instance_control
