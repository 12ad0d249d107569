// The process's port table of libqacs as the client library shares it among
// its boards: initialised once, its openings and closings serialised by one
// lock, and the slots the library opened remembered, so that a reset of the
// table by other code in the process is noticed before a slot is used again.
// Calls on an open slot (writes, waits, status, purges) take no lock of the
// table: libqacs lets them overlap the calls on other slots, and Intact
// tells without the lock whether a slot is still the library's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "modelq/Error.hpp"

namespace modelq::detail {

// A command for messages: its constant name and code, "ModeGet (0x06)".
std::string DescribeCommand(std::uint8_t command);

// A slot of the table as the library opened it: the index, and the number of
// the opening, which tells it from a later opening of the same index.
struct Slot {
    std::int32_t index = -1;
    std::uint64_t opening = 0;
};

// Holds the table lock while alive; initialises the table at the first use.
// Taken to open and close a slot, and when Intact cannot tell at once.
class TableLock {
public:
    TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // Opens a port into a slot of the library: a name that QacsOpen takes
    // through it, a longer name or a path (/dev/ttyUSB0, a by-id link) through
    // QacsOpenPath, which opens only what the system calls a serial port.
    // `opened` gets the port's own name (ttyUSB10, pts/3). Throws PortError or
    // ArgumentError.
    Slot Open(const std::string& port, std::uint32_t baud, std::string* opened = nullptr);
    // Closes a slot that Open gave, if it is still the library's.
    void Close(const Slot& slot);
    // Intact, under the lock: the slots of the library looked at one by one.
    bool IntactLocked(const Slot& slot);

private:
    void NoticeReset();

    std::unique_lock<std::mutex> lock_;
};

// True while the slot is still the one Open gave: false once the table was
// reset by other code (every slot of the library is then given up). Takes no
// lock while the slot and the highest slot of the library read open, which
// is every call but those right after a reset.
bool Intact(const Slot& slot);

// The system error of the calling thread's last failed libqacs call, turned
// into a reason.
PortError::Reason ReasonOf(int systemError, std::int32_t code);

// A PortError for a failed libqacs call made just before on this thread.
PortError Failure(const std::string& port, std::int32_t code, const std::string& doing);

}  // namespace modelq::detail
