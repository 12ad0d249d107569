// Port details on Linux, from sysfs. For each listed tty the device behind
// /sys/class/tty/<name>/device is followed up its folders to the USB device
// it belongs to, if any (the folder with idVendor and idProduct): its IDs and
// strings, the USB interface on the way (1-1.2:1.0) as the location, and
// whether it is a bridge. Any other device is placed by its sysfs name
// (serial8250, 00:01, 0000:00:16.3). The driver is the device's driver link.
// Reading needs no rights beyond those of any user.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/linux_devices.hpp"
#include "platform/linux_sysfs.hpp"
#include "platform/platform.h"

namespace qacs::platform {
namespace {

using linux_devices::ReadAttribute;

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A hexadecimal attribute (idVendor 0403, bInterfaceNumber 00): digits only;
// false when it is missing, no number or above `limit`.
bool ReadHex(const std::string& path, unsigned long limit, unsigned long& value) {
    std::string text;
    if (!ReadAttribute(path, text)) return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    return error == std::errc() && stop == end && !text.empty() && value <= limit;
}

// The name that a link of the device (driver, subsystem) points to.
std::string LinkName(const std::string& device, const char* link) {
    char target[PATH_MAX];
    const ssize_t n = readlink((device + "/" + link).c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    return BaseName(std::string(target, static_cast<std::size_t>(n)));
}

PortDetail Describe(const std::string& name, const std::string& root) {
    PortDetail port;
    port.name = name;
    std::string device = RealPath(root + "/class/tty/" + name + "/device");
    if (device.empty()) return port;
    const std::string within = root + "/";
    // Newer kernels put the serial core's port devices (driver "port") between
    // a UART's tty and the UART; the UART is the device that says something.
    while (LinkName(device, "subsystem") == "serial-base" && Parent(device).compare(0, within.size(), within) == 0)
        device = Parent(device);
    port.driver = LinkName(device, "driver");

    // Up from the device, within sysfs, to the USB device that holds it.
    std::string interface;
    std::string usb;
    for (std::string dir = device; dir.compare(0, within.size(), within) == 0; dir = Parent(dir)) {
        if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
            usb = dir;
            break;
        }
        if (interface.empty() && Exists(dir + "/bInterfaceNumber")) interface = dir;
    }
    if (usb.empty()) {
        port.kind = PortKind::Other;
        port.location = BaseName(device);
        return port;
    }
    port.kind = PortKind::Usb;
    unsigned long number = 0;
    if (ReadHex(usb + "/idVendor", 0xFFFF, number)) port.vendorId = static_cast<std::uint16_t>(number);
    if (ReadHex(usb + "/idProduct", 0xFFFF, number)) port.productId = static_cast<std::uint16_t>(number);
    ReadAttribute(usb + "/manufacturer", port.manufacturer);
    ReadAttribute(usb + "/product", port.product);
    ReadAttribute(usb + "/serial", port.serialNumber);
    if (!interface.empty()) {
        port.location = BaseName(interface);
        if (ReadHex(interface + "/bInterfaceNumber", 0xFE, number)) port.interfaceNumber = static_cast<int>(number);
    } else {
        port.location = BaseName(usb);
    }
    std::string bridge;
    if (linux_devices::BridgeSerialOf(usb, bridge)) port.bridgeSerial = bridge;
    return port;
}

}  // namespace

DetailResult ListPortDetails(std::vector<PortDetail>& ports) {
    ports.clear();
    std::vector<std::string> names;
    if (!linux_devices::ListTtys(names)) {
        RecordSystemError(errno);
        return DetailResult::OpenFailed;
    }
    // Followed links lead to real paths, so the walk up stops at the real root.
    std::string root = RealPath(linux_sysfs::SysfsRoot());
    if (root.empty()) root = linux_sysfs::SysfsRoot();
    for (const std::string& name : names) ports.push_back(Describe(name, root));
    return DetailResult::Ok;
}

}  // namespace qacs::platform
