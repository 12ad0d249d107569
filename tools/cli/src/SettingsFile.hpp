// The settings file of `export` and `import`: the board's 21 configuration
// parameters in JSON by constant name (coded ones by their code's constant
// name), with the board's type name, serial number and versions and the
// file's format, for reference:
//
//     {"format": "modelq-settings", "format_version": 1,
//      "board": {"type_name": "KR/T", "serial_number": "0001",
//                "firmware_version": "1.3.0", "hardware_version": "1.0.0"},
//      "parameters": {"SystemClock": "F64_0000MHz", ..., "ReplyPeriod": 100}}
//
// A code that its list does not have is written {"raw": 9} and read back as it stands.
//
// Reading checks the whole text before anything is used.
#pragma once

#include <modelq/Codes.hpp>

#include <qfmt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelq::tool {

inline constexpr const char* kSettingsFormat = "modelq-settings";
inline constexpr int kSettingsFormatVersion = 1;

struct BoardIdentity {
    std::string typeName;
    std::string serialNumber;
    std::string firmwareVersion;
    std::string hardwareVersion;
};

struct Setting {
    const Parameter* parameter;
    std::int64_t value;
    bool raw = false;  // {"raw": N}: written as it stands, a code of no list included
};

struct Settings {
    std::optional<BoardIdentity> board;  // none when the file names no board
    std::vector<Setting> values;         // in index order, each parameter at most once
};

// The most that the tool reads of a settings file: a file of all 21
// parameters takes under 4 KiB, and a larger one is refused before it is
// parsed, however much more it holds.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{1} << 20;

// The text of the settings file `file`, or of standard input for "-", read
// up to `limit` bytes. Throws a usage error when it holds more (naming the
// limit), or when it cannot be read (with the system's reason).
std::string ReadSettingsFile(const std::string& file, std::size_t limit = kSettingsFileLimit);
// The same from an open stream, which `name` names in the messages.
std::string ReadSettingsText(std::FILE* stream, const std::string& name, std::size_t limit = kSettingsFileLimit);

// The settings of a file's text. A parameter is named by its constant name
// in any case; a number must fit the parameter's field and, for a coded
// parameter, be one of its codes; a coded parameter also takes its code's
// constant name in any case or its text; {"raw": N} takes any number that
// fits the field (a code of no list, as export writes it). The file may
// hold any of the parameters; it must hold nothing else. Throws a usage
// error that lists every fault found: broken JSON, an unknown or repeated
// name, a wrong type, a value out of range, a format this tool does not read.
Settings ParseSettings(std::string_view text);

// The text of a file for the values of `config` on the board `board`: all 21
// parameters in index order, two-space indents, a line feed at the end.
std::string WriteSettings(const BoardIdentity& board, const QFMT_PARA_CONFIG_PARAM& config);

// MasterInterface, MasterID and MasterBaudRate: the settings of the link that
// the tool talks over, which `import` sets only when asked, and last.
bool IsLinkParameter(const Parameter& parameter);

}  // namespace modelq::tool
