// Port listing on Linux, from sysfs: every tty under /sys/class/tty that is
// backed by a device (ttyUSB*, ttyACM*, ttyS*, ttyAMA* ...), without the
// ttyS ports that the kernel registers for UARTs that are not there (uart
// type 0, "unknown") and without names of 8 characters or more, which a port
// name entry cannot hold. Sorted by name, numbers in numeric order.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace qacs::platform {
namespace {

constexpr const char* kTtyClass = "/sys/class/tty";
constexpr std::size_t kMaxName = 7;

struct Listing {
    std::vector<std::string> names;
};

bool Exists(const std::string& path) {
    struct stat info{};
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
            const unsigned long va = std::stoul(a.substr(i, ei - i));
            const unsigned long vb = std::stoul(b.substr(j, ej - j));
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

Listing* Lookup(ListHandle list) { return list == 0 ? nullptr : reinterpret_cast<Listing*>(list); }

}  // namespace

bool ListOpen(ListHandle* list) {
    DIR* dir = opendir(kTtyClass);
    if (dir == nullptr) return false;
    auto* listing = new (std::nothrow) Listing;
    if (listing == nullptr) {
        closedir(dir);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() > kMaxName) continue;
        const std::string path = std::string(kTtyClass) + "/" + name;
        if (!Exists(path + "/device") || UartMissing(path)) continue;
        listing->names.push_back(name);
    }
    closedir(dir);
    std::sort(listing->names.begin(), listing->names.end(), NaturalLess);
    *list = reinterpret_cast<ListHandle>(listing);
    return true;
}

bool ListCount(ListHandle list, std::uint32_t* count) {
    Listing* listing = Lookup(list);
    if (listing == nullptr) return false;
    *count = static_cast<std::uint32_t>(listing->names.size());
    return true;
}

bool ListValue(ListHandle list, std::uint32_t i, char* data, std::uint32_t* size) {
    Listing* listing = Lookup(list);
    if (listing == nullptr || i >= listing->names.size()) return false;
    const std::string& name = listing->names[i];
    // Stored like a text value: the characters and their terminator.
    if (name.size() + 1 > *size) return false;
    std::memcpy(data, name.c_str(), name.size() + 1);
    *size = static_cast<std::uint32_t>(name.size() + 1);
    return true;
}

bool ListClose(ListHandle list) {
    Listing* listing = Lookup(list);
    if (listing == nullptr) return false;
    delete listing;
    return true;
}

}  // namespace qacs::platform
