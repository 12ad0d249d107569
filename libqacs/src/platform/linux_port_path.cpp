// Ports by path on Linux: a name under /dev of any length (ttyUSB10), /dev/...
// or a link to a device node (/dev/serial/by-id/usb-...). The path's links are
// followed one by one (none may lead into /proc, whose links name descriptors
// of the process: /dev/fd/0, /dev/stdin), and the node it ends at is taken
// with O_PATH, which opens no device, so that nothing reaches a driver before
// the node is known: a character device that sysfs lists as a tty backed by a
// device (its class tty, with a device link, not a UART that is not there),
// or, unknown to sysfs, a pseudo-terminal slave on devpts. Only then is that same node opened,
// through /proc/self/fd, so a link changed meanwhile cannot swap in another
// device (opening /dev/watchdog by mistake would arm it).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux_devices.hpp"
#include "platform/linux_sysfs.hpp"
#include "platform/platform.h"
#include "platform/posix_serial.hpp"

namespace qacs::platform {
namespace {

constexpr long kDevptsMagic = 0x1cd1;
constexpr int kMaxLinks = 40;  // as the kernel's own limit for one lookup

bool Fail(int error) {
    RecordSystemError(error);
    return false;
}

// `path` (absolute) with every link resolved, component by component as the
// kernel does; false with ENOENT, ELOOP, ENAMETOOLONG (errno recorded) or when
// the walk enters /proc (`throughProc`).
bool ResolveLinks(const std::string& path, std::string& resolved, bool& throughProc) {
    throughProc = false;
    std::vector<std::string> pending;  // components still to walk, the next one last
    auto push = [&](const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t end = text.find('/', at);
            if (end == std::string::npos) end = text.size();
            if (end > at) parts.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    resolved.clear();  // "" stands for the root
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        const std::string next = resolved + "/" + part;
        if (next.size() > PATH_MAX) return Fail(ENAMETOOLONG);
        if (next == "/proc" || next.compare(0, 6, "/proc/") == 0) {
            throughProc = true;
            return Fail(ENOTTY);
        }
        struct stat info {};
        if (lstat(next.c_str(), &info) != 0) return Fail(errno);
        if (!S_ISLNK(info.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMaxLinks) return Fail(ELOOP);
        char target[PATH_MAX];
        const ssize_t n = readlink(next.c_str(), target, sizeof target);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return Fail(n < 0 ? errno : ENAMETOOLONG);
        const std::string text(target, static_cast<std::size_t>(n));
        if (text[0] == '/') resolved.clear();
        push(text);
    }
    if (resolved.empty()) resolved.push_back('/');
    return true;
}

const char* FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "regular file";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISFIFO(mode)) return "fifo";
    if (S_ISSOCK(mode)) return "socket";
    return "";
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The name that a link of a sysfs folder (subsystem, driver) points to.
std::string LinkName(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    return BaseName(std::string(target, static_cast<std::size_t>(n)));
}

// Whether the character device taken as `node` at `resolved` is a serial port
// by the system's account; fills its name and kind. Sysfs knows every device
// but the pseudo-terminal slaves, which live on devpts.
bool SerialNode(int node, const std::string& resolved, const struct stat& info, PortPath& found) {
    const unsigned major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
    const std::string link =
        linux_sysfs::SysfsRoot() + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
    if (char* real = realpath(link.c_str(), nullptr)) {
        const std::string dir = real;
        std::free(real);
        // The kernel writes a / of a device name as ! in sysfs.
        found.name = BaseName(dir);
        for (char& c : found.name)
            if (c == '!') c = '/';
        found.kind = LinkName(dir + "/subsystem");
        return found.kind == "tty" && linux_devices::TtyBackedByDevice(dir);
    }
    struct statfs fs {};
    if (fstatfs(node, &fs) != 0 || fs.f_type != kDevptsMagic) return false;  // a device nobody knows
    // A devpts instance holds the slaves and its own ptmx (5:2), a master.
    const std::string name = BaseName(resolved);
    if (major == 5 && minor == 2) {
        found.name = name;
        found.kind = "ptmx";
        return false;
    }
    found.name = "pts/" + name;
    found.kind = "tty";
    return true;
}

}  // namespace

Handle OpenPortPath(const char* path, Waker waker, PortPath& found) {
    found = {};
    if (waker == kNoWaker) {
        Fail(EINVAL);
        return kNoHandle;
    }
    const std::string full = path[0] == '/' ? std::string(path) : DeviceFolder() + "/" + path;
    std::string resolved;
    bool throughProc = false;
    if (!ResolveLinks(full, resolved, throughProc)) {
        if (throughProc) found.kind = "descriptor";
        return kNoHandle;
    }
    // O_PATH: the node itself, with no open of its device.
    const int node = open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) {
        Fail(errno);
        return kNoHandle;
    }
    struct stat info {};
    bool serial = fstat(node, &info) == 0;
    if (!serial) {
        Fail(errno);
    } else if (!S_ISCHR(info.st_mode)) {
        found.kind = FileKind(info.st_mode);
        serial = Fail(ENOTTY);
    } else if (!SerialNode(node, resolved, info, found)) {
        serial = Fail(ENOTTY);
    }
    if (!serial) {
        close(node);
        return kNoHandle;
    }
    // The node that was checked, opened through its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(node);
    const int fd = open(self.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    close(node);
    if (fd < 0) {
        Fail(error);
        return kNoHandle;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_rdev != info.st_rdev || opened.st_ino != info.st_ino) {
        close(fd);
        Fail(ENOTTY);
        return kNoHandle;
    }
    return AdoptPort(fd, found.name.c_str(), waker);
}

}  // namespace qacs::platform
