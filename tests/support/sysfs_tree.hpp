// A temporary folder that stands in for sysfs and for the USB device nodes
// while the object lives: the Linux backends of the test build read it in
// place of /sys and /dev/bus/usb, and, after UseDeviceFolder, of /dev for the
// port names.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/linux_sysfs.hpp"

namespace test_support {

class SysfsTree {
public:
    SysfsTree() {
        char pattern[] = "/tmp/qacs-sysfs-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        root = pattern;
        sys = root / "sys";
        nodes = root / "dev/bus/usb";
        std::filesystem::create_directories(sys);
        std::filesystem::create_directories(nodes);
        qacs::platform::linux_sysfs::SysfsRoot() = sys.string();
        qacs::platform::linux_sysfs::UsbNodeRoot() = nodes.string();
    }
    ~SysfsTree() {
        qacs::platform::linux_sysfs::SysfsRoot() = "/sys";
        qacs::platform::linux_sysfs::DeviceRoot() = "/dev";
        qacs::platform::linux_sysfs::UsbNodeRoot() = "/dev/bus/usb";
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    // Port names are opened under root/dev from now on: a test puts its links there, not into /dev.
    std::filesystem::path UseDeviceFolder() {
        qacs::platform::linux_sysfs::DeviceRoot() = (root / "dev").string();
        return root / "dev";
    }

    // Writes a file, making the folders on its way.
    static void Write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::filesystem::path root;
    std::filesystem::path sys;    // in place of /sys
    std::filesystem::path nodes;  // in place of /dev/bus/usb
};

}  // namespace test_support
