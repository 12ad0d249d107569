// Platform layer of the port access library: the few operating-system
// operations that the port table, the frame I/O and the bridge control need.
// One backend file per OS implements them (posix_*, linux_*, win32_*), and
// scripted_* backends stand in for tests. Nothing above this header knows
// which OS it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qacs::platform {

// ---------------------------------------------------------------- serial ports

// System handle of an open port; kNoHandle (all bits set) marks a free slot.
// Every operation given kNoHandle or 0 (the entries of a table that was never
// initialised) fails without touching any device.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// The port settings that the library changes, plus the backend's own copy of
// everything else it read (termios, DCB, ...), written back unchanged.
struct PortSettings {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;    // 0: no parity
    std::uint8_t StopBits = 0;  // 0: one stop bit
    bool AbortOnError = false;
    alignas(16) unsigned char native[256] = {};
};

// Time-outs in milliseconds, with the meaning of the Win32 COMMTIMEOUTS fields:
// ReadIntervalTimeout 0xFFFFFFFF with both read totals 0 means "return at once
// with what has arrived"; both write values 0 mean "no write time limit".
struct PortTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// Error flags reported by ClearError, with the Win32 CE_* values.
inline constexpr std::uint32_t kErrRxOver = 0x0001;
inline constexpr std::uint32_t kErrOverrun = 0x0002;
inline constexpr std::uint32_t kErrRxParity = 0x0004;
inline constexpr std::uint32_t kErrFrame = 0x0008;
inline constexpr std::uint32_t kErrBreak = 0x0010;
inline constexpr std::uint32_t kErrTxFull = 0x0100;

// Purge masks (Win32 PURGE_* values).
inline constexpr std::uint32_t kPurgeTx = 0x0005;  // abort and clear output
inline constexpr std::uint32_t kPurgeRx = 0x000A;  // abort and clear input

// True when the name can be opened as a port on this OS without naming
// anything but a device (checked before anything is opened; false gives -108).
// The name is at most 7 characters and not empty when this is called.
bool PortNameIsSafe(const char* name);

// What wakes the waits of one slot of the port table (see "waiting" below).
using Waker = std::intptr_t;
inline constexpr Waker kNoWaker = 0;

// Opens the named port for reading and writing, exclusively, as an existing
// device with synchronous I/O; its waits watch `waker` as well. Returns
// kNoHandle on failure.
Handle OpenPort(const char* name, Waker waker);

// ------------------------------------------------------------ ports by path
// A port named by a path or by a name of any length (QacsOpenPath).

// The longest path, without its terminator, that the path functions take.
inline constexpr std::size_t kMaxPortPath = 1023;

// What a path led to, as far as OpenPortPath got, for the caller's messages.
struct PortPath {
    std::string name;  // the port's own name: ttyUSB10, pts/3 (Linux), COM12 (Windows); empty: none found
    // "tty" for a serial port or a terminal without one; otherwise what the
    // system calls the device (its class: misc, mem, watchdog), or what the
    // path leads to when that is no character device: "regular file",
    // "directory", "block device", "fifo", "socket", "descriptor" (a link
    // into /proc, to a descriptor of the process). Empty: not known.
    std::string kind;
};

// True when the path may be given to OpenPortPath (checked before anything is
// looked up; false gives -108): not empty, at most kMaxPortPath bytes, and a
// name as PortNameIsSafe takes it but of any length, or a path of the system:
// on POSIX an absolute path with no `..` component and no backslash, on
// Windows a name behind the device prefix \\.\ .
bool PortPathIsSafe(const char* path);

// Opens the serial port that the path leads to, as OpenPort does (its waits
// watching `waker`), once the system has shown it to be one; anything else is
// left unopened. On Linux a
// name is taken under the device folder (/dev), links are followed (none into
// /proc), and the node must be a character device that sysfs lists as a tty
// backed by a device (a port that ListPortDetails lists) or a pseudo-terminal
// slave; the node checked is the node opened. On Windows the port listing
// must name it. Fills `found` as far as it got; returns kNoHandle with the
// system's reason recorded (ENOTTY for a device that is no serial port). May
// throw std::bad_alloc.
Handle OpenPortPath(const char* path, Waker waker, PortPath& found);

bool GetSettings(Handle h, PortSettings& settings);
bool SetSettings(Handle h, const PortSettings& settings);
bool GetTimeouts(Handle h, PortTimeouts& timeouts);
bool SetTimeouts(Handle h, const PortTimeouts& timeouts);
// Reads up to `want` bytes of what has arrived; returns at once (with the
// library's time-outs, the only ones it sets).
bool ReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got);
// Writes `count` bytes; with the library's time-outs it waits until all are handed over.
bool WritePort(Handle h, const void* bytes, std::uint32_t count, std::uint32_t* written);
bool PurgePort(Handle h, std::uint32_t mask);
// Puts back the line settings and time-outs that the port had when OpenPort
// opened it, once what was written has gone out. Best effort: records no
// system error (a port that hung up keeps what it has).
void RestoreSettings(Handle h);
// Error flags since the last call (kErr* bits) and the driver's queue counts.
bool ClearError(Handle h, std::uint32_t* errors, std::uint32_t* inQueue, std::uint32_t* outQueue);
bool ClosePort(Handle h);

// ---------------------------------------------------------------- waiting
// A wait touches only its own port, so waits on different ports may run in
// different threads at once.
//
// A cancel reaches a wait through the waker of its slot, not through the
// port: each slot gets one waker when it is first opened and keeps it for the
// life of the process (it is never freed or closed), and every port opened in
// that slot is watched by it. So a cancel that comes while the slot's port is
// being closed, or after, touches nothing that has been freed and never writes
// to a descriptor that the system has handed to another file meanwhile: at
// worst it is latched for the slot's next port, whose first wait wakes once.

enum class WaitResult {
    Read,       // bytes arrived and were read (*got > 0)
    TimedOut,   // nothing arrived in time (*got 0)
    Cancelled,  // the port's waker was woken, now or before the wait (*got 0)
    Failed,     // the wait or the read failed: a hang-up or a read fault
};

// Waits up to timeoutMs (> 0) for bytes to arrive, then reads up to `want` (> 0) of
// them, returning at once with what has arrived. A cancel latched on the port's
// waker ends the wait at once and is consumed. Never spins. On Failed, *got may still
// hold bytes read before the failure. With dataFirst, bytes that have already
// arrived are read and handed over before a latched cancel is looked at (the
// cancel then stays latched), as a read of what has arrived would do.
WaitResult WaitAndReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got, std::uint32_t timeoutMs,
                           bool dataFirst);
// A new waker, with no cancel latched; kNoWaker (and the system's reason
// recorded) when the system has none to give.
Waker MakeWaker();
// Wakes a WaitAndReadPort on a port that the waker watches at once, or
// latches the cancel for the next one. Safe from any thread and from a signal
// handler at any time: no lock, no allocation, errno kept, no system error
// recorded. False for kNoWaker.
bool Wake(Waker waker);
// Drops a latched cancel. The same guarantees as Wake.
bool ClearWake(Waker waker);

// A monotonic clock in microseconds (virtual in the scripted backend).
std::uint64_t NowMicroseconds();

// The system's reason (errno, GetLastError) for the last failure, per thread.
// The backends record it where a system call fails; the library clears it at
// the start of each call that can fail.
inline thread_local std::int32_t t_systemError = 0;
inline void RecordSystemError(std::int32_t code) { t_systemError = code; }
inline std::int32_t SystemError() { return t_systemError; }

// Memory for the ring buffers; Allocate returns nullptr when memory is exhausted.
void* Allocate(std::size_t size);
void Release(void* block);

// ------------------------------------------------------------ port listing
// Shaped after a registry key whose values are the port names.

using ListHandle = std::intptr_t;
bool ListOpen(ListHandle* list);
bool ListCount(ListHandle list, std::uint32_t* count);
// Stores value i into `data` (room for *size bytes, 8 on entry) and its stored
// byte count into *size. Fails when the value cannot be read or does not fit.
bool ListValue(ListHandle list, std::uint32_t i, char* data, std::uint32_t* size);
bool ListClose(ListHandle list);

// ------------------------------------------------------------ port details
// What the system knows about each port it lists.

enum class PortKind { Unknown, Usb, Other };

struct PortDetail {
    std::string name;  // as OpenPort takes it; may be longer than a port name entry
    PortKind kind = PortKind::Unknown;
    std::uint16_t vendorId = 0;  // 0: not known
    std::uint16_t productId = 0;
    int interfaceNumber = -1;  // USB interface of the port; -1: not known
    std::string manufacturer, product, serialNumber;
    std::string location;  // where the system places the device
    std::string driver;
    std::string bridgeSerial;  // the bridge the backend knows the port belongs to, as BridgeList names it
};

enum class DetailResult { Ok, OpenFailed, CountFailed, ValueFailed, CloseFailed };

// The ports in the order of the port listing, names of any length among them.
// May throw std::bad_alloc.
DetailResult ListPortDetails(std::vector<PortDetail>& ports);

// ---------------------------------------------------------------- USB bridge
// Shaped after the bridge driver's calls: list, open by serial number, set bit
// mode, COM port number query, close.

using BridgeHandle = std::intptr_t;

// Number of attached bridges.
bool BridgeCount(std::uint32_t* count);
// Writes the serial number of every attached bridge into the 16-byte entries
// that `entries` points to (a list ended by a null pointer) and the number of
// bridges into *count. Writes no more entries than the list holds; reports the
// true number of bridges in *count. The list always holds 254 entries (the most
// the library takes), so a driver that writes one entry per attached bridge,
// ignoring the null pointer, may be handed it unchanged.
bool BridgeList(char** entries, std::uint32_t* count);

// What an opened bridge is used for. A backend that can tell them apart opens
// for PortName without needing rights on the device itself; Pins needs write
// access to the device. A backend that cannot tell them apart ignores it.
enum class BridgeUse { PortName, Pins };
// Opens the bridge with this serial number. Fails when no attached bridge has
// it or the bridge cannot be opened for that use.
bool BridgeOpen(const char* serial, BridgeUse use, BridgeHandle* bridge);
// Sets the given bit mode (the library uses 0x20, CBUS bit-bang) with the pin mask.
bool BridgeSetBitMode(BridgeHandle bridge, std::uint8_t mask, std::uint8_t mode);

enum class PortNameResult { Ok, QueryFailed, NoPort };
// The name of the bridge's serial port, zero-terminated, at most 7 characters,
// into name[8]. QueryFailed: the query itself failed; NoPort: the bridge has no
// usable port (none, a number above 255, a name that does not fit).
PortNameResult BridgePortName(BridgeHandle bridge, char name[8]);
// The same for a name of any length (Linux: the tty, ttyUSB10 too; Windows:
// "COM" and the driver's number, above 255 too). NoPort: the bridge has none.
// May throw std::bad_alloc.
PortNameResult BridgePortPath(BridgeHandle bridge, std::string& name);
bool BridgeClose(BridgeHandle bridge);
void SleepMilliseconds(std::uint32_t ms);

// For backends whose driver reports a COM port number: "COM" and the number in
// decimal, zero-terminated, when it is 0 to 255 taken as unsigned (a negative
// number means no port); otherwise NoPort and `name` is not written.
inline PortNameResult ComPortName(std::int32_t number, char name[8]) {
    auto n = static_cast<std::uint32_t>(number);
    if (n > 255) return PortNameResult::NoPort;
    char digits[3];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    name[0] = 'C';
    name[1] = 'O';
    name[2] = 'M';
    for (int i = 0; i < len; ++i) name[3 + i] = digits[len - 1 - i];
    name[3 + len] = '\0';
    return PortNameResult::Ok;
}

}  // namespace qacs::platform
