/*
 * Builds the message texts of the library's exceptions and keeps the facts behind them for callers
 * that want more than text. Each constructor passes its arguments to a message function, whose
 * result becomes what(), and then stores them. Codes are explained through the lists of Codes.hpp,
 * and a code that is not listed still gets a message with its number.
 */
#include "modelq/Error.hpp"

#include <Orvane/Kinetrix/ModelQ/AccessException.hpp>

#include <cstdio>
#include <system_error>

#include "modelq/Codes.hpp"
#include "Table.hpp"

namespace modelq {

namespace detail {

std::string DescribeCommand(std::uint8_t command) {
    // FindCommand ignores the reply bit, so a reply is named after its request, while the number
    // printed keeps the bit. An unlisted 0x05 reads "command (0x05)".
    const Code* c = FindCommand(command);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", command);
    return (c ? std::string(c->name) + " " : std::string("command ")) + "(" + code + ")";
}

}  // namespace detail

namespace {

std::string Hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

// The optional part names what the request was about and is left out with its "of" when empty. A
// known error code is given by name, Japanese text and English text.
std::string BoardMessage(Command request, ErrorCode code, const std::string& what) {
    const Code* c = Find(code);
    return "the board refused " + detail::DescribeCommand(static_cast<std::uint8_t>(request)) +
           (what.empty() ? std::string() : " of " + what) + " with error " + Hex(static_cast<unsigned>(code)) + " " +
           (c ? std::string(c->name) + ": " + std::string(c->japanese) + " (" + std::string(c->english) + ")"
              : std::string("(unknown)"));
}

std::string TimeoutMessage(Command request, std::chrono::milliseconds timeout, const std::string& port) {
    const std::string ms = std::to_string(timeout.count()) + " ms";
    // No request means that something other than a reply was awaited, as when Reconnect gives up.
    // It passes the last failure along in the port text.
    if (request == Command::None) return "nothing within " + ms + " on " + port;
    return "no reply to " + detail::DescribeCommand(static_cast<std::uint8_t>(request)) + " within " + ms + " on " +
           port;
}

std::string PortMessage(const std::string& port, std::int32_t code, int system, PortError::Reason reason,
                        const std::string& doing, const std::string& note) {
    using R = PortError::Reason;
    // Must stand before the general form: the note says what the port is instead, and nothing was
    // opened. Without a note this reason falls through to "cannot ... : not a serial port".
    if (!note.empty() && reason == R::NotATerminal)
        return port + " is no serial port: " + note + " (nothing was opened)";
    // This and the next case describe a state rather than a failed call, so they leave out the
    // codes.
    if (reason == R::Closed) return "the board on " + port + " is closed";
    if (reason == R::TableReset)
        return "the port table of this process was reset (an AccessControl was constructed): " + port +
               " is no longer the board's";
    std::string detail = std::string(ToString(reason));
    // Zero means that there is no system error or port access code to report; each is added only
    // when present.
    if (system != 0) detail += ", " + std::error_code(system, std::system_category()).message();
    if (code != 0) detail += "; port access code " + std::to_string(code);
    if (!note.empty()) detail += " (" + note + ")";
    return "cannot " + doing + " " + port + ": " + detail;
}

}  // namespace

Error::Error(const std::string& message) : std::runtime_error(message) {}

ArgumentError::ArgumentError(const std::string& message) : Error(message) {}

// The base is initialised first, so the message is made from the parameters and not from the
// members, which are not set yet.
BoardError::BoardError(Command request, ErrorCode code, const std::string& detail)
    : Error(BoardMessage(request, code, detail)), request_(request), code_(code), detail_(detail) {}

// Empty for a code that is not in the list. The text belongs to the constant tables, so the view
// outlives the exception.
std::string_view BoardError::Name() const noexcept {
    const modelq::Code* c = Find(code_);
    return c ? c->name : std::string_view();
}

std::string_view BoardError::Japanese() const noexcept {
    const modelq::Code* c = Find(code_);
    return c ? c->japanese : std::string_view();
}

std::string_view BoardError::English() const noexcept {
    const modelq::Code* c = Find(code_);
    return c ? c->english : std::string_view();
}

TimeoutError::TimeoutError(Command request, std::chrono::milliseconds timeout, const std::string& port)
    : Error(TimeoutMessage(request, timeout, port)), request_(request), timeout_(timeout), port_(port) {}

PortError::PortError(const std::string& port, std::int32_t code, int system, Reason reason, const std::string& doing,
                     const std::string& note)
    : Error(PortMessage(port, code, system, reason, doing, note)),
      port_(port),
      code_(code),
      system_(system),
      reason_(reason),
      note_(note) {}

std::string PortError::CodeText() const { return PortCodeText(code_); }

std::string PortCodeText(std::int32_t code) { return Orvane::Kinetrix::ModelQ::AccessException::ToString(code); }

Cancelled::Cancelled() : Error("cancelled") {}

std::string_view ToString(PortError::Reason reason) noexcept {
    // There is no default label, so a compiler can warn when a new reason is left out. Other, and
    // a value outside the enum, end at "failed".
    switch (reason) {
    case PortError::Reason::Missing: return "missing";
    case PortError::Reason::Busy: return "busy";
    case PortError::Reason::NoPermission: return "no permission";
    case PortError::Reason::NotATerminal: return "not a serial port";
    case PortError::Reason::HungUp: return "hung up";
    case PortError::Reason::TableReset: return "port table reset";
    case PortError::Reason::Closed: return "closed";
    case PortError::Reason::Other: break;
    }
    return "failed";
}

}  // namespace modelq
