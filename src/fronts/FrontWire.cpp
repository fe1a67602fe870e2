/*
 * Turns the front messages into bytes and back. EncodeFrame has a Writer lay down a kind byte and
 * then the message's fields, and puts the length in front; on the other side FrameReader cuts the
 * stream at those lengths and DecodeBody takes each body apart with a Reader. The fields carry no
 * tags or names, so the order of the calls is the format: each write function and its read
 * counterpart must go through the same fields in the same order. Malformed input never throws
 * here; it shows as an empty optional or as Broken().
 */
#include "fronts/FrontWire.h"

#include <type_traits>

namespace fronts {
namespace {

// These numbers travel as the first byte of a body, so they must stay as they are for peers of the
// same wire version. They are not the positions of the types in the Message variant, where
// UserActionMessage and ItemChange stand elsewhere.
enum class Kind : std::uint8_t { Hello = 1, ControlState = 2, StateComplete = 3, UserAction = 4, ItemChange = 5, Refused = 6,
                            Question = 7, Notice = 8 };

// The device tree is two levels deep; a deeper one is no state of ours.
constexpr int kMaxTreeDepth = 8;

// Appends fields end to end, numbers big-endian and texts behind their length: "ab" becomes 00 00
// 00 02 61 62.
class Writer {
 public:
  void Byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void Bool(bool value) { Byte(value ? 1 : 0); }
  void U16(std::uint16_t value) {
    Byte(static_cast<std::uint8_t>(value >> 8));
    Byte(static_cast<std::uint8_t>(value));
  }
  void U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<std::uint8_t>(value >> shift));
  }
  // A negative number goes as its two's complement, -1 as FF FF FF FF, and Reader::Int casts it
  // back.
  void Int(int value) { U32(static_cast<std::uint32_t>(value)); }
  void Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
  }
  void Texts(const std::vector<std::string>& texts) {
    U32(static_cast<std::uint32_t>(texts.size()));
    for (const std::string& text : texts) Text(text);
  }
  // Depth first: a count, then each node's text followed at once by its own list of children. A
  // leaf is closed by a count of 0, so no end mark is needed.
  void Nodes(const std::vector<controls::TreeView::Node>& nodes) {
    U32(static_cast<std::uint32_t>(nodes.size()));
    for (const auto& node : nodes) {
      Text(node.text);
      Nodes(node.children);
    }
  }
  void Place(const ControlPlace& place) {
    Text(place.window);
    Text(place.control);
  }
  // Moves the bytes out, so it is the last call on a writer.
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Every read checks what is left; once short, the reader stays failed.
class Reader {
 public:
  // Holds a view and not a copy: the body must outlive the reader. Text copies what it gives out,
  // so a decoded message does not depend on the body.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  // False after any failed read too, so this one question at the end covers every read before it.
  bool AtEnd() const { return ok_ && bytes_.empty(); }
  std::uint8_t Byte() {
    if (!Take(1)) return 0;
    return static_cast<std::uint8_t>(taken_[0]);
  }
  bool Bool() {
    const std::uint8_t value = Byte();
    // A byte from 2 to 255 fails the whole read, which leaves a single encoding for each truth
    // value.
    if (value > 1) ok_ = false;
    return value == 1;
  }
  std::uint16_t U16() {
    if (!Take(2)) return 0;
    return static_cast<std::uint16_t>((Unsigned(0) << 8) | Unsigned(1));
  }
  std::uint32_t U32() {
    if (!Take(4)) return 0;
    return (Unsigned(0) << 24) | (Unsigned(1) << 16) | (Unsigned(2) << 8) | Unsigned(3);
  }
  int Int() { return static_cast<int>(U32()); }
  std::string Text() {
    const std::uint32_t size = U32();
    // The length is compared with what is left before anything is allocated, so a huge length in a
    // short body costs nothing. When U32 itself ran short it gave 0, and Take still fails because
    // ok_ is already false.
    if (!Take(size)) return {};
    return std::string(taken_);
  }
  // A count no larger than what is left could hold (each element takes a byte at least).
  std::uint32_t Count() {
    const std::uint32_t count = U32();
    if (count > bytes_.size()) ok_ = false;
    // Callers size a vector by this result, so a refused count must come out as 0: with 10 bytes
    // left, a count of 11 allocates nothing.
    return ok_ ? count : 0;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts(Count());
    for (std::string& text : texts) text = Text();
    return texts;
  }
  std::vector<controls::TreeView::Node> Nodes(int depth = 0) {
    // The root list is read at depth 0 and a node's children one deeper, even when there are none.
    // Eight levels of nodes pass; a node on the ninth asks for a list at depth 9 and fails the
    // read. This keeps nested input from running the stack out.
    if (depth > kMaxTreeDepth) {
      ok_ = false;
      return {};
    }
    std::vector<controls::TreeView::Node> nodes(Count());
    for (auto& node : nodes) {
      node.text = Text();
      node.children = Nodes(depth + 1);
    }
    return nodes;
  }
  ControlPlace Place() {
    ControlPlace place;
    place.window = Text();
    place.control = Text();
    return place;
  }

 private:
  bool Take(std::size_t size) {
    if (!ok_ || bytes_.size() < size) {
      ok_ = false;
      return false;
    }
    // The view lasts until the next Take replaces it; numbers and texts are built from it at once.
    taken_ = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return true;
  }
  // The cast comes first because char may be signed: a byte FF would otherwise widen to FFFFFFFF
  // and spoil the bytes it is combined with.
  std::uint32_t Unsigned(std::size_t at) const { return static_cast<std::uint8_t>(taken_[at]); }

  std::string_view bytes_;
  std::string_view taken_;
  bool ok_ = true;
};

void WriteAction(Writer& out, const UserActionMessage& m) {
  out.Place(m.place);
  out.Byte(static_cast<std::uint8_t>(m.action.kind));
  out.Int(m.action.index);
  out.Text(m.action.text);
  out.Bool(m.confirmed);
}

// Gives nothing only for an unknown action kind. A body that runs short still yields an action of
// zeros and empty texts, which DecodeBody then throws away at its AtEnd check.
std::optional<UserActionMessage> ReadAction(Reader& in) {
  UserActionMessage action;
  action.place = in.Place();
  const std::uint8_t actionKind = in.Byte();
  if (actionKind > controls::kLastUserActionKind) return std::nullopt;
  action.action.kind = static_cast<controls::UserActionKind>(actionKind);
  action.action.index = in.Int();
  action.action.text = in.Text();
  action.confirmed = in.Bool();
  return action;
}

// ReadState mirrors this line by line. A field added or moved on one side alone shifts all that
// follow it.
void WriteState(Writer& out, const controls::ControlState& state) {
  out.Text(state.caption);
  out.Bool(state.visible);
  out.Bool(state.enabled);
  out.Bool(state.checked);
  out.Texts(state.items);
  out.Int(state.itemIndex);
  out.Text(state.text);
  out.Nodes(state.roots);
  out.Bool(state.expanded);
  out.Int(state.min);
  out.Int(state.max);
  out.Int(state.position);
  out.U32(static_cast<std::uint32_t>(state.barItems.size()));
  for (const auto& item : state.barItems) {
    out.Text(item.caption);
    out.Bool(item.visible);
    out.Bool(item.checked);
  }
  out.Bool(state.collapsed);
  out.Text(state.activePage);
  out.Int(state.imageIndex);
  out.Bool(state.hasCloseCommand);
  out.Int(state.frontRequests);
}

controls::ControlState ReadState(Reader& in) {
  controls::ControlState state;
  state.caption = in.Text();
  state.visible = in.Bool();
  state.enabled = in.Bool();
  state.checked = in.Bool();
  state.items = in.Texts();
  state.itemIndex = in.Int();
  state.text = in.Text();
  state.roots = in.Nodes();
  state.expanded = in.Bool();
  state.min = in.Int();
  state.max = in.Int();
  state.position = in.Int();
  state.barItems.resize(in.Count());
  for (auto& item : state.barItems) {
    item.caption = in.Text();
    item.visible = in.Bool();
    item.checked = in.Bool();
  }
  state.collapsed = in.Bool();
  state.activePage = in.Text();
  state.imageIndex = in.Int();
  state.hasCloseCommand = in.Bool();
  state.frontRequests = in.Int();
  return state;
}

}  // namespace

// The last branch of the visit takes UserActionMessage without naming it, so a type added to
// Message needs a branch of its own above it.
std::string EncodeFrame(const Message& message) {
  Writer body;
  std::visit(
      [&body](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Hello>) {
          body.Byte(static_cast<std::uint8_t>(Kind::Hello));
          body.U16(m.version);
        } else if constexpr (std::is_same_v<M, ControlStateMessage>) {
          body.Byte(static_cast<std::uint8_t>(Kind::ControlState));
          body.Place(m.place);
          WriteState(body, m.state);
        } else if constexpr (std::is_same_v<M, StateComplete>) {
          body.Byte(static_cast<std::uint8_t>(Kind::StateComplete));
        } else if constexpr (std::is_same_v<M, ItemChange>) {
          body.Byte(static_cast<std::uint8_t>(Kind::ItemChange));
          body.Place(m.place);
          body.Byte(static_cast<std::uint8_t>(m.what));
          body.Int(m.index);
          body.Text(m.item);
          body.Int(m.itemIndex);
        } else if constexpr (std::is_same_v<M, Refused>) {
          body.Byte(static_cast<std::uint8_t>(Kind::Refused));
          body.Text(m.why);
        } else if constexpr (std::is_same_v<M, Question>) {
          body.Byte(static_cast<std::uint8_t>(Kind::Question));
          WriteAction(body, m.asked);
          body.Text(m.text);
        } else if constexpr (std::is_same_v<M, Notice>) {
          body.Byte(static_cast<std::uint8_t>(Kind::Notice));
          body.Text(m.caption);
          body.Text(m.text);
          body.Bool(m.error);
        } else {
          body.Byte(static_cast<std::uint8_t>(Kind::UserAction));
          WriteAction(body, m);
        }
      },
      message);
  // The body is finished first because its length goes in front. StateComplete, a lone kind byte,
  // makes the frame 00 00 00 01 03.
  const std::string bytes = body.Take();
  Writer frame;
  frame.U32(static_cast<std::uint32_t>(bytes.size()));
  return frame.Take() + bytes;
}

std::optional<Message> DecodeBody(std::string_view body) {
  Reader in(body);
  // An empty body reads as 0, which no kind uses, so it ends in the default case with the unknown
  // numbers.
  const auto kind = static_cast<Kind>(in.Byte());
  std::optional<Message> message;
  switch (kind) {
    case Kind::Hello:
      message = Hello{in.U16()};
      break;
    case Kind::ControlState: {
      ControlStateMessage state;
      state.place = in.Place();
      state.state = ReadState(in);
      message = std::move(state);
      break;
    }
    case Kind::StateComplete:
      message = StateComplete{};
      break;
    case Kind::UserAction: {
      auto action = ReadAction(in);
      if (!action) return std::nullopt;
      message = std::move(*action);
      break;
    }
    case Kind::Question: {
      auto action = ReadAction(in);
      if (!action) return std::nullopt;
      Question question{std::move(*action), {}};
      question.text = in.Text();
      message = std::move(question);
      break;
    }
    case Kind::Notice: {
      Notice notice;
      notice.caption = in.Text();
      notice.text = in.Text();
      notice.error = in.Bool();
      message = std::move(notice);
      break;
    }
    case Kind::ItemChange: {
      ItemChange change;
      change.place = in.Place();
      const std::uint8_t what = in.Byte();
      // Checked before the cast, so that no value outside the enum gets into a message.
      if (what > static_cast<std::uint8_t>(ItemChange::What::Selected)) return std::nullopt;
      change.what = static_cast<ItemChange::What>(what);
      change.index = in.Int();
      change.item = in.Text();
      change.itemIndex = in.Int();
      message = std::move(change);
      break;
    }
    case Kind::Refused:
      message = Refused{in.Text()};
      break;
    default:
      return std::nullopt;
  }
  // Refuses both a body that ran short somewhere above and one with bytes left over after its last
  // field.
  if (!in.AtEnd()) return std::nullopt;
  return message;
}

// Called in a loop after each Feed until it gives nothing, since one read may bring several
// frames. Nothing means either that more bytes are needed or that the stream is broken; Broken()
// tells which.
std::optional<std::string> FrameReader::Next() {
  if (broken_ || buffer_.size() < kFrameHeaderBytes) return std::nullopt;
  std::size_t size = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) size = (size << 8) | static_cast<std::uint8_t>(buffer_[i]);
  // Judged from the header alone, before the body has arrived, so an oversized frame is not
  // collected first.
  if (size == 0 || size > maxBodyBytes_) {
    broken_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  // The header stays in the buffer and is read again on the next call.
  if (buffer_.size() < kFrameHeaderBytes + size) return std::nullopt;
  std::string body = buffer_.substr(kFrameHeaderBytes, size);
  buffer_.erase(0, kFrameHeaderBytes + size);
  return body;
}

}  // namespace fronts
