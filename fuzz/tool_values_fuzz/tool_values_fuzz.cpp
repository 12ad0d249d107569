// libFuzzer target: the tool's parsing of what a user types and of the
// settings file of `import`, fed arbitrary text.
//
// Input: byte 0 picks the parser, byte 1 a parameter where one is needed,
// the rest is the text:
//   0  an integer in a range (ParseRange): within the range when taken, and
//      the same value when its decimal form is parsed again
//   1  a value of configuration parameter byte 1 % 21 (ParseParameterValue):
//      within the parameter's field when taken
//   2  a mode (ParseMode)
//   3  a list of control values (ParseValueList): a mask of the six, not empty
//   4  a number of seconds from 0 to 1e9 (ParseSeconds): finite and in range
//   5  a settings file (ParseSettings): every value within its parameter's
//      field, each parameter once, in index order; the values written again
//      as a file read back the same
//
// A refusal is the tool's usage error (exit 2); any other exception, or a
// check that does not hold, is a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <modelq/Codes.hpp>

#include "Errors.hpp"
#include "Format.hpp"
#include "SettingsFile.hpp"
#include "Values.hpp"
#include "check.hpp"

namespace {

using fuzz::Check;
namespace tool = modelq::tool;

void Settings(std::string_view text) {
    const tool::Settings s = tool::ParseSettings(text);
    int last = -1;
    tool::Json parameters = tool::Json::object();
    for (const tool::Setting& v : s.values) {
        Check(v.parameter != nullptr && v.parameter->index > last);
        Check(v.value >= v.parameter->min && v.value <= v.parameter->max);
        last = v.parameter->index;
        parameters[std::string(v.parameter->name)] = v.value;
    }
    const tool::Settings again = tool::ParseSettings(tool::Dump(tool::Json{{"parameters", parameters}}));
    Check(again.values.size() == s.values.size());
    for (std::size_t i = 0; i < s.values.size(); ++i)
        Check(again.values[i].parameter == s.values[i].parameter && again.values[i].value == s.values[i].value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const modelq::ParameterList config = modelq::ConfigParameters();
    try {
        switch (data[0] % 6) {
        case 0: {
            const std::int64_t v = tool::ParseRange("value", text, -1000, 1000);
            Check(v >= -1000 && v <= 1000);
            Check(tool::ParseRange("value", std::to_string(v), -1000, 1000) == v);
            break;
        }
        case 1: {
            const modelq::Parameter& p = config[data[1] % config.size()];
            const std::int64_t v = tool::ParseParameterValue(p, text);
            Check(v >= p.min && v <= p.max);
            break;
        }
        case 2: (void)tool::ParseMode(text); break;
        case 3: {
            const modelq::ControlValues values = tool::ParseValueList(text);
            Check(!values.Empty() && values.Valid());
            break;
        }
        case 4: {
            const double s = tool::ParseSeconds("--for", text, 0, 1e9);
            Check(s >= 0 && s <= 1e9);
            break;
        }
        default: Settings(text); break;
        }
    } catch (const tool::ToolError& e) {
        Check(e.Code() == tool::kExitUsage);
    }
    return 0;
}
