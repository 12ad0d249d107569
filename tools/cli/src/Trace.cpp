/*
 * Shows the traffic with a board on standard error, one line for each frame. TraceFrames installs
 * a hook that gets each frame event and writes its direction, bytes and id; for sent and received
 * frames it adds the words of DescribeRecord. That function splits the command byte into request
 * and reply flag, then appends only the fields that the frame carries in its direction.
 */
#include "Trace.hpp"

#include <cstdio>

#include "Format.hpp"

namespace modelq::tool {

namespace {

// The parameter's name; the index for one that the list does not hold.
std::string NameOrIndex(const modelq::Parameter* p, std::uint8_t index) {
    return p ? std::string(p->name) : "index " + Hex(index);
}

}  // namespace

std::string DescribeRecord(const Record& r) {
    const std::uint8_t code = r.Command;
    // Settled before the reply bit is looked at, so that the error code is neither called a reply
    // nor masked into another command.
    const bool error = code == static_cast<std::uint8_t>(modelq::Command::Error);
    const bool reply = !error && (code & 0x80) != 0;
    // The top bit marks a reply and the other seven name the request: 0x85 is the reply to 0x05.
    const auto request = static_cast<modelq::Command>(error ? code : code & 0x7F);
    std::string out = error ? "error reply" : CommandName(code);
    if (out.empty()) out = "command " + Hex(code);
    if (reply) out += " reply";
    const CodeList products = Codes("ProductInfomationIndexList");
    switch (request) {
    case modelq::Command::Error:
    case modelq::Command::ErrorGet:
        if (reply || error) out += " " + Hex(r.Error) + " " + NameOf(ErrorCodes(), r.Error);
        break;
    case modelq::Command::ModeGet:
    case modelq::Command::ModeSet:
        // A request to get the mode carries none yet, so the field is shown only for replies and
        // for setting.
        if (reply || request == modelq::Command::ModeSet) out += " " + NameOf(ModeCodes(), r.Mode);
        break;
    case modelq::Command::ProductGet: out += " " + NameOf(products, r.Index); break;
    case modelq::Command::ConfigGet:
    case modelq::Command::ConfigSet: {
        const modelq::Parameter* p = FindParameter(ConfigParameters(), r.Index);
        out += " " + NameOrIndex(p, r.Index);
        // A value is read only for a parameter the list knows, as ValueOf needs its description. A
        // get request shows the name alone.
        if (p && (reply || request == modelq::Command::ConfigSet)) out += " = " + std::to_string(ValueOf(*p, r.Config));
        break;
    }
    case modelq::Command::ControlGet: {
        const modelq::Parameter* p = FindParameter(ControlParameters(), r.Index);
        out += " " + NameOrIndex(p, r.Index);
        if (p && reply) out += " = " + std::to_string(ValueOf(*p, r.Control));
        break;
    }
    case modelq::Command::ReplyStart:
        out += " " + NameOrIndex(FindParameter(ControlParameters(), r.Index), r.Index) +
               (r.ReplyStart != 0 ? " start" : " stop");
        break;
    case modelq::Command::MotorControl: out += " " + std::to_string(r.ControlValue); break;
    case modelq::Command::MotorStop: out += r.MotorStop != 0 ? " brake" : " free"; break;
    case modelq::Command::Test:
        if (r.Index == static_cast<std::uint8_t>(TestItemIndex::BlinkPeriod))
            out += " blink period " + std::to_string(r.Test.BlinkPeriod);
        else
            out += " echo of " + std::to_string(r.Test.EchoCount) + " bytes";
        break;
    default: break;
    }
    return out;
}

void TraceFrames(Board& board) {
    // The hook captures nothing, so it stays valid after this function returns.
    board.SetFrameHook([](const FrameEvent& e) {
        std::string hex;
        for (std::uint8_t i = 0; i < e.size; ++i) {
            // Room for two hex digits, a space and the closing zero.
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", e.bytes[i]);
            hex += b;
        }
        std::string line;
        switch (e.kind) {
        case FrameEvent::Kind::Sent: line = "> " + hex + " " + DescribeRecord(e.data); break;
        case FrameEvent::Kind::Received: line = "< " + hex + " " + DescribeRecord(e.data); break;
        // The record of a refused frame is not described, since its contents failed the checks.
        case FrameEvent::Kind::Refused: line = "< refused: a frame with a bad checksum, length or payload"; break;
        }
        line += " (id " + std::to_string(e.id) + ")";
        // One write per line, so that lines of the reader's thread and of
        // the command do not run into each other.
        std::fprintf(stderr, "modelq: trace %s\n", line.c_str());
    });
}

}  // namespace modelq::tool
