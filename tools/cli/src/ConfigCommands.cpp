// config, save, load and defaults: the board's configuration parameters.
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

}  // namespace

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
