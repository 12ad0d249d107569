// Serial ports on POSIX systems: a port name is a device under /dev (ttyUSB0,
// ttyACM0, ttyS0, pts/3). Ports are opened exclusively (TIOCEXCL plus an
// advisory flock, which also holds against root), set raw 8N1 at the requested
// rate and kept non-blocking: reads return at once with what has arrived,
// writes wait (poll) until every byte is handed over. A wait for input polls
// the port beside the wake-up descriptor of its slot's waker (an eventfd on
// Linux, a pipe elsewhere), which a cancel writes to; wakers are never freed
// (platform.h).
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#  include <linux/serial.h>
#  include <sys/eventfd.h>

#  include "platform/linux_sysfs.hpp"
#endif

#include "platform/platform.h"
#include "platform/posix_serial.hpp"

// Arbitrary rates on Linux go through the kernel's termios2 (BOTHER). Its
// header clashes with the C library's termios, so the record is declared
// here, with the layout of the architectures listed. Elsewhere, and in a
// build with QACS_PLAIN_TERMIOS, plain termios sets the standard rates.
#if defined(__linux__) && defined(TCGETS2) && !defined(QACS_PLAIN_TERMIOS) && \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
#  define QACS_TERMIOS2 1
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
#endif

namespace qacs::platform {
namespace {

#if defined(QACS_TERMIOS2)
using LineSettings = termios2;
#else
using LineSettings = termios;
#endif
static_assert(sizeof(LineSettings) <= sizeof(PortSettings::native), "native settings room");

constexpr std::uint32_t kMagic = 0x51414353u;

// A waker: readable while a cancel is latched. An eventfd (both ends the same
// descriptor), or a pipe. Made once per slot and never freed or closed.
struct WakeFds {
    int read = -1;
    int write = -1;
};

struct Port {
    std::uint32_t magic = kMagic;
    int fd = -1;
    const WakeFds* wake = nullptr;  // the slot's, not the port's own
    PortTimeouts timeouts;
    // The line as it was before the library changed it, put back at close.
    bool haveOriginal = false;
    LineSettings original{};
#if defined(__linux__)
    bool haveCounts = false;
    serial_icounter_struct counts{};
#endif
};

// The port behind a handle; null for kNoHandle and for the zero handle that a
// never-initialised table holds, so neither reaches a file descriptor.
Port* Lookup(Handle h) {
    if (h == kNoHandle || h == 0) return nullptr;
    Port* port = reinterpret_cast<Port*>(h);
    return port->magic == kMagic ? port : nullptr;
}

bool GetLine(int fd, LineSettings& line) {
#if defined(QACS_TERMIOS2)
    return ioctl(fd, TCGETS2, &line) == 0;
#else
    return tcgetattr(fd, &line) == 0;
#endif
}

#if defined(QACS_TERMIOS2)
// The kernel's speed codes in c_cflag, with the values of the architectures
// listed above. The C library's B constants are not used for them: newer C
// libraries define those as the rates themselves.
constexpr tcflag_t kCbaud = 0010017;
constexpr tcflag_t kBother = 0010000;
constexpr unsigned kIbshift = 16;
struct SpeedEntry {
    std::uint32_t rate;
    tcflag_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, 0000001},      {75, 0000002},      {110, 0000003},     {134, 0000004},     {150, 0000005},
    {200, 0000006},     {300, 0000007},     {600, 0000010},     {1200, 0000011},    {1800, 0000012},
    {2400, 0000013},    {4800, 0000014},    {9600, 0000015},    {19200, 0000016},   {38400, 0000017},
    {57600, 0010001},   {115200, 0010002},  {230400, 0010003},  {460800, 0010004},  {500000, 0010005},
    {576000, 0010006},  {921600, 0010007},  {1000000, 0010010}, {1152000, 0010011}, {1500000, 0010012},
    {2000000, 0010013}, {2500000, 0010014}, {3000000, 0010015}, {3500000, 0010016}, {4000000, 0010017},
};
// Where the C library still uses the kernel's codes, they must agree.
#  if defined(CBAUD) && B115200 != 115200
static_assert(kCbaud == CBAUD && kSpeeds[0].code == B50 && kSpeeds[14].code == B38400 && kSpeeds[15].code == B57600 &&
                  kSpeeds[16].code == B115200 && kSpeeds[29].code == B4000000,
              "kernel speed codes");
#  endif
#elif defined(__linux__)
// The C library's speed constants and the rates they stand for.
struct SpeedEntry {
    std::uint32_t rate;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},         {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},       {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#  if defined(B460800)
    {460800, B460800},
#  endif
#  if defined(B500000)
    {500000, B500000},
#  endif
#  if defined(B576000)
    {576000, B576000},
#  endif
#  if defined(B921600)
    {921600, B921600},
#  endif
#  if defined(B1000000)
    {1000000, B1000000},
#  endif
#  if defined(B1152000)
    {1152000, B1152000},
#  endif
#  if defined(B1500000)
    {1500000, B1500000},
#  endif
#  if defined(B2000000)
    {2000000, B2000000},
#  endif
#  if defined(B2500000)
    {2500000, B2500000},
#  endif
#  if defined(B3000000)
    {3000000, B3000000},
#  endif
#  if defined(B3500000)
    {3500000, B3500000},
#  endif
#  if defined(B4000000)
    {4000000, B4000000},
#  endif
};
#endif

std::uint32_t LineRate(const LineSettings& line) {
#if defined(QACS_TERMIOS2)
    return line.c_ospeed;
#else
    const speed_t speed = cfgetospeed(&line);
#  if defined(__linux__)
    // Plain termios on Linux may report a speed constant, not the rate.
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == speed) return entry.rate;
    }
#  endif
    // Elsewhere the speed constants are the rates themselves.
    return static_cast<std::uint32_t>(speed);
#endif
}

#if defined(QACS_TERMIOS2)
// The speed code of a standard rate, else BOTHER (the rate as a number).
tcflag_t SpeedCode(std::uint32_t rate) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.rate == rate) return entry.code;
    }
    return kBother;
}
#endif

bool SetLine(int fd, LineSettings& line, std::uint32_t rate) {
#if defined(QACS_TERMIOS2)
    // Standard rates keep their constant so that tools reading the line with
    // plain termios see the rate; the input rate follows the output rate.
    line.c_cflag &= ~(kCbaud | (kCbaud << kIbshift));
    line.c_cflag |= SpeedCode(rate);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &line) == 0;
#else
    speed_t speed = static_cast<speed_t>(rate);
#  if defined(__linux__)
    // Plain termios on Linux takes only the standard rates, by their constant.
    speed = 0;
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.rate == rate) speed = entry.code;
    }
    if (speed == 0) return false;
#  endif
    if (cfsetspeed(&line, speed) != 0) return false;
    return tcsetattr(fd, TCSANOW, &line) == 0;
#endif
}

// Ask the driver for low-latency delivery where it has it; a driver that
// refuses keeps its own timing.
void RequestLowLatency(int fd, const char* name) {
#if defined(__linux__)
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
    // USB serial bridges buffer received bytes for their latency timer (often
    // 16 ms); 1 ms lets replies through at once.
    if (std::strchr(name, '/') == nullptr) {
        const std::string timer = linux_sysfs::SysfsRoot() + "/class/tty/" + name + "/device/latency_timer";
        const int tfd = open(timer.c_str(), O_WRONLY | O_CLOEXEC);
        if (tfd >= 0) {
            [[maybe_unused]] const ssize_t n = write(tfd, "1", 1);
            close(tfd);
        }
    }
#else
    (void)fd;
    (void)name;
#endif
}

void TakeCounts(Port& port) {
#if defined(__linux__)
    port.haveCounts = ioctl(port.fd, TIOCGICOUNT, &port.counts) == 0;
#else
    (void)port;
#endif
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(), rounded up so that poll
// never wakes before it; -1 waits without limit.
int Remaining(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Fails an operation on a handle that names no open port.
bool Refuse() {
    RecordSystemError(EBADF);
    return false;
}

// Fails with the reason the system gave.
bool Failure() {
    RecordSystemError(errno);
    return false;
}

// One system read of what has arrived. End of file is a hang-up, reported as EIO.
bool ReadArrived(Port& port, void* buffer, std::uint32_t want, std::uint32_t* got) {
    for (;;) {
        const ssize_t n = read(port.fd, buffer, want);
        if (n > 0) {
            *got = static_cast<std::uint32_t>(n);
            return true;
        }
        if (n == 0) {
            RecordSystemError(EIO);
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno != EINTR) return Failure();
    }
}

// Consumes every latched cancel; only read(2), errno kept.
void DrainWake(const WakeFds& wake) {
    const int saved = errno;
#if defined(__linux__)
    std::uint64_t count = 0;
    while (read(wake.read, &count, sizeof count) < 0 && errno == EINTR) {
    }
#else
    char bytes[64];
    for (;;) {
        const ssize_t n = read(wake.read, bytes, sizeof bytes);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
#endif
    errno = saved;
}

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

}  // namespace

// A name under /dev, but not one of the names there of the process's own
// descriptors (fd/N, stdin, stdout, stderr: links into /proc, to whatever
// the descriptor holds, perhaps the user's terminal).
bool PortNameIsSafe(const char* name) {
    if (std::strncmp(name, "fd/", 3) == 0 || std::strcmp(name, "fd") == 0 || std::strcmp(name, "stdin") == 0 ||
        std::strcmp(name, "stdout") == 0 || std::strcmp(name, "stderr") == 0)
        return false;
    return name[0] != '/' && PortPathIsSafe(name);
}

// An absolute path or a name under the device folder; either way no way up
// (`..`) and no backslash, which no device name holds.
bool PortPathIsSafe(const char* name) {
    if (name[0] == '\0' || std::strchr(name, '\\') != nullptr) return false;
    for (const char* part = name; *part != '\0';) {
        const char* end = std::strchr(part, '/');
        const std::size_t size = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
        if (size == 2 && part[0] == '.' && part[1] == '.') return false;
        if (end == nullptr) break;
        part = end + 1;
    }
    return true;
}

std::string DeviceFolder() {
#if defined(__linux__)
    return linux_sysfs::DeviceRoot();
#else
    return "/dev";
#endif
}

Handle OpenPort(const char* name, Waker waker) {
    if (waker == kNoWaker) {
        RecordSystemError(EINVAL);
        return kNoHandle;
    }
    const std::string path = DeviceFolder() + "/" + name;
    struct stat info {};
    // Only character devices are ports; this keeps disks and plain files out.
    if (stat(path.c_str(), &info) != 0) {
        Failure();
        return kNoHandle;
    }
    if (!S_ISCHR(info.st_mode)) {
        RecordSystemError(ENOTTY);
        return kNoHandle;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Failure();
        return kNoHandle;
    }
    return AdoptPort(fd, name, waker);
}

Handle AdoptPort(int fd, const char* name, Waker waker) {
    const WakeFds* wake = reinterpret_cast<const WakeFds*>(waker);
    // Another opener's lock reads as busy, like a terminal in exclusive mode.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        RecordSystemError(errno == EWOULDBLOCK ? EBUSY : errno);
        close(fd);
        return kNoHandle;
    }
    ioctl(fd, TIOCEXCL);
    RequestLowLatency(fd, name);
    Port* port = new (std::nothrow) Port;
    if (port == nullptr) {
        RecordSystemError(ENOMEM);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return kNoHandle;
    }
    port->fd = fd;
    port->wake = wake;
    port->haveOriginal = GetLine(fd, port->original);
    TakeCounts(*port);
    return reinterpret_cast<Handle>(port);
}

bool GetSettings(Handle h, PortSettings& settings) {
    Port* port = Lookup(h);
    LineSettings line{};
    if (port == nullptr) return Refuse();
    if (!GetLine(port->fd, line)) return Failure();
    std::memcpy(settings.native, &line, sizeof line);
    settings.BaudRate = LineRate(line);
    switch (line.c_cflag & CSIZE) {
    case CS5: settings.ByteSize = 5; break;
    case CS6: settings.ByteSize = 6; break;
    case CS7: settings.ByteSize = 7; break;
    default: settings.ByteSize = 8; break;
    }
    settings.Parity = (line.c_cflag & PARENB) ? ((line.c_cflag & PARODD) ? 1 : 2) : 0;
    settings.StopBits = (line.c_cflag & CSTOPB) ? 2 : 0;
    settings.AbortOnError = false;
    return true;
}

bool SetSettings(Handle h, const PortSettings& settings) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    if (settings.BaudRate == 0) {  // rate 0 would hang the line up
        RecordSystemError(EINVAL);
        return false;
    }
    LineSettings line{};
    std::memcpy(&line, settings.native, sizeof line);

    tcflag_t size = 0;
    switch (settings.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: RecordSystemError(EINVAL); return false;
    }
    if (settings.Parity > 2 || (settings.StopBits != 0 && settings.StopBits != 2)) {
        RecordSystemError(EINVAL);
        return false;
    }

    // Raw: every byte passes unchanged, in both directions. Software flow
    // control is part of that (XON/XOFF would swallow frame bytes 0x11 and
    // 0x13); hardware flow control stays as the driver has it.
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    line.c_cflag |= size | CREAD | CLOCAL;  // CLOCAL: never wait on modem lines
    if (settings.Parity != 0) line.c_cflag |= PARENB | (settings.Parity == 1 ? PARODD : 0);
    if (settings.StopBits == 2) line.c_cflag |= CSTOPB;
    // With the descriptor non-blocking, VMIN 1 / VTIME 0 returns at once with
    // what has arrived, reports "nothing yet" as EAGAIN and a hang-up as end of file.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;

    if (!SetLine(port->fd, line, settings.BaudRate)) return Failure();
    // A driver that cannot do the rate substitutes another one: refuse that.
    LineSettings check{};
    if (!GetLine(port->fd, check)) return Failure();
    const double actual = LineRate(check);
    const double wanted = settings.BaudRate;
    if (actual >= wanted * 0.97 && actual <= wanted * 1.03) return true;
    RecordSystemError(EINVAL);
    return false;
}

bool GetTimeouts(Handle h, PortTimeouts& timeouts) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    timeouts = port->timeouts;
    return true;
}

bool SetTimeouts(Handle h, const PortTimeouts& timeouts) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    port->timeouts = timeouts;
    return true;
}

bool ReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    *got = 0;
    if (want == 0) return true;
    return ReadArrived(*port, buffer, want, got);
}

WaitResult WaitAndReadPort(Handle h, void* buffer, std::uint32_t want, std::uint32_t* got, std::uint32_t timeoutMs,
                           bool dataFirst) {
    Port* port = Lookup(h);
    *got = 0;
    if (port == nullptr) {
        Refuse();
        return WaitResult::Failed;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->wake->read, POLLIN, 0}};
    for (;;) {
        const int r = poll(fds, 2, Remaining(true, deadline));
        if (r < 0) {
            if (errno == EINTR) continue;  // a signal: go on with the time left
            RecordSystemError(errno);
            return WaitResult::Failed;
        }
        if (r == 0) {
            // poll may wake a little before the deadline on the clock used here.
            if (Clock::now() < deadline) continue;
            return WaitResult::TimedOut;
        }
        if (fds[1].revents != 0 && !(dataFirst && fds[0].revents != 0)) {
            DrainWake(*port->wake);
            return WaitResult::Cancelled;
        }
        dataFirst = false;
        if (fds[0].revents == 0) continue;
        if (!ReadArrived(*port, buffer, want, got)) return WaitResult::Failed;
        // Readiness without bytes (another reader took them): wait on.
        if (*got > 0) return WaitResult::Read;
    }
}

Waker MakeWaker() {
    WakeFds* wake = new (std::nothrow) WakeFds;
    if (wake == nullptr) {
        RecordSystemError(ENOMEM);
        return kNoWaker;
    }
    // Non-blocking, and not inherited by programs started.
#if defined(__linux__)
    wake->read = wake->write = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const bool made = wake->read >= 0;
#else
    int ends[2];
    const bool made = pipe(ends) == 0;
    if (made) {
        for (int fd : ends) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        wake->read = ends[0];
        wake->write = ends[1];
    }
#endif
    if (!made) {
        RecordSystemError(errno);
        delete wake;
        return kNoWaker;
    }
    return reinterpret_cast<Waker>(wake);
}

bool Wake(Waker waker) {
    const WakeFds* wake = reinterpret_cast<const WakeFds*>(waker);
    if (wake == nullptr) return false;
    // May run in a signal handler: only write(2), and errno kept as it was.
    const int saved = errno;
#if defined(__linux__)
    const std::uint64_t one = 1;
#else
    const char one = 1;
#endif
    const ssize_t n = write(wake->write, &one, sizeof one);
    // A full pipe (EAGAIN) already holds a latched cancel.
    const bool ok = n > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    errno = saved;
    return ok;
}

bool ClearWake(Waker waker) {
    const WakeFds* wake = reinterpret_cast<const WakeFds*>(waker);
    if (wake == nullptr) return false;
    DrainWake(*wake);
    return true;
}

std::uint64_t NowMicroseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

bool WritePort(Handle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    const PortTimeouts& t = port->timeouts;
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.WriteTotalTimeoutMultiplier) * count + t.WriteTotalTimeoutConstant;
    const bool limited = total > 0;
    Clock::time_point deadline{};
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t done = 0;
    bool ok = true;
    while (done < count) {
        const ssize_t n = write(port->fd, in + done, count - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ok = Failure();
            break;
        }
        // The driver's queue is full: wait until it takes more.
        if (limited && deadline == Clock::time_point{}) deadline = Clock::now() + std::chrono::milliseconds(total);
        const int wait = Remaining(limited, deadline);
        if (wait == 0 || !WaitFor(port->fd, POLLOUT, wait)) {
            if (!limited) ok = Failure();  // poll itself failed
            break;
        }
    }
    *written = done;
    return ok;
}

bool PurgePort(Handle h, std::uint32_t mask) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    const bool out = (mask & kPurgeTx) != 0;
    const bool in = (mask & kPurgeRx) != 0;
    if (!out && !in) return true;
    return tcflush(port->fd, out && in ? TCIOFLUSH : out ? TCOFLUSH : TCIFLUSH) == 0 || Failure();
}

bool ClearError(Handle h, std::uint32_t* errors, std::uint32_t* inQueue, std::uint32_t* outQueue) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    int in = 0;
    int out = 0;
    if (ioctl(port->fd, FIONREAD, &in) != 0 || ioctl(port->fd, TIOCOUTQ, &out) != 0) return Failure();
    std::uint32_t flags = 0;
#if defined(__linux__)
    // The driver's error counters: a flag is set when its counter moved since
    // the last call. Drivers without counters (pseudo-terminals) report none.
    serial_icounter_struct now{};
    if (ioctl(port->fd, TIOCGICOUNT, &now) == 0) {
        if (port->haveCounts) {
            const serial_icounter_struct& was = port->counts;
            if (now.brk != was.brk) flags |= kErrBreak;
            if (now.frame != was.frame) flags |= kErrFrame;
            if (now.buf_overrun != was.buf_overrun) flags |= kErrRxOver;
            if (now.overrun != was.overrun) flags |= kErrOverrun;
            if (now.parity != was.parity) flags |= kErrRxParity;
        }
        port->counts = now;
        port->haveCounts = true;
    }
#endif
    *errors = flags;
    *inQueue = static_cast<std::uint32_t>(in < 0 ? 0 : in);
    *outQueue = static_cast<std::uint32_t>(out < 0 ? 0 : out);
    return true;
}

void RestoreSettings(Handle h) {
    Port* port = Lookup(h);
    if (port == nullptr || !port->haveOriginal) return;
    const int saved = errno;
    // After what was written has gone out, so that the last frame leaves at
    // the library's rate; a signal (Ctrl-C) during that wait restores at once.
#if defined(QACS_TERMIOS2)
    if (ioctl(port->fd, TCSETSW2, &port->original) != 0 && errno == EINTR) ioctl(port->fd, TCSETS2, &port->original);
#else
    if (tcsetattr(port->fd, TCSADRAIN, &port->original) != 0 && errno == EINTR)
        tcsetattr(port->fd, TCSANOW, &port->original);
#endif
    errno = saved;
}

bool ClosePort(Handle h) {
    Port* port = Lookup(h);
    if (port == nullptr) return Refuse();
    ioctl(port->fd, TIOCNXCL);
    // Linux releases the descriptor even when close reports EINTR.
    const bool closed = close(port->fd) == 0 || errno == EINTR;
    if (!closed) RecordSystemError(errno);
    port->magic = 0;
    delete port;
    return closed;
}

void* Allocate(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) RecordSystemError(ENOMEM);
    return block;
}
void Release(void* block) { std::free(block); }

}  // namespace qacs::platform
