/*
 * Connects to the system service's socket and runs the window on what comes through it.
 * ConnectToService opens the first connection before there are any windows; RunAttached builds a
 * ServiceLink and its views, hands the link that descriptor and turns Qt's loop. From then on the
 * socket's signals drive everything: incoming bytes become messages applied to the window copies,
 * and the copies' actions go back as frames. A lost connection starts a timer that connects again,
 * and each new connection begins with a hello and an empty reader; a refusal ends the loop
 * instead.
 */
#include "gui/AttachedFront.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QLocalSocket>
#include <QSessionManager>
#include <QTimer>
#include <memory>

#include "base/Log.h"
#include "forms/DevReader.h"
#include "fronts/AttachedWindows.h"
#include "fronts/FrontWire.h"
#include "gui/QtDesktop.h"
#include "gui/Views.h"
#include "platform/EventLoop.h"
#include "platform/linux/files/Windows1251TextFiles.h"
#include "platform/linux/instance/ServiceInstance.h"

namespace gui {
namespace {

constexpr int kExitRefused = 3;
constexpr int kReattachIntervalMs = 1000;
constexpr char kCloseWindowQuestion[] =
    "Закрыть окно программы? Служба продолжит обслуживать прибор (остановить её: sudo kestruned quit).";
// Also the mark of the lost state: Lost and ShowAttached compare the status line with this text to
// know whether the loss is already on show.
constexpr char kServiceGoneCaption[] = "Служба Kestrune не отвечает: окно ждёт её возвращения";

// What the attached window's own files need of a loop: a late save's outcome handed
// back to the thread of the window, which Qt's loop turns (the attached window runs no
// loop of the program's own).
class QtThreadPosts : public platform::EventLoop {
 public:
  // The watches and timers below give back an empty subscription and drop their callbacks; Post
  // alone does work.
  base::Subscription WatchDescriptor(int, unsigned, std::function<void(unsigned)>) override { return {}; }
  base::Subscription StartTimer(Milliseconds, std::function<void()>) override { return {}; }
  base::Subscription StartRepeatingTimer(Milliseconds, std::function<void()>, platform::TimerPrecision) override {
    return {};
  }
  base::Subscription WatchSignal(int, std::function<void()>) override { return {}; }
  void Post(std::function<void()> task) override {
    // Queued even when called on the window's own thread, so the task runs from the event loop and
    // never inside the caller. The application object must exist by then.
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  }
  void Terminate(int) override {}
};

// The socket to the service, and what comes through it to the copies of its windows.
class ServiceLink : public QObject {
 public:
  // Only wires things up; the connection is made by Adopt or Connect.
  ServiceLink(std::string path, platform::UserMessages& messages, const platform::WindowLanguage& language)
      : path_(std::move(path)),
        messages_(messages),
        textFiles_(posts_),
        windows_([this](std::string frame) { Send(frame); }, [this] { CloseWindow(); }, messages, desktop_, textFiles_,
                 language) {
    QObject::connect(&socket_, &QLocalSocket::connected, this, [this] { Attached(); });
    QObject::connect(&socket_, &QLocalSocket::readyRead, this, [this] { Read(); });
    QObject::connect(&socket_, &QLocalSocket::disconnected, this, [this] { Lost("the service ended"); });
    QObject::connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
      // A failed attempt to connect reports an error without a disconnect, so this is what keeps
      // the retries going. An error that leaves the socket connected is passed over.
      if (socket_.state() == QLocalSocket::UnconnectedState) Lost(socket_.errorString().toStdString());
    });
    retry_.setInterval(kReattachIntervalMs);
    // One shot for each loss: the next attempt is timed from the failure of the last, so attempts
    // do not overlap.
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, this, [this] { Connect(); });
  }

  // The socket says it is disconnected as it goes, after the copies it would tell.
  ~ServiceLink() override {
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
  }
  ServiceLink(const ServiceLink&) = delete;
  ServiceLink& operator=(const ServiceLink&) = delete;

  fronts::AttachedWindows& Windows() { return windows_; }
  // Returns without an outcome; that arrives as a signal, leading to Attached or to Lost.
  void Connect() { socket_.connectToServer(QString::fromStdString(path_)); }
  // The first connection, made before the toolkit's windows; later ones by Connect().
  void Adopt(int descriptor) {
    // On success the socket owns the descriptor; on failure it is still ours to close.
    if (!socket_.setSocketDescriptor(descriptor, QLocalSocket::ConnectedState)) {
      ::close(descriptor);
      return Lost(socket_.errorString().toStdString());
    }
    // An adopted socket starts out connected, so the greeting is sent from here and not left to
    // the connected signal.
    Attached();
  }
  int ExitCode() const { return exitCode_; }

 private:
  void Attached() {
    base::LogInfo("front: attached to the system service at " + path_);
    // Half a frame, or the broken mark, left from the connection before must not run into the new
    // stream.
    reader_ = fronts::FrameReader(fronts::kMaxServiceMessageBytes);
    Send(fronts::EncodeFrame(fronts::Hello{}));
  }
  void Send(const std::string& frame) {
    // A frame sent while there is no connection is discarded, not kept for later: after a reattach
    // the window takes the service's state afresh.
    if (socket_.state() == QLocalSocket::ConnectedState) socket_.write(frame.data(), static_cast<qint64>(frame.size()));
  }
  void Read() {
    const QByteArray bytes = socket_.readAll();
    reader_.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    while (auto body = reader_.Next()) {
      const auto message = fronts::DecodeBody(*body);
      // Leaving in the middle of the loop abandons the bodies still in the reader, which Attached
      // replaces.
      if (!message) return Drop("the service sent a malformed message");
      if (const auto* refused = std::get_if<fronts::Refused>(&*message)) return Refuse(refused->why);
      // Another version is treated as a refusal and not as a loss, since trying again would meet
      // the same service.
      if (const auto* hello = std::get_if<fronts::Hello>(&*message); hello && hello->version != fronts::kWireVersion) {
        return Refuse("the service speaks version " + std::to_string(hello->version) + " of the front's wire");
      }
      if (std::holds_alternative<fronts::StateComplete>(*message)) ShowAttached();
      windows_.Apply(*message);
    }
    // Asked after the loop, because Next gives nothing both for an unfinished frame and for a
    // broken stream.
    if (reader_.Broken()) Drop("the service sent a message over the bound");
  }
  void ShowAttached() {
    TMainForm& main = *windows_.Windows().MainForm;
    // By now the states of the controls have been applied. If one of them gave this line a text of
    // the service's own, that text stays; only our notice is taken away.
    if (main.WatchdogFeedingText.Caption() == kServiceGoneCaption) {
      main.WatchdogFeedingText.SetVisible(false);
      main.WatchdogFeedingText.SetCaption("");
    }
  }
  void Drop(const std::string& why) {
    base::LogWarning("front: " + why + "; attaching again");
    // No retry is started here: the abort raises the disconnected signal, and Lost, its handler,
    // starts the timer.
    socket_.abort();
  }
  void Refuse(const std::string& why) {
    base::LogError("front: the system service refuses this window: " + why);
    exitCode_ = kExitRefused;
    // Set before the abort, whose disconnected signal calls Lost; without the flag Lost would put
    // up its notice and attach again.
    refused_ = true;
    socket_.abort();
    QApplication::exit(kExitRefused);
  }
  // Said once, in the log and in the window's status line; then tried again each second.
  void Lost(const std::string& why) {
    // An ending we chose ourselves is no loss to report or to mend.
    if (refused_ || closing_) return;
    TMainForm& main = *windows_.Windows().MainForm;
    // One loss may arrive as both an error and a disconnect, and each failed retry comes here too;
    // these find the caption in place and only restart the timer.
    if (main.WatchdogFeedingText.Caption() != kServiceGoneCaption) {
      base::LogWarning("front: " + why + ": waiting for the system service to come back");
      main.WatchdogFeedingText.SetCaption(kServiceGoneCaption);
      main.WatchdogFeedingText.SetVisible(true);
    }
    retry_.start();
  }
  void CloseWindow() {
    if (!messages_.Question(kCloseWindowQuestion)) return;
    base::LogInfo("front: the window closes; the system service goes on");
    // Keeps Lost quiet should the service go away while the loop winds down.
    closing_ = true;
    QApplication::exit(0);
  }

  std::string path_;
  platform::UserMessages& messages_;
  // The order of the members matters: the desktop, the posts and the text files come before the
  // windows built on them, so they are made earlier and destroyed later.
  QtDesktop desktop_;
  QtThreadPosts posts_;
  platform::linux_backend::Windows1251TextFiles textFiles_;
  QLocalSocket socket_;
  QTimer retry_;
  fronts::FrameReader reader_{fronts::kMaxServiceMessageBytes};
  fronts::AttachedWindows windows_;
  int exitCode_ = 0;
  bool refused_ = false;
  bool closing_ = false;
};

}  // namespace

// On success the caller owns the descriptor, and RunAttached passes it on to the link. Every other
// outcome, from no service to a refused connect, is the same empty answer.
std::optional<ServiceConnection> ConnectToService() {
  const auto service = platform::linux_backend::SystemServicePlace();
  if (!service) return std::nullopt;
  const std::string path = platform::linux_backend::ServiceFrontSocketPath(*service);
  struct stat status {};
  // A plain file at the path, or a socket that belongs to another user than the service's owner,
  // counts as no service.
  if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != service->owner) {
    return std::nullopt;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its closing zero, which the copy below includes; a longer one is given
  // up, not cut short.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket left by a service that is gone refuses at once: a unix socket's connect
  // never waits for the listener to accept.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EAGAIN &&
      errno != EINPROGRESS) {
    ::close(fd);
    return std::nullopt;
  }
  return ServiceConnection{path, fd};
}

int RunAttached(const ServiceConnection& connection, platform::UserMessages& messages,
                const platform::WindowLanguage& language) {
  // The link comes first because it holds the window copies the views are built on; being declared
  // first, it is also destroyed last.
  ServiceLink link(connection.path, messages, language);
  Views views(link.Windows().Windows());
  // The session manager's logout ends the window, as the session's signals do; the
  // machine's shutdown is the service's.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager&) {
    base::LogInfo("session manager: logout: the window closes");
    QApplication::exit(0);
  });
  // Adopted after the views exist, so the first states already have widgets to show them.
  link.Adopt(connection.descriptor);
  const int exitCode = QApplication::exec();
  // A refusal is not lost when the loop ends with 0: the link's 3 is then returned.
  return exitCode != 0 ? exitCode : link.ExitCode();
}

}  // namespace gui
