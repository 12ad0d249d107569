/*
 * Shows the traffic with a board as readable lines on standard error. TraceFrames installs a hook
 * that prints a frame's bytes and passes its record to DescribeRecord, which turns the command and
 * the fields that matter for it into words. Neither keeps any state between frames.
 */
#include "Trace.hpp"

#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>

#include <cstdio>

#include "Format.hpp"

namespace modelq::tool {

namespace {

namespace mq = Orvane::Kinetrix::ModelQ;
using Commands = mq::CommandCodeList;

// The parameter's name; the index for one that the list does not hold.
std::string NameOrIndex(const modelq::Parameter* p, std::uint8_t index) {
    return p ? std::string(p->name) : "index " + Hex(index);
}

}  // namespace

std::string DescribeRecord(const Record& r) {
    const std::uint8_t code = r.Command;
    // Error is tested by itself and kept out of the reply test, so that its line does not end up
    // as "error reply reply".
    const bool reply = code != Commands::Error && (code & Commands::ReplyMask) != 0;
    const std::uint8_t request = Commands::ToRequest(code);
    std::string out = code == Commands::Error ? "error reply" : CommandName(code);
    if (out.empty()) out = "command " + Hex(code);
    if (reply) out += " reply";
    const CodeList products = Codes("ProductInfomationIndexList");
    // Requests and replies share the cases below, as the reply mark is taken off first; Error is
    // matched by its own code instead.
    switch (code == Commands::Error ? code : request) {
    case Commands::Error:
    case Commands::ErrorGet:
        if (reply || code == Commands::Error) out += " " + Hex(r.Error) + " " + NameOf(ErrorCodes(), r.Error);
        break;
    case Commands::ModeGet:
    case Commands::ModeSet:
        // A ModeGet request only asks, so its mode field is not shown; ModeSet shows it in both
        // directions. ConfigGet and ConfigSet below follow the same rule.
        if (reply || request == Commands::ModeSet) out += " " + NameOf(ModeCodes(), r.Mode);
        break;
    case Commands::ProductGet: out += " " + NameOf(products, r.Index); break;
    case Commands::ConfigGet:
    case Commands::ConfigSet: {
        const modelq::Parameter* p = FindParameter(ConfigParameters(), r.Index);
        out += " " + NameOrIndex(p, r.Index);
        // Without a known parameter there is no description by which to read the value, so only
        // the index is shown.
        if (p && (reply || request == Commands::ConfigSet)) out += " = " + std::to_string(ValueOf(*p, r.Config));
        break;
    }
    case Commands::ControlGet: {
        const modelq::Parameter* p = FindParameter(ControlParameters(), r.Index);
        out += " " + NameOrIndex(p, r.Index);
        if (p && reply) out += " = " + std::to_string(ValueOf(*p, r.Control));
        break;
    }
    case Commands::ReplyStart:
        out += " " + NameOrIndex(FindParameter(ControlParameters(), r.Index), r.Index) +
               (r.ReplyStart != 0 ? " start" : " stop");
        break;
    case Commands::MotorControl: out += " " + std::to_string(r.ControlValue); break;
    case Commands::MotorStop: out += r.MotorStop != 0 ? " brake" : " free"; break;
    case Commands::Test:
        if (r.Index == mq::TestItemIndexList::BlinkPeriod)
            out += " blink period " + std::to_string(r.Test.BlinkPeriod);
        else
            out += " echo of " + std::to_string(r.Test.EchoCount) + " bytes";
        break;
    default: break;
    }
    return out;
}

void TraceFrames(Board& board) {
    // The lambda captures nothing, so the hook does not depend on the lifetime of any local
    // variable here.
    board.SetFrameHook([](const FrameEvent& e) {
        std::string hex;
        for (std::uint8_t i = 0; i < e.size; ++i) {
            // Room for two hex digits, the blank and the terminating zero: the byte 10 becomes "0A
            // ".
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", e.bytes[i]);
            hex += b;
        }
        std::string line;
        switch (e.kind) {
        case FrameEvent::Kind::Sent: line = "> " + hex + " " + DescribeRecord(e.data); break;
        case FrameEvent::Kind::Received: line = "< " + hex + " " + DescribeRecord(e.data); break;
        case FrameEvent::Kind::Refused: line = "< refused: a frame with a bad checksum, length or payload"; break;
        }
        line += " (id " + std::to_string(e.id) + ")";
        // One write per line, so that lines of the reader's thread and of
        // the command do not run into each other.
        std::fprintf(stderr, "modelq: trace %s\n", line.c_str());
    });
}

}  // namespace modelq::tool
