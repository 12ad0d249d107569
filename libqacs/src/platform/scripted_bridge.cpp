// Scripted bridge backend: see scripted_bridge.h.
#include "platform/scripted_bridge.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <time.h>
#endif

namespace qacs::scripted {
namespace {

// Answers the bridge calls of the platform layer from one script held in memory instead of a
// driver. A test sets a script, runs its code, then reads the log. Each platform call writes its
// log entry before any failure flag is looked at, so refused calls are logged too. Bridge handles
// are positions in the script's attached list, so replacing the script changes what an older
// handle refers to. Script and log are plain globals without a lock.
BridgeScript g_script;
BridgeLog g_log;
int g_setBitModeCalls = 0;

// Handles are 1 + the index of the bridge in `attached`.
const ScriptedBridgeDevice* Device(platform::BridgeHandle handle) {
    // With two bridges attached, handles 1 and 2 pass while 0 and 3 give nullptr.
    if (handle < 1 || static_cast<std::size_t>(handle) > g_script.attached.size()) return nullptr;
    return &g_script.attached[static_cast<std::size_t>(handle - 1)];
}

void RealSleep(std::uint32_t ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in `t`, so the loop
    // sleeps only the rest.
    while (nanosleep(&t, &t) != 0) {
    }
#endif
}

}  // namespace

void SetBridgeScript(const BridgeScript& script) {
    g_script = script;
    g_log = BridgeLog{};
    g_setBitModeCalls = 0;
}

const BridgeLog& GetBridgeLog() { return g_log; }

}  // namespace qacs::scripted

namespace qacs::platform {

using namespace qacs::scripted;

bool BridgeCount(std::uint32_t* count) {
    g_log.calls.emplace_back("count");
    if (g_script.failCount) return false;
    *count = g_script.overrideCount ? g_script.reportedCount : static_cast<std::uint32_t>(g_script.attached.size());
    return true;
}

bool BridgeList(char** entries, std::uint32_t* count) {
    g_log.calls.emplace_back("list");
    if (g_script.failList) return false;
    // Works on a copy, so late bridges show up in the listing but stay unknown to BridgeCount and
    // BridgeOpen.
    std::vector<ScriptedBridgeDevice> now = g_script.attached;
    now.insert(now.end(), g_script.attachedBeforeList.begin(), g_script.attachedBeforeList.end());
    int room = 0;
    while (entries[room] != nullptr) ++room;
    g_log.listRoom = room;
    // Fills no more entries than the caller has, yet reports the full number: two bridges and room
    // for one give one entry and a count of 2.
    for (std::size_t i = 0; i < now.size() && i < static_cast<std::size_t>(room); ++i) {
        // Each entry needs 16 bytes; a serial is cut to 15 characters, so the zeroed last byte
        // ends it.
        std::memset(entries[i], 0, 16);
        std::strncpy(entries[i], now[i].serial.c_str(), 15);
    }
    *count = static_cast<std::uint32_t>(now.size());
    return true;
}

bool BridgeOpen(const char* serial, BridgeUse use, BridgeHandle* bridge) {
    g_log.calls.push_back(std::string("open ") + serial + (use == BridgeUse::Pins ? " pins" : " portname"));
    if (g_script.failOpen) return false;
    for (std::size_t i = 0; i < g_script.attached.size(); ++i) {
        if (g_script.attached[i].serial == serial) {
            *bridge = static_cast<BridgeHandle>(i + 1);
            ++g_log.openHandles;
            return true;
        }
    }
    return false;
}

bool BridgeSetBitMode(BridgeHandle bridge, std::uint8_t mask, std::uint8_t mode) {
    char text[32];
    std::snprintf(text, sizeof text, "setbitmode %02X", mask);
    g_log.calls.emplace_back(text);
    if (Device(bridge) == nullptr) return false;
    // Only calls with a valid handle are counted, and the failing one leaves no pin event.
    if (++g_setBitModeCalls == g_script.failSetBitModeCall) return false;
    g_log.pins.push_back(PinEvent{mask, mode, g_log.nowMs});
    return true;
}

PortNameResult BridgePortName(BridgeHandle bridge, char name[8]) {
    g_log.calls.emplace_back("portname");
    const ScriptedBridgeDevice* device = Device(bridge);
    if (device == nullptr || g_script.failPortName) return PortNameResult::QueryFailed;
    if (device->portName.empty()) return ComPortName(device->comNumber, name);
    // Seven characters and the terminator just fill the 8 bytes of `name`.
    if (device->portName.size() > 7) return PortNameResult::NoPort;
    std::memcpy(name, device->portName.c_str(), device->portName.size() + 1);
    return PortNameResult::Ok;
}

PortNameResult BridgePortPath(BridgeHandle bridge, std::string& name) {
    g_log.calls.emplace_back("portpath");
    const ScriptedBridgeDevice* device = Device(bridge);
    if (device == nullptr || g_script.failPortName) return PortNameResult::QueryFailed;
    if (!device->portName.empty()) {
        name = device->portName;
    } else {
        if (device->comNumber < 0) return PortNameResult::NoPort;
        name = "COM" + std::to_string(device->comNumber);
    }
    return PortNameResult::Ok;
}

bool BridgeClose(BridgeHandle bridge) {
    g_log.calls.emplace_back("close");
    if (Device(bridge) == nullptr) return false;
    --g_log.openHandles;  // the handle is gone even when the close reports failure
    return !g_script.failClose;
}

void SleepMilliseconds(std::uint32_t ms) {
    g_log.calls.push_back("sleep " + std::to_string(ms));
    if (g_script.realClock) RealSleep(ms);
    // The virtual clock advances in both modes, so pin times do not depend on realClock.
    g_log.nowMs += ms;
}

}  // namespace qacs::platform
