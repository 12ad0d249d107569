// USB bridge backend for Linux. The bridges are the attached USB devices of the
// bridge vendor (idVendor 0403), read from sysfs, so listing them and finding
// their serial ports needs no rights on the devices. Pin masks go to the device
// as the chip's set-bit-mode vendor request, one usbfs control request on the
// device node that sysfs names (/dev/bus/usb/BBB/DDD from busnum and devnum),
// with no interface claimed and the kernel's serial driver left attached: a
// port that the application holds open stays open across a reset. Nothing but
// the system calls themselves runs: no thread, no event loop.
#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/linux_devices.hpp"
#include "platform/linux_sysfs.hpp"
#include "platform/platform.h"

namespace qacs::platform {

using linux_devices::ReadAttribute;

namespace {

std::string DevicesDir() { return linux_sysfs::SysfsRoot() + "/bus/usb/devices"; }

constexpr const char* kBridgeVendor = "0403";
constexpr std::size_t kSerialMax = 15;  // 16-byte entry with its terminator
constexpr std::size_t kPortNameMax = 7;

// The chip's SET_BITMODE vendor request: host to device, vendor, recipient device.
constexpr std::uint8_t kRequestTypeOut = 0x40;
constexpr std::uint8_t kRequestSetBitMode = 0x0B;
constexpr std::uint16_t kPortA = 1;
constexpr unsigned kTransferTimeoutMs = 1000;

struct Attached {
    std::string name;  // sysfs device name, e.g. 1-1.2
    std::string serial;
};

// The attached bridges in the order of their sysfs names. A bridge without a
// serial number, or with one that does not fit an entry, cannot be addressed
// by serial number and is left out. No USB in sysfs at all means no bridges.
bool Enumerate(std::vector<Attached>& bridges) {
    bridges.clear();
    const std::string dir = DevicesDir();
    DIR* devices = opendir(dir.c_str());
    if (devices == nullptr) return errno == ENOENT;
    while (const dirent* entry = readdir(devices)) {
        const std::string name = entry->d_name;
        // Interfaces (1-1.2:1.0) and the dot entries are not devices.
        if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;
        std::string serial;
        if (linux_devices::BridgeSerialOf(dir + "/" + name, serial)) bridges.push_back({name, serial});
    }
    closedir(devices);
    // Sorted through plain pointers: vector iterators would make the library
    // export a comparison object of the standard library (a GNU unique symbol).
    std::sort(bridges.data(), bridges.data() + bridges.size(),
              [](const Attached& a, const Attached& b) { return a.name < b.name; });
    return true;
}

struct Bridge {
    std::string name;
    int node = -1;  // the opened USB device node, for the pins
};

Bridge* FromHandle(BridgeHandle handle) { return reinterpret_cast<Bridge*>(handle); }

// A sysfs attribute that holds a decimal number and nothing else.
bool ReadNumber(const std::string& path, unsigned long& number) {
    std::string text;
    if (!ReadAttribute(path, text)) return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

// The device node of a USB device: <node root>/BBB/DDD from its bus number and
// address in sysfs, both three digits or more as the kernel names them.
bool NodePath(const std::string& device, std::string& path) {
    const std::string dir = DevicesDir() + "/" + device;
    unsigned long bus = 0, address = 0;
    if (!ReadNumber(dir + "/busnum", bus) || !ReadNumber(dir + "/devnum", address)) return false;
    char tail[48];
    std::snprintf(tail, sizeof tail, "/%03lu/%03lu", bus, address);
    path = linux_sysfs::UsbNodeRoot() + tail;
    return true;
}

bool OpenNode(Bridge& bridge) {
    std::string path;
    if (!NodePath(bridge.name, path)) return false;
    bridge.node = open(path.c_str(), O_RDWR | O_CLOEXEC);
    return bridge.node >= 0;
}

// The tty that the kernel's serial driver made for the first interface (port A):
// <device>/<device>:<config>.0/ttyUSB0, or .../tty/ttyACM0 for drivers that
// register through the tty class directory.
PortNameResult FindTty(const std::string& dir, const std::string& device, std::string& tty) {
    DIR* top = opendir(dir.c_str());
    if (top == nullptr) return PortNameResult::QueryFailed;
    std::vector<std::string> interfaces;
    const std::string prefix = device + ":";
    while (const dirent* entry = readdir(top)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 2 &&
            name.compare(name.size() - 2, 2, ".0") == 0)
            interfaces.push_back(name);
    }
    closedir(top);
    std::sort(interfaces.data(), interfaces.data() + interfaces.size());
    for (const std::string& interface : interfaces) {
        for (const char* sub : {"", "/tty"}) {
            DIR* d = opendir((dir + "/" + interface + sub).c_str());
            if (d == nullptr) continue;
            std::string found;
            while (const dirent* entry = readdir(d)) {
                const std::string name = entry->d_name;
                if (name.size() > 3 && name.compare(0, 3, "tty") == 0 && (found.empty() || name < found)) found = name;
            }
            closedir(d);
            if (!found.empty()) {
                tty = found;
                return PortNameResult::Ok;
            }
        }
    }
    return PortNameResult::NoPort;
}

}  // namespace

bool linux_devices::ReadAttribute(const std::string& path, std::string& value) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    char buffer[512];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    value.assign(buffer, got);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
    return true;
}

bool linux_devices::BridgeSerialOf(const std::string& device, std::string& serial) {
    std::string vendor;
    if (!ReadAttribute(device + "/idVendor", vendor) || vendor != kBridgeVendor) return false;
    if (!ReadAttribute(device + "/serial", serial)) return false;
    return !serial.empty() && serial.size() <= kSerialMax && serial.find('\0') == std::string::npos;
}

bool BridgeCount(std::uint32_t* count) {
    std::vector<Attached> bridges;
    if (!Enumerate(bridges)) return false;
    *count = static_cast<std::uint32_t>(bridges.size());
    return true;
}

bool BridgeList(char** entries, std::uint32_t* count) {
    std::vector<Attached> bridges;
    if (!Enumerate(bridges)) return false;
    std::size_t room = 0;
    while (entries[room] != nullptr) ++room;
    for (std::size_t i = 0; i < bridges.size() && i < room; ++i) {
        std::memset(entries[i], 0, kSerialMax + 1);
        std::memcpy(entries[i], bridges[i].serial.data(), bridges[i].serial.size());
    }
    *count = static_cast<std::uint32_t>(bridges.size());
    return true;
}

bool BridgeOpen(const char* serial, BridgeUse use, BridgeHandle* bridge) {
    std::vector<Attached> bridges;
    if (!Enumerate(bridges)) return false;
    const Attached* match = nullptr;
    for (const Attached& b : bridges) {
        if (b.serial == serial) {
            match = &b;
            break;
        }
    }
    if (match == nullptr) return false;

    auto* opened = new (std::nothrow) Bridge{};
    if (opened == nullptr) return false;
    opened->name = match->name;
    if (use == BridgeUse::Pins && !OpenNode(*opened)) {
        delete opened;
        return false;
    }
    *bridge = reinterpret_cast<BridgeHandle>(opened);
    return true;
}

bool BridgeSetBitMode(BridgeHandle handle, std::uint8_t mask, std::uint8_t mode) {
    Bridge* bridge = FromHandle(handle);
    if (bridge == nullptr || bridge->node < 0) return false;
    usbdevfs_ctrltransfer request{};
    request.bRequestType = kRequestTypeOut;
    request.bRequest = kRequestSetBitMode;
    request.wValue = static_cast<std::uint16_t>((mode << 8) | mask);
    request.wIndex = kPortA;
    request.wLength = 0;
    request.timeout = kTransferTimeoutMs;
    request.data = nullptr;
    // The kernel waits for the transfer without being interrupted, so the
    // request is never sent twice.
    return ioctl(bridge->node, USBDEVFS_CONTROL, &request) >= 0;
}

PortNameResult BridgePortPath(BridgeHandle handle, std::string& name) {
    Bridge* bridge = FromHandle(handle);
    if (bridge == nullptr) return PortNameResult::QueryFailed;
    return FindTty(DevicesDir() + "/" + bridge->name, bridge->name, name);
}

PortNameResult BridgePortName(BridgeHandle handle, char name[8]) {
    std::string tty;
    try {
        const PortNameResult result = BridgePortPath(handle, tty);
        if (result != PortNameResult::Ok) return result;
    } catch (const std::bad_alloc&) {
        return PortNameResult::QueryFailed;
    }
    if (tty.size() > kPortNameMax) return PortNameResult::NoPort;
    std::memcpy(name, tty.c_str(), tty.size() + 1);
    return PortNameResult::Ok;
}

bool BridgeClose(BridgeHandle handle) {
    Bridge* bridge = FromHandle(handle);
    if (bridge == nullptr) return false;
    // Linux releases the descriptor even when close reports EINTR.
    const bool closed = bridge->node < 0 || close(bridge->node) == 0 || errno == EINTR;
    delete bridge;
    return closed;
}

void SleepMilliseconds(std::uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace qacs::platform
