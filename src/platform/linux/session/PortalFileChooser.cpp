#include "platform/linux/session/PortalFileChooser.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kFileChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// Long enough for the bus to start the portal on demand; past it the toolkit's own
// dialog is shown instead. The user's choice itself takes as long as it takes.
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;
constexpr std::uint32_t kResponseChosen = 0;
constexpr std::uint32_t kResponseCancelled = 1;
constexpr std::uint32_t kGlobPattern = 0;

std::string ErrorText(int error) { return std::strerror(error < 0 ? -error : error); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The path of a local file's URI ("file:///a%20b" is "/a b"), as the file system spells
// it; nothing for any other URI.
std::optional<std::string> LocalPath(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  if (uri.empty() || uri.front() != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    const int high = i + 2 < uri.size() ? HexValue(uri[i + 1]) : -1;
    const int low = i + 2 < uri.size() ? HexValue(uri[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// The first URI of the response's results, if any.
std::optional<std::string> FirstUri(sd_bus_message* results) {
  std::optional<std::string> uri;
  if (sd_bus_message_enter_container(results, 'a', "{sv}") <= 0) return uri;
  while (sd_bus_message_enter_container(results, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(results, "s", &key) < 0) return uri;
    if (std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(results, 'v', "as") > 0) {
      if (sd_bus_message_enter_container(results, 'a', "s") > 0) {
        const char* each = nullptr;
        while (sd_bus_message_read(results, "s", &each) > 0) {
          if (!uri) uri = each;
        }
        sd_bus_message_exit_container(results);
      }
      sd_bus_message_exit_container(results);
    } else if (sd_bus_message_skip(results, "v") < 0) {
      return uri;
    }
    sd_bus_message_exit_container(results);
  }
  return uri;
}

}  // namespace

PortalFileChooser::~PortalFileChooser() {
  Release();
  // Closed, never flushed: a bus that hangs would hold the program here.
  sd_bus_close_unref(bus_);
}

void PortalFileChooser::SaveFile(const SaveFileDialog& dialog, std::function<void(const Answer&)> answer) {
  Release();
  answer_ = std::move(answer);
  int error = 0;
  if (bus_ == nullptr || sd_bus_is_open(bus_) <= 0) {
    bus_ = sd_bus_close_unref(bus_);
    error = sd_bus_open_user(&bus_);
    if (error >= 0) {
      sd_bus_set_close_on_exit(bus_, 0);
      sd_bus_set_exit_on_disconnect(bus_, 0);
      error = sd_bus_attach_event(bus_, loop_.Native(), SD_EVENT_PRIORITY_NORMAL);
    }
    if (error < 0) {
      bus_ = sd_bus_close_unref(bus_);
      Finish({Answer::Kind::kNoPortal, {}, "no session bus: " + ErrorText(error)});
      return;
    }
  }
  // Installed before the call goes out, so that no response can come before it.
  error = sd_bus_match_signal_async(bus_, &responses_, nullptr, nullptr, kRequest, "Response", OnResponse, nullptr,
                                    this);
  sd_bus_message* call = nullptr;
  if (error >= 0) {
    error = sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath, kFileChooser, "SaveFile");
  }
  // The filter's name is its description, or its mask where it has none.
  const std::string& filterName = dialog.filterDescription.empty() ? dialog.filterMask : dialog.filterDescription;
  if (error >= 0) error = sd_bus_message_append(call, "ss", "", "");
  if (error >= 0) {
    error = sd_bus_message_append(call, "a{sv}", 3, "modal", "b", 1, "current_name", "s", dialog.fileName.c_str(),
                                  "filters", "a(sa(us))", 1, filterName.c_str(), 1, kGlobPattern,
                                  dialog.filterMask.c_str());
  }
  if (error >= 0) error = sd_bus_call_async(bus_, &call_, call, OnReply, this, kCallTimeoutUsec);
  sd_bus_message_unref(call);
  if (error < 0) Finish({Answer::Kind::kNoPortal, {}, "the portal cannot be asked: " + ErrorText(error)});
}

int PortalFileChooser::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PortalFileChooser*>(userdata);
  self->call_ = sd_bus_slot_unref(self->call_);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    self->Finish({Answer::Kind::kNoPortal, {}, std::string(error->name) + ": " + (error->message ? error->message : "")});
    return 0;
  }
  const char* request = nullptr;
  const char* sender = sd_bus_message_get_sender(reply);
  if (sd_bus_message_read(reply, "o", &request) < 0 || sender == nullptr) {
    self->Finish({Answer::Kind::kNoPortal, {}, "the portal's answer is not understood"});
    return 0;
  }
  self->portal_ = sender;
  self->request_ = request;
  return 0;
}

// Only the portal's own response to this request counts: any client of the bus may send
// a signal of that name.
int PortalFileChooser::OnResponse(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PortalFileChooser*>(userdata);
  const char* sender = sd_bus_message_get_sender(signal);
  const char* path = sd_bus_message_get_path(signal);
  if (self->request_.empty() || sender == nullptr || path == nullptr || self->portal_ != sender ||
      self->request_ != path) {
    return 0;
  }
  std::uint32_t response = 0;
  if (sd_bus_message_read(signal, "u", &response) < 0) return 0;
  self->request_.clear();
  const std::optional<std::string> uri = response == kResponseChosen ? FirstUri(signal) : std::nullopt;
  const std::optional<std::string> file = uri ? LocalPath(*uri) : std::nullopt;
  if (file) {
    self->Finish({Answer::Kind::kChosen, *file, {}});
    return 0;
  }
  if (uri) base::LogWarning("file chooser: not a local file, nothing saved: " + *uri);
  if (response != kResponseChosen && response != kResponseCancelled) base::LogWarning("file chooser: the dialog failed");
  self->Finish({Answer::Kind::kCancelled, {}, {}});
  return 0;
}

void PortalFileChooser::Abandon() {
  answer_ = nullptr;
  Release();
}

void PortalFileChooser::Finish(const Answer& answer) {
  auto done = std::move(answer_);
  answer_ = nullptr;
  Release();
  if (done) base::Dispatch(done, answer);
}

// Lets go of the dialog under way, if any: the portal closes it.
void PortalFileChooser::Release() {
  if (!request_.empty() && bus_ != nullptr) {
    sd_bus_call_method_async(bus_, nullptr, portal_.c_str(), request_.c_str(), kRequest, "Close", nullptr, nullptr,
                             "");
  }
  request_.clear();
  portal_.clear();
  call_ = sd_bus_slot_unref(call_);
  responses_ = sd_bus_slot_unref(responses_);
}

}  // namespace platform::linux_backend
