/*
 * Checks that messages survive the trip through EncodeFrame, FrameReader and DecodeBody, and that
 * bad input is turned away at the right stage. The reader only cuts a byte stream into bodies and
 * enforces the size bound given to its constructor; DecodeBody then judges the content. A bad
 * length therefore shows up as Broken(), while a bad body merely decodes to nothing. The malformed
 * cases start from valid encodings or hand-written bytes, so they depend on the exact wire layout.
 */
#include "fronts/FrontWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fronts;

std::string Body(const std::string& frame) { return frame.substr(kFrameHeaderBytes); }

// Mixes values that are easy to lose in encoding: multi-byte text, an empty list item that is also
// the selected one, a negative position, and tree nodes with and without children.
controls::ControlState FullState() {
  controls::ControlState state;
  state.caption = "Кеструн версия 3";
  state.visible = false;
  state.checked = true;
  state.items = {"24г./март/15 дата /10 ч.5мин.", ""};
  state.itemIndex = 1;
  state.text = "ya.ru";
  state.roots = {{"Видеоадаптеры", {{"GPU 1", {}}, {"GPU 2", {}}}}};
  state.expanded = true;
  state.min = 0;
  state.max = 60;
  state.position = -1;
  state.barItems = {{"Список перезапусков", true, true}, {"Список приборов", false, false}};
  state.collapsed = false;
  state.activePage = "pgSettings_KS";
  state.imageIndex = 1;
  state.hasCloseCommand = false;
  state.frontRequests = 3;
  return state;
}

TEST(FrontWireTest, EveryMessageComesBackAsItWent) {
  const std::vector<Message> messages = {
      Hello{},
      Hello{0xFFFF},
      ControlStateMessage{{"MainForm", "dxWinXPBar1"}, FullState()},
      ControlStateMessage{{"", ""}, controls::ControlState{}},
      StateComplete{},
      UserActionMessage{{"MainForm", "CheckBox3"}, {controls::UserActionKind::Click, 0, ""}},
      UserActionMessage{{"MainForm", "Edit1"}, {controls::UserActionKind::Edit, -1, "пример.рф"}},
      UserActionMessage{{"Tool", "Tool"}, {controls::UserActionKind::Close, 0, ""}},
      ItemChange{{"MainForm", "HistoryListBox"}, ItemChange::What::Inserted, 9999, "R 00  00 5A 5F 5A ", 9999},
      ItemChange{{"MainForm", "HistoryListBox"}, ItemChange::What::Deleted, 0, "", -1},
      ItemChange{{"MainForm", "TimeListBox"}, ItemChange::What::Selected, 0, "", 2},
      Refused{"the user nobody has no session on a seat"},
      UserActionMessage{{"MainForm", "BitBtn2"}, {controls::UserActionKind::Click, 0, ""}, true},
      Question{{{"MainForm", "BitBtn2"}, {controls::UserActionKind::Click, 0, ""}, false}, "Удалить статистику перезагрузок?"},
      Notice{"Информация", "Программа уже запущена", false},
      Notice{"", "Unable to write to /nowhere/KS.ini", true},
  };
  for (const Message& message : messages) {
    const std::string frame = EncodeFrame(message);
    FrameReader reader(kMaxServiceMessageBytes);
    // Byte by byte, as a socket may hand it over.
    std::optional<std::string> body;
    for (char byte : frame) {
      // Looks at the result of the previous pass, so a body returned early fails here, while the
      // one returned after the last byte leaves the loop unchecked.
      EXPECT_FALSE(body) << "a body before its last byte";
      reader.Feed(std::string_view(&byte, 1));
      body = reader.Next();
    }
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(body);
    EXPECT_EQ(DecodeBody(*body), message);
    EXPECT_FALSE(reader.Next());
  }
}

TEST(FrontWireTest, FramesFollowEachOtherInOneRead) {
  FrameReader reader(kMaxFrontMessageBytes);
  // The last three bytes are less than a frame header, so the reader has to wait for more.
  reader.Feed(EncodeFrame(Hello{}) + EncodeFrame(StateComplete{}) + EncodeFrame(Hello{}).substr(0, 3));
  EXPECT_EQ(DecodeBody(*reader.Next()), Message(Hello{}));
  EXPECT_EQ(DecodeBody(*reader.Next()), Message(StateComplete{}));
  EXPECT_FALSE(reader.Next());
  // Next() is also empty on a broken stream; this tells waiting from broken.
  EXPECT_FALSE(reader.Broken());
}

// A header that announces more than the bound, or nothing, breaks the stream at once,
// before the body is there: a peer cannot make the reader hold a megabyte.
TEST(FrontWireTest, AFrameOverTheBoundBreaksTheStream) {
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The first header
  // differs only in its last byte from the one accepted below.
  for (const std::string& header : {std::string("\x00\x01\x00\x01", 4), std::string("\x00\x00\x00\x00", 4),
                                    std::string("\xff\xff\xff\xff", 4)}) {
    FrameReader reader(kMaxFrontMessageBytes);
    reader.Feed(header);
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Broken());
    reader.Feed(EncodeFrame(Hello{}));
    EXPECT_FALSE(reader.Next()) << "broken for good";
  }
  FrameReader reader(kMaxFrontMessageBytes);
  // The bound itself is still allowed. The filler is compared raw because the reader does not care
  // whether a body decodes.
  const std::string atTheBound(kMaxFrontMessageBytes, 'x');
  reader.Feed(std::string("\x00\x01\x00\x00", 4) + atTheBound);
  EXPECT_EQ(reader.Next(), atTheBound);
}

TEST(FrontWireTest, MalformedBodiesAreNoMessages) {
  const std::string state = Body(EncodeFrame(ControlStateMessage{{"MainForm", "x"}, FullState()}));
  const std::string action = Body(EncodeFrame(UserActionMessage{{"a", "b"}, {controls::UserActionKind::Click, 0, ""}}));
  std::string badKind = action;
  // Skips the message's kind byte, then two names of one letter, each behind a 4-byte length: 1 +
  // 4 + 1 + 4 + 1 = 11, the index of the action's kind.
  badKind[1 + 4 + 1 + 4 + 1] = 99;
  std::string badBool = Body(EncodeFrame(ControlStateMessage{{"", ""}, {}}));
  badBool[1 + 4 + 4 + 4 + 1] = 2;  // visible
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UnknownKind", std::string("\x09", 1)},
      {"Empty", ""},
      {"Cut", state.substr(0, state.size() - 1)},
      {"TrailingByte", state + "x"},
      {"HugeCount", std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\x00\xff\xff\xff\xff", 20)},
      {"UnknownAction", badKind},
      {"BoolNotZeroOrOne", badBool},
  };
  for (const auto& [name, body] : cases) EXPECT_FALSE(DecodeBody(body)) << name;
}

// A tree nested deeper than any the program makes is no state: the reader does not
// recurse without end on a peer's say-so.
TEST(FrontWireTest, ATreeTooDeepIsRefused) {
  controls::ControlState state;
  controls::TreeView::Node node{"leaf", {}};
  // Each pass wraps the tree so far in a new parent, giving 20 levels above the leaf. Encoding
  // sets no such limit here; the refusal is expected from DecodeBody.
  for (int depth = 0; depth < 20; ++depth) node = controls::TreeView::Node{"level", {node}};
  state.roots = {node};
  EXPECT_FALSE(DecodeBody(Body(EncodeFrame(ControlStateMessage{{"MainForm", "DeviceTreeView"}, state}))));
}

}  // namespace
