#pragma once

// What passes between the system service and a window attached to it as a front: framed
// messages, each a 4-byte big-endian length and then that many bytes, the first of which
// says what the message is. Each side bounds what it takes: a frame longer than the bound
// is never read whole, and the peer that sent it is dropped. The first message each way
// is a hello with the wire's version; a peer of another version is refused.
//
// Service to front: the state of every control on attach, ended by StateComplete; then
// each control's state again as it changes, a list's by the item that came or went;
// the questions and message boxes of the handlers that ran its actions; or why the
// front is refused.
// Front to service: the user's actions on controls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controls/ControlState.h"

namespace fronts {

inline constexpr std::uint16_t kWireVersion = 1;
// A full list of the report log is the longest message a service sends.
inline constexpr std::size_t kMaxServiceMessageBytes = 16u << 20;
// A front sends actions and answers, short texts all.
inline constexpr std::size_t kMaxFrontMessageBytes = 64u << 10;
inline constexpr std::size_t kFrameHeaderBytes = 4;

struct Hello {
  std::uint16_t version = kWireVersion;
  bool operator==(const Hello&) const = default;
};

// A control of one of the three windows, by the window's name and its own.
struct ControlPlace {
  std::string window;
  std::string control;
  bool operator==(const ControlPlace&) const = default;
};

struct ControlStateMessage {
  ControlPlace place;
  controls::ControlState state;
  bool operator==(const ControlStateMessage&) const = default;
};

struct StateComplete {
  bool operator==(const StateComplete&) const = default;
};

// One item inserted into a list or deleted from it, with the selection after: a list
// that grows for months (the report log) is not sent whole for each line.
struct ItemChange {
  enum class What : std::uint8_t { Inserted, Deleted, Selected };
  ControlPlace place;
  What what = What::Inserted;
  int index = 0;     // of the item inserted or deleted
  std::string item;  // the inserted item
  int itemIndex = controls::ItemList::kNoSelection;
  bool operator==(const ItemChange&) const = default;
};

// Why the service will not have this front; the connection ends after it.
struct Refused {
  std::string why;
  bool operator==(const Refused&) const = default;
};

// An action on a control; confirmed when the user has answered Yes, in the window, to
// the question the same action raised in the service before.
struct UserActionMessage {
  ControlPlace place;
  controls::UserAction action;
  bool confirmed = false;
  bool operator==(const UserActionMessage&) const = default;
};

// The service's handler of the user's action asked this question and took No for its
// answer, since the service waits on no window: the window asks the user, and on Yes
// sends the action again, confirmed.
struct Question {
  UserActionMessage asked;
  std::string text;
  bool operator==(const Question&) const = default;
};

// A message box the service's handler showed while it ran the window's action.
struct Notice {
  std::string caption;
  std::string text;
  bool error = false;
  bool operator==(const Notice&) const = default;
};

using Message =
    std::variant<Hello, ControlStateMessage, StateComplete, UserActionMessage, ItemChange, Refused, Question, Notice>;

// The whole frame: header and body.
std::string EncodeFrame(const Message& message);
// The message of a frame's body; nothing when the body is malformed.
std::optional<Message> DecodeBody(std::string_view body);

// Cuts a byte stream into frame bodies, holding what is not whole yet.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole body, if one is there. Once a header announces more than the bound
  // (or nothing at all), the stream is broken for good.
  std::optional<std::string> Next();
  bool Broken() const { return broken_; }

 private:
  std::size_t maxBodyBytes_;
  std::string buffer_;
  bool broken_ = false;
};

}  // namespace fronts
