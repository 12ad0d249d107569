// The port name checks and the open path on Linux: QacsOpen and QacsOpenPath
// with names and paths of any bytes (.., fd/0, backslashes, NULs, long ones)
// over a device folder and a sysfs tree that the input builds in a temporary
// folder: folders, files, fifos, sockets, links (to each other, up a folder,
// dangling, in loops, to the target's own pseudo-terminal), and sysfs entries
// for that terminal's device number of any class, name, device link and uart
// type.
//
// The only device that any path can reach is the target's own pseudo-terminal:
// link targets name nothing outside the folder but that terminal (a `..` only
// where it stays within), names are taken under the folder, and the backends
// read the folder in place of /dev and /sys. So nothing of the machine's /dev but that
// terminal is ever looked at (CI runs as root; ttyS0 may be the console).
//
// Checks: -108 exactly for the names and paths that the rules refuse, and then
// nothing looked up; only the codes an open may give; a port opened is the
// target's terminal (a byte written reaches its master), named pts/N or as the
// sysfs entry says, of class tty; a refusal leaves no slot and no descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "check.hpp"
#include "input.hpp"
#include "platform/linux_sysfs.hpp"
#include "qacs.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Check;

struct World {
    fs::path root, dev, sys;
    int master = -1, slave = -1;
    std::string slavePath;  // /dev/pts/N
    std::string number;     // its device number, M:m
};

World& TheWorld() {
    static World w = [] {
        World world;
        char pattern[] = "/tmp/qacs-path-fuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr);
        world.root = pattern;
        world.dev = world.root / "dev";
        world.sys = world.root / "sys";
        char name[64] = {};
        Check(openpty(&world.master, &world.slave, name, nullptr, nullptr) == 0);
        fcntl(world.master, F_SETFL, fcntl(world.master, F_GETFL) | O_NONBLOCK);
        world.slavePath = name;
        struct stat info {};
        Check(stat(name, &info) == 0);
        world.number = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
        qacs::platform::linux_sysfs::DeviceRoot() = world.dev.string();
        qacs::platform::linux_sysfs::SysfsRoot() = world.sys.string();
        qacs::platform::linux_sysfs::UsbNodeRoot() = (world.root / "usb").string();
        // Slot 0's waker is made at its first open and kept for the life of
        // the process: made here, so that the descriptors counted around each
        // try are the opens' own.
        QacsInitPort();
        std::int32_t index = -1;
        Check(QacsOpenPath(name, 115200, &index, nullptr) == QACS_None && index == 0);
        Check(QacsClose(index) == QACS_None);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(TheWorld().root, ignored);
        });
        return world;
    }();
    return w;
}

// A file name of the input: letters, digits and a few marks, 1 to 8 of them;
// never . or .. (a link target is made of these alone).
std::string Name(fuzz::Input& in) {
    static const char kChars[] = "abtySUB019_-.!:";
    const std::size_t n = 1 + in.Byte() % 8;
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += kChars[in.Byte() % (sizeof kChars - 1)];
    if (name == "." || name == "..") name = "d" + name;
    return name;
}

// A path of the input, relative to a folder, of one to three names.
std::string Relative(fuzz::Input& in) {
    std::string path = Name(in);
    for (int parts = in.Byte() % 3; parts > 0; --parts) path += "/" + Name(in);
    return path;
}

// A unix socket's file at `at`; the socket itself is closed at once.
void MakeSocket(const fs::path& at) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (at.native().size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, at.c_str(), at.native().size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
}

void Build(fuzz::Input& in, World& w) {
    const std::string relative = Relative(in);
    const fs::path at = w.dev / relative;
    std::error_code ignored;
    fs::create_directories(at.parent_path(), ignored);
    // The kind's high bit picks a variant, so that the low values keep their meaning.
    const std::uint8_t kind = in.Byte();
    switch (kind % 6) {
    case 0: fs::create_directory(at, ignored); break;
    case 1: close(open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); break;
    case 2:
        if (kind & 0x80)
            MakeSocket(at);
        else
            mkfifo(at.c_str(), 0600);
        break;
    case 3: {  // within the folder, or dangling
        // One folder up from a link two or more names down: its folder is at
        // least one down wherever the links on its way lead (all within the
        // folder), so the target stays within it too.
        const bool up = (kind & 0x80) && relative.find('/') != std::string::npos;
        symlink(((up ? "../" : "") + Relative(in)).c_str(), at.c_str());
        break;
    }
    case 4: symlink((w.dev / Relative(in)).c_str(), at.c_str()); break;
    default: symlink(w.slavePath.c_str(), at.c_str()); break;  // the target's own terminal
    }
}

// The sysfs entry of the terminal's device number: a folder of some class.
void Describe(fuzz::Input& in, World& w) {
    std::error_code ignored;
    fs::remove_all(w.sys, ignored);
    static const char* const kClasses[] = {"tty", "misc", "mem", "watchdog", "input", "tty"};
    const std::string klass = in.Byte() % 5 == 0 ? Name(in) : kClasses[in.Byte() % 6];
    const fs::path dir = w.sys / "devices/virtual" / klass / Name(in);
    fs::create_directories(dir, ignored);
    fs::create_directories(w.sys / "class" / klass, ignored);
    fs::create_directories(w.sys / "dev/char", ignored);
    const std::uint8_t flags = in.Byte();
    if (flags & 1) fs::create_directory_symlink(w.sys / "class" / klass, dir / "subsystem", ignored);
    if (flags & 2) fs::create_directory_symlink(dir, dir / "device", ignored);
    if (flags & 4) fs::create_directory_symlink(w.sys / "nowhere", dir / "device", ignored);
    if (flags & 8) {
        const fuzz::Bytes type = in.Take(in.Byte() % 4);
        const int fd = open((dir / "type").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && !type.empty()) Check(write(fd, type.data(), type.size()) >= 0);
        if (fd >= 0) close(fd);
    }
    if (flags & 16) fs::create_directory_symlink(dir, w.sys / "dev/char" / w.number, ignored);
}

std::size_t Descriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

bool HasComponent(const std::string& path, const std::string& part) {
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (path.compare(at, end - at, part) == 0) return true;
        at = end + 1;
    }
    return false;
}

// What the rules refuse before anything is looked up.
bool PathUnsafe(const std::string& path) {
    return path.empty() || path.size() > QACS_PATH_MAX || path.find('\\') != std::string::npos ||
           HasComponent(path, "..");
}
bool NameUnsafe(const std::string& name) {
    return name.empty() || name.size() > 7 || name[0] == '/' || PathUnsafe(name) || name == "fd" ||
           name.compare(0, 3, "fd/") == 0 || name == "stdin" || name == "stdout" || name == "stderr";
}

// The opened port is the target's terminal: a byte written comes out of its master.
void ExpectOwnTerminal(std::int32_t index, World& w) {
    std::uint8_t drain[256];
    while (read(w.master, drain, sizeof drain) > 0) {
    }
    const std::uint8_t byte = 0x5A;
    std::uint32_t written = 0;
    Check(QacsWriteBytes(index, 1, &byte, &written) == QACS_None && written == 1);
    std::uint8_t got = 0;
    for (int attempt = 0; attempt < 1000 && read(w.master, &got, 1) != 1; ++attempt) usleep(100);
    Check(got == byte);
}

void Try(const std::string& path, World& w, std::uint32_t rate) {
    const std::size_t before = Descriptors();
    // Up to the first NUL, as a C caller's text ends there.
    const std::string text = path.substr(0, path.find('\0'));

    std::int32_t index = 1234;
    QACS_PORT_PATH found;
    std::memset(&found, 0xA5, sizeof found);
    std::int32_t rc = QacsOpenPath(path.c_str(), rate, &index, &found);
    Check(found.Name[sizeof found.Name - 1] == '\0' && found.Class[sizeof found.Class - 1] == '\0');
    if (PathUnsafe(text)) {
        Check(rc == QACS_SetPortParameter && index == 1234 && found.Name[0] == '\0');
    } else {
        Check(rc == QACS_None || rc == QACS_PortOpenFailed || rc == QACS_SetPortConfig);
        Check(rc == QACS_None ? index == 0 : index == -1);
    }
    if (rc == QACS_None) {
        Check(std::strcmp(found.Class, "tty") == 0 && found.Name[0] != '\0');
        Check(found.Name == w.slavePath.substr(5) || std::strncmp(found.Name, "pts/", 4) != 0);
        ExpectOwnTerminal(index, w);
        Check(QacsClose(index) == QACS_None);
    }
    Check(!QacsIsOpen(0) && Descriptors() == before);

    index = 1234;
    rc = QacsOpen(path.c_str(), rate, &index);
    if (NameUnsafe(text)) {
        Check(rc == QACS_SetPortParameter && index == 1234);
    } else {
        Check(rc == QACS_None || rc == QACS_PortOpenFailed || rc == QACS_SetPortConfig);
    }
    if (rc == QACS_None) {
        ExpectOwnTerminal(index, w);
        Check(QacsClose(index) == QACS_None);
    }
    Check(!QacsIsOpen(0) && Descriptors() == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = TheWorld();
    std::error_code ignored;
    fs::remove_all(w.dev, ignored);
    fs::remove_all(w.sys, ignored);
    fs::create_directories(w.dev);
    fs::create_directories(w.sys);
    QacsInitPort();
    fuzz::Input in(data, size);
    for (int steps = 0; steps < 32 && !in.Empty(); ++steps) {
        switch (in.Byte() % 6) {
        case 0:
        case 1: Build(in, w); break;
        case 2: Describe(in, w); break;
        case 3: {  // a name or path of raw bytes, NULs, .. and backslashes among them
            const fuzz::Bytes raw = in.Take(in.Byte());
            const bool absolute = in.Byte() & 1;
            // A name is taken under the folder: never a path of the machine.
            std::string text(raw.begin(), raw.end());
            while (!text.empty() && text[0] == '/') text.erase(0, 1);
            Try(absolute ? w.dev.string() + "/" + text : text, w, 115200);
            break;
        }
        case 4: {  // a name of the folder, relative or absolute, and the terminal's own paths
            const std::string name = Relative(in);
            const std::uint8_t form = in.Byte();
            const std::string path = form % 4 == 0   ? name
                                     : form % 4 == 1 ? (w.dev / name).string()
                                     : form % 4 == 2 ? w.slavePath
                                                     : w.slavePath.substr(5);
            Try(path, w, form & 0x80 ? 0 : 115200);
            break;
        }
        default: {  // a very long path
            Try(std::string(QACS_PATH_MAX - 8 + in.Byte() % 16, 'a'), w, 115200);
            break;
        }
        }
    }
    QacsInitPort();
    return 0;
}
