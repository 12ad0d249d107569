// info and status: what the board is, and where it stands.
#include <algorithm>

#include "Commands.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"

namespace modelq::tool {

// Asks the board for its control period on each call, so the factor follows the setting in force
// at that moment. The pulses come from the caller.
Scale ControlScale(Board& board, std::int32_t pulses) {
    const std::int64_t period = board.ReadParameter(ConfigParameterIndex::ControlPeriod);
    // The period is held at 1 or more: a board that reports 0 gives Scale{pulses, 1}, so a
    // division by it stays defined.
    return Scale{pulses, static_cast<std::int32_t>(std::max<std::int64_t>(1, period))};
}

int RunInfo(Board& board, const CommandLine& line) {
    const ProductInfo p = board.ReadProductInfo();
    const Mode mode = board.ReadMode();
    const ErrorCode error = board.ReadError();
    // The JSON form takes the board's strings as they are, without Escaped, padding or
    // descriptions, and returns before the text lists are looked up.
    if (line.global.json) {
        PrintJson(Json{{"port", board.Port()},
                       {"type_name", p.typeName},
                       {"serial_number", p.serialNumber},
                       {"hardware_version", p.hardwareText},
                       {"firmware_version", p.firmwareText},
                       {"mode", CodeJson(mode)},
                       {"error", CodeJson(error)}});
        return kExitSuccess;
    }
    // The list is found by a string, which the compiler cannot check; its texts end the four
    // product lines below.
    const CodeList items = Codes("ProductInfomationIndexList");
    auto text = [&](ProductInfomationIndex i) { return TextsOf(items, static_cast<std::uint8_t>(i)); };
    // What the board says of itself is shown escaped: its bytes may be anything.
    Print(Pad("port", 18) + Escaped(board.Port()));
    Print(Pad("type name", 18) + Pad(Escaped(p.typeName), 12) + text(ProductInfomationIndex::TypeName));
    Print(Pad("serial number", 18) + Pad(Escaped(p.serialNumber), 12) + text(ProductInfomationIndex::SerialNumber));
    Print(Pad("hardware version", 18) + Pad(Escaped(p.hardwareText), 12) +
          text(ProductInfomationIndex::HardwareVersion));
    Print(Pad("firmware version", 18) + Pad(Escaped(p.firmwareText), 12) +
          text(ProductInfomationIndex::FirmwareVersion));
    Print(Pad("mode", 18) + ModeLine(mode));
    Print(Pad("error", 18) + ErrorLine(error));
    return kExitSuccess;
}

int RunStatus(Board& board, const CommandLine& line) {
    const Mode mode = board.ReadMode();
    const ErrorCode error = board.ReadError();
    // Mode, error, period and values come from separate calls, so they are not one snapshot: the
    // mode may change before the values are read.
    const Scale scale = ControlScale(board, line.pulses);
    const QFMT_PARA_CONTROL_PARAM values = board.ReadControlValues();
    if (line.global.json) {
        Json v = Json::object();
        // Each value is picked from the one record read above, so the loop asks the board nothing
        // more.
        for (const Parameter& p : ControlParameters()) v[std::string(p.name)] = ValueJson(p, ValueOf(p, values), scale);
        PrintJson(Json{{"port", board.Port()}, {"mode", CodeJson(mode)}, {"error", CodeJson(error)}, {"values", v}});
        return kExitSuccess;
    }
    Print(Pad("mode", 14) + ModeLine(mode));
    Print(Pad("error", 14) + ErrorLine(error));
    for (const Parameter& p : ControlParameters()) {
        const std::int64_t raw = ValueOf(p, values);
        // Values in counts, or counts per period, go through ControlText and the rest through
        // DisplayValue; both get the same scale.
        const bool count = p.unit == Unit::Count || p.unit == Unit::CountPerPeriod;
        const std::string shown = count ? ControlText(p, raw, scale) : DisplayValue(p, raw, scale);
        Print(Pad(std::string(p.name), 14) + Pad(shown, 32) + Both(p.english, p.japanese));
    }
    return kExitSuccess;
}

}  // namespace modelq::tool
