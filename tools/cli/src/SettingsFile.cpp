/*
 * Turns the text of a settings file into checked values, and a board's values back into such text.
 * ReadSettingsFile opens the source and ReadSettingsText reads it under a size limit;
 * ParseSettings then runs ParseJson and hands the sections to CheckBoard and CheckParameters,
 * which passes single entries to CheckValue. They share one list of faults and carry on after a
 * fault, so that a user sees many at once. ParseSettings throws if the list holds anything, so a
 * caller gets fully checked settings or none. WriteSettings goes the other way and marks unnamed
 * codes so that CheckValue takes them back.
 */
#include "SettingsFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Errors.hpp"
#include "Format.hpp"
#include "Values.hpp"

namespace modelq::tool {

namespace {

constexpr ConfigParameterIndex kLinkParameters[] = {
    ConfigParameterIndex::MasterInterface, ConfigParameterIndex::MasterID, ConfigParameterIndex::MasterBaudRate};

// A key or text of the file in a fault, escaped: it may hold anything.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    out.append(Escaped(text)).append("'");
    return out;
}

// Worded to end a message of the form "expected ..., not ...". Signed and unsigned integers both
// reach the default case.
const char* TypeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return "a number with a fraction";
    default: return "a number";
    }
}

// Parses JSON; a key that an object holds twice is a fault of its own, which
// the parser would otherwise settle silently.
Json ParseJson(std::string_view text, std::vector<std::string>& faults) {
    // One set of keys for each object still open, the innermost last. In {"a": {"b": 1}, "b": 2}
    // the two "b" land in different sets, so neither counts as a repeat.
    std::vector<std::set<std::string>> keys;
    auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: keys.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case Json::parse_event_t::key: {
            const std::string key = parsed.get<std::string>();
            if (!keys.empty() && !keys.back().insert(key).second)
                faults.push_back(Quoted(key) + " is given twice in one object");
            break;
        }
        default: break;
        }
        // False would drop the value from the result; the callback only watches.
        return true;
    };
    try {
        // The last two arguments let a syntax error throw, for the catch below, and keep comments
        // in the text an error.
        return Json::parse(text.begin(), text.end(), check, true, false);
    } catch (const Json::exception& e) {
        // nlohmann's message names the place: "syntax error while parsing ... at line 3, column 5"
        // It quotes what it last read, which may be any bytes: escaped.
        faults.push_back("broken JSON: " + Escaped(e.what()));
        // A null value stands in for the broken text. The fault just added keeps ParseSettings
        // from looking into it.
        return Json();
    }
}

void CheckBoard(const Json& board, Settings& out, std::vector<std::string>& faults) {
    if (!board.is_object()) {
        faults.push_back(std::string("board: expected an object, not ") + TypeName(board));
        return;
    }
    BoardIdentity id;
    // Ties each key to the member it fills, so one loop serves all four. A new member needs a row
    // here, its name in the message below and an entry in WriteSettings.
    const struct {
        const char* key;
        std::string BoardIdentity::*field;
    } fields[] = {{"type_name", &BoardIdentity::typeName},
                  {"serial_number", &BoardIdentity::serialNumber},
                  {"firmware_version", &BoardIdentity::firmwareVersion},
                  {"hardware_version", &BoardIdentity::hardwareVersion}};
    // Keys may be absent: their members stay empty strings, and {} still counts as a board that
    // was given.
    for (const auto& [key, value] : board.items()) {
        bool known = false;
        for (const auto& f : fields) {
            if (key != f.key) continue;
            known = true;
            if (value.is_string())
                id.*f.field = value.get<std::string>();
            else
                faults.push_back("board." + Escaped(key) + ": expected a text, not " + TypeName(value));
        }
        if (!known)
            faults.push_back("board: unknown key " + Quoted(key) +
                             " (type_name, serial_number, firmware_version, hardware_version)");
    }
    out.board = id;
}

// A number within the field's range; the fault said when it is not.
std::optional<std::int64_t> FieldNumber(const Parameter& p, const Json& value, const std::string& where,
                                        std::vector<std::string>& faults) {
    // Unsigned JSON integers beyond the signed range are out of every field's range too.
    const bool huge = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX;
    // Expects an integer, which both calls in CheckValue make sure of. Converting an unsigned
    // number above INT64_MAX would wrap: 18446744073709551615 would become -1, which a signed
    // field might accept.
    const std::int64_t v = huge ? INT64_MAX : value.get<std::int64_t>();
    if (huge || v < p.min || v > p.max) {
        // For a huge number the message is built from the JSON value, because v then holds the
        // substitute INT64_MAX and not what the file says.
        faults.push_back(where + (huge ? Dump(value) + " is out of range for " + std::string(p.name) + " (" +
                                             std::to_string(p.min) + " to " + std::to_string(p.max) + ")"
                                       : OutOfRange(p, v)));
        return std::nullopt;
    }
    return v;
}

void CheckValue(const Parameter& p, const std::string& key, const Json& value, std::vector<Setting>& values,
                std::vector<std::string>& faults) {
    const std::string where = "parameters." + Escaped(key) + ": ";
    // {"raw": N}: a value as a board held it, written back as it stands (a
    // code of no list included); only the field's range holds.
    if (value.is_object() && value.size() == 1 && value.contains("raw")) {
        // Reached only when "raw" is the sole key. {"raw": 9, "x": 1} falls through to the last
        // fault of this method as an object of the wrong kind.
        const Json& raw = value["raw"];
        if (!raw.is_number_integer()) {
            faults.push_back(where + "\"raw\" takes an integer, not " + std::string(TypeName(raw)));
            return;
        }
        // The range still holds, since the value has to fit the field, but CheckParameterValue is
        // left out: it would refuse a code that the list does not have.
        if (const std::optional<std::int64_t> v = FieldNumber(p, raw, where, faults)) values.push_back({&p, *v, true});
        return;
    }
    // JSON's 5.0 is a float and not an integer, so it goes on to the last fault as "a number with
    // a fraction".
    if (value.is_number_integer()) {
        const std::optional<std::int64_t> v = FieldNumber(p, value, where, faults);
        if (!v) return;
        try {
            CheckParameterValue(p, *v);  // a coded parameter takes its codes only
        } catch (const ArgumentError& e) {
            // The exception becomes one more fault, so the remaining parameters are still checked.
            // The message shows the raw form that would take this number.
            faults.push_back(where + e.what() + " (a value of no code goes as {\"raw\": " + std::to_string(*v) + "})");
            return;
        }
        values.push_back({&p, *v, false});
        return;
    }
    // Text is for coded parameters only. "100" in quotes for a plain number ends in the last
    // fault: expected an integer, not a text.
    if (value.is_string() && p.unit == Unit::Code) {
        const std::string text = value.get<std::string>();
        if (const std::optional<std::uint8_t> code = CodeNamed(p, text)) {
            values.push_back({&p, *code, false});
            return;
        }
        faults.push_back(where + Quoted(text) + " is no code of " + std::string(p.name) + ": one of " +
                         Names(p.codes, ", ") + ", or its number");
        return;
    }
    faults.push_back(where + "expected " + (p.unit == Unit::Code ? "a code's name or number" : "an integer") +
                     ", not " + TypeName(value));
}

void CheckParameters(const Json& parameters, Settings& out, std::vector<std::string>& faults) {
    if (!parameters.is_object()) {
        faults.push_back(std::string("parameters: expected an object, not ") + TypeName(parameters));
        return;
    }
    // Indexed by parameter index, with a slot for each value of one byte; an empty string means
    // not named so far.
    std::vector<std::string> given(256);  // the key that named each index
    for (const auto& [key, value] : parameters.items()) {
        const Parameter* p = FindParameter(ConfigParameters(), key);
        // Names only: an index (0x20) names no parameter in a file.
        if (p == nullptr || ParseInteger(key)) {
            faults.push_back("parameters: unknown parameter " + Quoted(key) + ": one of " +
                             Names(ConfigParameters(), ", "));
            continue;
        }
        // ParseJson finds only keys that are spelled alike. "ReplyPeriod" and "replyperiod" are
        // two keys to JSON but one parameter here, as names match in any case.
        if (!given[p->index].empty()) {
            faults.push_back("parameters: " + std::string(p->name) + " is given twice (" + Quoted(given[p->index]) +
                             " and " + Quoted(key) + ")");
            continue;
        }
        // Noted before the value is checked, so that a second spelling is reported even when the
        // first one's value was bad.
        given[p->index] = key;
        CheckValue(*p, key, value, out.values, faults);
    }
    // The object's own order need not be the index order that Settings promises for its values.
    std::sort(out.values.begin(), out.values.end(),
              [](const Setting& a, const Setting& b) { return a.parameter->index < b.parameter->index; });
}

}  // namespace

// Leaves the stream open; whoever opened it closes it.
std::string ReadSettingsText(std::FILE* stream, const std::string& name, std::size_t limit) {
    std::string text;
    char chunk[16384];
    // One byte past the limit is enough to know that the file is too large.
    while (text.size() <= limit) {
        // With a limit of 1048576, 64 full chunks bring the text to exactly the limit and the loop
        // goes round once more, now asking for 1 byte. If that byte comes, the text is over the
        // limit and is refused below; if not, the file just fits.
        const std::size_t want = std::min(sizeof chunk, limit + 1 - text.size());
        const std::size_t got = std::fread(chunk, 1, want, stream);
        text.append(chunk, got);
        // A short count means the end of the file or an error; ferror below tells them apart.
        if (got < want) break;
    }
    if (std::ferror(stream)) {
        // Copied first, because building the message may itself change errno.
        const int error = errno;
        throw UsageError("cannot read " + name + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    }
    if (text.size() > limit)
        throw UsageError(name + " holds more than " + std::to_string(limit) +
                             " bytes, the most that is read of a settings file: it is not read further",
                         {"a settings file of all 21 parameters takes under 4 KiB (`modelq export FILE` writes one)"});
    return text;
}

std::string ReadSettingsFile(const std::string& file, std::size_t limit) {
    if (file == "-") return ReadSettingsText(stdin, "standard input", limit);
    const std::string name = "the settings file " + Escaped(file);
    // Cleared so that a number left by an earlier call is not given as the reason if fopen fails
    // without setting one.
    errno = 0;
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        const int error = errno;
        throw UsageError("cannot read " + name + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    }
    // Closes the file on both ways out, the return and a throw from ReadSettingsText.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{stream};
    // Cleared again, since even a successful fopen may leave errno set.
    errno = 0;
    return ReadSettingsText(stream, name, limit);
}

bool IsLinkParameter(const Parameter& parameter) {
    for (ConfigParameterIndex index : kLinkParameters)
        if (parameter.index == static_cast<std::uint8_t>(index)) return true;
    return false;
}

Settings ParseSettings(std::string_view text) {
    std::vector<std::string> faults;
    const Json file = ParseJson(text, faults);
    Settings out;
    // Skipped after broken JSON, where the null result would add a misleading "not null" fault.
    if (faults.empty() && !file.is_object()) faults.push_back(std::string("expected an object, not ") + TypeName(file));
    // A repeated key also stops the check here: the parsed object keeps a single value for it, so
    // its contents would not tell the whole file.
    if (faults.empty()) {
        bool hasParameters = false;
        for (const auto& [key, value] : file.items()) {
            if (key == "format") {
                // The type is tested first because get throws on another type, and that exception
                // would escape the list of faults. Both format keys are checked only when present;
                // a file without them passes.
                if (!value.is_string() || value.get<std::string>() != kSettingsFormat)
                    faults.push_back("format: expected \"" + std::string(kSettingsFormat) + "\", not " + Dump(value));
            } else if (key == "format_version") {
                if (!value.is_number_integer() || value.get<std::int64_t>() != kSettingsFormatVersion)
                    faults.push_back("format_version " + Dump(value) + " is not one this tool reads (" +
                                     std::to_string(kSettingsFormatVersion) + ")");
            } else if (key == "board") {
                CheckBoard(value, out, faults);
            } else if (key == "parameters") {
                // Set even when the value turns out not to be an object, so that one mistake does
                // not also count as missing parameters.
                hasParameters = true;
                CheckParameters(value, out, faults);
            } else {
                faults.push_back("unknown key " + Quoted(key) + " (format, format_version, board, parameters)");
            }
        }
        // An empty "parameters" object is enough and gives no values.
        if (!hasParameters) faults.push_back("no \"parameters\" object");
    }
    if (!faults.empty()) {
        std::string message = "the settings file does not pass its checks; nothing was sent:";
        for (const std::string& f : faults) message += "\n  " + f;
        throw UsageError(message);
    }
    return out;
}

std::string WriteSettings(const BoardIdentity& board, const QFMT_PARA_CONFIG_PARAM& config) {
    Json parameters = Json::object();
    for (const Parameter& p : ConfigParameters()) {
        const std::int64_t v = ValueOf(p, config);
        // An empty name means either a plain number or a code without a name. An unnamed code 9 is
        // written {"raw": 9}, because CheckValue would refuse a bare 9 on the way back in.
        const std::string name = p.unit == Unit::Code ? NameOf(p.codes, static_cast<std::uint8_t>(v)) : "";
        // A code that the list does not know goes as it stands, marked raw,
        // so that importing the file writes it back unchanged.
        if (!name.empty())
            parameters[std::string(p.name)] = name;
        else if (p.unit == Unit::Code)
            parameters[std::string(p.name)] = Json{{"raw", v}};
        else
            parameters[std::string(p.name)] = v;
    }
    const Json file{{"format", kSettingsFormat},
                    {"format_version", kSettingsFormatVersion},
                    {"board",
                     {{"type_name", board.typeName},
                      {"serial_number", board.serialNumber},
                      {"firmware_version", board.firmwareVersion},
                      {"hardware_version", board.hardwareVersion}}},
                    {"parameters", parameters}};
    return Dump(file, 2) + "\n";
}

}  // namespace modelq::tool
