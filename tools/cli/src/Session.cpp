/*
 * Sends numbered requests through the access object and finds their replies by that number.
 * Request calls Send, then repeats Step until a reply or an error with the current id arrives or
 * the time runs out. Poll uses the same Step to collect frames when no request is waiting. Frames
 * that answer nothing go to the handler in other_, if one is set. As there is a single id_, only
 * the latest request can be matched.
 */
#include "Session.hpp"

#include "Names.hpp"

#include <cstdio>
#include <thread>

namespace modelq::tool {

namespace {

// Two upper-case digits with the prefix, so 10 gives "0x0A".
std::string Hex(std::uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::string Describe(std::uint8_t request) {
    return CommandName(request) + " (" + Hex(request) + ", " + CommandText(request) + ")";
}

}  // namespace

BoardError::BoardError(std::uint8_t request, std::uint8_t code)
    : ToolError(1, "the board refused " + Describe(request) + " with error " + Hex(code) + " " +
                       (ErrorName(code).empty() ? "(unknown)" : ErrorName(code)) + ": " +
                       (ErrorText(code).empty() ? "(no text)" : ErrorText(code))),
      request_(request),
      code_(code) {}

TimeoutError::TimeoutError(std::uint8_t request, int timeoutMs, const std::string& port)
    : ToolError(1, "no reply to " + Describe(request) + " within " + std::to_string(timeoutMs) + " ms on " + port +
                       " (is the board powered and at this baud rate? try --timeout MS)") {}

Session::Session(mq::AccessControl& access, const std::string& port, int baud, int timeoutMs)
    : access_(access), port_(port), timeoutMs_(timeoutMs) {
    try {
        access_.Open(port, baud);
    } catch (const mq::AccessException& e) {
        throw ToolError(1, "cannot open " + port + ": " + e.what() + " (code " + std::to_string(e.ErrorCode()) + ")");
    }
    // The first request has id 1, so an old reply with id 1 still waiting on the port could be
    // taken for its answer.
    try {
        access_.PurgeRx();
    } catch (const mq::AccessException&) {
        // Nothing waiting to drop is no failure.
    }
}

// An exception leaving a destructor would end the program, so a failed close is dropped.
Session::~Session() {
    try {
        access_.Close();
    } catch (const std::exception&) {
    }
}

// False stands for both "no complete frame yet" and "broken frame, counted".
bool Session::Step() {
    try {
        access_.Read();
    } catch (const mq::AccessException& e) {
        // A broken frame (refused by the receiver or the decoder) is passed
        // over: the receiver has already moved on. Anything else is the port.
        if (e.ErrorCode() != mq::AccessException::CreateFailed && e.ErrorCode() != mq::AccessException::ConvertFailed)
            throw ToolError(
                1, "cannot read from " + port_ + ": " + e.what() + " (code " + std::to_string(e.ErrorCode()) + ")");
        ++bad_;
        return false;
    }
    return access_.ReadFormat().State() == mq::FormatState::Complete;
}

// Ids are not looked at here, so a reply that comes after its time-out also reaches the handler.
int Session::Poll() {
    int n = 0;
    while (Step()) {
        ++n;
        if (other_) other_(access_.ReadFormat().ID(), access_.ReadFormat().Data());
    }
    return n;
}

void Session::Send(std::uint8_t command, const std::function<void(mq::DataFormat&)>& fill) {
    // Wraps from 255 to 0.
    id_ = static_cast<std::uint8_t>(id_ + 1);
    auto& w = access_.WriteFormat();
    w.ID(id_);
    w.Data().Command(command);
    if (fill) fill(w.Data());
    try {
        access_.Write();
    } catch (const std::exception& e) {
        throw ToolError(1, std::string("cannot send ") + Describe(command) + " on " + port_ + ": " + e.what());
    }
}

mq::DataFormat& Session::Request(std::uint8_t command, const std::function<void(mq::DataFormat&)>& fill) {
    Send(command, fill);
    // Counted from after the send, on a clock that changes of the system time do not move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        // Frames already received are taken before the deadline is tested, so a reply that is
        // there at the last moment still counts.
        while (Step()) {
            auto& r = access_.ReadFormat();
            if (r.ID() == id_ && (access_.IsReply() || access_.IsError())) {
                if (access_.IsError()) throw BoardError(command, r.Data().Error());
                // Refers to the read record, which the next receive fills anew; take what is
                // needed before calling again.
                return r.Data();
            }
            if (other_) other_(r.ID(), r.Data());
        }
        if (std::chrono::steady_clock::now() >= deadline) throw TimeoutError(command, timeoutMs_, port_);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace modelq::tool
