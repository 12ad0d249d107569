// USB bridge control through the bridge vendor's driver library FTD2XX.dll,
// loaded at run time and bound by ordinal, so that the kit builds and runs
// without it: when it is not installed, counting and opening bridges fail.
// The few types and functions are declared here from their documented
// calling shapes; no vendor header or import library is used.
#include <string>

#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>

namespace qacs::platform {
namespace {

using FtStatus = ULONG;  // 0: success
using FtHandle = void*;
constexpr FtStatus kFtOk = 0;

constexpr DWORD kListNumberOnly = 0x80000000u;
constexpr DWORD kListAll = 0x20000000u;
constexpr DWORD kOpenBySerialNumber = 0x00000001u;

using ListDevicesFn = FtStatus(WINAPI*)(void* arg1, void* arg2, DWORD flags);     // ordinal 28
using OpenExFn = FtStatus(WINAPI*)(void* arg, DWORD flags, FtHandle* handle);     // ordinal 27
using SetBitModeFn = FtStatus(WINAPI*)(FtHandle handle, UCHAR mask, UCHAR mode);  // ordinal 31
using GetComPortNumberFn = FtStatus(WINAPI*)(FtHandle handle, LONG* number);      // ordinal 80
using CloseFn = FtStatus(WINAPI*)(FtHandle handle);                               // ordinal 2

struct Driver {
    HMODULE module;
    ListDevicesFn listDevices;
    OpenExFn openEx;
    SetBitModeFn setBitMode;
    GetComPortNumberFn getComPortNumber;
    CloseFn close;
};

template <typename Fn>
Fn Bind(HMODULE module, WORD ordinal) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

// The driver library, loaded on first use and kept loaded (handles it gave
// out stay valid). A failed load is retried on the next call, so a driver
// installed while the application runs is found.
const Driver* Load() {
    static std::atomic<const Driver*> loaded{nullptr};
    static Driver slot;
    static std::atomic_flag filling = ATOMIC_FLAG_INIT;
    if (const Driver* d = loaded.load(std::memory_order_acquire)) return d;

    // Searched in the application's folder, the system folders and folders the
    // application added (AddDllDirectory), never in the current directory or
    // PATH, so that a library planted there cannot be loaded in its place.
    HMODULE module = LoadLibraryExA("FTD2XX.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) return nullptr;
    Driver d{module,
             Bind<ListDevicesFn>(module, 28),
             Bind<OpenExFn>(module, 27),
             Bind<SetBitModeFn>(module, 31),
             Bind<GetComPortNumberFn>(module, 80),
             Bind<CloseFn>(module, 2)};
    if (!d.listDevices || !d.openEx || !d.setBitMode || !d.getComPortNumber || !d.close) {
        FreeLibrary(module);
        return nullptr;
    }
    if (filling.test_and_set(std::memory_order_acq_rel)) {
        // Another thread is publishing the same library; our reference is not needed.
        FreeLibrary(module);
        while (loaded.load(std::memory_order_acquire) == nullptr) Sleep(0);
        return loaded.load(std::memory_order_acquire);
    }
    slot = d;
    loaded.store(&slot, std::memory_order_release);
    return &slot;
}

FtHandle AsFt(BridgeHandle bridge) { return reinterpret_cast<FtHandle>(bridge); }

// Room the driver may write serial numbers into: more than a listing takes,
// so that bridges attached after counting cannot write past the caller's list.
constexpr std::size_t kScratchEntries = 256;
constexpr std::size_t kEntrySize = 16;

}  // namespace

bool BridgeCount(std::uint32_t* count) {
    const Driver* d = Load();
    if (d == nullptr) return false;
    DWORD n = 0;
    if (d->listDevices(&n, nullptr, kListNumberOnly) != kFtOk) return false;
    *count = n;
    return true;
}

bool BridgeList(char** entries, std::uint32_t* count) {
    const Driver* d = Load();
    if (d == nullptr) return false;
    std::size_t room = 0;
    while (entries[room] != nullptr) ++room;

    // The driver writes one entry per bridge it finds, however many pointers
    // it was given; it writes into scratch entries, and only as many as the
    // caller's list holds are copied out.
    static_assert(kScratchEntries >= 255);
    char scratch[kScratchEntries][kEntrySize];
    char* pointers[kScratchEntries + 1];
    for (std::size_t i = 0; i < kScratchEntries; ++i) pointers[i] = scratch[i];
    pointers[kScratchEntries] = nullptr;
    std::memset(scratch, 0, sizeof scratch);

    DWORD n = 0;
    if (d->listDevices(pointers, &n, kListAll | kOpenBySerialNumber) != kFtOk) return false;
    const std::size_t copy = n < room ? n : room;
    for (std::size_t i = 0; i < copy && i < kScratchEntries; ++i) std::memcpy(entries[i], scratch[i], kEntrySize);
    *count = n;
    return true;
}

// The driver opens a bridge the same way for either use.
bool BridgeOpen(const char* serial, BridgeUse /*use*/, BridgeHandle* bridge) {
    const Driver* d = Load();
    if (d == nullptr || serial == nullptr) return false;
    FtHandle h = nullptr;
    if (d->openEx(const_cast<char*>(serial), kOpenBySerialNumber, &h) != kFtOk) return false;
    *bridge = reinterpret_cast<BridgeHandle>(h);
    return true;
}

bool BridgeSetBitMode(BridgeHandle bridge, std::uint8_t mask, std::uint8_t mode) {
    const Driver* d = Load();
    if (d == nullptr) return false;
    return d->setBitMode(AsFt(bridge), mask, mode) == kFtOk;
}

PortNameResult BridgePortName(BridgeHandle bridge, char name[8]) {
    const Driver* d = Load();
    if (d == nullptr) return PortNameResult::QueryFailed;
    LONG number = -1;
    if (d->getComPortNumber(AsFt(bridge), &number) != kFtOk) return PortNameResult::QueryFailed;
    return ComPortName(number, name);
}

PortNameResult BridgePortPath(BridgeHandle bridge, std::string& name) {
    const Driver* d = Load();
    if (d == nullptr) return PortNameResult::QueryFailed;
    LONG number = -1;
    if (d->getComPortNumber(AsFt(bridge), &number) != kFtOk) return PortNameResult::QueryFailed;
    // A negative number means no port; Windows numbers ports beyond 255 too.
    if (number < 0) return PortNameResult::NoPort;
    name = "COM" + std::to_string(number);
    return PortNameResult::Ok;
}

bool BridgeClose(BridgeHandle bridge) {
    const Driver* d = Load();
    if (d == nullptr) return false;
    return d->close(AsFt(bridge)) == kFtOk;
}

void SleepMilliseconds(std::uint32_t ms) { Sleep(ms); }

}  // namespace qacs::platform
