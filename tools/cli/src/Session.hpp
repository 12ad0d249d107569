// One conversation with a board: requests with a time-out, and the frames
// that come unasked (periodic replies).
#pragma once

#include <Orvane/Kinetrix/ModelQ.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace modelq::tool {

namespace mq = Orvane::Kinetrix::ModelQ;

// Failure that ends the command with the exit code given (1: board or port, 2: usage).
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message) : std::runtime_error(message), exit_(exitCode) {}
    int ExitCode() const { return exit_; }

private:
    int exit_;
};

// The board answered with an error reply.
class BoardError : public ToolError {
public:
    BoardError(std::uint8_t request, std::uint8_t code);
    std::uint8_t Request() const { return request_; }
    std::uint8_t Code() const { return code_; }

private:
    std::uint8_t request_;
    std::uint8_t code_;
};

// No reply within the time-out.
class TimeoutError : public ToolError {
public:
    TimeoutError(std::uint8_t request, int timeoutMs, const std::string& port);
};

class Session {
public:
    // Opens the port and drops whatever was waiting on it. Throws ToolError.
    Session(mq::AccessControl& access, const std::string& port, int baud, int timeoutMs);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends one request that `fill` completes (the command code is set already)
    // and waits for its reply; returns the reply's data. Throws BoardError or TimeoutError.
    mq::DataFormat& Request(std::uint8_t command, const std::function<void(mq::DataFormat&)>& fill = {});
    // Sends one request without waiting for a reply (for requests the board
    // carries out silently). Throws ToolError.
    void Send(std::uint8_t command, const std::function<void(mq::DataFormat&)>& fill = {});

    // Takes every complete frame that has arrived and hands it to the handler
    // for unasked frames; returns the number taken.
    int Poll();
    // Receives frames that are no reply to the request under way (periodic replies).
    void OnOther(std::function<void(std::uint8_t id, mq::DataFormat&)> handler) { other_ = std::move(handler); }

    const std::string& Port() const { return port_; }
    std::uint8_t LastId() const { return id_; }
    // Frames that arrived broken (checksum, length, payload).
    std::uint64_t BadFrames() const { return bad_; }

private:
    // One receive step; true when a complete frame is in the read record.
    bool Step();

    mq::AccessControl& access_;
    std::string port_;
    int timeoutMs_;
    std::uint8_t id_ = 0;
    std::uint64_t bad_ = 0;
    std::function<void(std::uint8_t, mq::DataFormat&)> other_;
};

}  // namespace modelq::tool
