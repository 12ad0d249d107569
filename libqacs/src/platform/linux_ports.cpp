// Port listing on Linux, from sysfs: every tty under /sys/class/tty that is
// backed by a device (ttyUSB*, ttyACM*, ttyS*, ttyAMA* ...), without the
// ttyS ports that the kernel registers for UARTs that are not there (uart
// type 0, "unknown") and without names of 8 characters or more, which a port
// name entry cannot hold. Sorted by name, numbers in numeric order.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The value of a run of digits; one too long for 64 bits (no listed name has
// one) counts as the largest.
std::uint64_t RunValue(const std::string& text, std::size_t from, std::size_t to) {
    std::uint64_t value = 0;
    if (std::from_chars(text.data() + from, text.data() + to, value).ec != std::errc()) return UINT64_MAX;
    return value;
}

// ttyS2 before ttyS10: runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            const std::uint64_t va = RunValue(a, i, ei);
            const std::uint64_t vb = RunValue(b, j, ej);
            if (va != vb) return va < vb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

bool ListOpen(ListHandle* list) {
    std::vector<std::string> names;
    DIR* dir = nullptr;
    try {
        const std::string ttyClass = linux_sysfs::SysfsRoot() + "/class/tty";
        dir = opendir(ttyClass.c_str());
        if (dir == nullptr) return false;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || name.size() > kMaxListedName) continue;
            const std::string path = ttyClass + "/" + name;
            if (!Exists(path + "/device") || UartMissing(path)) continue;
            names.push_back(name);
        }
    } catch (const std::bad_alloc&) {
        if (dir != nullptr) closedir(dir);
        return false;
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    return PublishListing(std::move(names), list);
}

}  // namespace qacs::platform
