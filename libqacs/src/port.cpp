// Port table, port names, frame I/O and the wait for a frame over the
// platform layer.
//
// The table, the ring buffers, the receive scratch buffer and the settings and
// time-out records are static and shared by every port of the process. A wait
// for a frame reads through a scratch buffer on its own stack and touches only
// its own slot, so waits on different ports may run in different threads.
// Nothing here allocates on the read and write paths: the only allocation is a
// slot's 256-byte ring buffer at open time (and a slot's waker, once).
//
// Cancels may come at any time, from any thread or a signal handler, also
// while the slot's port is being closed or opened. They read only two atomic
// entries of the slot, its handle (to tell a free slot) and its waker, and
// wake the waker, which lives as long as the process: nothing that a close
// frees or closes is reached through a cancel. A cancel that finds the handle
// just before a close wakes the waker after it; the cancel is then latched for
// the slot's next port (a wait that wakes once for nothing), unless the next
// open, which drops what is latched, comes later still.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "qacs.h"

namespace {

namespace platform = qacs::platform;

constexpr std::uint32_t kSlots = QACS_MAX_PORTS;
constexpr std::uint32_t kRingSize = 256;
constexpr std::uint32_t kNameSize = QACS_NAME_SIZE;
constexpr std::uint32_t kMaxListing = QACS_MAX_PORTS;
static_assert(platform::kMaxPortPath == QACS_PATH_MAX, "the longest path");

struct RingBuffer {
    std::uint32_t write;
    std::uint32_t read;
    std::uint32_t count;
    bool full;
    bool empty;
    std::uint32_t capacity;
    std::uint8_t* buffer;
};

// Zero until the first QacsInitPort: a handle of 0 is not kNoHandle, so every
// slot counts as taken until then. Atomic because cancels read them at any
// time; everything else is ordered by the callers (qacs.h).
std::atomic<platform::Handle> g_handles[kSlots];
static_assert(std::atomic<platform::Handle>::is_always_lock_free, "handles read from signal handlers");
// The slot's waker, made at its first open, kept (and reused) for the life of the process.
std::atomic<platform::Waker> g_wakers[kSlots];
RingBuffer g_rings[kSlots];
bool g_initialised = false;
std::uint8_t g_scratch[kRingSize];
platform::PortSettings g_settings;
platform::PortTimeouts g_timeouts;

void ResetRing(RingBuffer& ring) {
    ring.write = 0;
    ring.read = 0;
    ring.count = 0;
    ring.full = false;
    ring.empty = true;
    ring.capacity = 0;
    ring.buffer = nullptr;
}

// A port index is taken as unsigned, so a negative index is above 255.
bool IndexValid(std::int32_t index) { return static_cast<std::uint32_t>(index) < kSlots; }

// The handle of a valid index, for the calls that the callers order with its
// open and close.
platform::Handle Port(std::int32_t index) { return g_handles[index].load(std::memory_order_relaxed); }

// Every call that can fail starts with no system error recorded.
void ClearSystemError() { platform::RecordSystemError(0); }

// Stores `got` received bytes into the ring buffer, which has room for them.
std::int32_t Store(RingBuffer& ring, const std::uint8_t* bytes, std::uint32_t got) {
    for (std::uint32_t i = 0; i < got; ++i) {
        if (ring.count >= ring.capacity) return QACS_BufferFault;
        ring.buffer[ring.write] = bytes[i];
        ring.write = (ring.write + 1) % ring.capacity;
        ++ring.count;
        ring.empty = false;
        if (ring.count == ring.capacity) ring.full = true;
    }
    return QACS_None;
}

// Feeds buffered bytes to the parser until a frame is complete (then decodes
// it) or the ring buffer is empty. *complete tells whether a frame was handed over.
std::int32_t Feed(RingBuffer& ring, QACS_PARA_FORMAT& record, bool* complete) {
    QFMT_PARA_COMM_FORMAT& frame = record.CommFormat;
    *complete = false;
    for (std::uint32_t fed = 0; fed < ring.capacity && ring.count > 0; ++fed) {
        const std::uint8_t byte = ring.buffer[ring.read];
        ring.full = false;
        --ring.count;
        ring.read = (ring.read + 1) % ring.capacity;
        if (ring.count == 0) ring.empty = true;
        if (QfmtCreateCommFormat(&frame, byte) != QFMT_None) return QACS_CreateFailed;
        if (frame.State == QFMT_STATE_COMPLETE) {
            *complete = true;
            break;
        }
    }
    if (!*complete) return QACS_None;
    if (QfmtBytesToDataFormat(frame.Length, frame.Data, &record.DataFormat) != QFMT_None) {
        return QACS_ConvertFailed;
    }
    return QACS_None;
}

// QacsRead's work: pulls what has arrived into the ring buffer through
// `scratch` (never more than the room left) and hands over at most one frame.
// Without readPort only what the ring buffer holds is fed (the wait reads next).
std::int32_t ReadFrame(std::int32_t index, QACS_PARA_FORMAT* record, std::uint8_t* scratch, bool* complete,
                       bool readPort = true) {
    *complete = false;
    if (record == nullptr) return QACS_CreateFailed;
    QFMT_PARA_COMM_FORMAT& frame = record->CommFormat;
    if (frame.State == QFMT_STATE_COMPLETE) QfmtInitCommFormat(&frame);
    if (!IndexValid(index)) return QACS_PortIndexInvalid;

    RingBuffer& ring = g_rings[index];
    const std::uint32_t room = ring.capacity - ring.count;
    // A failed read (the far end hung up) still hands over the frames that
    // arrived before it; the fault is reported once no whole frame is left.
    bool readFailed = false;
    if (room > 0 && readPort) {
        std::uint32_t got = 0;
        readFailed = !platform::ReadPort(Port(index), scratch, room, &got);
        if (readFailed) got = 0;
        if (got > room) return QACS_ReadLength;
        const std::int32_t stored = Store(ring, scratch, got);
        if (stored != QACS_None) return stored;
    }
    const std::int32_t result = Feed(ring, *record, complete);
    if (result == QACS_None && !*complete && readFailed) return QACS_ReadFault;
    return result;
}

// Puts back the settings the port had before it was opened, and closes it.
bool RestoreAndClose(platform::Handle handle) {
    platform::RestoreSettings(handle);
    return platform::ClosePort(handle);
}

// Frees the slot's ring buffer and closes its port; the slot is free afterwards
// whether or not the system closed the port. The slot reads free before the
// port is closed, and the waker stays.
bool CloseSlot(std::uint32_t slot) {
    const platform::Handle handle = g_handles[slot].exchange(platform::kNoHandle);
    RingBuffer& ring = g_rings[slot];
    if (ring.buffer != nullptr) platform::Release(ring.buffer);
    ResetRing(ring);
    return RestoreAndClose(handle);
}

// Copies `text` into field[size] with its terminator, cut to fit; the rest is zeroed.
void CopyField(char* field, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

// The opening of QacsOpen and QacsOpenPath once the name is checked: the lowest
// free slot and its waker, the port that open(waker) gives, its line settings
// and time-outs, and the ring buffer. The port is published in the table only
// once it is completely open.
template <typename Opener>
std::int32_t OpenSlot(std::uint32_t baudrate, std::int32_t* index, Opener open) {
    *index = -1;
    std::uint32_t slot = 0;
    while (slot < kSlots && Port(static_cast<std::int32_t>(slot)) != platform::kNoHandle) ++slot;
    if (slot == kSlots) return QACS_AllPortUsed;

    platform::Waker waker = g_wakers[slot].load();
    if (waker == platform::kNoWaker) {
        waker = platform::MakeWaker();
        if (waker == platform::kNoWaker) return QACS_PortOpenFailed;
        g_wakers[slot].store(waker);
    }
    const platform::Handle handle = open(waker);
    if (handle == platform::kNoHandle) return QACS_PortOpenFailed;

    bool configured = platform::GetSettings(handle, g_settings);
    if (configured) {
        g_settings.BaudRate = baudrate;
        g_settings.ByteSize = 8;
        g_settings.Parity = 0;
        g_settings.StopBits = 0;
        g_settings.AbortOnError = false;
        configured = platform::SetSettings(handle, g_settings);
    }
    if (configured) configured = platform::GetTimeouts(handle, g_timeouts);
    if (configured) {
        g_timeouts.ReadIntervalTimeout = 0xFFFFFFFFu;
        g_timeouts.ReadTotalTimeoutMultiplier = 0;
        g_timeouts.ReadTotalTimeoutConstant = 0;
        g_timeouts.WriteTotalTimeoutMultiplier = 0;
        g_timeouts.WriteTotalTimeoutConstant = 0;
        configured = platform::SetTimeouts(handle, g_timeouts);
    }
    // A port that does not open completely is put back as it was and
    // closed; the result of that close does not matter.
    if (!configured) {
        RestoreAndClose(handle);
        return QACS_SetPortConfig;
    }

    *index = static_cast<std::int32_t>(slot);
    RingBuffer& ring = g_rings[slot];
    ring.capacity = 0;
    ring.buffer = static_cast<std::uint8_t*>(platform::Allocate(kRingSize));
    if (ring.buffer == nullptr) {
        RestoreAndClose(handle);
        *index = -1;
        return QACS_BufferFault;
    }
    ring.write = 0;
    ring.read = 0;
    ring.count = 0;
    ring.full = false;
    ring.empty = true;
    ring.capacity = kRingSize;
    std::memset(ring.buffer, 0, kRingSize);
    // A new port starts without a cancel: those latched for the slot's last
    // port are dropped.
    platform::ClearWake(waker);
    g_handles[slot].store(handle);
    return QACS_None;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------- port table

QACS_API void QacsInitPort(void) {
    // A port left open would keep its exclusive hold on the device with no slot
    // to close it through, so the ports of the slots being reset are closed
    // (a refused close is ignored). The zeroed table of the first call has none.
    // The system error of the last call stays as it was.
    if (g_initialised) {
        const std::int32_t reason = platform::SystemError();
        for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
            if (Port(static_cast<std::int32_t>(slot)) != platform::kNoHandle) CloseSlot(slot);
        }
        platform::RecordSystemError(reason);
    }
    g_initialised = true;
    std::memset(g_scratch, 0, sizeof g_scratch);
    for (RingBuffer& ring : g_rings) ResetRing(ring);
    for (std::atomic<platform::Handle>& handle : g_handles) handle.store(platform::kNoHandle);
}

QACS_API bool QacsIsOpen(int32_t index) { return IndexValid(index) && Port(index) != platform::kNoHandle; }

QACS_API int32_t QacsGetPortNames(uint32_t* count, char* names) {
    ClearSystemError();
    platform::ListHandle list = 0;
    if (!platform::ListOpen(&list)) return QACS_RegOpenFailed;
    if (count == nullptr || !platform::ListCount(list, count)) {
        platform::ListClose(list);
        return QACS_GetPortCount;
    }
    // The caller's array is not sized by the interface; the object API passes
    // 256 entries, so never write more than that.
    if (*count > kMaxListing) *count = kMaxListing;
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (names == nullptr) {
            platform::ListClose(list);
            return QACS_GetPortName;
        }
        char* entry = names + static_cast<std::size_t>(kNameSize) * i;
        std::uint32_t size = kNameSize;
        if (!platform::ListValue(list, i, entry, &size) || size > kNameSize) {
            platform::ListClose(list);
            return QACS_GetPortName;
        }
        if (size < kNameSize) {
            entry[size] = '\0';
        } else if (entry[kNameSize - 1] != '\0') {
            // Eight bytes without a terminator cannot be a port name of at most
            // seven characters.
            platform::ListClose(list);
            return QACS_GetPortName;
        }
    }
    if (!platform::ListClose(list)) return QACS_RegCloseFailed;
    return QACS_None;
}

// ------------------------------------------------------------- open and close

QACS_API int32_t QacsOpen(const char* name, uint32_t baudrate, int32_t* index) {
    ClearSystemError();
    char path[kNameSize] = {};
    if (name == nullptr || index == nullptr) return QACS_SetPortParameter;
    std::size_t length = 0;
    while (length < kNameSize && name[length] != '\0') ++length;
    if (length == 0 || length >= kNameSize) return QACS_SetPortParameter;
    std::memcpy(path, name, length);
    if (!platform::PortNameIsSafe(path)) return QACS_SetPortParameter;
    return OpenSlot(baudrate, index, [&](platform::Waker waker) { return platform::OpenPort(path, waker); });
}

QACS_API int32_t QacsOpenPath(const char* path, uint32_t baudrate, int32_t* index, QACS_PORT_PATH* found) {
    ClearSystemError();
    if (found != nullptr) std::memset(found, 0, sizeof *found);
    if (path == nullptr || index == nullptr) return QACS_SetPortParameter;
    const std::size_t length = strnlen(path, platform::kMaxPortPath + 1);
    if (length == 0 || length > platform::kMaxPortPath || !platform::PortPathIsSafe(path)) return QACS_SetPortParameter;
    platform::PortPath where;
    std::int32_t result = QACS_BufferFault;
    try {
        result = OpenSlot(baudrate, index,
                          [&](platform::Waker waker) { return platform::OpenPortPath(path, waker, where); });
    } catch (const std::bad_alloc&) {
        // Out of memory while following the path: nothing was opened.
        *index = -1;
    }
    if (found != nullptr) {
        CopyField(found->Name, sizeof found->Name, where.name.size() < sizeof found->Name ? where.name : "");
        CopyField(found->Class, sizeof found->Class, where.kind);
    }
    return result;
}

QACS_API int32_t QacsClose(int32_t index) {
    ClearSystemError();
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    return CloseSlot(static_cast<std::uint32_t>(index)) ? QACS_None : QACS_PortCloseFailed;
}

// ------------------------------------------------------------- frame I/O

QACS_API void QacsInitFormat(QACS_PARA_FORMAT* record) {
    if (record == nullptr) return;
    QfmtInitCommFormat(&record->CommFormat);
    QfmtInitDataFormat(&record->DataFormat);
}

QACS_API int32_t QacsWrite(int32_t index, QACS_PARA_FORMAT* record) {
    ClearSystemError();
    if (record == nullptr) return QACS_CreateFailed;
    QFMT_PARA_COMM_FORMAT& frame = record->CommFormat;
    if (record->DataFormat.Command != 0) {
        std::uint32_t length = 0;
        if (QfmtDataFormatToBytes(record->DataFormat, &length, frame.Data) != QFMT_None) {
            return QACS_ConvertFailed;
        }
        frame.Length = static_cast<std::uint8_t>(length);
    }
    std::uint8_t bytes[QFMT_MAX_FRAME];
    std::uint32_t size = 0;
    if (QfmtCreateCommBytes(&frame, &size, bytes) != QFMT_None) return QACS_CreateFailed;
    if (!IndexValid(index)) return QACS_PortIndexInvalid;

    std::uint32_t written = 0;
    if (!platform::WritePort(Port(index), bytes, size, &written)) return QACS_WriteFault;
    if (written < size) return QACS_WriteLength;
    return QACS_None;
}

QACS_API int32_t QacsRead(int32_t index, QACS_PARA_FORMAT* record) {
    ClearSystemError();
    bool complete = false;
    return ReadFrame(index, record, g_scratch, &complete);
}

QACS_API int32_t QacsWaitRead(int32_t index, QACS_PARA_FORMAT* record, uint32_t timeoutMs) {
    ClearSystemError();
    // The deadline counts from the call, and nothing below moves it.
    const std::uint64_t deadline = platform::NowMicroseconds() + std::uint64_t{timeoutMs} * 1000;
    std::uint8_t scratch[kRingSize];  // not the shared one: waits may overlap
    bool complete = false;
    // A wait feeds what the ring buffer holds first: a frame already there
    // costs no system call (a caller draining many frames would otherwise
    // make an empty read for each). Without time it then reads what has
    // arrived, as QacsRead does; with time it reads through the wait itself,
    // so that a reply not yet there costs no empty read.
    std::int32_t result = ReadFrame(index, record, scratch, &complete, false);
    if (result != QACS_None || complete) return result;
    if (timeoutMs == 0) return ReadFrame(index, record, scratch, &complete, true);

    RingBuffer& ring = g_rings[index];
    const platform::Handle handle = Port(index);
    // Nothing complete and the ring buffer empty (feeding takes all it holds):
    // wait for more bytes, feeding each arrival, until a frame is complete,
    // the deadline passes, the wait is cancelled or the port fails. A free
    // slot has no room and its wait fails on the handle none. The first wait
    // hands over bytes that had already arrived before a cancel latched
    // earlier is looked at, as QacsRead would.
    bool dataFirst = true;
    for (;;) {
        const std::uint64_t now = platform::NowMicroseconds();
        if (now >= deadline && !dataFirst) return QACS_None;
        // The first wait gets at least 1 ms: it must look at the line once.
        const std::uint64_t left = now >= deadline ? 1 : (deadline - now + 999) / 1000;
        const std::uint32_t want = ring.capacity - ring.count;
        std::uint32_t got = 0;
        const platform::WaitResult waited =
            platform::WaitAndReadPort(handle, scratch, want, &got,
                                      left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(left), dataFirst);
        dataFirst = false;
        if (got > want) return QACS_ReadLength;
        if (waited == platform::WaitResult::TimedOut || waited == platform::WaitResult::Cancelled) {
            return QACS_None;
        }
        result = Store(ring, scratch, got);
        if (result != QACS_None) return result;
        // Bytes read before a failure are handed over first, then the failure.
        result = Feed(ring, *record, &complete);
        if (result != QACS_None || complete) return result;
        if (waited == platform::WaitResult::Failed) return QACS_ReadFault;
    }
}

// Both may run in a signal handler, and at the same time as anything else on
// the slot: two atomic loads and one system call on the slot's waker (see the
// top of this file). A slot that was never opened has no waker: -11.
QACS_API int32_t QacsCancelWait(int32_t index) {
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    if (g_handles[index].load() == platform::kNoHandle) return QACS_ReadFault;
    return platform::Wake(g_wakers[index].load()) ? QACS_None : QACS_ReadFault;
}

QACS_API int32_t QacsClearCancel(int32_t index) {
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    if (g_handles[index].load() == platform::kNoHandle) return QACS_ReadFault;
    return platform::ClearWake(g_wakers[index].load()) ? QACS_None : QACS_ReadFault;
}

QACS_API int32_t QacsLastSystemError(void) { return platform::SystemError(); }

// ------------------------------------------------------------- raw bytes, purge, status

QACS_API int32_t QacsWriteBytes(int32_t index, uint32_t count, const uint8_t* bytes, uint32_t* written) {
    ClearSystemError();
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    if (written == nullptr || (bytes == nullptr && count > 0)) return QACS_WriteFault;
    if (!platform::WritePort(Port(index), bytes, count, written)) return QACS_WriteFault;
    return QACS_None;
}

QACS_API int32_t QacsReadBytes(int32_t index, uint32_t count, uint8_t* buffer, uint32_t* read) {
    ClearSystemError();
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    if (read == nullptr || (buffer == nullptr && count > 0)) return QACS_ReadFault;
    if (!platform::ReadPort(Port(index), buffer, count, read)) return QACS_ReadFault;
    return QACS_None;
}

QACS_API int32_t QacsPurgeTx(int32_t index) {
    ClearSystemError();
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    return platform::PurgePort(Port(index), platform::kPurgeTx) ? QACS_None : QACS_PurgeFailed;
}

QACS_API int32_t QacsPurgeRx(int32_t index) {
    ClearSystemError();
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    return platform::PurgePort(Port(index), platform::kPurgeRx) ? QACS_None : QACS_PurgeFailed;
}

QACS_API int32_t QacsGetStatus(int32_t index, QACS_PARA_STATUS* status) {
    ClearSystemError();
    if (!IndexValid(index)) return QACS_PortIndexInvalid;
    if (status == nullptr) return QACS_GetPortStatus;
    std::uint32_t errors = 0;
    std::uint32_t inQueue = 0;
    std::uint32_t outQueue = 0;
    if (!platform::ClearError(Port(index), &errors, &inQueue, &outQueue)) return QACS_GetPortStatus;
    status->Break = (errors & platform::kErrBreak) ? 1 : 0;
    status->Frame = (errors & platform::kErrFrame) ? 1 : 0;
    status->RxOver = (errors & platform::kErrRxOver) ? 1 : 0;
    status->TxFull = (errors & platform::kErrTxFull) ? 1 : 0;
    status->Overrun = (errors & platform::kErrOverrun) ? 1 : 0;
    status->RxParity = (errors & platform::kErrRxParity) ? 1 : 0;
    status->RxBytes = inQueue;
    status->TxBytes = outQueue;
    return QACS_None;
}

}  // extern "C"
