#include "Table.hpp"

#include <qacs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace modelq::detail {

namespace {

std::mutex& TableMutex() {
    static std::mutex mutex;
    return mutex;
}

// For each slot, the number of the library's opening that holds it (0: none),
// and the slots that have one, the highest of them (-1: none). Written under
// the table lock; the openings and the highest slot are atomic because
// Intact reads them without it.
std::array<std::atomic<std::uint64_t>, QACS_MAX_PORTS> g_openings{};
std::array<std::int32_t, QACS_MAX_PORTS> g_held{};
std::size_t g_heldCount = 0;
std::atomic<std::int32_t> g_highest{-1};
std::uint64_t g_lastOpening = 0;
bool g_initialised = false;

void UpdateHighest() {
    std::int32_t highest = -1;
    for (std::size_t i = 0; i < g_heldCount; ++i) highest = std::max(highest, g_held[i]);
    g_highest.store(highest, std::memory_order_release);
}

void Forget(std::int32_t index) {
    g_openings[static_cast<std::size_t>(index)].store(0, std::memory_order_release);
    for (std::size_t i = 0; i < g_heldCount; ++i) {
        if (g_held[i] == index) {
            g_held[i] = g_held[--g_heldCount];
            break;
        }
    }
    UpdateHighest();
}

void ForgetAll() {
    for (std::atomic<std::uint64_t>& opening : g_openings) opening.store(0, std::memory_order_release);
    g_heldCount = 0;
    UpdateHighest();
}

bool Matches(const Slot& slot) {
    return slot.index >= 0 && static_cast<std::size_t>(slot.index) < g_openings.size() && slot.opening != 0 &&
           g_openings[static_cast<std::size_t>(slot.index)].load(std::memory_order_acquire) == slot.opening;
}

}  // namespace

// True once other code of the process (an AccessControl) has initialised the
// table: until the first QacsInitPort every slot reads taken.
bool TableInitialisedElsewhere() {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(QACS_MAX_PORTS); ++i) {
        if (!QacsIsOpen(i)) return true;
    }
    return false;
}

TableLock::TableLock() : lock_(TableMutex()) {
    if (!g_initialised) {
        // A reset would close the ports that other code holds open: the table
        // is initialised only when nobody has done it yet.
        if (!TableInitialisedElsewhere()) QacsInitPort();
        g_initialised = true;
    }
}

void TableLock::NoticeReset() {
    // A reset frees every slot at once; the code that reset it takes the
    // lowest ones again one by one. Any slot of ours that reads free means
    // the table is no longer ours at all.
    for (std::size_t i = 0; i < g_heldCount; ++i) {
        if (!QacsIsOpen(g_held[i])) {
            ForgetAll();
            return;
        }
    }
}

namespace {

// What a path led to that is no serial port, in words; empty when that is not why it failed.
std::string NotAPort(const QACS_PORT_PATH& found) {
    const std::string kind = found.Class, name = found.Name;
    if (kind.empty()) return {};
    if (kind == "descriptor") return "it leads to a descriptor of this process (/proc), not to a device";
    if (kind == "tty")
        return "the terminal " + name +
               " has no serial device behind it (a console, a virtual terminal or a UART "
               "that is not there)";
    if (kind == "ptmx") return "it is the pseudo-terminal master " + name;
    if (kind == "regular file" || kind == "directory" || kind == "block device" || kind == "fifo" || kind == "socket")
        return "it is a " + kind;
    return "its class is " + kind + (name.empty() ? "" : " (the device " + name + ")");
}

// For a path that is a link, whose end is missing: where the links lead
// ("the link leads to /dev/ttyUSB3, which is not there"); else empty. Only
// for the message: the open itself follows the links in libqacs.
std::string DanglingLink(const std::string& port) {
#ifdef _WIN32
    (void)port;
    return {};
#else
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path at = port[0] == '/' ? fs::path(port) : fs::path("/dev") / port;
    if (!fs::is_symlink(at, error)) return {};
    for (int hop = 0; hop < 40 && fs::is_symlink(at, error); ++hop) {
        const fs::path target = fs::read_symlink(at, error);
        if (error) return {};
        at = target.is_absolute() ? target : at.parent_path() / target;
        // The folders on the way as the system resolves them; the last name is followed on.
        const fs::path folder = fs::weakly_canonical(at.parent_path(), error);
        if (error) return {};
        at = folder / at.filename();
    }
    if (fs::symlink_status(at, error).type() != fs::file_type::not_found) return {};
    return "the link leads to " + at.string() + ", which is not there";
#endif
}

}  // namespace

Slot TableLock::Open(const std::string& port, std::uint32_t baud, std::string* opened) {
    NoticeReset();
    std::int32_t index = -1;
    // A name for QacsOpen: at most 7 characters and no path.
    const bool shortName = !port.empty() && port.size() < QACS_NAME_SIZE && port.find('\0') == std::string::npos &&
                           port[0] != '/' && port[0] != '\\';
    QACS_PORT_PATH found{};
    std::int32_t rc = QACS_SetPortParameter;
    if (shortName) {
        rc = QacsOpen(port.c_str(), baud, &index);
        if (opened != nullptr) *opened = port;
    } else if (port.find('\0') == std::string::npos) {
        rc = QacsOpenPath(port.c_str(), baud, &index, &found);
        if (opened != nullptr) *opened = found.Name;
    }
    if (rc == QACS_SetPortParameter)
        throw ArgumentError("'" + port + "' is no port name or device path (a name under /dev such as ttyUSB0, " +
                            "or a path such as /dev/serial/by-id/...; no '..' and no backslash)");
    if (rc != QACS_None) {
        const int system = QacsLastSystemError();
        const PortError::Reason reason = ReasonOf(system, rc);
        const std::string note = reason == PortError::Reason::NotATerminal            ? NotAPort(found)
                                 : reason == PortError::Reason::Missing && !shortName ? DanglingLink(port)
                                                                                      : std::string();
        throw PortError(port, rc, system, reason, "open", note);
    }
    auto& opening = g_openings[static_cast<std::size_t>(index)];
    // The table gave out a slot that the library still counted as its own:
    // it was reset, and none of the library's other slots is its own either.
    if (opening.load(std::memory_order_relaxed) != 0) ForgetAll();
    const std::uint64_t number = ++g_lastOpening;
    opening.store(number, std::memory_order_release);
    g_held[g_heldCount++] = index;
    UpdateHighest();
    // Drop what waited on the line before (a previous program's replies).
    QacsPurgeRx(index);
    return {index, number};
}

void TableLock::Close(const Slot& slot) {
    if (!IntactLocked(slot)) return;  // not ours any more: another port may sit in it
    Forget(slot.index);
    QacsClose(slot.index);
}

bool TableLock::IntactLocked(const Slot& slot) {
    NoticeReset();
    return Matches(slot);
}

bool Intact(const Slot& slot) {
    // A reset frees every slot at once, and the code that reset the table
    // takes the lowest ones again one by one: the slot itself and the
    // highest slot of the library both reading open means no reset (as a
    // look at every slot of the library would say). Anything else (a reset,
    // or a slot of the library being closed meanwhile) is looked at under
    // the lock, slot by slot.
    if (!Matches(slot)) return false;
    const std::int32_t highest = g_highest.load(std::memory_order_acquire);
    if (QacsIsOpen(slot.index) && (highest < 0 || QacsIsOpen(highest))) return true;
    TableLock table;
    return table.IntactLocked(slot);
}

PortError::Reason ReasonOf(int systemError, std::int32_t code) {
    using R = PortError::Reason;
    if (code == QACS_ReadFault || code == QACS_WriteFault) return R::HungUp;
    if (code == QACS_UsbGetConfig) return R::Missing;  // the bridge has no serial port
    if (systemError == 0) return code == QACS_UsbOpenFailed ? R::Missing : R::Other;
    const std::error_condition c = std::error_code(systemError, std::system_category()).default_error_condition();
    if (c == std::errc::no_such_file_or_directory || c == std::errc::no_such_device ||
        c == std::errc::no_such_device_or_address)
        return R::Missing;
    if (c == std::errc::device_or_resource_busy || c == std::errc::resource_unavailable_try_again ||
        c == std::errc::text_file_busy)
        return R::Busy;
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) return R::NoPermission;
    if (c == std::errc::inappropriate_io_control_operation) return R::NotATerminal;
    if (c == std::errc::io_error || c == std::errc::broken_pipe) return R::HungUp;
    return R::Other;
}

PortError Failure(const std::string& port, std::int32_t code, const std::string& doing) {
    const int system = QacsLastSystemError();
    return PortError(port, code, system, ReasonOf(system, code), doing);
}

}  // namespace modelq::detail
