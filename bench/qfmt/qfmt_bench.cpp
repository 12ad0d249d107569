// Throughput of the frame receiver, the serialiser and the payload codec.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qfmt.h"

namespace {

// The frame count travels with the bytes so that ParseStream can check that the receiver completes
// as many frames as were built.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t frames = 0;
};

// Valid frames of random length 1 to 8, back to back.
Stream MakeStream(std::size_t frames) {
    // The fixed seed gives the same bytes in every run, so timings from different runs compare.
    std::mt19937 rng(1234u);
    Stream s;
    s.frames = frames;
    for (std::size_t f = 0; f < frames; ++f) {
        QFMT_PARA_COMM_FORMAT r;
        QfmtInitCommFormat(&r);
        r.ID = static_cast<std::uint8_t>(rng());
        r.Length = static_cast<std::uint8_t>(1 + rng() % 8);
        // The whole array is filled whatever the length, so each frame takes the same number of
        // draws.
        for (std::uint8_t& b : r.Data) b = static_cast<std::uint8_t>(rng());
        std::uint8_t out[QFMT_MAX_FRAME];
        std::uint32_t n = 0;
        QfmtCreateCommBytes(&r, &n, out);
        // Only the n bytes of this frame are appended, which leaves no gap before the next one.
        s.bytes.insert(s.bytes.end(), out, out + n);
    }
    return s;
}

void ParseStream(benchmark::State& state) {
    const Stream s = MakeStream(4096);
    QFMT_PARA_COMM_FORMAT r;
    // Initialised once: the receiver's state carries over from pass to pass, and each pass starts
    // and ends on a frame boundary.
    QfmtInitCommFormat(&r);
    std::size_t complete = 0;
    for (auto _ : state) {
        for (std::uint8_t b : s.bytes) {
            QfmtCreateCommFormat(&r, b);
            // The state is tested after each byte, because frames follow one another without a
            // pause; the comparison adds 0 or 1.
            complete += r.State == QFMT_STATE_COMPLETE;
        }
        benchmark::DoNotOptimize(complete);
    }
    // Ten iterations, for example, must complete 4096 * 10 = 40960 frames; any other total marks
    // the benchmark as failed.
    if (complete != s.frames * state.iterations()) state.SkipWithError("frames lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes.size() * state.iterations()));
    // Rate and invert together give time per frame: 4096000 frames in 0.4096 s show as 100 ns.
    state.counters["frame"] = benchmark::Counter(static_cast<double>(s.frames * state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ParseStream);

void SerialiseFrame(benchmark::State& state) {
    QFMT_PARA_COMM_FORMAT r;
    QfmtInitCommFormat(&r);
    r.ID = 0x10;
    r.Length = static_cast<std::uint8_t>(state.range(0));
    for (std::uint8_t k = 0; k < 8; ++k) r.Data[k] = k;
    std::uint8_t out[QFMT_MAX_FRAME];
    std::uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QfmtCreateCommBytes(&r, &n, out));
        // Counts the output bytes as used, so the compiler cannot drop the stores.
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(SerialiseFrame)->Arg(1)->Arg(8);

// One record per payload layout.
std::vector<QFMT_PARA_DATA_FORMAT> MakeRecords() {
    struct Pick {
        std::uint8_t command;
        std::uint8_t index;
    };
    const Pick picks[] = {{0x01, 0x00}, {0x81, 0x01}, {0x03, 0x02}, {0x83, 0x03}, {0x05, 0xFF}, {0x85, 0xFF},
                          {0x87, 0xFF}, {0x11, 0x12}, {0x91, 0x12}, {0x12, 0x20}, {0x92, 0x35}, {0xA0, 0xFF},
                          {0x21, 0xFF}, {0x22, 0x04}, {0xA2, 0x05}, {0x23, 0x01}, {0xFF, 0xFF}};
    std::vector<QFMT_PARA_DATA_FORMAT> records;
    for (const Pick& p : picks) {
        QFMT_PARA_DATA_FORMAT r;
        QfmtInitDataFormat(&r);
        r.Command = p.command;
        r.Index = p.index;
        // These values are the same in all records; only Command and Index differ.
        r.Test.EchoCount = 6;
        r.ControlValue = -123456;
        r.ReplyStart = 1;
        records.push_back(r);
    }
    return records;
}

void EncodeRecord(benchmark::State& state) {
    const auto records = MakeRecords();
    std::uint8_t out[QFMT_MAX_DATA];
    std::uint32_t n = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QfmtDataFormatToBytes(records[k], &n, out));
        benchmark::DoNotOptimize(out);
        // Cycles through the 17 records, one per iteration, so the reported time is an average
        // over the layouts.
        if (++k == records.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeRecord);

void DecodePayload(benchmark::State& state) {
    struct Payload {
        std::uint8_t bytes[QFMT_MAX_DATA];
        std::uint32_t length;
    };
    std::vector<Payload> payloads;
    // Payloads are encoded before the timed loop, so that only decoding is measured.
    for (const auto& r : MakeRecords()) {
        Payload p{};
        QfmtDataFormatToBytes(r, &p.length, p.bytes);
        payloads.push_back(p);
    }
    QFMT_PARA_DATA_FORMAT record;
    QfmtInitDataFormat(&record);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QfmtBytesToDataFormat(payloads[k].length, payloads[k].bytes, &record));
        // Makes the compiler assume that the decoded record is read, so its stores must really
        // happen.
        benchmark::ClobberMemory();
        if (++k == payloads.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodePayload);

}  // namespace
