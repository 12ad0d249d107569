// config, save, load and defaults: the board's configuration parameters.
#include <algorithm>
#include <vector>

#include "Commands.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"

namespace modelq::tool {

namespace {

std::string RowText(const Parameter& c, std::int64_t v) {
    return Pad(Hex(c.index), 6) + Pad(std::string(c.name), 18) + Pad(std::to_string(v), 10) +
           Pad(DisplayValue(c, v), 30) + Both(c.english, c.japanese);
}

Json RowJson(const Parameter& c, std::int64_t v) {
    return Json{{"index", c.index},
                {"name", std::string(c.name)},
                {"value", v},
                {"display", FormatValue(c, v)},
                {"display_ja", FormatValue(c, v, Language::Japanese)},
                {"unit", FormatUnit(c)},
                {"text", std::string(c.japanese)},
                {"text_en", std::string(c.english)}};
}

// What a parameter takes: its codes, or the range of its field in raw
// steps, and what a raw 0 means where it means no limit.
std::string TakesText(const Parameter& c) {
    if (c.unit == Unit::Code) {
        std::string out;
        for (const Code& code : c.codes) {
            if (!out.empty()) out += ", ";
            out.append(std::to_string(code.code)).append(" ").append(code.name);
        }
        return out;
    }
    std::string out = std::to_string(c.min) + " to " + std::to_string(c.max);
    if (c.zeroIsNoLimit) out += " (0: " + FormatValue(c, 0) + ")";
    return out;
}

Json ParameterJson(const Parameter& c) {
    Json j{{"index", c.index}, {"name", std::string(c.name)}};
    if (c.unit == Unit::Code) {
        Json codes = Json::array();
        for (const Code& code : c.codes)
            codes.push_back(Json{{"code", code.code},
                                 {"name", std::string(code.name)},
                                 {"text", std::string(code.japanese)},
                                 {"text_en", std::string(code.english)}});
        j["codes"] = codes;
    }
    j["min"] = c.min;
    j["max"] = c.max;
    j["unit"] = FormatUnit(c);
    j["zero_is_no_limit"] = c.zeroIsNoLimit;
    j["text"] = std::string(c.japanese);
    j["text_en"] = std::string(c.english);
    return j;
}

}  // namespace

std::string ParameterListText() {
    struct Row {
        std::string index, name, takes, unit, text;
    };
    std::vector<Row> rows{{"index", "name", "takes", "unit", "text"}};
    for (const Parameter& c : ConfigParameters()) {
        const std::string unit = c.unit == Unit::Code ? "code" : FormatUnit(c, ShownLanguage());
        rows.push_back(
            {Hex(c.index), std::string(c.name), TakesText(c), unit.empty() ? "-" : unit, Both(c.english, c.japanese)});
    }
    std::size_t name = 0, takes = 0, unit = 0;
    for (const Row& r : rows) {
        name = std::max(name, DisplayWidth(r.name) + 2);
        takes = std::max(takes, DisplayWidth(r.takes) + 2);
        unit = std::max(unit, DisplayWidth(r.unit) + 2);
    }
    std::string out = "The " + std::to_string(ConfigParameters().size()) +
                      " parameters (name in any case or index; a coded one takes its code's number, constant name or "
                      "text):\n";
    for (const Row& r : rows)
        out += "  " + Pad(r.index, 6) + Pad(r.name, name) + Pad(r.takes, takes) + Pad(r.unit, unit) + r.text + "\n";
    return out;
}

int RunParameterList(const CommandLine& line) {
    if (line.global.json) {
        Json list = Json::array();
        for (const Parameter& c : ConfigParameters()) list.push_back(ParameterJson(c));
        PrintJson(list);
        return kExitSuccess;
    }
    std::string text = ParameterListText();
    text.pop_back();  // Print ends the line
    Print(text);
    return kExitSuccess;
}

int RunConfig(Board& board, const CommandLine& line) {
    const bool json = line.global.json;
    if (line.parameter == nullptr) {
        Json rows = Json::array();
        if (!json) Print(Pad("index", 6) + Pad("name", 18) + Pad("value", 10) + Pad("display", 30) + "text");
        for (const Parameter& c : ConfigParameters()) {
            const std::int64_t v = board.ReadParameter(c);
            if (json)
                rows.push_back(RowJson(c, v));
            else
                Print(RowText(c, v));
        }
        if (json) PrintJson(rows);
        return kExitSuccess;
    }
    const Parameter& c = *line.parameter;
    const std::int64_t v = line.value ? board.WriteParameter(c, *line.value) : board.ReadParameter(c);
    if (json)
        PrintJson(RowJson(c, v));
    else
        Print(RowText(c, v));
    return kExitSuccess;
}

int RunStore(Board& board, const CommandLine& line) {
    modelq::Command command = modelq::Command::None;
    const char* done = "";
    switch (line.command) {
    case Command::Save:
        board.SaveUserConfig();
        command = modelq::Command::UserConfigSave;
        done = "user settings saved";
        break;
    case Command::Load:
        board.LoadUserConfig();
        command = modelq::Command::UserConfigLoad;
        done = "user settings loaded";
        break;
    default:
        board.LoadDefaults();
        command = modelq::Command::DefaultLoad;
        done = "initial settings loaded";
        break;
    }
    if (line.global.json)
        PrintJson(Json{{"command", CommandName(command)}, {"ok", true}});
    else
        Print(done);
    return kExitSuccess;
}

}  // namespace modelq::tool
