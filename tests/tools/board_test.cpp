// The virtual board's protocol behaviour, seen from a raw client on its pseudo-terminal.
#include "modelq/sim/VirtualBoard.hpp"

#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>
#include <gtest/gtest.h>
#include <qfmt.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using modelq::sim::BoardOptions;
using modelq::sim::VirtualBoard;
using Bytes = std::vector<std::uint8_t>;
using Orvane::Kinetrix::ModelQ::DataConverter;

namespace {

// A received frame reduced to its ID and payload. The bytes are copied out of the parser, so a
// Frame stays valid while later bytes are parsed.
struct Frame {
    std::uint8_t id;
    Bytes data;
};

// A client that writes raw bytes to the board and parses what comes back.
class Client {
public:
    // The descriptor is non-blocking, so only the poll in Next waits. Raw mode matters because the
    // terminal layer would otherwise echo, translate or hold back binary bytes until a newline. A
    // failed open leaves fd_ negative, and Ok reports it.
    explicit Client(const std::string& device) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
        // The parser keeps its state in rx_ from one byte to the next, so it is set up once here
        // and not per call of Next.
        QfmtInitCommFormat(&rx_);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    // Sends the bytes exactly as given, which lets a test put broken frames on the line. The
    // ASSERT only leaves this function; the calling test goes on with the failure recorded.
    void Raw(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Frames a payload as 0x02, ID, length, payload and checksum. The checksum is the sum of ID,
    // length and payload modulo 256, without the leading 0x02: ID 1 with payload 06 gives 02 01 01
    // 06 08. The length is one byte, so a payload must not exceed 255 bytes.
    void Send(std::uint8_t id, const Bytes& payload) {
        Bytes f = {0x02, id, static_cast<std::uint8_t>(payload.size())};
        std::uint8_t sum = id + static_cast<std::uint8_t>(payload.size());
        for (auto b : payload) {
            f.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
        f.push_back(sum);
        Raw(f);
    }

    // Next complete frame within `ms`.
    std::optional<Frame> Next(int ms = 1000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Bytes left from the previous read come first, even before the deadline is checked.
            // One read may hold several frames, and pos_ marks where the next call carries on.
            while (pos_ < buf_.size()) {
                QfmtCreateCommFormat(&rx_, buf_[pos_++]);
                if (rx_.State == QFMT_STATE_COMPLETE) return Frame{rx_.ID, Bytes(rx_.Data, rx_.Data + rx_.Length)};
            }
            // Reached only when every buffered byte has gone through the parser, so nothing is
            // lost. A half-received frame lives on in rx_, also across a timeout.
            buf_.clear();
            pos_ = 0;
            // The remaining time is worked out anew each round, so bytes that trickle in cannot
            // stretch the wait beyond `ms`.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) > 0) {
                std::uint8_t tmp[256];
                const ssize_t n = ::read(fd_, tmp, sizeof tmp);
                if (n > 0) buf_.assign(tmp, tmp + n);
            }
        }
    }

    // Request and its reply payload; the reply must carry the request's frame ID.
    Bytes Ask(const Bytes& payload) {
        // IDs start at 1 and wrap from 255 to 0. Ask takes the next frame as its reply, whatever
        // it is, so tests with periodic frames on the line use Send and Next instead. A timeout
        // yields an empty payload, which matches no expected reply.
        const std::uint8_t id = ++id_;
        Send(id, payload);
        auto f = Next();
        if (!f) return {};
        EXPECT_EQ(f->id, id);
        return f->data;
    }

private:
    int fd_ = -1;
    std::uint8_t id_ = 0;
    QFMT_PARA_COMM_FORMAT rx_{};
    Bytes buf_;
    std::size_t pos_ = 0;
};

// GoogleTest builds a new fixture for each test, so saved settings, mode and last error do not
// carry over from one test to another.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        BoardOptions o;
        o.SerialNumber = "A123";
        o.TypeName = "TQ42";
        o.FirmwareVersion = 0x020507;
        board = std::make_unique<VirtualBoard>(o);
        board->Start();
        client = std::make_unique<Client>(board->DevicePath());
        // A fatal failure in SetUp keeps the test body from running, so no test talks through a
        // descriptor that is not open.
        ASSERT_TRUE(client->Ok());
    }
    // Reads four bytes, lowest first; the caller makes sure that they exist. The top byte is
    // widened to unsigned before the shift because a value from 0x80 up would reach the sign bit
    // of an int. 18 FC FF FF gives 0xFFFFFC18, which Control turns into -1000.
    std::uint32_t Get32(const Bytes& b, std::size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
    }
    // Reads one control value and takes its width from the reply length after the two header
    // bytes: one byte is unsigned, two are a signed 16-bit number, longer ones are taken as 32
    // bits. An error reply has only two bytes and so gives INT32_MIN, as does a timeout.
    std::int32_t Control(std::uint8_t index) {
        Bytes r = client->Ask({0x22, index});
        if (r.size() < 3) return INT32_MIN;
        if (r.size() == 3) return r[2];
        if (r.size() == 4) return static_cast<std::int16_t>(r[2] | (r[3] << 8));
        return static_cast<std::int32_t>(Get32(r, 2));
    }
    // Members are destroyed in reverse order, so the client closes its end before the board goes
    // away.
    std::unique_ptr<VirtualBoard> board;
    std::unique_ptr<Client> client;
};

TEST_F(BoardTest, PortNameIsPtsN) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(board->PortName().rfind("pts/", 0), 0u);
    EXPECT_EQ("/dev/" + board->PortName(), board->DevicePath());
}

TEST_F(BoardTest, AnswersEveryRequestWithItsReply) {
    struct Case {
        Bytes request, reply;
    };
    // The rows run in order on one board and build on each other: Frequency is set to 10000, saved
    // by 0x14, replaced by the defaults with 0x10 and brought back by 0x13. The change to mode 3
    // comes last because settings are refused there. Values travel lowest byte first, so 20 4E is
    // 0x4E20, or 20000.
    const Case cases[] = {
        {{0x05}, {0x85, 0x00}},                                // no error
        {{0x06}, {0x86, 0x02}},                                // starts in Config mode
        {{0x03, 0x01}, {0x83, 0x01, 0x07, 0x05, 0x02, 0x00}},  // firmware 2.5.7
        {{0x03, 0x02}, {0x83, 0x02, '2', '4', 'Q', 'T'}},      // shown reversed: TQ42
        {{0x03, 0x03}, {0x83, 0x03, '3', '2', '1', 'A'}},
        {{0x11, 0x20}, {0x91, 0x20, 0x20, 0x4E}},              // Frequency 20000
        {{0x11, 0x12}, {0x91, 0x12, 0x00, 0xC2, 0x01, 0x00}},  // MasterBaudRate 115200
        {{0x11, 0x36}, {0x91, 0x36, 0xE8, 0x03}},              // ReplyPeriod 1000
        {{0x01, 0x00, 0xAA, 0xBB}, {0x81, 0x00, 0xAA, 0xBB}},  // echo
        {{0x01, 0x01, 0x34, 0x12}, {0x81, 0x01, 0x34, 0x12}},  // blink period
        {{0x22, 0x00}, {0xA2, 0x00, 0x00}},                    // motor disabled outside control mode
        {{0x12, 0x20, 0x10, 0x27}, {0x92, 0x20, 0x10, 0x27}},  // Frequency := 10000
        {{0x14}, {0x94}},
        {{0x10}, {0x90}},
        {{0x11, 0x20}, {0x91, 0x20, 0x20, 0x4E}},  // defaults again
        {{0x13}, {0x93}},
        {{0x11, 0x20}, {0x91, 0x20, 0x10, 0x27}},  // user settings back
        {{0x15}, {0x95}},
        {{0x07, 0x03}, {0x87, 0x03}},
        {{0x06}, {0x86, 0x03}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client->Ask(c.request), c.reply) << "request 0x" << std::hex << int{c.request[0]};
}

TEST_F(BoardTest, FaultsGetErrorRepliesWithErrorCodes) {
    struct Case {
        Bytes request;
        std::uint8_t error;
    };
    // All rows run in Config mode and none of them may change the board's state. The 0x13 row
    // relies on nothing having been saved before it.
    const Case cases[] = {
        {{0x11, 0x03}, 0x92},        // undefined configuration index: ConfigIndex
        {{0x22, 0x06}, 0xB2},        // ControlIndex
        {{0x03, 0x04}, 0x82},        // SystemIndex
        {{0x05, 0x00}, 0x81},        // SystemSize
        {{0x12, 0x20, 0x01}, 0x91},  // ConfigSize
        {{0x21, 0x01, 0x00}, 0xB1},  // ControlSize
        {{0x08}, 0x80},              // unknown command
        {{0x85, 0x00}, 0x80},        // a reply code is no request
        {{0x81}, 0x80},              // ... also with a payload that does not fit the reply
        {{0x91, 0x03}, 0x80},
        {{0x21, 0xE8, 0x03, 0x00, 0x00}, 0xC2},  // MotorControl in Config mode: ModeRun
        {{0x23, 0x00, 0x01}, 0xC2},              // ReplyStart in Config mode
        {{0x07, 0x09}, 0xC0},                    // no such mode: ModeNone
        {{0x07, 0x04}, 0xC0},                    // BusOff cannot be selected
        {{0x13}, 0x94},                          // nothing saved yet: ConfigUser
        {{0x12, 0x35, 0x07}, 0xB5},              // ReplyMode 7: ControlReplyMode
        {{0x12, 0x30, 0x04}, 0x90},              // ControlMethod 4: ConfigCommand
        {{0x12, 0x36, 0x00, 0x00}, 0x90},        // ReplyPeriod 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client->Ask(c.request), (Bytes{0xFF, c.error})) << "request 0x" << std::hex << int{c.request[0]};
        // The first query must return this row's code and the second must find it cleared, so no
        // row can pass on an error left by the one before.
        EXPECT_EQ(client->Ask({0x05}), (Bytes{0x85, c.error}));  // the last error, then cleared
        EXPECT_EQ(client->Ask({0x05}), (Bytes{0x85, 0x00}));
    }
    // The mode must really change, since the next two codes depend on it: in Config mode 0x23
    // fails for the mode itself, here it gets as far as its bad value 2.
    ASSERT_EQ(client->Ask({0x07, 0x03}), (Bytes{0x87, 0x03}));
    EXPECT_EQ(client->Ask({0x23, 0x00, 0x02}), (Bytes{0xFF, 0xB6}));        // ControlReplyStart
    EXPECT_EQ(client->Ask({0x12, 0x20, 0x10, 0x27}), (Bytes{0xFF, 0xC2}));  // settings only in Config mode
}

TEST_F(BoardTest, FrameFaultsAnswerWithTheFrameId) {
    // The right checksum would be 07 + 01 + 05 = 0D.
    client->Raw({0x02, 0x07, 0x01, 0x05, 0x08});  // wrong checksum
    auto f = client->Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, 0x07);
    EXPECT_EQ(f->data, (Bytes{0xFF, 0x26}));  // UsartSum
    // The length announces two payload bytes, but one comes and no checksum. The error is sent
    // only once the board stops waiting, which has to happen within the one second that Next
    // allows.
    client->Raw({0x02, 0x09, 0x02, 0x11});    // frame never finished
    f = client->Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, 0x09);
    EXPECT_EQ(f->data, (Bytes{0xFF, 0x25}));              // UsartTimeout
    EXPECT_EQ(client->Ask({0x06}), (Bytes{0x86, 0x02}));  // and the line works on
}

TEST_F(BoardTest, SwitchesForSilenceAndForcedErrors) {
    board->SetSilent(true);
    // Send is used because Ask would wait a full second for a reply that must not come.
    client->Send(1, {0x06});
    EXPECT_FALSE(client->Next(200));
    board->SetSilent(false);
    board->SetForcedError(0x31);
    EXPECT_EQ(client->Ask({0x06}), (Bytes{0xFF, 0x31}));
    board->SetForcedError(-1);
    EXPECT_EQ(client->Ask({0x06}), (Bytes{0x86, 0x02}));
    // The request that went unanswered counts as received too: one silent, one with the forced
    // error and one normal make three.
    EXPECT_EQ(board->Counters().FramesReceived, 3u);
    EXPECT_EQ(board->Counters().ErrorRepliesSent, 1u);
}

TEST_F(BoardTest, ResetRestoresTheUserSettings) {
    ASSERT_EQ(client->Ask({0x12, 0x36, 0x64, 0x00}), (Bytes{0x92, 0x36, 0x64, 0x00}));  // ReplyPeriod 100
    ASSERT_EQ(client->Ask({0x14}), (Bytes{0x94}));
    // This value of 10 is not saved. Reading 100 at the end therefore tells the saved setting
    // apart from both the last one written and the default of 1000.
    ASSERT_EQ(client->Ask({0x12, 0x36, 0x0A, 0x00}), (Bytes{0x92, 0x36, 0x0A, 0x00}));
    ASSERT_EQ(client->Ask({0x07, 0x03}), (Bytes{0x87, 0x03}));
    // Mode 1 is acknowledged as such, yet the next query reports mode 2: the board restarts into
    // Config mode. Going to mode 3 first makes that change visible.
    EXPECT_EQ(client->Ask({0x07, 0x01}), (Bytes{0x87, 0x01}));
    EXPECT_EQ(client->Ask({0x06}), (Bytes{0x86, 0x02}));
    EXPECT_EQ(client->Ask({0x11, 0x36}), (Bytes{0x91, 0x36, 0x64, 0x00}));
}

TEST_F(BoardTest, MotorFollowsTheDutyWithinItsLimits) {
    // Only the positive limit is lowered, and while settings are still accepted. The negative one
    // stays at 1000, hence the uneven clamping of 2000 and -2000 below.
    ASSERT_EQ(client->Ask({0x12, 0x22, 0xF4, 0x01}), (Bytes{0x92, 0x22, 0xF4, 0x01}));  // PositiveMax 500
    ASSERT_EQ(client->Ask({0x07, 0x03}), (Bytes{0x87, 0x03}));
    EXPECT_EQ(Control(0x00), 1);                                                                    // MotorFree
    EXPECT_EQ(client->Ask({0x21, 0xD0, 0x07, 0x00, 0x00}), (Bytes{0xA1, 0xF4, 0x01, 0x00, 0x00}));  // 2000 -> 500
    EXPECT_EQ(client->Ask({0x21, 0x30, 0xF8, 0xFF, 0xFF}), (Bytes{0xA1, 0x18, 0xFC, 0xFF, 0xFF}));  // -2000 -> -1000
    EXPECT_EQ(client->Ask({0x21, 0x90, 0x01, 0x00, 0x00}), (Bytes{0xA1, 0x90, 0x01, 0x00, 0x00}));  // 400
    EXPECT_EQ(Control(0x00), 3);                                                                    // MotorControl
    EXPECT_EQ(Control(0x01), 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // run up: a mechanical time constant is 14 ms
    const std::int32_t a = Control(0x04);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::int32_t b = Control(0x04);
    // The first sample comes about seven time constants after the start, when the speed has
    // settled. The sleep lasts at least 50 ms, so a slow machine only adds counts; that is why
    // there is a lower bound of 4000 and no upper one.
    EXPECT_GT(b - a, 50 * 80);  // at least 50 ms at 80 counts per ms (1200 rpm; 40 % of the small motor's is 1500)
    EXPECT_GT(Control(0x05), 80);
    const double degC = DataConverter::ToTemperatureDegC(Control(0x02));
    const double amps = DataConverter::ToCurrentAmpere(Control(0x03));
    EXPECT_GT(degC, 20.0);
    EXPECT_LT(degC, 60.0);
    EXPECT_GT(amps, 0.02);  // what friction takes at that speed
    EXPECT_LT(amps, 1.0);

    EXPECT_EQ(client->Ask({0x20, 0x01}), (Bytes{0xA0, 0x01}));  // stop with brake
    EXPECT_EQ(Control(0x00), 2);
    EXPECT_EQ(Control(0x01), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The loop ends when two positions read at least 20 ms apart are equal. INT32_MIN differs from
    // a real first reading, so at least one full round is made, and the deadline stops a rotor
    // that never rests.
    for (std::int32_t before = INT32_MIN; before != Control(0x04);) {  // the rotor comes to rest
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        before = Control(0x04);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Control(0x05), 0);
    EXPECT_LT(DataConverter::ToCurrentAmpere(Control(0x03)), 0.01);
    // Command 0x15 sets the position to zero. It is checked only after standstill, as a turning
    // rotor would have moved on before the next read.
    EXPECT_EQ(client->Ask({0x15}), (Bytes{0x95}));
    EXPECT_EQ(Control(0x04), 0);
    EXPECT_EQ(client->Ask({0x20, 0x02}), (Bytes{0xFF, 0xB0}));
}

TEST_F(BoardTest, PeriodicRepliesComeAtTheReplyPeriodUntilStopped) {
    ASSERT_EQ(client->Ask({0x12, 0x36, 0x14, 0x00}), (Bytes{0x92, 0x36, 0x14, 0x00}));  // 20 ms
    ASSERT_EQ(client->Ask({0x07, 0x03}), (Bytes{0x87, 0x03}));
    // A fixed ID, because the periodic frames carry the ID of the request that started them.
    client->Send(0x42, {0x23, 0x01, 0x01});
    auto f = client->Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, (Bytes{0xA3, 0x01, 0x01}));
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end)
        if (auto p = client->Next(50)) {
            EXPECT_EQ(p->id, 0x42);
            EXPECT_EQ(p->data[0], 0xA2);
            EXPECT_EQ(p->data[1], 0x01);
            ++count;
        }
    // 400 ms at 20 ms make about 20 frames. The range allows for scheduling delays and for a last
    // wait that runs past the end.
    EXPECT_GE(count, 15);
    EXPECT_LE(count, 22);
    client->Send(0x43, {0x23, 0x01, 0x00});
    for (;;) {  // periodic frames already on the line come first
        f = client->Next();
        ASSERT_TRUE(f);
        if (f->data[0] == 0xA3) break;
    }
    EXPECT_EQ(f->id, 0x43);
    // 100 ms is five periods, long enough for a reply that was not stopped to show up.
    EXPECT_FALSE(client->Next(100));
    EXPECT_EQ(board->Counters().PeriodicDropped, 0u);
}

TEST_F(BoardTest, LeavingControlModeStopsMotorAndReplies) {
    ASSERT_EQ(client->Ask({0x12, 0x36, 0x0A, 0x00}), (Bytes{0x92, 0x36, 0x0A, 0x00}));
    ASSERT_EQ(client->Ask({0x07, 0x03}), (Bytes{0x87, 0x03}));
    // at() throws on an empty reply, so a timeout fails the test instead of reading past the end.
    ASSERT_EQ(client->Ask({0x21, 0xF4, 0x01, 0x00, 0x00}).at(0), 0xA1);
    client->Send(0x50, {0x23, 0x00, 0x01});
    client->Send(0x51, {0x07, 0x02});
    // Periodic frames and the reply to 0x23 may arrive before the mode reply, so everything up to
    // 0x87 is skipped. The silence checked afterwards covers six periods and also makes Ask usable
    // again.
    for (;;) {
        auto f = client->Next();
        ASSERT_TRUE(f);
        if (f->data[0] == 0x87) break;
    }
    EXPECT_FALSE(client->Next(60));
    EXPECT_EQ(Control(0x01), 0);
    EXPECT_EQ(Control(0x00), 0);  // MotorDisable
}

TEST(BoardOptions, VersionsAreThreeDecimalPartsOfOneByte) {
    // Each part fills one byte, the first one highest: 2.5.7 is 0x020507. Leading zeros are
    // allowed and do not mean octal.
    const std::pair<const char*, std::uint32_t> good[] = {
        {"0.0.0", 0}, {"2.5.7", 0x020507}, {"255.255.255", 0xFFFFFF}, {"01.002.3", 0x010203}};
    for (const auto& [text, expected] : good) {
        std::uint32_t version = 0;
        EXPECT_TRUE(modelq::sim::ParseVersion(text, &version)) << text;
        EXPECT_EQ(version, expected) << text;
    }
    const char* bad[] = {"",       "1.2",    "1.2.3.4", "256.0.0", "1.2.3 ", " 1.2.3",
                         "+1.2.3", "1.-2.3", "1..3",    "1.2.x",   "a.b.c"};
    for (const char* text : bad) {
        // The 42 shows that a refused text leaves the caller's value untouched, even when its
        // first parts were valid.
        std::uint32_t version = 42;
        EXPECT_FALSE(modelq::sim::ParseVersion(text, &version)) << text;
        EXPECT_EQ(version, 42u) << text;
    }
}

}  // namespace
