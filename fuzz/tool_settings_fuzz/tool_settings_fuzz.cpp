// libFuzzer target: the settings file of `import` as the tool reads it, from
// a stream up to a size limit, then parsed and checked.
//
// Input: bytes 0 and 1 give the limit (little-endian, 0 to 65535), the rest
// is the file's text, read through a memory stream. Checks:
//   - a text beyond the limit is refused on that account alone, naming the
//     limit, whatever it holds; one within it is read whole;
//   - a file taken holds each parameter once, in index order, within its
//     field;
//   - every message and hint of a refusal holds no control character but
//     the line feeds between its lines, and only UTF-8, whatever bytes the
//     file had: it reaches a terminal as it stands.
// A refusal is the tool's usage error (exit 2); any other exception, or a
// check that does not hold, is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Errors.hpp"
#include "SettingsFile.hpp"
#include "check.hpp"
#include "text/Escape.hpp"

namespace {

using fuzz::Check;
namespace tool = modelq::tool;

void CheckShowable(const tool::ToolError& e) {
    Check(e.Code() == tool::kExitUsage);
    Check(modelq::text::IsPlainText(e.what()));
    for (const std::string& hint : e.Hints()) Check(modelq::text::IsPlainText(hint));
}

// The settings of a text; none when refused.
std::optional<tool::Settings> Parse(std::string_view text) {
    try {
        return tool::ParseSettings(text);
    } catch (const tool::ToolError& e) {
        CheckShowable(e);
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = data[0] | (std::size_t{data[1]} << 8);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    // fmemopen needs a buffer of at least one byte, even for an empty file.
    std::string buffer(text);
    std::FILE* stream = fmemopen(buffer.empty() ? nullptr : buffer.data(), buffer.size(), "rb");
    if (stream == nullptr) stream = std::tmpfile();
    Check(stream != nullptr);
    std::optional<std::string> read;
    try {
        read = tool::ReadSettingsText(stream, "the settings file", limit);
    } catch (const tool::ToolError& e) {
        CheckShowable(e);
        Check(text.size() > limit);
        Check(std::string_view(e.what()).find("holds more than " + std::to_string(limit) + " bytes") !=
              std::string_view::npos);
    }
    std::fclose(stream);
    if (!read) return 0;
    Check(text.size() <= limit && *read == text);

    const std::optional<tool::Settings> settings = Parse(*read);
    if (!settings) return 0;
    int last = -1;
    for (const tool::Setting& v : settings->values) {
        Check(v.parameter != nullptr && v.parameter->index > last);
        Check(v.value >= v.parameter->min && v.value <= v.parameter->max);
        last = v.parameter->index;
    }
    return 0;
}
