// USB bridge control: list the attached bridges by serial number, find a
// bridge's serial port, and drive the board's reset and default-boot lines
// through the bridge's CBUS pins. Every call opens the bridge, does its work
// and closes it again; no state is kept between calls.
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "qacs.h"

namespace {

namespace platform = qacs::platform;

constexpr std::uint8_t kCbusBitBang = 0x20;

// Pin masks: upper nibble makes CBUS3..0 outputs, lower nibble their levels.
// CBUS0 is the board's reset line, CBUS2 its default-boot line.
constexpr std::uint8_t kAllLow = 0xF0;
constexpr std::uint8_t kReset = 0xF1;
constexpr std::uint8_t kBoot = 0xF4;
constexpr std::uint8_t kResetBoot = 0xF5;

struct PinStep {
    std::uint8_t mask;
    std::uint32_t waitMs;
};

// Sets each mask in turn and waits after it; on a refused mask the bridge is
// closed (a close failure is ignored) and -107 returned. Closes at the end.
int32_t RunPinSequence(const char* serial, const PinStep* steps, std::size_t count) {
    platform::BridgeHandle bridge = 0;
    if (serial == nullptr || !platform::BridgeOpen(serial, platform::BridgeUse::Pins, &bridge))
        return QACS_UsbOpenFailed;
    for (std::size_t i = 0; i < count; ++i) {
        if (!platform::BridgeSetBitMode(bridge, steps[i].mask, kCbusBitBang)) {
            (void)platform::BridgeClose(bridge);
            return QACS_UsbSetFunction;
        }
        platform::SleepMilliseconds(steps[i].waitMs);
    }
    return platform::BridgeClose(bridge) ? QACS_None : QACS_UsbCloseFailed;
}

}  // namespace

extern "C" {

QACS_API int32_t QacsGetSerialNumbers(uint32_t* count, char* numbers) {
    platform::RecordSystemError(0);
    if (count == nullptr) return QACS_GetSNumberCount;

    std::uint32_t attached = 0;
    if (!platform::BridgeCount(&attached)) return QACS_GetSNumberCount;
    if (attached > QACS_MAX_BRIDGES) return QACS_UsbGetConfig;
    if (attached > 0 && numbers == nullptr) return QACS_GetSNumberList;

    // The first `attached` pointers address the caller's entries. A bridge
    // attached after counting must not be written past them, so the list has
    // room for the most the library takes: the remaining pointers address
    // entries of our own, and a null pointer ends the list.
    static_assert(QACS_MAX_BRIDGES == 254, "listing room");
    char spare[QACS_MAX_BRIDGES][QACS_SERIAL_SIZE];
    char* entries[QACS_MAX_BRIDGES + 1];
    for (std::uint32_t i = 0; i < QACS_MAX_BRIDGES; ++i)
        entries[i] = i < attached ? numbers + std::size_t{QACS_SERIAL_SIZE} * i : spare[i];
    entries[QACS_MAX_BRIDGES] = nullptr;

    std::uint32_t listed = 0;
    if (!platform::BridgeList(entries, &listed)) return QACS_GetSNumberList;
    // More bridges than counted: the caller has the first `attached` of them.
    *count = listed > attached ? attached : listed;
    return QACS_None;
}

QACS_API int32_t QacsGetVcpPortName(const char* serial, char* name) {
    platform::RecordSystemError(0);
    platform::BridgeHandle bridge = 0;
    if (serial == nullptr || !platform::BridgeOpen(serial, platform::BridgeUse::PortName, &bridge))
        return QACS_UsbOpenFailed;

    char found[QACS_NAME_SIZE] = {};
    const platform::PortNameResult result = platform::BridgePortName(bridge, found);
    if (result == platform::PortNameResult::QueryFailed) {
        (void)platform::BridgeClose(bridge);
        return QACS_UsbGetConfig;
    }
    if (!platform::BridgeClose(bridge)) return QACS_UsbCloseFailed;

    found[QACS_NAME_SIZE - 1] = '\0';
    if (result != platform::PortNameResult::Ok || found[0] == '\0' || name == nullptr) return QACS_UsbGetConfig;
    std::memcpy(name, found, std::strlen(found) + 1);
    return QACS_None;
}

QACS_API int32_t QacsGetVcpPortPath(const char* serial, char* name, uint32_t size) {
    platform::RecordSystemError(0);
    platform::BridgeHandle bridge = 0;
    if (serial == nullptr || !platform::BridgeOpen(serial, platform::BridgeUse::PortName, &bridge))
        return QACS_UsbOpenFailed;

    std::string found;
    platform::PortNameResult result = platform::PortNameResult::QueryFailed;
    try {
        result = platform::BridgePortPath(bridge, found);
    } catch (const std::bad_alloc&) {
    }
    if (result == platform::PortNameResult::QueryFailed) {
        (void)platform::BridgeClose(bridge);
        return QACS_UsbGetConfig;
    }
    if (!platform::BridgeClose(bridge)) return QACS_UsbCloseFailed;

    // A name that does not fit the caller's room, or holds a zero, is no name to open.
    if (result != platform::PortNameResult::Ok || found.empty() || found.find('\0') != std::string::npos ||
        name == nullptr || found.size() >= size)
        return QACS_UsbGetConfig;
    std::memcpy(name, found.c_str(), found.size() + 1);
    return QACS_None;
}

QACS_API int32_t QacsHardwareReset(const char* serial) {
    platform::RecordSystemError(0);
    // Reset line high for 10 ms, then all low and 990 ms for the board to start.
    static constexpr PinStep steps[] = {{kReset, 10}, {kAllLow, 990}};
    return RunPinSequence(serial, steps, sizeof steps / sizeof steps[0]);
}

QACS_API int32_t QacsDeafultBoot(const char* serial) {
    platform::RecordSystemError(0);
    // Reset and default-boot lines high; release reset while the board sees the
    // default-boot line during its start; then all low.
    static constexpr PinStep steps[] = {{kResetBoot, 10}, {kBoot, 980}, {kAllLow, 10}};
    return RunPinSequence(serial, steps, sizeof steps / sizeof steps[0]);
}

}  // extern "C"
