#include "platform/linux/pci/PciIdNames.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <pci/pci.h>
}

#include "base/Log.h"

namespace platform::linux_backend {
namespace {

// libpci formats a name that does not fit as a message of its own; no name is this long.
constexpr int kNameBufferBytes = 1024;

std::string Formatted(const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  return line;
}

__attribute__((format(printf, 1, 2))) void LogLibpciWarning(char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  base::LogWarning("PCI names: " + Formatted(format, arguments));
  va_end(arguments);
}

__attribute__((format(printf, 1, 2))) void IgnoreLibpciDebug(char*, ...) {}

// Looking names up fails this way only when memory runs out, and libpci does not
// expect its error handler to come back. The GNU attribute, which clang counts as part
// of the type libpci's handler has, where [[noreturn]] is not.
__attribute__((noreturn, format(printf, 1, 2))) void AbortOnLibpciError(char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  base::LogError("PCI names: " + Formatted(format, arguments));
  va_end(arguments);
  std::abort();
}

}  // namespace

PciIdNames::PciIdNames(const PciIdSource& source)
    : lookupFlags_(PCI_LOOKUP_NO_NUMBERS | (source.askHwdb ? 0 : PCI_LOOKUP_NO_HWDB)),
      idFile_(source.idFile.string()),
      access_(pci_alloc()) {
  access_->error = AbortOnLibpciError;
  access_->warning = LogLibpciWarning;
  access_->debug = IgnoreLibpciDebug;
  // Without the cache mode, an unknown ID never makes libpci read (or later write) the
  // names it once resolved over the network for this user.
  access_->id_lookup_mode = 0;
  if (!idFile_.empty()) pci_set_name_list_path(access_, idFile_.data(), 0);
  if (!pci_load_name_list(access_)) base::LogWarning(std::string("PCI names: cannot read ") + access_->id_file_name);
}

PciIdNames::~PciIdNames() { pci_cleanup(access_); }

std::string PciIdNames::VendorName(std::uint16_t vendorId) const {
  char name[kNameBufferBytes];
  const char* found = pci_lookup_name(access_, name, sizeof name, PCI_LOOKUP_VENDOR | lookupFlags_, int{vendorId});
  return found == nullptr ? std::string() : found;
}

std::string PciIdNames::DeviceName(std::uint16_t vendorId, std::uint16_t deviceId) const {
  char name[kNameBufferBytes];
  const char* found = pci_lookup_name(access_, name, sizeof name, PCI_LOOKUP_DEVICE | lookupFlags_, int{vendorId},
                                      int{deviceId});
  return found == nullptr ? std::string() : found;
}

}  // namespace platform::linux_backend
