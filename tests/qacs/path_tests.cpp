// QacsOpenPath on Linux: pseudo-terminals that the test makes, reached as
// /dev/pts/N, as pts/N and through links in a temporary folder (a stand-in
// for /dev/serial/by-id), and what it refuses without opening: files,
// folders, fifos, dangling links, links into /proc, devices of other classes
// (an inotify watch on the folder shows that none of it was opened). The
// class check of devices that sysfs knows runs on a fake sysfs tree that
// describes the test's own pseudo-terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "open_watch.hpp"
#include "pty_support.hpp"
#include "sysfs_tree.hpp"

namespace {

namespace fs = std::filesystem;
using ptytest::Pty;

// A temporary folder for links, files and nodes, removed with the object.
struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/qacs-path-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

class OpenPath : public ::testing::Test {
protected:
    void SetUp() override {
        QacsInitPort();
        ASSERT_GE(pty_.master, 0);
        ASSERT_FALSE(folder_.path.empty());
    }
    void TearDown() override { QacsInitPort(); }

    // Opens the path; on success checks that it is the test's pseudo-terminal
    // (a byte from its master arrives) and closes it again.
    void ExpectOpensPty(const std::string& path) {
        SCOPED_TRACE(path);
        std::int32_t index = 77;
        QACS_PORT_PATH found;
        std::memset(&found, 0x55, sizeof found);
        ASSERT_EQ(QacsOpenPath(path.c_str(), 115200, &index, &found), QACS_None) << QacsLastSystemError();
        EXPECT_EQ(index, 0);
        EXPECT_EQ(std::string(found.Name), pty_.name);
        EXPECT_STREQ(found.Class, "tty");
        pty_.Send({0x42});
        ptytest::AwaitInQueue(index, 1);
        std::uint8_t byte = 0;
        std::uint32_t got = 0;
        EXPECT_EQ(QacsReadBytes(index, 1, &byte, &got), QACS_None);
        EXPECT_EQ(byte, 0x42);
        EXPECT_EQ(QacsClose(index), QACS_None);
    }

    Pty pty_;
    Folder folder_;
};

TEST_F(OpenPath, ReachesThePseudoTerminalByEveryPath) {
    const fs::path device = "/dev/" + pty_.name;
    // A link as udev makes them (relative, two folders down), a chain of two
    // links, and an absolute one.
    fs::create_directories(folder_.path / "serial/by-id");
    fs::create_symlink(fs::relative(device, folder_.path / "serial/by-id"), folder_.path / "serial/by-id/usb-board");
    fs::create_symlink(folder_.path / "serial/by-id/usb-board", folder_.path / "again");
    fs::create_symlink(device, folder_.path / "direct");
    for (const std::string& path :
         {device.string(), pty_.name, (folder_.path / "serial/by-id/usb-board").string(),
          (folder_.path / "again").string(), (folder_.path / "direct").string(), "/dev/./" + pty_.name}) {
        ExpectOpensPty(path);
    }
}

TEST_F(OpenPath, HoldsThePortLikeQacsOpen) {
    std::int32_t first = -1, second = 5;
    ASSERT_EQ(QacsOpenPath(("/dev/" + pty_.name).c_str(), 115200, &first, nullptr), QACS_None);
    // The same device by another path is the same port: busy.
    fs::create_symlink("/dev/" + pty_.name, folder_.path / "link");
    EXPECT_EQ(QacsOpenPath((folder_.path / "link").c_str(), 115200, &second, nullptr), QACS_PortOpenFailed);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(QacsLastSystemError(), EBUSY);
    EXPECT_EQ(QacsOpen(pty_.name.c_str(), 115200, &second), QACS_PortOpenFailed);
    EXPECT_EQ(QacsClose(first), QACS_None);
    // A rate the line refuses closes it again, as QacsOpen does.
    EXPECT_EQ(QacsOpenPath(pty_.name.c_str(), 0, &second, nullptr), QACS_SetPortConfig);
    EXPECT_EQ(second, -1);
    EXPECT_FALSE(QacsIsOpen(0));
}

TEST_F(OpenPath, RefusesWhatIsNoSerialPort) {
    const fs::path file = folder_.path / "file", dir = folder_.path / "dir", fifo = folder_.path / "fifo";
    test_support::SysfsTree::Write(file, "x");
    fs::create_directory(dir);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(folder_.path / "loop", folder_.path / "loop");
    fs::create_symlink("/proc/self/fd/" + std::to_string(pty_.slave), folder_.path / "descriptor");
    fs::create_symlink("missing", folder_.path / "dangling");
    fs::create_symlink("fifo", folder_.path / "to-fifo");
    // A node of /dev/null's device number in the folder, where the watch below
    // sees every open of it (root only: mknod).
    const bool nullNode = mknod((folder_.path / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Row {
        std::string path;
        std::int32_t code;
        int error;          // the system's reason; 0: none
        const char* klass;  // what `found` says it is
    };
    const Row rows[] = {
        {file.string(), QACS_PortOpenFailed, ENOTTY, "regular file"},
        {dir.string(), QACS_PortOpenFailed, ENOTTY, "directory"},
        {fifo.string(), QACS_PortOpenFailed, ENOTTY, "fifo"},
        {(folder_.path / "missing").string(), QACS_PortOpenFailed, ENOENT, ""},
        {(folder_.path / "dangling").string(), QACS_PortOpenFailed, ENOENT, ""},
        {(folder_.path / "to-fifo").string(), QACS_PortOpenFailed, ENOTTY, "fifo"},
        {(folder_.path / "loop").string(), QACS_PortOpenFailed, ELOOP, ""},
        // Links to descriptors of the process, even to a terminal.
        {(folder_.path / "descriptor").string(), QACS_PortOpenFailed, ENOTTY, "descriptor"},
        {"fd/" + std::to_string(pty_.slave), QACS_PortOpenFailed, ENOTTY, "descriptor"},
        {"/dev/stdin", QACS_PortOpenFailed, ENOTTY, "descriptor"},
        // Devices of other classes, and terminals with no device behind them:
        // looked at, never opened.
        {"/dev/null", QACS_PortOpenFailed, ENOTTY, "mem"},
        {nullNode ? (folder_.path / "null").string() : "/dev/null", QACS_PortOpenFailed, ENOTTY, "mem"},
        {"tty", QACS_PortOpenFailed, ENOTTY, "tty"},
        {"/dev/ptmx", QACS_PortOpenFailed, ENOTTY, "tty"},
        {"/dev/pts/ptmx", QACS_PortOpenFailed, ENOTTY, "tty"},
        // Refused before anything is looked up.
        {"", QACS_SetPortParameter, 0, ""},
        {"/dev/pts/../" + pty_.name, QACS_SetPortParameter, 0, ""},
        {"..", QACS_SetPortParameter, 0, ""},
        {"pts\\1", QACS_SetPortParameter, 0, ""},
        {"/" + std::string(QACS_PATH_MAX, 'a'), QACS_SetPortParameter, 0, ""},
    };
    test_support::OpenWatch watch(folder_.path.string());
    ASSERT_TRUE(watch.Watching());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::int32_t index = 9;
        QACS_PORT_PATH found;
        std::memset(&found, 0x55, sizeof found);
        EXPECT_EQ(QacsOpenPath(row.path.c_str(), 115200, &index, &found), row.code);
        EXPECT_EQ(index, row.code == QACS_SetPortParameter ? 9 : -1);
        EXPECT_EQ(QacsLastSystemError(), row.error);
        EXPECT_STREQ(found.Class, row.klass);
        EXPECT_FALSE(QacsIsOpen(0));
    }
    // The longest path is looked up (and missing).
    std::int32_t index = -1;
    const std::string longest = "/" + std::string(QACS_PATH_MAX - 1, 'a');
    EXPECT_EQ(QacsOpenPath(longest.c_str(), 115200, &index, nullptr), QACS_PortOpenFailed);
    EXPECT_EQ(QacsOpenPath(nullptr, 115200, &index, nullptr), QACS_SetPortParameter);
    EXPECT_EQ(QacsOpenPath(pty_.name.c_str(), 115200, nullptr, nullptr), QACS_SetPortParameter);
    EXPECT_FALSE(QacsIsOpen(0));
    // Looked at, never opened: no file, fifo, folder or node of the folder,
    // and the dangling link made nothing.
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder_.path / "missing"));
    // The watch sees an open.
    close(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{"file"});
}

// The class check of a device that sysfs knows, on a fake tree that
// describes the test's pseudo-terminal (which the real sysfs does not list)
// as a device of one class or another.
class OpenPathSysfs : public OpenPath {
protected:
    void SetUp() override {
        OpenPath::SetUp();
        struct stat info {};
        ASSERT_EQ(stat(("/dev/" + pty_.name).c_str(), &info), 0);
        node_ = "/dev/" + pty_.name;
        char number[32];
        std::snprintf(number, sizeof number, "%u:%u", major(info.st_rdev), minor(info.st_rdev));
        number_ = number;
    }

    // The tree's entry of the node's number: a device folder named `name` of `subsystem`.
    fs::path Describe(const std::string& subsystem, const std::string& name) {
        const fs::path dir = tree_.sys / "devices/virtual" / subsystem / name;
        fs::create_directories(dir);
        fs::create_directories(tree_.sys / "class" / subsystem);
        fs::create_directory_symlink(tree_.sys / "class" / subsystem, dir / "subsystem");
        fs::create_directories(tree_.sys / "dev/char");
        fs::create_directory_symlink(dir, tree_.sys / "dev/char" / number_);
        return dir;
    }

    test_support::SysfsTree tree_;
    fs::path node_;
    std::string number_;
};

TEST_F(OpenPathSysfs, OpensATtyBackedByADevice) {
    const fs::path dir = Describe("tty", "ttyUSB10");
    fs::create_directories(tree_.sys / "devices/usb/ttyUSB10");
    fs::create_directory_symlink(tree_.sys / "devices/usb/ttyUSB10", dir / "device");
    std::int32_t index = -1;
    QACS_PORT_PATH found;
    ASSERT_EQ(QacsOpenPath(node_.c_str(), 115200, &index, &found), QACS_None) << QacsLastSystemError();
    EXPECT_STREQ(found.Name, "ttyUSB10");
    EXPECT_STREQ(found.Class, "tty");
    pty_.Send({0x17});
    ptytest::AwaitInQueue(index, 1);
    EXPECT_EQ(QacsClose(index), QACS_None);
}

TEST_F(OpenPathSysfs, RefusesOtherClassesAndTtysWithoutADevice) {
    struct Row {
        const char* subsystem;
        const char* name;
    };
    const Row rows[] = {
        {"watchdog", "watchdog0"}, {"misc", "watchdog"}, {"tty", "console"},  // no device link
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        fs::remove_all(tree_.sys, ignored);
        fs::create_directories(tree_.sys);
        Describe(row.subsystem, row.name);
        std::int32_t index = 3;
        QACS_PORT_PATH found;
        EXPECT_EQ(QacsOpenPath(node_.c_str(), 115200, &index, &found), QACS_PortOpenFailed);
        EXPECT_EQ(QacsLastSystemError(), ENOTTY);
        EXPECT_STREQ(found.Name, row.name);
        EXPECT_STREQ(found.Class, row.subsystem);
        EXPECT_EQ(index, -1);
    }
    // A ttyS port whose UART is not there (type 0), as the listing leaves it out.
    std::error_code ignored;
    fs::remove_all(tree_.sys, ignored);
    const fs::path dir = Describe("tty", "ttyS3");
    fs::create_directories(tree_.sys / "devices/platform/serial8250");
    fs::create_directory_symlink(tree_.sys / "devices/platform/serial8250", dir / "device");
    test_support::SysfsTree::Write(dir / "type", "0\n");
    std::int32_t index = 3;
    EXPECT_EQ(QacsOpenPath(node_.c_str(), 115200, &index, nullptr), QACS_PortOpenFailed);
    test_support::SysfsTree::Write(dir / "type", "4\n");
    EXPECT_EQ(QacsOpenPath(node_.c_str(), 115200, &index, nullptr), QACS_None);
    EXPECT_EQ(QacsClose(index), QACS_None);
}

}  // namespace
