// Port details on macOS: the call-out devices /dev/cu.*, names of any length,
// sorted by name. Nothing more is read about them, so the kind is not known.
#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>

#include "platform/platform.h"

namespace qacs::platform {

DetailResult ListPortDetails(std::vector<PortDetail>& ports) {
    ports.clear();
    DIR* dir = opendir("/dev");
    if (dir == nullptr) return DetailResult::OpenFailed;
    std::vector<std::string> names;
    try {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("cu.", 0) == 0) names.push_back(name);
        }
    } catch (...) {
        closedir(dir);
        throw;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        PortDetail port;
        port.name = name;
        ports.push_back(std::move(port));
    }
    return DetailResult::Ok;
}

}  // namespace qacs::platform
