// A board opened by bridge serial number loses its bridge and gets it back
// on another port. The Linux bridge backend reads a fake sysfs tree here; the
// bridge's tty is a link under /dev to a pseudo-terminal of the test.
#include "modelq/Board.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#include "far_end.hpp"
#include "sysfs_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using modelq::Board;
using Ms = std::chrono::milliseconds;

constexpr const char* kSerial = "MQBRIDGE1";

class Reconnect : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& link : links_) unlink(("/dev/" + link).c_str());
    }

    // A tty name under /dev (7 characters) that leads to the far end's pseudo-terminal.
    std::string Link(const farend::FarEnd& end) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50; ++attempt) {
            char name[8];
            std::snprintf(name, sizeof name, "ttyMQ%02x", static_cast<unsigned>(random() & 0xFF));
            if (symlink(("/dev/" + end.PortName()).c_str(), (std::string("/dev/") + name).c_str()) == 0) {
                links_.push_back(name);
                return name;
            }
            if (errno != EEXIST) return {};
        }
        return {};
    }
    void Unlink(const std::string& link) { unlink(("/dev/" + link).c_str()); }

    // The bridge as sysfs lists it, with its serial port; Unplug takes it away.
    void Plug(const std::string& tty) {
        const fs::path dir = tree_.sys / "bus/usb/devices/1-1";
        fs::create_directories(dir / "1-1:1.0" / tty);
        test_support::SysfsTree::Write(dir / "idVendor", "0403\n");
        test_support::SysfsTree::Write(dir / "serial", std::string(kSerial) + "\n");
    }
    void Unplug() { fs::remove_all(tree_.sys / "bus/usb/devices/1-1"); }

    test_support::SysfsTree tree_;
    std::vector<std::string> links_;
};

TEST_F(Reconnect, TheBoardComesBackOnAnotherPortAndNothingIsSentOnItsOwn) {
    auto first = std::make_unique<farend::FarEnd>(farend::Options{.answer = true});
    const std::string firstTty = Link(*first);
    if (firstTty.empty()) GTEST_SKIP() << "no link under /dev (needs write access to /dev)";
    Plug(firstTty);

    Board board({.bridge = kSerial});
    EXPECT_EQ(board.Port(), firstTty);
    EXPECT_EQ(board.Drive(100), 100);  // the far end answers every request

    // Unplugged: the line hangs up and the bridge leaves the list.
    Unplug();
    Unlink(firstTty);
    first.reset();
    EXPECT_THROW(board.ReadMode(), modelq::PortError);
    EXPECT_FALSE(board.Connected());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(board.Reconnect(300ms), modelq::TimeoutError);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

    // Plugged in again, with a serial port of another name.
    farend::FarEnd second({.answer = true});
    const std::string secondTty = Link(second);
    ASSERT_FALSE(secondTty.empty());
    std::thread plug([&] {
        std::this_thread::sleep_for(200ms);
        Plug(secondTty);
    });
    board.Reconnect(5s);
    plug.join();
    EXPECT_TRUE(board.Connected());
    EXPECT_EQ(board.Port(), secondTty);
    EXPECT_EQ(second.Requests(), 0u);  // no drive, no mode change of its own
    EXPECT_EQ(board.ReadMode(), modelq::Mode::Control);
    EXPECT_EQ(second.Requests(), 1u);
}

TEST_F(Reconnect, WaitingForTheBridgeEndsWhenCancelled) {
    auto end = std::make_unique<farend::FarEnd>(farend::Options{.answer = true});
    const std::string tty = Link(*end);
    if (tty.empty()) GTEST_SKIP() << "no link under /dev (needs write access to /dev)";
    Plug(tty);
    Board board({.bridge = kSerial});
    Unplug();
    end.reset();
    EXPECT_THROW(board.ReadMode(), modelq::PortError);
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(150ms);
        stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(board.Reconnect(10s, stop.get_token()), modelq::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 150ms + 60ms);
    canceller.join();
    // A bridge that is not there at all.
    EXPECT_THROW(Board({.bridge = "NOSUCHBRIDGE"}), modelq::PortError);
}

}  // namespace
