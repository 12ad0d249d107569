// Constant names of the board's codes and the table of configuration
// parameters with their widths and display units.
#pragma once

#include <Orvane/Kinetrix/ModelQ.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modelq::tool {

namespace mq = Orvane::Kinetrix::ModelQ;

// How a configuration value is shown.
enum class Unit { None, Code, Hertz, Duty, Gain, Milliseconds, Baud };

// The code list a code-valued parameter takes its texts from.
enum class List { None, SystemClock, ErrorReply, CommInterface, ZeroState, ControlMethod, ControlReply };

struct ConfigInfo {
    std::uint8_t index;
    const char* name;  // constant of the index list
    int width;         // bytes on the wire
    bool isSigned;
    Unit unit;
    List list;
    std::int64_t (*get)(const mq::ConfigParameter&);
    void (*set)(mq::ConfigParameter&, std::int64_t);
};

const std::vector<ConfigInfo>& ConfigTable();
const ConfigInfo* FindConfig(const std::string& nameOrIndex);  // case-insensitive name, or index number

// Lowest and highest value that the field's width takes.
std::int64_t MinValue(const ConfigInfo& info);
std::int64_t MaxValue(const ConfigInfo& info);

// Code constants of a list, in code order, and their display texts.
std::vector<std::pair<std::uint8_t, std::string>> ListNames(List list);
std::string ListText(List list, std::uint8_t code);  // display text, or "" when unregistered
std::string ListName(List list, std::uint8_t code);  // constant name, or "" when unknown

// Value of a parameter shown in its unit, e.g. "20.000 kHz", "OpenLoop オープンループ".
std::string DisplayValue(const ConfigInfo& info, std::int64_t value);
// Display text of the parameter (index list), e.g. "モータ出力PWM周波数".
std::string ParameterText(std::uint8_t index);

// Constant names of modes, errors, control states and commands.
std::string ModeName(std::uint8_t code);
std::string ModeText(std::uint8_t code);
std::optional<std::uint8_t> FindMode(const std::string& nameOrCode);
std::string ErrorName(std::uint8_t code);
std::string ErrorText(std::uint8_t code);
std::string StateName(std::uint8_t code);
std::string StateText(std::uint8_t code);
std::string CommandName(std::uint8_t code);
std::string CommandText(std::uint8_t code);

// Control values of the periodic replies.
struct ControlInfo {
    std::uint8_t index;
    const char* name;
};
const std::vector<ControlInfo>& ControlTable();
std::string ControlText(std::uint8_t index);

// Integer parsing: decimal, or hexadecimal with 0x; the whole text must be a number.
std::optional<std::int64_t> ParseInteger(const std::string& text);
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace modelq::tool
