// Serial ports through the Win32 communications API: "\\.\" plus the port
// name opened exclusively with synchronous I/O, the device control block kept
// whole in the settings record so that only the fields the library changes are
// touched, and COMMTIMEOUTS for reads that return at once.
//
// A wait for input is a one-byte ReadFile under time-outs that end it when a
// byte arrives or the time is up, in slices of kWaitSlice ms: between slices
// the wait looks at the cancel flag of its slot's waker, which is never freed
// (platform.h). Nothing can wake a synchronous
// ReadFile on a serial port under Wine (CancelSynchronousIo finds no I/O to
// cancel, CancelIoEx and PurgeComm leave it running), so the slices bound how
// late a cancel is seen, on Windows and under Wine alike.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

namespace qacs::platform {
namespace {

static_assert(sizeof(DCB) <= sizeof(PortSettings::native), "the DCB must fit the native area");
static_assert(alignof(DCB) <= alignof(PortSettings), "the native area must be aligned for a DCB");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(CE_RXOVER == kErrRxOver && CE_OVERRUN == kErrOverrun && CE_RXPARITY == kErrRxParity &&
              CE_FRAME == kErrFrame && CE_BREAK == kErrBreak && CE_TXFULL == kErrTxFull);
static_assert((PURGE_TXABORT | PURGE_TXCLEAR) == kPurgeTx && (PURGE_RXABORT | PURGE_RXCLEAR) == kPurgeRx);

// Longest single wait, and so the latest a cancel is seen (Windows' timer
// tick, about 15.6 ms unless an application asks for a finer one, may stretch it).
constexpr DWORD kWaitSlice = 10;

constexpr std::uint32_t kMagic = 0x51414357u;

// A waker: the cancel latched for the next wait of its slot's port. Made once
// per slot and never freed.
using CancelFlag = std::atomic<std::uint32_t>;
static_assert(CancelFlag::is_always_lock_free);

// An open port: the system handle and its slot's cancel flag.
struct Port {
    std::uint32_t magic = kMagic;
    HANDLE handle = INVALID_HANDLE_VALUE;
    CancelFlag* cancel = nullptr;
    // The time-outs last set through SetTimeouts, which a wait puts back after.
    COMMTIMEOUTS own{};
    bool haveOwn = false;
    // The settings and time-outs as they were before the library changed them, put back at close.
    DCB originalState{};
    COMMTIMEOUTS originalTimeouts{};
    bool haveOriginal = false;
};

// The port behind a handle; null for kNoHandle and for the 0 of a table that
// was never initialised. (A free slot's -1 is also the current-process pseudo
// handle, which CloseHandle would accept: it never reaches the system.)
Port* Lookup(Handle h) {
    if (h == kNoHandle || h == 0) return nullptr;
    Port* port = reinterpret_cast<Port*>(h);
    return port->magic == kMagic ? port : nullptr;
}

// Fails with the reason the system gave.
bool Failure() {
    RecordSystemError(static_cast<std::int32_t>(GetLastError()));
    return false;
}

// Fails an operation on a handle that names no open port.
bool Refuse() {
    SetLastError(ERROR_INVALID_HANDLE);
    return Failure();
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

namespace {

// Opens "\\.\" and the name: the device, never a path.
Handle OpenDevice(const std::string& name, Waker waker) {
    if (waker == kNoWaker) {
        RecordSystemError(ERROR_INVALID_PARAMETER);
        return kNoHandle;
    }
    const std::string path = "\\\\.\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr, OPEN_EXISTING,
                           0 /* synchronous */, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        Failure();
        return kNoHandle;
    }
    Port* port = new (std::nothrow) Port;
    if (port == nullptr) {
        CloseHandle(h);
        RecordSystemError(ERROR_NOT_ENOUGH_MEMORY);
        return kNoHandle;
    }
    port->handle = h;
    port->cancel = reinterpret_cast<CancelFlag*>(waker);
    port->originalState.DCBlength = sizeof port->originalState;
    port->haveOriginal =
        GetCommState(h, &port->originalState) != FALSE && GetCommTimeouts(h, &port->originalTimeouts) != FALSE;
    return reinterpret_cast<Handle>(port);
}

// The device namespace prefix \\.\ in front of a name, which the open adds anyway.
const char* WithoutDevicePrefix(const char* path) { return std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path; }

}  // namespace

Handle OpenPort(const char* name, Waker waker) {
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 7) {
        RecordSystemError(ERROR_INVALID_NAME);
        return kNoHandle;
    }
    return OpenDevice(name, waker);
}

bool PortPathIsSafe(const char* path) {
    const char* name = WithoutDevicePrefix(path);
    return std::strlen(name) < 64 && PortNameIsSafe(name);
}

// A port of the registry listing, by a name of any length: the listing is the
// system's account of which devices are serial ports.
Handle OpenPortPath(const char* path, Waker waker, PortPath& found) {
    const char* name = WithoutDevicePrefix(path);
    found = {};
    ListHandle list = 0;
    if (!ListOpen(&list)) {
        Failure();
        return kNoHandle;
    }
    std::uint32_t count = 0;
    if (!ListCount(list, &count)) count = 0;
    for (std::uint32_t i = 0; i < count && found.name.empty(); ++i) {
        // A name of up to 63 characters with its terminator (64 bytes, as the
        // port details read); the last byte stays 0 for a value without one.
        char value[65] = {};
        std::uint32_t size = sizeof value - 1;
        if (ListValue(list, i, value, &size) && lstrcmpiA(value, name) == 0) found.name = value;
    }
    ListClose(list);
    if (found.name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        Failure();
        return kNoHandle;
    }
    found.kind = "serial";
    return OpenDevice(found.name, waker);
}

bool GetSettings(Handle h, PortSettings& settings) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port->handle, &dcb)) return Failure();
    settings.BaudRate = dcb.BaudRate;
    settings.ByteSize = dcb.ByteSize;
    settings.Parity = dcb.Parity;
    settings.StopBits = dcb.StopBits;
    settings.AbortOnError = dcb.fAbortOnError != 0;
    std::memcpy(settings.native, &dcb, sizeof dcb);
    return true;
}

bool SetSettings(Handle h, const PortSettings& settings) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    DCB dcb;
    std::memcpy(&dcb, settings.native, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.BaudRate;
    dcb.ByteSize = settings.ByteSize;
    dcb.Parity = settings.Parity;
    dcb.StopBits = settings.StopBits;
    dcb.fAbortOnError = settings.AbortOnError ? 1 : 0;
    return SetCommState(port->handle, &dcb) != FALSE || Failure();
}

bool GetTimeouts(Handle h, PortTimeouts& timeouts) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(port->handle, &t)) return Failure();
    timeouts.ReadIntervalTimeout = t.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool SetTimeouts(Handle h, const PortTimeouts& timeouts) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    if (!SetCommTimeouts(port->handle, &t)) return Failure();
    port->own = t;
    port->haveOwn = true;
    return true;
}

bool ReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    DWORD n = 0;
    const BOOL ok = ReadFile(port->handle, buffer, want, &n, nullptr);
    if (got != nullptr) *got = n;
    return ok != FALSE || Failure();
}

WaitResult WaitAndReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got, std::uint32_t timeoutMs,
                           bool dataFirst) {
    *got = 0;
    Port* port = Lookup(h);
    if (port == nullptr) {
        Refuse();
        return WaitResult::Failed;
    }
    if (dataFirst) {
        // With the library's time-outs this read returns at once with what has arrived.
        DWORD n = 0;
        if (!ReadFile(port->handle, buffer, want, &n, nullptr)) {
            Failure();
            return WaitResult::Failed;
        }
        if (n > 0) {
            *got = n;
            return WaitResult::Read;
        }
    }
    if (port->cancel->exchange(0) != 0) return WaitResult::Cancelled;
    // The port's own time-outs (the library's: reads that return at once) are
    // put back before anything else is read; they are those it last set.
    COMMTIMEOUTS own = port->own;
    if (!port->haveOwn && !GetCommTimeouts(port->handle, &own)) {
        Failure();
        return WaitResult::Failed;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t deadline = NowMicroseconds() + std::uint64_t{timeoutMs} * 1000;
    DWORD sliceSet = 0;
    WaitResult result = WaitResult::TimedOut;
    DWORD n = 0;
    for (;;) {
        const std::uint64_t now = NowMicroseconds();
        if (now >= deadline) break;
        if (port->cancel->exchange(0) != 0) {
            result = WaitResult::Cancelled;
            break;
        }
        const std::uint64_t left = (deadline - now + 999) / 1000;
        const DWORD slice = left < kWaitSlice ? static_cast<DWORD>(left) : kWaitSlice;
        if (slice != sliceSet) {
            // Interval and multiplier MAXDWORD with a constant: ReadFile returns
            // as soon as a byte has arrived, or when the constant has passed.
            COMMTIMEOUTS wait = own;
            wait.ReadIntervalTimeout = MAXDWORD;
            wait.ReadTotalTimeoutMultiplier = MAXDWORD;
            wait.ReadTotalTimeoutConstant = slice;
            if (!SetCommTimeouts(port->handle, &wait)) {
                Failure();
                result = WaitResult::Failed;
                break;
            }
            sliceSet = slice;
        }
        // One byte: Wine waits for the whole count (or the time) where Windows
        // returns with the first bytes, and both return with one byte at once.
        if (!ReadFile(port->handle, out, 1, &n, nullptr)) {
            Failure();
            result = WaitResult::Failed;
            break;
        }
        if (n > 0) {
            result = WaitResult::Read;
            break;
        }
    }
    if (sliceSet != 0 && !SetCommTimeouts(port->handle, &own)) {
        // Reads would now wait: report the port as failed, with the byte read.
        Failure();
        *got = n;
        return WaitResult::Failed;
    }
    if (result != WaitResult::Read) return result;
    // The byte that ended the wait, and what came with it.
    DWORD more = 0;
    const BOOL ok = want > 1 ? ReadFile(port->handle, out + 1, want - 1, &more, nullptr) : TRUE;
    *got = 1 + more;
    if (!ok) {
        Failure();
        return WaitResult::Failed;
    }
    return WaitResult::Read;
}

Waker MakeWaker() {
    CancelFlag* flag = new (std::nothrow) CancelFlag{0};
    if (flag == nullptr) RecordSystemError(ERROR_NOT_ENOUGH_MEMORY);
    return reinterpret_cast<Waker>(flag);
}

bool Wake(Waker waker) {
    if (waker == kNoWaker) return false;
    reinterpret_cast<CancelFlag*>(waker)->store(1);
    return true;
}

bool ClearWake(Waker waker) {
    if (waker == kNoWaker) return false;
    reinterpret_cast<CancelFlag*>(waker)->store(0);
    return true;
}

std::uint64_t NowMicroseconds() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

bool WritePort(Handle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    DWORD n = 0;
    const BOOL ok = WriteFile(port->handle, bytes, count, &n, nullptr);
    if (written != nullptr) *written = n;
    return ok != FALSE || Failure();
}

bool PurgePort(Handle h, std::uint32_t mask) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    return PurgeComm(port->handle, mask) != FALSE || Failure();
}

bool ClearError(Handle h, std::uint32_t* errors, std::uint32_t* inQueue, std::uint32_t* outQueue) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(port->handle, &flags, &stat)) return Failure();
    if (errors != nullptr) *errors = flags;
    if (inQueue != nullptr) *inQueue = stat.cbInQue;
    if (outQueue != nullptr) *outQueue = stat.cbOutQue;
    return true;
}

void RestoreSettings(Handle h) {
    Port* port = Lookup(h);
    if (port == nullptr || !port->haveOriginal) return;
    // After what was written has gone out, so that the last frame leaves at the library's rate.
    FlushFileBuffers(port->handle);
    SetCommState(port->handle, &port->originalState);
    SetCommTimeouts(port->handle, &port->originalTimeouts);
}

bool ClosePort(Handle h) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    const bool closed = CloseHandle(port->handle) != FALSE || Failure();
    port->magic = 0;
    delete port;
    return closed;
}

void* Allocate(std::size_t size) {
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block == nullptr) RecordSystemError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

void Release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace qacs::platform
