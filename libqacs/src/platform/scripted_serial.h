// Scripted serial ports and port listing for tests.
//
// The static test library `qacs_scripted` links this backend in place of an
// OS backend, so the whole port access library runs over ports that a test
// scripts: which names exist, what bytes arrive, which operation fails when,
// and what was written. Link `qacs_scripted` (it brings the same core as the
// shipped library) and include "platform/scripted_serial.h".
//
// Typical use:
//
//     qacs::scripted::Reset();                       // in SetUp(): a clean slate
//     qacs::scripted::AddPort("COM3");               // a port that can be opened
//     QacsInitPort();
//     int32_t index = -1;
//     QacsOpen("COM3", 115200, &index);              // 0
//     qacs::scripted::Arrive("COM3", {0x02, 0x01, 0x01, 0x05, 0x07});
//     QacsRead(index, &record);                      // one frame
//     qacs::scripted::Written("COM3");               // every byte written so far
//     qacs::scripted::Fail(qacs::scripted::Op::Read);  // the next read fails: -11
//
// A responder answers writes the way a board would:
//
//     qacs::scripted::SetResponder("COM3", [](const std::vector<uint8_t>& frame) {
//         return std::vector<uint8_t>{...reply bytes...};
//     });
//
// Failures are counted per operation, over all ports: Fail(op, times, after)
// lets `after` calls of op succeed and then makes the next `times` calls fail
// (kAlways: every call from then on). Calls(op) counts calls since Reset().
// Every failure records FailureError() as the system's reason.
//
// Time is virtual: it starts at 0 with Reset() and moves only through
// Advance(ms) and through waits. Events are scheduled some milliseconds from
// now (bytes arriving, a hang-up, a cancel) and happen when the clock passes
// their time. A wait with nothing to hand over moves the clock to the next
// event or to its time-out, whichever comes first:
//
//     qacs::scripted::ArriveAfter("COM3", 30, {0x02, 0x01, 0x01, 0x05, 0x07});
//     QacsWaitRead(index, &record, 100);             // the frame, at 30 ms
//     qacs::scripted::NowMs();                       // 30
//
// Behaviour of the scripted ports:
// - A port opens only when its name was added and it is not open already
//   (exclusive access); a refused Open yields the invalid handle.
// - Reads hand out, at once, what has arrived and not been read (possibly
//   nothing), at most what was asked for and at most the ReadChunk limit.
// - A wait hands out the same at once when bytes are there; else a latched
//   cancel ends it (consumed); else it moves the clock to the next event and
//   goes on from there, or to its time-out. A removed port fails it.
// - Writes record the bytes (at most the WriteLimit), then call the responder.
// - An input purge drops the bytes that have arrived and not been read; every
//   purge mask is recorded.
// - Status reports the error flags raised by RaiseErrors since the last status
//   call (then clears them), the unread arrived bytes as the input queue and
//   the SetOutQueue value as the output queue.
// - A refused Close still releases the port, so it can be opened again.
// - Names beginning with '/', holding a backslash or a ".." component are not
//   safe names (QacsOpen gives -108), as on the POSIX backend.
// - QacsOpenPath opens an added port by its name of any length or as /dev/
//   and its name (class "tty"); any other path is missing.
// - Handles are never 0 or all bits set; every operation on a handle that is
//   not open fails (so calls on a free or never-initialised slot fail).
// - The listing is separate from the ports, like a registry key: its values
//   are what SetPortList / SetPortListValues gave.
//
// Nothing here is thread-safe; tests drive it from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qacs::scripted {

// The scriptable operations of the serial and listing half of the platform layer.
enum class Op {
    Open,         // OpenPort: refused -> -7
    GetSettings,  // GetSettings: -> -6
    SetSettings,  // SetSettings: -> -6 (e.g. a rate the driver does not take)
    GetTimeouts,  // GetTimeouts: -> -6
    SetTimeouts,  // SetTimeouts: -> -6
    Allocate,     // Allocate returns nullptr: -> -113 in QacsOpen
    Read,         // ReadPort: -> -11
    Wait,         // WaitAndReadPort: -> -11 from QacsWaitRead
    Write,        // WritePort: -> -10
    Purge,        // PurgePort: -> -12
    Status,       // ClearError: -> -14
    Close,        // ClosePort: -> -9
    ListOpen,     // ListOpen: -> -1
    ListCount,    // ListCount: -> -2
    ListValue,    // ListValue: -> -3
    ListClose,    // ListClose: -> -4
};

inline constexpr std::uint32_t kAlways = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

using Bytes = std::vector<std::uint8_t>;
// Called with the bytes of each successful write; what it returns arrives on that port.
using Responder = std::function<Bytes(const Bytes& written)>;

// Back to the start: no ports, an empty listing, no failures or limits, nothing
// recorded, call counts 0. Open scripted ports are forgotten and the ring
// buffers still allocated are freed, so call QacsInitPort() right after it.
void Reset();

// ---------------------------------------------------------------- ports

// A port with this name exists (driver settings: 9600 baud, 7 data bits, even
// parity, two stop bits, abort-on-error set, native bytes 0xA5).
void AddPort(const std::string& name);
// The port no longer exists: it cannot be opened, and operations on an open
// handle of it fail like those on a pulled device (close still succeeds).
void RemovePort(const std::string& name);
// The settings that GetSettings reports for this port until a SetSettings.
void SetDriverSettings(const std::string& name, const platform::PortSettings& settings);
// Bytes that have arrived on the port, behind those not yet read.
void Arrive(const std::string& name, const Bytes& bytes);
// Answers every write on this port (an empty function removes the responder).
void SetResponder(const std::string& name, Responder responder);
// Every byte written to the port since it was added or since TakeWritten.
Bytes Written(const std::string& name);
Bytes TakeWritten(const std::string& name);
// Arrived bytes that no read has taken yet.
std::uint32_t Pending(const std::string& name);
bool IsOpen(const std::string& name);
// Settings and time-outs as last written (SetSettings / SetTimeouts), else the driver's.
platform::PortSettings Settings(const std::string& name);
platform::PortTimeouts Timeouts(const std::string& name);
// Purge masks in the order they were asked for (platform::kPurgeTx / kPurgeRx).
std::vector<std::uint32_t> Purges(const std::string& name);
// Error flags (platform::kErr* bits) that the next status call reports.
void RaiseErrors(const std::string& name, std::uint32_t flags);
// The output queue count that status calls report.
void SetOutQueue(const std::string& name, std::uint32_t bytes);

// ---------------------------------------------------------------- behaviour and faults

// After `after` successful calls of op, the next `times` calls fail. Replaces
// an earlier Fail of the same op; times 0 clears it.
void Fail(Op op, std::uint32_t times = 1, std::uint32_t after = 0);
// Calls of op since Reset (failed ones included).
std::uint32_t Calls(Op op);
// Each write hands over at most `limit` bytes and reports that many (a short write).
void WriteLimit(std::uint32_t limit);
// Each read hands out at most `limit` bytes.
void ReadChunk(std::uint32_t limit);
// The next read succeeds but reports `extra` bytes more than were asked for;
// it takes none of the arrived bytes and writes nothing into the buffer.
void ReadOverReport(std::uint32_t extra);

// The system error code that scripted failures record (default 1).
void FailureError(std::int32_t code);

// ---------------------------------------------------------------- virtual time

// Milliseconds since Reset.
std::uint64_t NowMs();
// Moves the clock on, and lets every event due by then happen.
void Advance(std::uint64_t ms);
// Bytes that arrive on the port `ms` from now.
void ArriveAfter(const std::string& name, std::uint64_t ms, const Bytes& bytes);
// The port goes away `ms` from now (as RemovePort).
void RemoveAfter(const std::string& name, std::uint64_t ms);
// QacsCancelWait on the port's open handle `ms` from now.
void CancelAfter(const std::string& name, std::uint64_t ms);
// Whether a cancel is latched on the port.
bool CancelLatched(const std::string& name);

// ---------------------------------------------------------------- counters for leak checks

std::size_t OpenHandles();      // scripted ports open now
std::size_t LiveAllocations();  // Allocate blocks not yet released
std::size_t OpenLists();        // listings opened and not closed

// ---------------------------------------------------------------- port listing

// The listing's values: each text stored with its terminator (COM1 -> 5 bytes).
void SetPortList(const std::vector<std::string>& names);
// The listing's values as raw data of any content and length: 8 bytes without
// a terminator, or more than 8 bytes (such a value does not fit an entry and
// its read fails).
void SetPortListValues(const std::vector<std::vector<char>>& values);

}  // namespace qacs::scripted
