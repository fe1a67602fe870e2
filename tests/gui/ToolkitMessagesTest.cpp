// Qt's messages as the program's log shows them, each in a child process whose
// standard error is a file the log takes for the journal, so that the priorities show.

#include "gui/ToolkitMessages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QLoggingCategory>
#include <QtGlobal>
#include <cstdlib>
#include <functional>
#include <string>

#include "StandardErrorCapture.h"
#include "base/Log.h"

namespace {

Q_LOGGING_CATEGORY(xcbCategory, "qt.qpa.xcb")

using Logged = fakes::ChildOutput;

// Runs `say` in a child with the messages going to the log, and what the log wrote.
Logged LoggedInChild(const std::function<void()>& say) {
  return fakes::StandardErrorOfChild([&say] {
    gui::LogToolkitMessages();
    say();
    base::FlushLog();
  });
}

struct MessageCase {
  std::string name;
  std::function<void()> say;
  std::string line;
};

class ToolkitMessagesTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ToolkitMessagesTest, GoToTheLogAtTheirLevel) {
  const Logged logged = LoggedInChild(GetParam().say);
  EXPECT_TRUE(WIFEXITED(logged.status) && WEXITSTATUS(logged.status) == 0);
  EXPECT_EQ(logged.text, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ToolkitMessagesTest,
    ::testing::Values(MessageCase{"Debug", [] { qDebug("painted"); }, ""},
                      MessageCase{"Info", [] { qInfo("style: fusion"); }, "<6>Qt: style: fusion\n"},
                      MessageCase{"Warning", [] { qWarning("no icon theme"); }, "<4>Qt: no icon theme\n"},
                      MessageCase{"Critical", [] { qCritical("out of memory"); }, "<3>Qt: out of memory\n"},
                      MessageCase{"Category",
                                  [] { qCWarning(xcbCategory, "could not connect to display :7"); },
                                  "<4>Qt: qt.qpa.xcb: could not connect to display :7\n"},
                      MessageCase{"CategoryDebug", [] { qCDebug(xcbCategory, "event"); }, ""},
                      MessageCase{"SeveralLines",
                                  [] { qWarning("failed to start.\n\nAvailable plugins are:  xcb, offscreen.\n"); },
                                  "<4>Qt: failed to start. Available plugins are:  xcb, offscreen.\n"}),
    [](const auto& info) { return info.param.name; });

// Outside the application's creation a fatal message is an error in the log, and Qt
// ends the process as it always does.
TEST(ToolkitFatalMessageTest, IsLoggedBeforeQtAborts) {
  const Logged logged = LoggedInChild([] { qFatal("cannot go on\nat all"); });
  EXPECT_TRUE(WIFSIGNALED(logged.status) && WTERMSIG(logged.status) == SIGABRT);
  EXPECT_EQ(logged.text, "<3>Qt: cannot go on at all\n");
}

// While the application is made, it is the toolkit failing to start: the failure's
// action gets the message on one line and never returns to Qt's abort.
TEST(ToolkitFatalMessageTest, WhileTheApplicationIsMadeGoesToTheStartFailure) {
  const Logged logged = LoggedInChild([] {
    gui::BeginToolkitStart([](const std::string& message) {
      base::LogInfo("headless after: " + message);
      base::FlushLog();
      _exit(7);
    });
    qFatal("no platform plugin\n\ncould be initialized");
  });
  EXPECT_TRUE(WIFEXITED(logged.status) && WEXITSTATUS(logged.status) == 7);
  EXPECT_EQ(logged.text,
            "<3>Qt: no platform plugin could be initialized\n"
            "<6>headless after: no platform plugin could be initialized\n");
}

TEST(ToolkitFatalMessageTest, AfterTheApplicationWasMadeAbortsAgain) {
  const Logged logged = LoggedInChild([] {
    gui::BeginToolkitStart([](const std::string&) { _exit(7); });
    gui::EndToolkitStart();
    qFatal("lost");
  });
  EXPECT_TRUE(WIFSIGNALED(logged.status) && WTERMSIG(logged.status) == SIGABRT);
  EXPECT_EQ(logged.text, "<3>Qt: lost\n");
}

}  // namespace
