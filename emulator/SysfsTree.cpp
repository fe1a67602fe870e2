/*
 * Writes and removes the sysfs folders, attribute files and links that make an emulated HID device
 * look like a kernel one. CreateSharedTree must run first, since the links of each device go into
 * the class and bus folders it makes. CreateDeviceTree then builds from the outside in: USB
 * device, interface, HID device, hidraw folder, or just the last two under the uhid folder. No
 * state is kept here. Paths are worked out again from the roots, place and spec, so removal needs
 * the same values as creation.
 */
#include "SysfsTree.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace emulator {
namespace fs = std::filesystem;
namespace {

constexpr char kPciPath[] = "devices/pci0000:00/0000:00:14.0";
constexpr char kRootHub[] = "usb1";
constexpr unsigned kHidrawMajor = 241;
constexpr unsigned kBusUsb = 3;

// Keeps the low 16 bits and pads to four digits. Both cases are needed: USB attributes are written
// in lower case, HID names in upper case.
std::string Hex4(unsigned value, bool upper) {
  char text[8];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value & 0xFFFF);
  return text;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checked after the close, so that a failed flush counts too. Streams need not set errno, hence
  // EIO as the fallback.
  if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "writing " + path.string());
}

void WriteAttribute(const fs::path& dir, const std::string& name, const std::string& value) {
  WriteFile(dir / name, value + "\n");
}

// Relative, as the kernel makes them, so the tree can be read through any root.
void Link(const fs::path& at, const fs::path& target) {
  // A link's target is resolved from the folder that holds it, so the path is taken relative to
  // the parent of at. From SYS/class/hidraw/hidraw3, a target under SYS/devices begins with
  // ../../devices. The calculation is purely textual, so both paths must start from the same root.
  fs::create_symlink(target.lexically_relative(at.parent_path()), at);
}

fs::path RootHubDir(const TreeRoots& roots) { return roots.sys / kPciPath / kRootHub; }

std::string UsbPort(const DevicePlace& place) { return "1-" + std::to_string(place.sequence); }

std::string UsbInterface(const DevicePlace& place) { return UsbPort(place) + ":1.0"; }

fs::path UsbDeviceDir(const TreeRoots& roots, const DevicePlace& place) {
  return RootHubDir(roots) / UsbPort(place);
}

// Bus, vendor, product and sequence in upper-case hexadecimal: vendor 0x1234, product 0xabcd and
// sequence 10 give "0003:1234:ABCD.000A". The sequence keeps two identical devices apart.
std::string HidDeviceName(const DevicePlace& place, const DeviceSpec& spec) {
  return Hex4(kBusUsb, true) + ":" + Hex4(spec.vendorId, true) + ":" + Hex4(spec.productId, true) + "." +
         Hex4(place.sequence, true);
}

// Serves both the root hub and plugged devices; rootHub changes only the device number and class.
// The bus/usb/devices folder must exist already, because the last link is made in it.
void WriteUsbDevice(const TreeRoots& roots, const fs::path& dir, const DeviceSpec& spec, const DevicePlace& place,
                    bool rootHub) {
  fs::create_directories(dir);
  WriteAttribute(dir, "idVendor", Hex4(spec.vendorId, false));
  WriteAttribute(dir, "idProduct", Hex4(spec.productId, false));
  // A device without a string descriptor has no attribute file at all.
  if (!spec.manufacturer.empty()) WriteAttribute(dir, "manufacturer", spec.manufacturer);
  if (!spec.product.empty()) WriteAttribute(dir, "product", spec.product);
  if (!spec.serial.empty()) WriteAttribute(dir, "serial", spec.serial);
  WriteAttribute(dir, "busnum", "1");
  // The root hub is device 1 on the bus, so the others are shifted by one: sequence 3 sits on port
  // 1-3 as device 4.
  WriteAttribute(dir, "devnum", std::to_string(rootHub ? 1 : place.sequence + 1));
  WriteAttribute(dir, "bDeviceClass", rootHub ? "09" : "00");
  // The last line has no newline here, because WriteAttribute adds it.
  WriteAttribute(dir, "uevent", "DEVTYPE=usb_device\nPRODUCT=" + Hex4(spec.vendorId, false) + "/" +
                                    Hex4(spec.productId, false) + "/100\nBUSNUM=001");
  Link(dir / "subsystem", roots.sys / "bus/usb");
  Link(roots.sys / "bus/usb/devices" / dir.filename(), dir);
}

}  // namespace

// Names the same controller as kPciPath and the same port as UsbPort: sequence 3 gives
// "usb-0000:00:14.0-3/input0".
std::string HidPhys(const DevicePlace& place, const DeviceSpec& spec) {
  return spec.onUsb ? "usb-0000:00:14.0-" + std::to_string(place.sequence) + "/input0" : "";
}

// Meant for a cleared tree: the folders may exist already, but creating the root hub's links again
// would throw.
void CreateSharedTree(const TreeRoots& roots) {
  fs::create_directories(roots.sys / "class/hidraw");
  fs::create_directories(roots.sys / "bus/hid/devices");
  fs::create_directories(roots.sys / "bus/usb/devices");
  fs::create_directories(roots.dev);
  DeviceSpec rootHub;
  rootHub.vendorId = 0x1d6b;
  rootHub.productId = 0x0002;
  rootHub.manufacturer = "Linux xhci-hcd";
  rootHub.product = "xHCI Host Controller";
  // The empty place is harmless, since with rootHub set the sequence is not used.
  WriteUsbDevice(roots, RootHubDir(roots), rootHub, {}, true);
}

namespace {

// The USB device and interface; returns the interface, where the HID device goes.
fs::path CreateUsbTree(const TreeRoots& roots, const DevicePlace& place, const DeviceSpec& spec) {
  const fs::path usbDevice = UsbDeviceDir(roots, place);
  WriteUsbDevice(roots, usbDevice, spec, place, false);

  const fs::path usbInterface = usbDevice / UsbInterface(place);
  fs::create_directories(usbInterface);
  Link(usbInterface / "subsystem", roots.sys / "bus/usb");
  Link(roots.sys / "bus/usb/devices" / UsbInterface(place), usbInterface);
  WriteAttribute(usbInterface, "bInterfaceClass", "03");
  WriteAttribute(usbInterface, "bInterfaceSubClass", "00");
  WriteAttribute(usbInterface, "bInterfaceProtocol", "00");
  WriteAttribute(usbInterface, "bInterfaceNumber", "00");
  WriteAttribute(usbInterface, "uevent", "DEVTYPE=usb_interface\nINTERFACE=3/0/0");
  return usbInterface;
}

fs::path UhidDir(const TreeRoots& roots) { return roots.sys / "devices/virtual/misc/uhid"; }

}  // namespace

void CreateDeviceTree(const TreeRoots& roots, const DevicePlace& place, const DeviceSpec& spec,
                      const std::vector<std::uint8_t>& descriptor) {
  const fs::path parent = spec.onUsb ? CreateUsbTree(roots, place, spec) : UhidDir(roots);
  const std::string hidName = HidDeviceName(place, spec);
  const fs::path hidDevice = parent / hidName;
  fs::create_directories(hidDevice);
  // HID_ID and MODALIAS carry eight-digit IDs, so the four digits are padded: 1234 becomes
  // 00001234.
  const std::string vendor8 = "0000" + Hex4(spec.vendorId, true);
  const std::string product8 = "0000" + Hex4(spec.productId, true);
  WriteFile(hidDevice / "uevent", "DRIVER=hid-generic\nHID_ID=0003:" + vendor8 + ":" + product8 +
                                      "\nHID_NAME=" + spec.EffectiveHidName() + "\nHID_PHYS=" + HidPhys(place, spec) +
                                      "\nHID_UNIQ=" + spec.serial + "\nMODALIAS=hid:b0003g0001v" + vendor8 + "p" +
                                      product8 + "\n");
  // Written with WriteFile, because the newline that WriteAttribute adds would become an extra
  // byte of the descriptor.
  WriteFile(hidDevice / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
  Link(hidDevice / "subsystem", roots.sys / "bus/hid");
  Link(roots.sys / "bus/hid/devices" / hidName, hidDevice);

  const fs::path hidraw = hidDevice / "hidraw" / place.Node();
  fs::create_directories(hidraw);
  const std::string devNumbers = std::to_string(kHidrawMajor) + ":" + std::to_string(place.minor);
  WriteAttribute(hidraw, "dev", devNumbers);
  WriteAttribute(hidraw, "uevent", "MAJOR=" + std::to_string(kHidrawMajor) + "\nMINOR=" +
                                       std::to_string(place.minor) + "\nDEVNAME=" + place.Node());
  Link(hidraw / "device", hidDevice);
  Link(hidraw / "subsystem", roots.sys / "class/hidraw");
  // Made last, so that whoever finds the device through class/hidraw finds its attributes
  // complete.
  Link(roots.sys / "class/hidraw" / place.Node(), hidraw);
}

void CreateDeviceNode(const TreeRoots& roots, const DevicePlace& place) {
  // Fails if the name is still there, so a minor can be used again only after RemoveDeviceNode.
  fs::create_symlink(roots.mount / place.Node(), roots.dev / place.Node());
}

void RemoveDeviceNode(const TreeRoots& roots, const DevicePlace& place) { fs::remove(roots.dev / place.Node()); }

// Takes the links away before the folders they point to, starting with the class/hidraw one, so
// none is left dangling. For a uhid device the two USB links do not exist, and fs::remove does not
// treat a missing path as an error. Only the device's own folder goes; the uhid folder or root hub
// above it stays for the others.
void RemoveDeviceTree(const TreeRoots& roots, const DevicePlace& place, const DeviceSpec& spec) {
  fs::remove(roots.sys / "class/hidraw" / place.Node());
  fs::remove(roots.sys / "bus/hid/devices" / HidDeviceName(place, spec));
  fs::remove(roots.sys / "bus/usb/devices" / UsbInterface(place));
  fs::remove(roots.sys / "bus/usb/devices" / UsbPort(place));
  // remove_all never follows the links inside; it removes them.
  fs::remove_all(spec.onUsb ? UsbDeviceDir(roots, place) : UhidDir(roots) / HidDeviceName(place, spec));
}

}  // namespace emulator
