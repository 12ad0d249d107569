// libFuzzer target: the virtual board's request handling (BoardModel, no
// pseudo-terminal, no thread) fed arbitrary request streams on a virtual
// clock, with a reader that may fall behind.
//
// Input: byte 0 sets the switches (bit 0 silent, bit 1 a forced error reply
// whose code is byte 1), then steps, each a byte whose low 2 bits pick it:
//   0  bytes arrive: the next (byte >> 2) + 1 bytes, at once
//   1  time passes: the next 2 bytes in ms (little-endian, at most 65535), then Tick
//   2  a well-formed frame arrives: ID byte, length byte (% 9), data bytes
//   3  bit 2: the reader takes everything queued; bit 3: silence toggles;
//      bit 4: the forced error toggles
//
// Checked after every step: the board queues only whole, well-formed reply
// frames (reply or error codes whose payload decodes), as many as its
// counters say it sent; a silent board queues nothing; the queue stays within
// its bound; the mode is Config or Control; the poll time-out stays 0 to 200 ms.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modelq/sim/BoardModel.hpp"
#include "qfmt.h"
#include "check.hpp"

namespace {

using modelq::sim::BoardModel;
using Clock = BoardModel::Clock;

using fuzz::Check;

// Parses what the board queues, frame by frame.
struct Reader {
    QFMT_PARA_COMM_FORMAT rx;
    std::size_t parsed = 0;  // bytes of the queue already looked at
    std::uint64_t frames = 0;
    std::uint64_t errors = 0;

    Reader() { QfmtInitCommFormat(&rx); }

    void Look(const std::vector<std::uint8_t>& queue) {
        for (; parsed < queue.size(); ++parsed) {
            Check(QfmtCreateCommFormat(&rx, queue[parsed]) == QFMT_None);
            if (rx.State != QFMT_STATE_COMPLETE) continue;
            ++frames;
            const std::uint8_t command = rx.Data[0];
            Check((command & 0x80) != 0);
            if (command == 0xFF) ++errors;
            QFMT_PARA_DATA_FORMAT reply;
            QfmtInitDataFormat(&reply);
            Check(QfmtBytesToDataFormat(rx.Length, rx.Data, &reply) == QFMT_None);
        }
        // Whole frames only: the queue ends at a frame boundary.
        Check(rx.Index == QFMT_INDEX_START);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    modelq::sim::BoardOptions options;
    bool silent = (data[0] & 1) != 0;
    const int forcedCode = data[1];
    bool forced = (data[0] & 2) != 0;
    options.Silent = silent;
    options.ForcedError = forced ? forcedCode : -1;

    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    BoardModel board(options, now);
    Reader reader;
    std::size_t at = 2;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };

    while (at < size) {
        const std::uint8_t op = next();
        const std::size_t before = board.Output().size();
        switch (op & 3) {
        case 0: {
            const std::size_t n = std::min<std::size_t>((op >> 2) + 1, size - at);
            board.Receive(data + at, n, now);
            at += n;
            break;
        }
        case 1: {
            const unsigned low = next();  // two bytes, low first: read in that order
            const unsigned ms = low | (unsigned{next()} << 8);
            now += std::chrono::milliseconds(ms);
            board.Tick(now);
            break;
        }
        case 2: {
            QFMT_PARA_COMM_FORMAT frame;
            QfmtInitCommFormat(&frame);
            frame.ID = next();
            frame.Length = static_cast<std::uint8_t>(next() % (QFMT_MAX_DATA + 1));
            for (std::uint8_t i = 0; i < frame.Length; ++i) frame.Data[i] = next();
            std::uint8_t bytes[QFMT_MAX_FRAME];
            std::uint32_t n = 0;
            if (QfmtCreateCommBytes(&frame, &n, bytes) == QFMT_None) board.Receive(bytes, n, now);
            break;
        }
        case 3:
            if (op & 0x04) {
                reader.Look(board.Output());
                board.Output().clear();
                reader.parsed = 0;
            }
            if (op & 0x08) board.SetSilent(silent = !silent);
            if (op & 0x10) board.SetForcedError((forced = !forced) ? forcedCode : -1);
            break;
        }
        if (silent && (op & 3) != 3) Check(board.Output().size() == before);
        reader.Look(board.Output());
        const auto& counters = board.Counters();
        Check(reader.frames == counters.RepliesSent + counters.PeriodicSent);
        Check(reader.errors == counters.ErrorRepliesSent);
        Check(board.Output().size() <= 16 * 64 * 1024);
        Check(board.Mode() == 2 || board.Mode() == 3);
        const int timeout = board.PollTimeoutMs(now);
        Check(timeout >= 0 && timeout <= 200);
    }
    return 0;
}
