// Scripted serial ports and port listing: the platform operations over
// in-memory ports that tests script through scripted_serial.h.
#include "platform/scripted_serial.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>

namespace qacs::scripted {
namespace {

// Plays the serial port and port listing calls against ports held in memory, on a virtual clock in
// microseconds. Tests set up ports, faults and timed events through the scripted functions; the
// platform functions then find a port by going from handle to name to entry in the one shared
// State. Time passes only when a test advances it or a wait runs to its next event or deadline, so
// no call really sleeps. Reset puts the whole State back to its start, but wakers live outside it.
// There is no locking.
struct Port {
    bool exists = true;
    bool open = false;
    platform::Handle handle = platform::kNoHandle;
    platform::PortSettings settings;
    platform::PortTimeouts timeouts;
    platform::PortSettings settingsAtOpen;  // what RestoreSettings puts back
    platform::PortTimeouts timeoutsAtOpen;
    std::deque<std::uint8_t> arrived;
    Bytes written;
    Responder responder;
    std::vector<std::uint32_t> purges;
    std::uint32_t errors = 0;
    std::uint32_t outQueue = 0;
    bool* cancelled = nullptr;  // the waker of the slot it is open in
};

enum class EventKind { Arrive, Remove, Cancel };

// A change to a port that takes effect when the clock reaches `at`; the bytes matter only to
// Arrive.
struct Event {
    std::uint64_t at;  // virtual microseconds
    EventKind kind;
    std::string port;
    Bytes bytes;
};

// Lets `after` calls through, then fails the next `times`. With after 1 and times 2, the first
// call passes, the second and third fail and the fourth passes.
struct Fault {
    std::uint32_t after = 0;
    std::uint32_t times = 0;
};

// Sizes the arrays indexed by Op, so ListClose has to remain the last enumerator.
constexpr std::size_t kOps = static_cast<std::size_t>(Op::ListClose) + 1;

struct State {
    std::map<std::string, Port> ports;
    std::map<platform::Handle, std::string> handles;
    platform::Handle nextHandle = 0x5100;
    Fault faults[kOps];
    std::uint32_t calls[kOps] = {};
    std::uint32_t writeLimit = kNoLimit;
    std::uint32_t readChunk = kNoLimit;
    std::uint32_t overReport = 0;
    // Blocks from Allocate not yet released; this set is their only record, and Reset frees what
    // is left in it.
    std::set<void*> blocks;
    std::vector<std::vector<char>> listing;
    std::set<platform::ListHandle> lists;
    platform::ListHandle nextList = 0x7100;
    std::int32_t failureError = 1;
    std::uint64_t now = 0;                       // virtual microseconds
    std::multimap<std::uint64_t, Event> events;  // by time, in scheduling order
};

State& S() {
    static State state;
    return state;
}

platform::PortSettings DriverDefaults() {
    platform::PortSettings settings;
    settings.BaudRate = 9600;
    settings.ByteSize = 7;
    settings.Parity = 2;
    settings.StopBits = 2;
    settings.AbortOnError = true;
    // Non-zero native bytes make a settings block built from scratch differ from one read from the
    // port and passed on.
    std::memset(settings.native, 0xA5, sizeof settings.native);
    return settings;
}

// Counts the call and tells whether it is scripted to fail.
bool Fails(Op op) {
    const auto i = static_cast<std::size_t>(op);
    ++S().calls[i];
    Fault& fault = S().faults[i];
    // An unarmed fault returns here, after the call was counted, so Calls covers successful and
    // failed calls alike.
    if (fault.times == 0) return false;
    if (fault.after > 0) {
        --fault.after;
        return false;
    }
    // A fault set to kAlways is not counted down and lasts until Fail replaces it or Reset clears
    // it.
    if (fault.times != kAlways) --fault.times;
    platform::RecordSystemError(S().failureError);
    return true;
}

Port* Find(const std::string& name) {
    auto it = S().ports.find(name);
    return it == S().ports.end() ? nullptr : &it->second;
}

// Returns the named port, making an entry for an unknown name that is marked as not existing. A
// test can thus script a port before it appears, while OpenPort refuses it until AddPort is
// called.
Port& Need(const std::string& name) {
    Port* port = Find(name);
    if (port == nullptr) {
        AddPort(name);
        port = Find(name);
        port->exists = false;
    }
    return *port;
}

// The open port behind a handle, or nullptr for a handle that is not open.
Port* Open(platform::Handle h) {
    auto it = S().handles.find(h);
    if (it == S().handles.end()) return nullptr;
    return Find(it->second);
}

// An operation on a handle that is not open, or on a removed port.
bool Refuse() {
    platform::RecordSystemError(S().failureError);
    return false;
}

void Happen(const Event& event) {
    Port* port = Find(event.port);
    if (port == nullptr) return;
    switch (event.kind) {
    case EventKind::Arrive: port->arrived.insert(port->arrived.end(), event.bytes.begin(), event.bytes.end()); break;
    // The entry and any open handle stay: calls such as ReadPort are then refused, but ClosePort
    // still works.
    case EventKind::Remove: port->exists = false; break;
    case EventKind::Cancel:
        // `cancelled` points to a waker only while the port is open. A cancel that falls due on a
        // closed port is lost.
        if (port->open) *port->cancelled = true;
        break;
    }
}

// Hands out what has arrived: at most `want` bytes and the ReadChunk limit, or
// the scripted over-report.
void Hand(Port& port, void* buffer, std::uint32_t want, std::uint32_t* got) {
    State& s = S();
    // Reports more bytes than were asked for, once: want 10 and an extra of 5 give 15. The buffer
    // is not written and the arrived bytes stay queued for the next read.
    if (s.overReport > 0) {
        *got = want + s.overReport;
        s.overReport = 0;
        return;
    }
    std::uint32_t n = std::min<std::uint32_t>(want, static_cast<std::uint32_t>(port.arrived.size()));
    // The smallest of the three limits wins: want 8 with 5 bytes arrived and a chunk limit of 3
    // hands out 3 and leaves 2.
    n = std::min(n, s.readChunk);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = port.arrived.front();
        port.arrived.pop_front();
    }
    *got = n;
}

// Moves the clock to `to` (never back), letting every event due by then happen.
void MoveClock(std::uint64_t to) {
    State& s = S();
    while (!s.events.empty() && s.events.begin()->first <= to) {
        // Copied because the erase on the next line destroys the stored event.
        const Event event = s.events.begin()->second;
        s.events.erase(s.events.begin());
        // Steps the clock to each event's own time. Events with equal times happen in the order
        // they were scheduled, which the multimap keeps.
        if (event.at > s.now) s.now = event.at;
        Happen(event);
    }
    if (to > s.now) s.now = to;
}

void Schedule(const std::string& name, std::uint64_t ms, EventKind kind, const Bytes& bytes = {}) {
    Need(name);
    // Milliseconds become microseconds: at 2000000, a delay of 50 ms is due at 2050000.
    const std::uint64_t at = S().now + ms * 1000;
    S().events.emplace(at, Event{at, kind, name, bytes});
    MoveClock(S().now);  // events due now happen at once
}

}  // namespace

void Reset() {
    State& s = S();
    // State holds these blocks as raw pointers, so replacing it without this loop would leak them.
    for (void* block : s.blocks) std::free(block);
    // Handle numbering starts over as well, so a handle kept across a Reset may match a port
    // opened later.
    s = State{};
}

void AddPort(const std::string& name) {
    Port& port = S().ports[name];
    port.exists = true;
    // A closed port returns to the driver defaults, while an open one keeps what its holder set.
    // Queued bytes, time-outs and the responder survive in both cases.
    if (!port.open) port.settings = DriverDefaults();
}

void RemovePort(const std::string& name) {
    if (Port* port = Find(name)) port->exists = false;
}

void SetDriverSettings(const std::string& name, const platform::PortSettings& settings) {
    Need(name).settings = settings;
}

void Arrive(const std::string& name, const Bytes& bytes) {
    Port& port = Need(name);
    // The port need not be open: OpenPort does not clear the queue, so bytes put here earlier are
    // read after opening.
    port.arrived.insert(port.arrived.end(), bytes.begin(), bytes.end());
}

void SetResponder(const std::string& name, Responder responder) { Need(name).responder = std::move(responder); }

Bytes Written(const std::string& name) {
    Port* port = Find(name);
    return port ? port->written : Bytes{};
}

Bytes TakeWritten(const std::string& name) {
    Port* port = Find(name);
    if (port == nullptr) return {};
    Bytes out;
    // The swap leaves the port's record empty, so the next call returns only what is written after
    // this one.
    out.swap(port->written);
    return out;
}

std::uint32_t Pending(const std::string& name) {
    Port* port = Find(name);
    return port ? static_cast<std::uint32_t>(port->arrived.size()) : 0;
}

bool IsOpen(const std::string& name) {
    Port* port = Find(name);
    return port != nullptr && port->open;
}

platform::PortSettings Settings(const std::string& name) { return Need(name).settings; }
platform::PortTimeouts Timeouts(const std::string& name) { return Need(name).timeouts; }

std::vector<std::uint32_t> Purges(const std::string& name) {
    Port* port = Find(name);
    return port ? port->purges : std::vector<std::uint32_t>{};
}

// Flags add up until ClearError reports and clears them.
void RaiseErrors(const std::string& name, std::uint32_t flags) { Need(name).errors |= flags; }
void SetOutQueue(const std::string& name, std::uint32_t bytes) { Need(name).outQueue = bytes; }

void Fail(Op op, std::uint32_t times, std::uint32_t after) {
    // Replaces any earlier fault of this operation, but its call count runs on.
    S().faults[static_cast<std::size_t>(op)] = Fault{after, times};
}

std::uint32_t Calls(Op op) { return S().calls[static_cast<std::size_t>(op)]; }
void FailureError(std::int32_t code) { S().failureError = code; }

std::uint64_t NowMs() { return S().now / 1000; }
void Advance(std::uint64_t ms) { MoveClock(S().now + ms * 1000); }
void ArriveAfter(const std::string& name, std::uint64_t ms, const Bytes& bytes) {
    Schedule(name, ms, EventKind::Arrive, bytes);
}
void RemoveAfter(const std::string& name, std::uint64_t ms) { Schedule(name, ms, EventKind::Remove); }
void CancelAfter(const std::string& name, std::uint64_t ms) { Schedule(name, ms, EventKind::Cancel); }
bool CancelLatched(const std::string& name) {
    Port* port = Find(name);
    // The open test must come first, since `cancelled` is null on a closed port.
    return port != nullptr && port->open && *port->cancelled;
}
void WriteLimit(std::uint32_t limit) { S().writeLimit = limit; }
void ReadChunk(std::uint32_t limit) { S().readChunk = limit; }
void ReadOverReport(std::uint32_t extra) { S().overReport = extra; }

std::size_t OpenHandles() { return S().handles.size(); }
std::size_t LiveAllocations() { return S().blocks.size(); }
std::size_t OpenLists() { return S().lists.size(); }

void SetPortList(const std::vector<std::string>& names) {
    S().listing.clear();
    for (const std::string& name : names) {
        std::vector<char> value(name.begin(), name.end());
        // Names are stored with their terminator, which therefore counts in the size ListValue
        // reports.
        value.push_back('\0');
        S().listing.push_back(std::move(value));
    }
}

// Values are kept exactly as given, so a test can list one without a terminator or with zeros
// inside.
void SetPortListValues(const std::vector<std::vector<char>>& values) { S().listing = values; }

}  // namespace qacs::scripted

namespace qacs::platform {

using scripted::Op;

// Adds one rule to PortPathIsSafe: no leading slash. An empty name passes the first test and is
// refused by the second.
bool PortNameIsSafe(const char* name) { return name[0] != '/' && PortPathIsSafe(name); }

bool PortPathIsSafe(const char* name) {
    const std::string text(name);
    if (text.empty() || text.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    // The `<=` also visits the empty part after a trailing slash; the step to end + 1 then ends
    // the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        // Compares whole parts between slashes, so "a/../b" is refused while "a..b" is accepted.
        if (text.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

Handle OpenPort(const char* name, Waker waker) {
    // The scripted fault is consulted before the arguments, so a call refused for another reason
    // still counts and can use up a fault.
    if (scripted::Fails(Op::Open)) return kNoHandle;
    if (waker == kNoWaker) {
        scripted::Refuse();
        return kNoHandle;
    }
    scripted::Port* port = scripted::Find(name);
    // A port that is already open is refused, which gives the exclusive hold of a real port.
    if (port == nullptr || !port->exists || port->open) {
        scripted::Refuse();
        return kNoHandle;
    }
    auto& s = scripted::S();
    port->open = true;
    port->settingsAtOpen = port->settings;
    port->timeoutsAtOpen = port->timeouts;
    // The waker is the address of a bool from MakeWaker. The port only borrows it, so the waker
    // must outlive the open port; a wake already latched in it stays latched.
    port->cancelled = reinterpret_cast<bool*>(waker);
    port->handle = s.nextHandle++;
    s.handles[port->handle] = name;
    return port->handle;
}

// A scripted port by its name of any length, or as /dev/ and its name; there
// are no links and no other devices.
Handle OpenPortPath(const char* path, Waker waker, PortPath& found) {
    std::string name = path;
    if (name.compare(0, 5, "/dev/") == 0) name.erase(0, 5);
    found = {};
    // An unknown name is refused before OpenPort runs, so it does not count as an Open call.
    if (scripted::Find(name) == nullptr) {
        scripted::Refuse();
        return kNoHandle;
    }
    // Filled in before opening, so the caller gets the name even when OpenPort then fails, for
    // instance on a busy port.
    found.name = name;
    found.kind = "tty";
    return OpenPort(name.c_str(), waker);
}

bool GetSettings(Handle h, PortSettings& settings) {
    if (scripted::Fails(Op::GetSettings)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    settings = port->settings;
    return true;
}

bool SetSettings(Handle h, const PortSettings& settings) {
    if (scripted::Fails(Op::SetSettings)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    port->settings = settings;
    return true;
}

bool GetTimeouts(Handle h, PortTimeouts& timeouts) {
    if (scripted::Fails(Op::GetTimeouts)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    timeouts = port->timeouts;
    return true;
}

bool SetTimeouts(Handle h, const PortTimeouts& timeouts) {
    if (scripted::Fails(Op::SetTimeouts)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    port->timeouts = timeouts;
    return true;
}

bool ReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got) {
    if (scripted::Fails(Op::Read)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    // An empty queue is no failure: the read succeeds with a count of 0.
    scripted::Hand(*port, buffer, want, got);
    return true;
}

// Hands over what has arrived before a latched cancel, whether or not dataFirst asks for it.
WaitResult WaitAndReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got, std::uint32_t timeoutMs,
                           bool /*dataFirst*/) {
    *got = 0;
    if (scripted::Fails(Op::Wait)) return WaitResult::Failed;
    auto& s = scripted::S();
    // Widened before multiplying, because a 32-bit product would overflow for time-outs above
    // about 4294967 ms.
    const std::uint64_t deadline = s.now + std::uint64_t{timeoutMs} * 1000;
    for (;;) {
        // Looked up again on each turn, as an event that happened during the wait may have removed
        // the port.
        scripted::Port* port = scripted::Open(h);
        if (port == nullptr || !port->exists) {
            scripted::Refuse();
            return WaitResult::Failed;
        }
        if (!port->arrived.empty() || s.overReport > 0) {
            scripted::Hand(*port, buffer, want, got);
            return WaitResult::Read;
        }
        // Reached only with no data to hand over, so a cancel that coincides with data stays
        // latched for a later wait. Clearing the flag makes one cancel end one wait.
        if (*port->cancelled) {
            *port->cancelled = false;
            return WaitResult::Cancelled;
        }
        // Nothing to hand over: on to the next event, or to the time-out.
        if (s.events.empty() || s.events.begin()->first > deadline) {
            // Nothing is due up to and including the deadline, so bytes arriving exactly then are
            // still read. With a time-out of 0 this returns without moving the clock.
            scripted::MoveClock(deadline);
            return WaitResult::TimedOut;
        }
        // Takes at least one event off the queue, so the loop comes to an end.
        scripted::MoveClock(s.events.begin()->first);
    }
}

// Wakers outlive Reset, like the port table's slots that hold them.
Waker MakeWaker() { return reinterpret_cast<Waker>(new bool(false)); }

// Sets a flag rather than counting: several wakes before a wait cancel just one.
bool Wake(Waker waker) {
    if (waker == kNoWaker) return false;
    *reinterpret_cast<bool*>(waker) = true;
    return true;
}

bool ClearWake(Waker waker) {
    if (waker == kNoWaker) return false;
    *reinterpret_cast<bool*>(waker) = false;
    return true;
}

std::uint64_t NowMicroseconds() { return scripted::S().now; }

bool WritePort(Handle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    if (scripted::Fails(Op::Write)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    // A limit below `count` makes a short write that still succeeds: 10 bytes under a limit of 4
    // report 4, and the caller has to send the rest.
    const std::uint32_t n = std::min(count, scripted::S().writeLimit);
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    scripted::Bytes chunk(in, in + n);
    port->written.insert(port->written.end(), chunk.begin(), chunk.end());
    *written = n;
    if (port->responder) {
        scripted::Responder responder = port->responder;  // may replace itself
        // Sees only the bytes accepted by this call, and its reply is readable at once. It must
        // not call Reset, because `port` is used again afterwards.
        const scripted::Bytes reply = responder(chunk);
        port->arrived.insert(port->arrived.end(), reply.begin(), reply.end());
    }
    return true;
}

bool PurgePort(Handle h, std::uint32_t mask) {
    if (scripted::Fails(Op::Purge)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    port->purges.push_back(mask);
    // Drops only what has already arrived; scheduled arrivals still come.
    if (mask & kPurgeRx) port->arrived.clear();
    if (mask & kPurgeTx) port->outQueue = 0;
    return true;
}

bool ClearError(Handle h, std::uint32_t* errors, std::uint32_t* inQueue, std::uint32_t* outQueue) {
    if (scripted::Fails(Op::Status)) return false;
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return scripted::Refuse();
    *errors = port->errors;
    // Each error flag is reported once, as the read clears it.
    port->errors = 0;
    *inQueue = static_cast<std::uint32_t>(port->arrived.size());
    *outQueue = port->outQueue;
    return true;
}

// Puts back settings and time-outs saved by OpenPort. It has to run before ClosePort, which
// invalidates the handle, and it does nothing on a removed port.
void RestoreSettings(Handle h) {
    scripted::Port* port = scripted::Open(h);
    if (port == nullptr || !port->exists) return;
    port->settings = port->settingsAtOpen;
    port->timeouts = port->timeoutsAtOpen;
}

bool ClosePort(Handle h) {
    // Remembered rather than returned at once, so a scripted failure still closes the port and
    // drops the handle, and the caller must not close again.
    const bool refused = scripted::Fails(Op::Close);
    auto& s = scripted::S();
    auto it = s.handles.find(h);
    if (it == s.handles.end()) return scripted::Refuse();
    if (scripted::Port* port = scripted::Find(it->second)) {
        port->open = false;
        port->handle = kNoHandle;
        port->cancelled = nullptr;
    }
    s.handles.erase(it);
    return !refused;
}

void* Allocate(std::size_t size) {
    if (scripted::Fails(Op::Allocate)) return nullptr;
    void* block = std::malloc(size);
    // Only real blocks are recorded, so LiveAllocations ignores a failed malloc.
    if (block != nullptr) scripted::S().blocks.insert(block);
    return block;
}

void Release(void* block) {
    if (block == nullptr) return;
    auto& blocks = scripted::S().blocks;
    // Blocks handed out before a Reset were freed by it.
    if (blocks.erase(block) > 0) std::free(block);
}

bool ListOpen(ListHandle* list) {
    if (scripted::Fails(Op::ListOpen)) return false;
    auto& s = scripted::S();
    *list = s.nextList++;
    s.lists.insert(*list);
    return true;
}

bool ListCount(ListHandle list, std::uint32_t* count) {
    if (scripted::Fails(Op::ListCount)) return false;
    if (scripted::S().lists.count(list) == 0) return false;
    *count = static_cast<std::uint32_t>(scripted::S().listing.size());
    return true;
}

bool ListValue(ListHandle list, std::uint32_t i, char* data, std::uint32_t* size) {
    if (scripted::Fails(Op::ListValue)) return false;
    auto& s = scripted::S();
    if (s.lists.count(list) == 0 || i >= s.listing.size()) return false;
    const std::vector<char>& value = s.listing[i];
    // `size` is the room on entry and the stored length on return. "COM3" needs 5 bytes with its
    // terminator, so a room of 4 fails and leaves `size` and `data` untouched.
    if (value.size() > *size) return false;
    std::memcpy(data, value.data(), value.size());
    *size = static_cast<std::uint32_t>(value.size());
    return true;
}

bool ListClose(ListHandle list) {
    const bool refused = scripted::Fails(Op::ListClose);
    // The list is forgotten even when the close is scripted to fail, so OpenLists does not count
    // it any more.
    const bool known = scripted::S().lists.erase(list) > 0;
    return known && !refused;
}

}  // namespace qacs::platform
