// Scripted bridge backend for tests: attached bridges, a failure at any step,
// a log of every call and of every pin mask with its time on a virtual clock.
// SleepMilliseconds advances the virtual clock instead of sleeping, unless the
// script asks for the real clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qacs::scripted {

struct ScriptedBridgeDevice {
    std::string serial;
    // The driver's COM port number (negative: no port, as the driver reports it).
    std::int32_t comNumber = -1;
    // When not empty, the port name the backend reports instead of "COM<n>"
    // (a name of more than 7 characters is no usable port for the 8-byte
    // query, and reported whole by the query of any length).
    std::string portName;
};

struct BridgeScript {
    std::vector<ScriptedBridgeDevice> attached;
    // Bridges that appear after counting and before listing.
    std::vector<ScriptedBridgeDevice> attachedBeforeList;
    // Counting reports `reportedCount` instead of the number attached.
    bool overrideCount = false;
    std::uint32_t reportedCount = 0;

    bool failCount = false;
    bool failList = false;
    bool failOpen = false;      // every open fails (e.g. no access right)
    bool failPortName = false;  // the port number query fails
    bool failClose = false;
    int failSetBitModeCall = 0;  // 1-based number of the set-bit-mode call that fails; 0: none

    bool realClock = false;  // SleepMilliseconds really sleeps
};

struct PinEvent {
    std::uint8_t mask;
    std::uint8_t mode;
    std::uint64_t atMs;  // virtual time when the mask was set
    bool operator==(const PinEvent&) const = default;
};

struct BridgeLog {
    // Every platform call in order: "count", "list", "open <serial> portname|pins",
    // "setbitmode <mask hex>", "portname", "portpath", "close", "sleep <ms>".
    std::vector<std::string> calls;
    std::vector<PinEvent> pins;  // masks that were set, with their time
    std::uint64_t nowMs = 0;     // virtual clock
    int openHandles = 0;         // opened and not yet closed
    int listRoom = 0;            // non-null entries in the last listing
};

// Replaces the script and clears the log and the clock.
void SetBridgeScript(const BridgeScript& script);
const BridgeLog& GetBridgeLog();

}  // namespace qacs::scripted
