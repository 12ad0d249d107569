// What more than one Linux backend reads from sysfs: attributes, the bridges
// among the USB devices, and the device-backed ttys.
#pragma once

#include <string>
#include <vector>

namespace qacs::platform::linux_devices {

// Reads a sysfs attribute without its trailing newline; false when it cannot be read.
bool ReadAttribute(const std::string& path, std::string& value);

// True when the USB device in sysfs folder `device` is a bridge: the bridge
// vendor's, with a serial number that fits a 16-byte entry, stored in `serial`.
bool BridgeSerialOf(const std::string& device, std::string& serial);

// True when the tty whose sysfs folder is `dir` is one that the listing takes:
// backed by a device, and not a ttyS port of a UART that is not there.
bool TtyBackedByDevice(const std::string& dir);

// Every tty under /sys/class/tty backed by a device, whatever the length of
// its name, without the ttyS ports of UARTs that are not there; sorted by name
// with runs of digits compared by value. False when the folder cannot be read.
// May throw std::bad_alloc.
bool ListTtys(std::vector<std::string>& names);

}  // namespace qacs::platform::linux_devices
