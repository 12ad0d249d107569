// Port listing on Linux, from sysfs: every tty under /sys/class/tty that is
// backed by a device (ttyUSB*, ttyACM*, ttyS*, ttyAMA* ...), without the
// ttyS ports that the kernel registers for UARTs that are not there (uart
// type 0, "unknown") and without names of 8 characters or more, which a port
// name entry cannot hold. Sorted by name, numbers in numeric order.
#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux_devices.hpp"
#include "platform/linux_sysfs.hpp"
#include "platform/posix_listing.hpp"

namespace qacs::platform {
namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A serial-core port reports its uart type; 0 means no UART answered there.
bool UartMissing(const std::string& dir) {
    const int fd = open((dir + "/type").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 && text[0] == '0' && (text[1] == '\n' || text[1] == '\0');
}

// ttyS2 before ttyS10: runs of digits compare by value, of any length; names
// of equal value (ttyS02, ttyS2) by their characters.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            while (i + 1 < a.size() && a[i] == '0' && digit(a[i + 1])) ++i;
            while (j + 1 < b.size() && b[j] == '0' && digit(b[j + 1])) ++j;
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // Without leading zeros, the longer run is the greater number.
            if (ei - i != ej - j) return ei - i < ej - j;
            const int order = a.compare(i, ei - i, b, j, ej - j);
            if (order != 0) return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

}  // namespace

bool linux_devices::TtyBackedByDevice(const std::string& dir) { return Exists(dir + "/device") && !UartMissing(dir); }

bool linux_devices::ListTtys(std::vector<std::string>& names) {
    names.clear();
    const std::string ttyClass = linux_sysfs::SysfsRoot() + "/class/tty";
    DIR* dir = opendir(ttyClass.c_str());
    if (dir == nullptr) return false;
    try {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue;
            const std::string path = ttyClass + "/" + name;
            if (!TtyBackedByDevice(path)) continue;
            names.push_back(name);
        }
    } catch (...) {
        closedir(dir);
        throw;
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    return true;
}

bool ListOpen(ListHandle* list) {
    std::vector<std::string> names;
    try {
        if (!linux_devices::ListTtys(names)) return false;
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) { return name.size() > kMaxListedName; }),
                    names.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return PublishListing(std::move(names), list);
}

}  // namespace qacs::platform
