// Scripted port details for tests: what the platform layer reports about the
// listed ports, a failure at any stage, or memory running out. Bridges come
// from the scripted bridge (scripted_bridge.h) and are matched above.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace qacs::scripted {

struct DetailScript {
    std::vector<platform::PortDetail> ports;
    platform::DetailResult result = platform::DetailResult::Ok;  // reported with the ports
    bool outOfMemory = false;                                    // ListPortDetails throws std::bad_alloc
};

// Replaces the script (the default: no ports, Ok).
void SetDetailScript(const DetailScript& script);

}  // namespace qacs::scripted
