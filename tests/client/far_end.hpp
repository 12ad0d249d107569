// A far end on the master side of a pseudo-terminal for the client tests:
// it floods the line with frames as fast as the pseudo-terminal takes them,
// answers requests like a board, or hangs up when a request comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qfmt.h>

namespace farend {

using Bytes = std::vector<std::uint8_t>;

// The wire frame of a data record under a frame ID.
Bytes Frame(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& data);
// One period of periodic replies of all six control values under this frame ID.
Bytes PeriodicReplies(std::uint8_t id);

struct Options {
    // Frames written over and over whenever nothing else is to be sent; empty: none.
    Bytes flood{};
    // Answer each request with its reply code, index and fields (ModeGet: Control mode).
    bool answer = false;
    // Instead, the frames that answer a request (none: no answer), from its frame ID and record.
    std::function<Bytes(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& request)> respond{};
    // Close the line when the first request arrives, without answering.
    bool hangUpOnRequest = false;
};

class FarEnd {
public:
    explicit FarEnd(Options options);
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // The slave's name for the port access library: "pts/N".
    const std::string& PortName() const { return name_; }
    // Writes bytes ahead of the flood.
    void Send(const Bytes& bytes);
    std::uint64_t Requests() const { return requests_.load(); }
    std::uint64_t FloodFrames() const { return floodFrames_.load(); }

private:
    void Run();

    Options options_;
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string name_;
    std::mutex mutex_;
    Bytes pending_;  // replies and sends, ahead of the flood
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> floodFrames_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace farend
