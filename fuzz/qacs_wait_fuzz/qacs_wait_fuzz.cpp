// libFuzzer target: QacsWaitRead on a scripted port on its virtual clock,
// with bytes arriving at arbitrary times in arbitrary pieces, waits of
// arbitrary length, cancels (at once, latched or scheduled), clock steps,
// read faults and a hang-up. Nothing sleeps: a wait moves the clock.
//
// Input: steps, each a byte whose low 3 bits pick it and whose high 5 bits
// give a count n:
//   0  the next n + 1 bytes arrive after (next byte) ms
//   1  QacsWaitRead for (next byte) ms (0: QacsRead)
//   2  QacsCancelWait                  3  a cancel after (next byte) ms
//   4  the clock moves on (next byte) ms
//   5  QacsClearCancel                 6  the next wait's system read fails
//   7  the port hangs up after (next byte) ms
//
// Checked: the clock never goes back; a wait never outlasts its time-out, and
// one that hands over nothing and was neither cancelled nor failed lasts
// exactly that; the codes are those a wait may give; and the frames handed
// over are, in order, the frames of the bytes in their order of arrival.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/scripted_serial.h"
#include "qacs.h"
#include "check.hpp"
#include "scripted_port.hpp"

namespace {

namespace scripted = qacs::scripted;
using Bytes = std::vector<std::uint8_t>;
using fuzz::Check;

struct Arrival {
    std::uint64_t atMs;
    std::size_t order;
    Bytes bytes;
};

Bytes WireOf(const QFMT_PARA_COMM_FORMAT& frame) {
    QFMT_PARA_COMM_FORMAT copy = frame;
    std::uint8_t bytes[QFMT_MAX_FRAME];
    std::uint32_t size = 0;
    Check(QfmtCreateCommBytes(&copy, &size, bytes) == QFMT_None);
    return Bytes(bytes, bytes + size);
}

// The frames, as on the wire, that a receiver makes of the arrivals taken in
// the order in which they arrive (by time, then as scheduled).
std::vector<Bytes> FramesOf(std::vector<Arrival> arrivals) {
    std::sort(arrivals.begin(), arrivals.end(),
              [](const Arrival& a, const Arrival& b) { return std::tie(a.atMs, a.order) < std::tie(b.atMs, b.order); });
    std::vector<Bytes> frames;
    QFMT_PARA_COMM_FORMAT rx;
    QfmtInitCommFormat(&rx);
    for (const Arrival& arrival : arrivals) {
        for (std::uint8_t byte : arrival.bytes) {
            QfmtCreateCommFormat(&rx, byte);
            if (rx.State == QFMT_STATE_COMPLETE) frames.push_back(WireOf(rx));
        }
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int32_t index = fuzz::OpenScriptedPort();

    QACS_PARA_FORMAT record;
    QacsInitFormat(&record);
    std::vector<Arrival> arrivals;
    std::vector<Bytes> received;
    std::vector<std::uint64_t> cancels;  // when scheduled cancels happen, in ms

    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    for (int steps = 0; steps < 256 && at < size; ++steps) {
        const std::uint8_t op = next();
        const std::size_t n = (op >> 3) + 1u;
        const std::uint64_t now = scripted::NowMs();
        switch (op & 7) {
        case 0: {
            const std::uint64_t delay = next();
            Bytes bytes(data + at, data + std::min(size, at + n));
            at += bytes.size();
            scripted::ArriveAfter(fuzz::kPort, delay, bytes);
            arrivals.push_back({now + delay, arrivals.size(), std::move(bytes)});
            break;
        }
        case 1: {
            const std::uint32_t timeout = next();
            const bool latched = scripted::CancelLatched(fuzz::kPort);
            const std::int32_t rc = QacsWaitRead(index, &record, timeout);
            const std::uint64_t after = scripted::NowMs();
            Check(after >= now && after - now <= timeout);
            Check(rc == QACS_None || rc == QACS_ReadFault || rc == QACS_ConvertFailed || rc == QACS_CreateFailed);
            const bool complete = record.CommFormat.State == QFMT_STATE_COMPLETE;
            if (complete) received.push_back(WireOf(record.CommFormat));
            const bool cancelled = latched || std::any_of(cancels.begin(), cancels.end(),
                                                          [&](std::uint64_t c) { return c > now && c <= after; });
            // A read fault or a hang-up gives -11, not 0.
            if (rc == QACS_None && !complete && !cancelled) Check(after - now == timeout);
            break;
        }
        case 2: Check(QacsCancelWait(index) == QACS_None); break;
        case 3: {
            const std::uint64_t delay = next();
            scripted::CancelAfter(fuzz::kPort, delay);
            cancels.push_back(now + delay);
            break;
        }
        case 4: scripted::Advance(next()); break;
        case 5: Check(QacsClearCancel(index) == QACS_None); break;
        case 6: scripted::Fail(scripted::Op::Wait); break;
        case 7: scripted::RemoveAfter(fuzz::kPort, next()); break;
        }
        Check(scripted::NowMs() >= now);
    }

    // What was handed over is the beginning of what the bytes hold.
    const std::vector<Bytes> expected = FramesOf(arrivals);
    Check(received.size() <= expected.size());
    Check(std::equal(received.begin(), received.end(), expected.begin()));
    fuzz::CloseScriptedPort(index);
    return 0;
}
