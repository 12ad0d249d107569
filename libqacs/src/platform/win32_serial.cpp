// Serial ports through the Win32 communications API: "\\.\" plus the port
// name opened exclusively with synchronous I/O, the device control block kept
// whole in the settings record so that only the fields the library changes are
// touched, and COMMTIMEOUTS for reads that return at once.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace qacs::platform {
namespace {

static_assert(sizeof(DCB) <= sizeof(PortSettings::native), "the DCB must fit the native area");
static_assert(alignof(DCB) <= alignof(PortSettings), "the native area must be aligned for a DCB");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(CE_RXOVER == kErrRxOver && CE_OVERRUN == kErrOverrun && CE_RXPARITY == kErrRxParity &&
              CE_FRAME == kErrFrame && CE_BREAK == kErrBreak && CE_TXFULL == kErrTxFull);
static_assert((PURGE_TXABORT | PURGE_TXCLEAR) == kPurgeTx && (PURGE_RXABORT | PURGE_RXCLEAR) == kPurgeRx);

// A free slot holds kNoHandle, which as a HANDLE is also the current-process
// pseudo handle: CloseHandle would accept it. Treat it as the invalid handle it
// stands for, so that every operation on a free slot fails alike.
bool Usable(Handle h) { return h != kNoHandle && h != 0; }
HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

bool Refuse() {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace

bool PortNameIsSafe(const char* name) {
    // "\\.\" followed by the name must name a device in the device namespace,
    // never a path: no separators, no drive or stream colon.
    if (name == nullptr || *name == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') return false;
    }
    return true;
}

Handle OpenPort(const char* name) {
    char path[16] = "\\\\.\\";
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 7) return kNoHandle;
    std::memcpy(path + 4, name, n + 1);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr, OPEN_EXISTING,
                           0 /* synchronous */, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return kNoHandle;
    return reinterpret_cast<Handle>(h);
}

bool GetSettings(Handle h, PortSettings& settings) {
    if (!Usable(h)) return Refuse();
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(AsHandle(h), &dcb)) return false;
    settings.BaudRate = dcb.BaudRate;
    settings.ByteSize = dcb.ByteSize;
    settings.Parity = dcb.Parity;
    settings.StopBits = dcb.StopBits;
    settings.AbortOnError = dcb.fAbortOnError != 0;
    std::memcpy(settings.native, &dcb, sizeof dcb);
    return true;
}

bool SetSettings(Handle h, const PortSettings& settings) {
    if (!Usable(h)) return Refuse();
    DCB dcb;
    std::memcpy(&dcb, settings.native, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.BaudRate;
    dcb.ByteSize = settings.ByteSize;
    dcb.Parity = settings.Parity;
    dcb.StopBits = settings.StopBits;
    dcb.fAbortOnError = settings.AbortOnError ? 1 : 0;
    return SetCommState(AsHandle(h), &dcb) != FALSE;
}

bool GetTimeouts(Handle h, PortTimeouts& timeouts) {
    if (!Usable(h)) return Refuse();
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(AsHandle(h), &t)) return false;
    timeouts.ReadIntervalTimeout = t.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool SetTimeouts(Handle h, const PortTimeouts& timeouts) {
    if (!Usable(h)) return Refuse();
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return SetCommTimeouts(AsHandle(h), &t) != FALSE;
}

bool ReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got) {
    if (!Usable(h)) return Refuse();
    DWORD n = 0;
    const BOOL ok = ReadFile(AsHandle(h), buffer, want, &n, nullptr);
    if (got != nullptr) *got = n;
    return ok != FALSE;
}

bool WritePort(Handle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    if (!Usable(h)) return Refuse();
    DWORD n = 0;
    const BOOL ok = WriteFile(AsHandle(h), bytes, count, &n, nullptr);
    if (written != nullptr) *written = n;
    return ok != FALSE;
}

bool PurgePort(Handle h, std::uint32_t mask) {
    if (!Usable(h)) return Refuse();
    return PurgeComm(AsHandle(h), mask) != FALSE;
}

bool ClearError(Handle h, std::uint32_t* errors, std::uint32_t* inQueue, std::uint32_t* outQueue) {
    if (!Usable(h)) return Refuse();
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(AsHandle(h), &flags, &stat)) return false;
    if (errors != nullptr) *errors = flags;
    if (inQueue != nullptr) *inQueue = stat.cbInQue;
    if (outQueue != nullptr) *outQueue = stat.cbOutQue;
    return true;
}

bool ClosePort(Handle h) {
    if (!Usable(h)) return Refuse();
    return CloseHandle(AsHandle(h)) != FALSE;
}

void* Allocate(std::size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void Release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace qacs::platform
