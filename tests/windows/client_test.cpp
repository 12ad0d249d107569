// The client library on a real COM port under Wine: a board on the port
// under test, the far end on its peer (QACS_TEST_PORT, QACS_TEST_PEER),
// played by a thread over the Win32 API.
#include <modelq/Board.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "encoded_frame.hpp"
#include "win_support.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Ms = std::chrono::milliseconds;

Bytes Frame(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& data) { return test_support::EncodedFrame(id, data); }

// Answers each request with its reply code and fields (ModeGet: Control
// mode), unless silent; with `stream`, sends a periodic reply of the
// absolute count with frame ID 9 every few milliseconds besides.
class FarEnd {
public:
    // The port opens in the initializer list and the thread starts in the body, so Run() finds the
    // port and both flags already constructed.
    explicit FarEnd(const std::string& name) : port_(name) {
        thread_ = std::thread([this] { Run(); });
    }
    // Run() looks at stop_ once per pass of its loop. The join has to come before the members go,
    // because the thread uses port_ until it returns.
    ~FarEnd() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return port_.ok(); }
    // Both flags are atomic because the test sets them while Run() reads them. silent suppresses
    // replies to requests but leaves the stream running.
    std::atomic<bool> silent{false};
    std::atomic<bool> stream{false};

private:
    // The parser state rx lives outside the loop, so a request split over two reads still
    // completes. Periodic replies go out in passes whose read brought no bytes, so incoming
    // requests come first.
    void Run() {
        QFMT_PARA_COMM_FORMAT rx;
        QfmtInitCommFormat(&rx);
        std::int32_t count = 0;
        while (!stop_) {
            std::uint8_t buf[256];
            DWORD n = 0;
            if (ReadFile(port_.handle(), buf, sizeof buf, &n, nullptr) && n > 0) {
                for (DWORD i = 0; i < n; ++i) {
                    QfmtCreateCommFormat(&rx, buf[i]);
                    if (rx.State != QFMT_STATE_COMPLETE || silent) continue;
                    QFMT_PARA_DATA_FORMAT r;
                    QfmtInitDataFormat(&r);
                    // A complete frame whose payload does not decode gets no answer.
                    if (QfmtBytesToDataFormat(rx.Length, rx.Data, &r) != QFMT_None) continue;
                    // Setting bit 0x80 turns a request code into its reply code, for example 0x06
                    // into 0x86. The other decoded fields stay, which is how an echo request gets
                    // its own bytes back.
                    r.Command = static_cast<std::uint8_t>(r.Command | 0x80);
                    r.Mode = 3;
                    port_.Send(Frame(rx.ID, r));
                }
            } else if (stream) {
                QFMT_PARA_DATA_FORMAT r;
                QfmtInitDataFormat(&r);
                r.Command = 0xA2;
                r.Index = 0x04;
                // Counting up before the send makes the first sample 1, which is above the 0 that
                // the sample test starts from.
                r.Control.Absolute = ++count;
                port_.Send(Frame(9, r));
                Sleep(2);
            } else {
                Sleep(1);
            }
        }
    }
    wintest::RawPort port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ClientLine : public ::testing::Test {
protected:
    // FAIL and GTEST_SKIP return from here with both pointers still null. The test body is then
    // not run, and TearDown() resets null pointers without effect.
    void SetUp() override {
        const std::string port = wintest::Env("QACS_TEST_PORT"), peer = wintest::Env("QACS_TEST_PEER");
        if (port.empty() || peer.empty()) {
            if (!wintest::Env("QACS_TEST_PORTS_REQUIRED").empty()) FAIL() << "no COM ports mapped";
            GTEST_SKIP() << "QACS_TEST_PORT and QACS_TEST_PEER are not set (scripts/test-windows.sh maps them)";
        }
        // A clean line, whatever settings the test process before left on it.
        wintest::Baseline(port);
        end = std::make_unique<FarEnd>(peer);
        ASSERT_TRUE(end->ok());
        board = std::make_unique<modelq::Board>(modelq::BoardOptions{.port = port, .timeout = 1s});
    }
    void TearDown() override {
        // The board goes first, while the far end is still there to read what it sends.
        board.reset();
        end.reset();
    }
    std::unique_ptr<FarEnd> end;
    std::unique_ptr<modelq::Board> board;
};

TEST_F(ClientLine, RequestsGetTheirReplies) {
    for (int i = 0; i < 20; ++i) {
        // 0x02 is also the start code of a frame, so the payload must come through without being
        // taken for a new frame.
        const Bytes bytes = {static_cast<std::uint8_t>(i), 0x02, 0xFF};
        EXPECT_EQ(board->Echo(bytes), bytes);
    }
    EXPECT_EQ(board->ReadMode(), modelq::Mode::Control);
    // 20 echoes and one mode request make 21 replies.
    EXPECT_EQ(board->Stats().replies, 21u);
}

TEST_F(ClientLine, SilenceTimesOutAndAStopTokenEndsTheWait) {
    end->silent = true;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(board->ReadMode({.timeout = 200ms}), modelq::TimeoutError);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 600ms);

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    t0 = std::chrono::steady_clock::now();
    // The 10 s time-out is far beyond the 100 ms of the canceller, so a prompt end can come from
    // the stop token alone.
    EXPECT_THROW(board->ReadMode({.timeout = 10s, .stop = stop.get_token()}), modelq::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms + 200ms);
    // The checks before this are EXPECTs, so the join is reached after a failed one too;
    // destroying a joinable thread would end the process.
    canceller.join();
}

TEST_F(ClientLine, PeriodicRepliesArriveAsSamplesBesideRequests) {
    end->stream = true;
    std::int32_t last = 0;
    for (int i = 0; i < 20; ++i) {
        const auto s = board->WaitSample(2s);
        // A missing sample ends the test here, as the lines below dereference it.
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->Has(modelq::ControlParameterIndex::Absolute));
        EXPECT_GT(s->values.Absolute, last);
        last = s->values.Absolute;
    }
    // The stream is still on, so the reply has to be told apart from the samples arriving around
    // it.
    EXPECT_EQ(board->ReadMode(), modelq::Mode::Control);
}

}  // namespace
