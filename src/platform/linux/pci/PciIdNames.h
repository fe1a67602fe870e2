#pragma once

// Vendor and device names from the PCI ID database, through libpci.

#include <cstdint>
#include <filesystem>
#include <string>

struct pci_access;

namespace platform::linux_backend {

struct PciIdSource {
  std::filesystem::path idFile;  // empty: the database libpci was built to read
  bool askHwdb = true;           // udev's hardware database, for IDs the file lacks
};

// Loads the ID file at construction (a few milliseconds for the system's), then looks
// names up in memory. Never asks the network and never touches the user's name cache.
class PciIdNames {
 public:
  explicit PciIdNames(const PciIdSource& source);
  ~PciIdNames();
  PciIdNames(const PciIdNames&) = delete;
  PciIdNames& operator=(const PciIdNames&) = delete;

  // Empty when the database does not know the ID.
  std::string VendorName(std::uint16_t vendorId) const;
  std::string DeviceName(std::uint16_t vendorId, std::uint16_t deviceId) const;

 private:
  int lookupFlags_;
  std::string idFile_;  // libpci keeps a pointer to it
  pci_access* access_;
};

}  // namespace platform::linux_backend
