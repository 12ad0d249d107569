// Port listing on macOS: the call-out devices /dev/cu.* whose names fit a
// port name entry (at most 7 characters), sorted by name.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>

#include "platform/platform.h"

namespace qacs::platform {
namespace {

constexpr std::size_t kMaxName = 7;

struct Listing {
    std::vector<std::string> names;
};

Listing* Lookup(ListHandle list) { return list == 0 ? nullptr : reinterpret_cast<Listing*>(list); }

}  // namespace

bool ListOpen(ListHandle* list) {
    DIR* dir = opendir("/dev");
    if (dir == nullptr) return false;
    auto* listing = new (std::nothrow) Listing;
    if (listing == nullptr) {
        closedir(dir);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("cu.", 0) == 0 && name.size() <= kMaxName) listing->names.push_back(name);
    }
    closedir(dir);
    std::sort(listing->names.begin(), listing->names.end());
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
