// The scripted port that the port access targets run on, opened afresh for
// every input.
#pragma once

#include <cstdint>

#include "check.hpp"
#include "platform/scripted_serial.h"
#include "qacs.h"

namespace fuzz {

inline constexpr const char* kPort = "COM1";

// A clean slate with the one port, not open.
inline void ResetScriptedPort() {
    qacs::scripted::Reset();
    qacs::scripted::AddPort(kPort);
    QacsInitPort();
}

// A clean slate with the one port, opened; its index.
inline std::int32_t OpenScriptedPort() {
    ResetScriptedPort();
    std::int32_t index = -1;
    Check(QacsOpen(kPort, 115200, &index) == QACS_None);
    return index;
}

// Closes it (which succeeds even after a hang-up); no ring buffer is left.
inline void CloseScriptedPort(std::int32_t index) {
    Check(QacsClose(index) == QACS_None);
    Check(qacs::scripted::LiveAllocations() == 0);
}

}  // namespace fuzz
