// Port listing on macOS: the call-out devices /dev/cu.* whose names fit a
// port name entry (at most 7 characters), sorted by name.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>

#include "platform/posix_listing.hpp"

namespace qacs::platform {

bool ListOpen(ListHandle* list) {
    DIR* dir = opendir("/dev");
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    try {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("cu.", 0) == 0 && name.size() <= kMaxListedName) names.push_back(name);
        }
    } catch (const std::bad_alloc&) {
        closedir(dir);
        return false;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return PublishListing(std::move(names), list);
}

}  // namespace qacs::platform
