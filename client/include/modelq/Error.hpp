// Exceptions of the client library: every failure is a modelq::Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "modelq/Export.hpp"
#include "modelq/Names.hpp"

namespace modelq {

class MODELQ_CLIENT_API Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
};

// Bad input from the caller (a value out of range, an unknown name, a board
// opened neither by port nor by bridge). Nothing was sent.
class MODELQ_CLIENT_API ArgumentError : public Error {
public:
    explicit ArgumentError(const std::string& message);
};

// The board answered a request with an error reply (command code 0xFF).
class MODELQ_CLIENT_API BoardError : public Error {
public:
    // `detail`: what the request asked for, "ControlMethod = 9"; empty when it says nothing more.
    BoardError(Command request, ErrorCode code, const std::string& detail = {});
    Command Request() const noexcept { return request_; }  // the refused request
    ErrorCode Code() const noexcept { return code_; }      // the board's error code
    const std::string& Detail() const noexcept { return detail_; }
    std::string_view Name() const noexcept;      // constant name, empty for an unknown code
    std::string_view Japanese() const noexcept;  // the board's text, empty for an unknown code
    std::string_view English() const noexcept;

private:
    Command request_;
    ErrorCode code_;
    std::string detail_;
};

// No reply came within the time-out.
class MODELQ_CLIENT_API TimeoutError : public Error {
public:
    TimeoutError(Command request, std::chrono::milliseconds timeout, const std::string& port);
    Command Request() const noexcept { return request_; }  // Command::None for a wait that sent nothing
    std::chrono::milliseconds Timeout() const noexcept { return timeout_; }
    const std::string& Port() const noexcept { return port_; }

private:
    Command request_;
    std::chrono::milliseconds timeout_;
    std::string port_;
};

// The port failed or cannot be used.
class MODELQ_CLIENT_API PortError : public Error {
public:
    enum class Reason {
        Missing,       // no such port or bridge
        Busy,          // in use by another program or board
        NoPermission,  // the user may not open it
        NotATerminal,  // the name is a device but no serial port
        HungUp,        // the line went away (bridge unplugged, far end closed)
        TableReset,    // the port table was reset in this process (an AccessControl was constructed)
        Closed,        // the board was closed
        Other,
    };
    // `code`: the libqacs return code; `system`: the system error number behind it (0: none);
    // `note`: what the system says the device is, for a port that is none ("its class is misc"),
    // or where the link leads, for a missing port named through a dangling link.
    PortError(const std::string& port, std::int32_t code, int system, Reason reason, const std::string& doing,
              const std::string& note = {});
    std::int32_t Code() const noexcept { return code_; }
    // What the system says the device is, when that is why it was refused, or
    // where a dangling link leads ("the link leads to /dev/ttyUSB3, which is not there"); else empty.
    const std::string& Note() const noexcept { return note_; }
    int SystemError() const noexcept { return system_; }
    Reason Why() const noexcept { return reason_; }
    const std::string& Port() const noexcept { return port_; }
    // The libqacs code's message of the object API (Japanese).
    std::string CodeText() const;

private:
    std::string port_;
    std::int32_t code_;
    int system_;
    Reason reason_;
    std::string note_;
};

// The wait was cancelled (stop token, Board::Interrupt, or the board closed by another thread).
class MODELQ_CLIENT_API Cancelled : public Error {
public:
    Cancelled();
};

// The object API's message of a libqacs return code (Japanese).
MODELQ_CLIENT_API std::string PortCodeText(std::int32_t code);

// Short English name of a reason: "missing", "busy", "no permission", ...
MODELQ_CLIENT_API std::string_view ToString(PortError::Reason reason) noexcept;

}  // namespace modelq
