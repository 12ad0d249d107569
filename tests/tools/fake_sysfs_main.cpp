// The modelq tool for the tests of its board choice: the same tool over a kit
// built into it, whose Linux backends read the fake sysfs tree under the
// folder that MODELQ_TEST_SYSFS names (sys/ and dev/bus/usb/ in it) instead
// of the machine's, so that no test meets a bridge of the machine. With
// MODELQ_TEST_DEVICES, port names are taken under that folder instead of /dev.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tool.hpp"
#include "platform/linux_sysfs.hpp"

int main(int argc, char** argv) {
    const char* root = std::getenv("MODELQ_TEST_SYSFS");
    if (root == nullptr || *root == '\0') {
        std::fprintf(stderr, "modelq_fake_sysfs: MODELQ_TEST_SYSFS names no fake sysfs tree\n");
        return 125;
    }
    qacs::platform::linux_sysfs::SysfsRoot() = std::string(root) + "/sys";
    qacs::platform::linux_sysfs::UsbNodeRoot() = std::string(root) + "/dev/bus/usb";
    if (const char* devices = std::getenv("MODELQ_TEST_DEVICES"); devices != nullptr && *devices != '\0')
        qacs::platform::linux_sysfs::DeviceRoot() = devices;
    return modelq::tool::Main(argc, argv);
}
