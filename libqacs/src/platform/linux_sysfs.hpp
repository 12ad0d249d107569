// Where the Linux backends find sysfs, the device nodes and the USB device nodes. Tests that
// compile the backends point these at fake trees; the library itself never
// changes them. Internal to the library (hidden like every symbol that is not
// exported).
#pragma once

#include <string>

namespace qacs::platform::linux_sysfs {

// The sysfs mount point: /sys.
inline std::string& SysfsRoot() {
    static std::string root = "/sys";
    return root;
}

// The folder of the device nodes, under which a port name is opened: /dev.
inline std::string& DeviceRoot() {
    static std::string root = "/dev";
    return root;
}

// The folder of the USB device nodes, one folder per bus: /dev/bus/usb.
inline std::string& UsbNodeRoot() {
    static std::string root = "/dev/bus/usb";
    return root;
}

}  // namespace qacs::platform::linux_sysfs
