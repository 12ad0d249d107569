#include "Names.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace modelq::tool {

namespace {

#define MQ_CFG(idx, name, width, sgn, unit, list, type)                              \
  {                                                                                  \
    idx, #name, width, sgn, Unit::unit, List::list,                                  \
        [](const mq::ConfigParameter& c) -> std::int64_t { return c.name(); },       \
        [](mq::ConfigParameter& c, std::int64_t v) { c.name(static_cast<type>(v)); } \
  }

const std::vector<ConfigInfo> kConfig = {
    MQ_CFG(0x00, SystemClock, 1, false, Code, SystemClock, std::uint8_t),
    MQ_CFG(0x01, ErrorMode, 1, false, Code, ErrorReply, std::uint8_t),
    MQ_CFG(0x02, ErrorPeriod, 2, false, Milliseconds, None, std::uint16_t),
    MQ_CFG(0x10, MasterInterface, 1, false, Code, CommInterface, std::uint8_t),
    MQ_CFG(0x11, MasterID, 4, false, None, None, std::uint32_t),
    MQ_CFG(0x12, MasterBaudRate, 4, false, Baud, None, std::uint32_t),
    MQ_CFG(0x13, Timeout, 2, false, Milliseconds, None, std::uint16_t),
    MQ_CFG(0x14, BusOffCount, 2, false, None, None, std::uint16_t),
    MQ_CFG(0x15, SlaveInterface, 1, false, Code, CommInterface, std::uint8_t),
    MQ_CFG(0x16, SlaveBaudRate, 4, false, Baud, None, std::uint32_t),
    MQ_CFG(0x20, Frequency, 2, false, Hertz, None, std::uint16_t),
    MQ_CFG(0x21, ZeroState, 1, false, Code, ZeroState, std::uint8_t),
    MQ_CFG(0x22, PositiveMax, 2, true, Duty, None, std::int16_t),
    MQ_CFG(0x23, NegativeMax, 2, true, Duty, None, std::int16_t),
    MQ_CFG(0x30, ControlMethod, 1, false, Code, ControlMethod, std::uint8_t),
    MQ_CFG(0x31, ControlPeriod, 2, false, Milliseconds, None, std::uint16_t),
    MQ_CFG(0x32, ProportionalGain, 2, false, Gain, None, std::uint16_t),
    MQ_CFG(0x33, IntegralGain, 2, false, Gain, None, std::uint16_t),
    MQ_CFG(0x34, DerivativeGain, 2, false, Gain, None, std::uint16_t),
    MQ_CFG(0x35, ReplyMode, 1, false, Code, ControlReply, std::uint8_t),
    MQ_CFG(0x36, ReplyPeriod, 2, false, Milliseconds, None, std::uint16_t),
};
#undef MQ_CFG

const std::vector<ControlInfo> kControl = {
    {0x00, "State"}, {0x01, "Output"}, {0x02, "Temperature"}, {0x03, "Current"}, {0x04, "Absolute"}, {0x05, "Relative"},
};

struct Named {
    std::uint8_t code;
    const char* name;
};

const std::vector<Named> kModes = {
    {0x00, "Initialize"}, {0x01, "Reset"}, {0x02, "Config"}, {0x03, "Control"}, {0x04, "BusOff"}};

const std::vector<Named> kStates = {
    {0x00, "MotorDisable"}, {0x01, "MotorFree"}, {0x02, "MotorBrake"}, {0x03, "MotorControl"}, {0x04, "TempOver"}};

const std::vector<Named> kCommands = {
    {0x00, "None"},           {0x01, "Test"},          {0x02, "Reserve1"},  {0x03, "ProductGet"},
    {0x04, "Reserve2"},       {0x05, "ErrorGet"},      {0x06, "ModeGet"},   {0x07, "ModeSet"},
    {0x10, "DefaultLoad"},    {0x11, "ConfigGet"},     {0x12, "ConfigSet"}, {0x13, "UserConfigLoad"},
    {0x14, "UserConfigSave"}, {0x15, "EncorderClear"}, {0x20, "MotorStop"}, {0x21, "MotorControl"},
    {0x22, "ControlGet"},     {0x23, "ReplyStart"},    {0xFF, "Error"}};

const std::vector<Named> kErrors = {{0x00, "Null"},
                                    {0x10, "FlashOverflow"},
                                    {0x11, "FlashVerify"},
                                    {0x12, "FlashBusy"},
                                    {0x13, "FlashProgram"},
                                    {0x14, "FlashWRProtected"},
                                    {0x15, "FlashTimeout"},
                                    {0x20, "UsartOverrun"},
                                    {0x21, "UsartNoise"},
                                    {0x22, "UsartFraming"},
                                    {0x23, "UsartParity"},
                                    {0x24, "UsartDma"},
                                    {0x25, "UsartTimeout"},
                                    {0x26, "UsartSum"},
                                    {0x30, "CanPassive"},
                                    {0x31, "CanBusOff"},
                                    {0x80, "SystemCommand"},
                                    {0x81, "SystemSize"},
                                    {0x82, "SystemIndex"},
                                    {0x90, "ConfigCommand"},
                                    {0x91, "ConfigSize"},
                                    {0x92, "ConfigIndex"},
                                    {0x93, "ConfigProduct"},
                                    {0x94, "ConfigUser"},
                                    {0xA0, "CommBusOff"},
                                    {0xB0, "ControlCommand"},
                                    {0xB1, "ControlSize"},
                                    {0xB2, "ControlIndex"},
                                    {0xB3, "ControlTempOver"},
                                    {0xB4, "ControlCountOver"},
                                    {0xB5, "ControlReplyMode"},
                                    {0xB6, "ControlReplyStart"},
                                    {0xC0, "ModeNone"},
                                    {0xC1, "ModeInit"},
                                    {0xC2, "ModeRun"},
                                    {0xFF, "Unknown"}};

const std::vector<Named>& ListConstants(List list) {
    static const std::vector<Named> clock = {{0x00, "F64_0000MHz"}, {0x01, "F58_9824MHz"}};
    static const std::vector<Named> errorReply = {{0x00, "None"}, {0x01, "Periodic"}};
    static const std::vector<Named> iface = {
        {0x00, "None"}, {0x01, "USB"}, {0x02, "FullFourWire"}, {0x03, "HalfTwoWire"}, {0x04, "CAN"}};
    static const std::vector<Named> zero = {{0x00, "MotorFree"}, {0x01, "MotorBrake"}};
    static const std::vector<Named> method = {
        {0x00, "OpenLoop"}, {0x01, "Current"}, {0x02, "Velocity"}, {0x03, "Position"}};
    static const std::vector<Named> reply = {{0x00, "None"}, {0x01, "Echo"}, {0x02, "GetOnly"}, {0x03, "Periodic"}};
    static const std::vector<Named> none;
    switch (list) {
    case List::SystemClock: return clock;
    case List::ErrorReply: return errorReply;
    case List::CommInterface: return iface;
    case List::ZeroState: return zero;
    case List::ControlMethod: return method;
    case List::ControlReply: return reply;
    default: return none;
    }
}

std::string NameOf(const std::vector<Named>& table, std::uint8_t code) {
    for (const auto& n : table)
        if (n.code == code) return n.name;
    return "";
}

// A lookup that finds nothing gives an empty text instead of an exception.
template <class F>
std::string TextOr(F&& find) {
    try {
        return find();
    } catch (const std::exception&) {
        return "";
    }
}

std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::int64_t> ParseInteger(const std::string& text) {
    if (text.empty() || text.size() > 24) return std::nullopt;
    std::size_t pos = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        pos = 1;
    }
    int base = 10;
    if (text.size() > pos + 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int c = std::tolower(static_cast<unsigned char>(text[pos]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        if (value > (INT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

const std::vector<ConfigInfo>& ConfigTable() { return kConfig; }

const ConfigInfo* FindConfig(const std::string& nameOrIndex) {
    for (const auto& c : kConfig)
        if (EqualsNoCase(c.name, nameOrIndex)) return &c;
    if (auto n = ParseInteger(nameOrIndex))
        for (const auto& c : kConfig)
            if (c.index == *n) return &c;
    return nullptr;
}

std::int64_t MinValue(const ConfigInfo& info) { return info.isSigned ? -(std::int64_t{1} << (8 * info.width - 1)) : 0; }

std::int64_t MaxValue(const ConfigInfo& info) {
    return info.isSigned ? (std::int64_t{1} << (8 * info.width - 1)) - 1 : (std::int64_t{1} << (8 * info.width)) - 1;
}

std::vector<std::pair<std::uint8_t, std::string>> ListNames(List list) {
    std::vector<std::pair<std::uint8_t, std::string>> out;
    for (const auto& n : ListConstants(list)) out.emplace_back(n.code, n.name);
    return out;
}

std::string ListName(List list, std::uint8_t code) { return NameOf(ListConstants(list), code); }

std::string ListText(List list, std::uint8_t code) {
    return TextOr([&]() -> std::string {
        switch (list) {
        case List::SystemClock: return mq::SystemClockCodeList::FindText(code);
        case List::ErrorReply: return mq::ErrorReplyCodeList::FindText(code);
        case List::CommInterface: return mq::CommInterfaceCodeList::FindText(code);
        case List::ZeroState: return mq::ZeroStateCodeList::FindText(code);
        case List::ControlMethod: return mq::ControlMethodCodeList::FindText(code);
        case List::ControlReply: return mq::ControlReplyCodeList::FindText(code);
        default: return "";
        }
    });
}

std::string DisplayValue(const ConfigInfo& info, std::int64_t value) {
    const auto v = static_cast<std::int32_t>(value);
    switch (info.unit) {
    case Unit::Code: {
        const std::string name = ListName(info.list, static_cast<std::uint8_t>(value));
        if (name.empty()) return "(unknown code)";
        return name + " " + ListText(info.list, static_cast<std::uint8_t>(value));
    }
    case Unit::Hertz: return Format("%.3f kHz", mq::DataConverter::ToFrequencyKHz(v));
    case Unit::Duty: return Format("%.1f %%", mq::DataConverter::ToDutyPercent(v));
    case Unit::Gain: return Format("%.4f", mq::DataConverter::ToFixedGain(v));
    case Unit::Milliseconds: return std::to_string(value) + " ms";
    case Unit::Baud: return std::to_string(value) + " bit/s";
    default: return std::to_string(value);
    }
}

std::string ParameterText(std::uint8_t index) {
    return TextOr([&] { return mq::ConfigParameterIndexList::FindText(index); });
}

std::string ModeName(std::uint8_t code) { return NameOf(kModes, code); }
std::string ModeText(std::uint8_t code) {
    return TextOr([&] { return mq::ModeCodeList::FindText(code); });
}

std::optional<std::uint8_t> FindMode(const std::string& nameOrCode) {
    for (const auto& m : kModes)
        if (EqualsNoCase(m.name, nameOrCode)) return m.code;
    try {
        return mq::ModeCodeList::FindCode(nameOrCode);
    } catch (const std::exception&) {
    }
    if (auto n = ParseInteger(nameOrCode); n && *n >= 0 && *n <= 255) return static_cast<std::uint8_t>(*n);
    return std::nullopt;
}

std::string ErrorName(std::uint8_t code) { return NameOf(kErrors, code); }
std::string ErrorText(std::uint8_t code) {
    return TextOr([&] { return mq::ErrorCodeList::FindText(code); });
}
std::string StateName(std::uint8_t code) { return NameOf(kStates, code); }
std::string StateText(std::uint8_t code) {
    return TextOr([&] { return mq::ControlStateCodeList::FindText(code); });
}
std::string CommandName(std::uint8_t code) { return NameOf(kCommands, code == 0xFF ? code : code & 0x7F); }
std::string CommandText(std::uint8_t code) {
    return TextOr([&] { return mq::CommandCodeList::FindText(code); });
}

const std::vector<ControlInfo>& ControlTable() { return kControl; }
std::string ControlText(std::uint8_t index) {
    return TextOr([&] { return mq::ControlParameterIndexList::FindText(index); });
}

}  // namespace modelq::tool
