/*
 * Turns the text of a request's body into checked values, and throws BadRequest at the first rule
 * it breaks. Body comes first: it parses the text and returns an object whose top-level names are
 * known to be allowed. Integer, Seconds and Boolean then take one member each out of that object,
 * and FindParameter, ParameterValue and FindMode match names or numbers with the board's facts.
 * The functions keep no state between calls, so several worker threads may run them at once.
 */
#include "Requests.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

namespace modelq::serve {
namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

json Body(std::string_view body, const std::vector<std::string>& contentTypes,
          std::initializer_list<const char*> allowed) {
    // Only a body of zero bytes passes here: even "{}" is refused. The Content-Type is not looked
    // at in this case.
    if (allowed.size() == 0) {
        if (!body.empty()) throw BadRequest("this request takes no body");
        return json::object();
    }
    // This comes before the Content-Type check, so a request with optional members may leave out
    // both the body and its type. A member that must be there is then missed by the caller's own
    // check.
    if (body.empty()) return json::object();
    // Letter case is ignored but nothing may follow the type: "Application/JSON" passes,
    // "application/json; charset=utf-8" gets 415.
    if (contentTypes.size() != 1 || !SameNoCase(contentTypes.front(), "application/json"))
        throw BadRequest("the body must be JSON (one Content-Type: application/json)", 415);
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF")
        throw BadRequest("the body starts with a byte order mark: send plain UTF-8 JSON");
    // Each object's members, to refuse one that comes twice (a parser would keep either).
    std::vector<std::set<std::string>> members;
    // The first repeated name is noted here instead of thrown from the callback, so that text
    // which is not JSON at all is reported as such first.
    std::string twice;
    json parsed = json::parse(
        body.begin(), body.end(),
        [&](int, json::parse_event_t event, json& value) {
            if (event == json::parse_event_t::object_start) {
                // Each open object has its own set on the stack: {"a":{"a":1}} passes, while in
                // {"a":1,"a":2} the second insert fails and `twice` becomes "a".
                members.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                if (!members.empty()) members.pop_back();
            } else if (event == json::parse_event_t::key && !members.empty() && twice.empty()) {
                const std::string key = value.get<std::string>();
                if (!members.back().insert(key).second) twice = key;
            }
            // True keeps the value just parsed. The `false` after the callback turns parse
            // exceptions off: broken text comes back as a discarded value, which is tested below.
            return true;
        },
        false);
    if (parsed.is_discarded()) throw BadRequest("the body is not valid JSON");
    if (!twice.empty()) throw BadRequest("member '" + twice + "' comes more than once");
    if (!parsed.is_object()) throw BadRequest("the body must be a JSON object");
    for (const auto& member : parsed.items()) {
        const std::string& key = member.key();
        if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }) == allowed.end())
            throw BadRequest("unknown member '" + key + "'");
    }
    return parsed;
}

std::int64_t Integer(const json& body, const char* key, std::int64_t lo, std::int64_t hi) {
    if (!body.contains(key)) throw BadRequest(std::string("'") + key + "' is missing");
    const json& v = body[key];
    if (!v.is_number_integer()) throw BadRequest(std::string("'") + key + "' must be an integer");
    // Unsigned values are compared as such before the cast: 9223372036854775808 is above INT64_MAX
    // and is refused by the first test, where a cast alone would make it negative. A number
    // written 1.0 never gets here, since it is stored as floating point.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::max<std::int64_t>(hi, 0)) ||
                                     static_cast<std::int64_t>(v.get<std::uint64_t>()) < lo
                               : (v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi))
        throw BadRequest(std::string("'") + key + "' " + v.dump() + " is out of range (" + std::to_string(lo) + " to " +
                         std::to_string(hi) + ")");
    return v.get<std::int64_t>();
}

double Seconds(const json& body, const char* key, double fallback, double lo, double hi, bool loOpen) {
    if (!body.contains(key)) return fallback;
    const json& v = body[key];
    if (!v.is_number()) throw BadRequest(std::string("'") + key + "' must be a number of seconds");
    const double s = v.get<double>();
    // With lo = 0, a value of 0 is refused when `loOpen` is set and taken when it is not. The
    // fallback above returns before this test, so a caller's default is not checked against the
    // range.
    if (!std::isfinite(s) || (loOpen ? s <= lo : s < lo) || s > hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%s%g to %g s", loOpen ? "above " : "", lo, hi);
        throw BadRequest(std::string("'") + key + "' " + v.dump() + " is out of range (" + range + ")");
    }
    return s;
}

bool Boolean(const json& body, const char* key, bool fallback) {
    if (!body.contains(key)) return fallback;
    // A member that is present but null counts as given and is refused, as are 1 and "true".
    if (!body[key].is_boolean()) throw BadRequest(std::string("'") + key + "' must be true or false");
    return body[key].get<bool>();
}

const ParameterFacts& FindParameter(const Facts& facts, const json& name) {
    // The result refers to an element of `facts`, which must therefore outlive it. Names match
    // without regard to case.
    for (const ParameterFacts& p : facts.parameters)
        if ((name.is_string() && SameNoCase(name.get<std::string>(), p.name)) ||
            (name.is_number_integer() && name.get<std::int64_t>() == p.index))
            return p;
    if (!name.is_string() && !name.is_number_integer())
        throw BadRequest("'name' must be a parameter's constant name or its index");
    throw BadRequest("no parameter " + name.dump());
}

// Its range and codes are the board's library's to check (400 when outside).
std::int64_t ParameterValue(const ParameterFacts& p, const json& body) {
    if (!body.contains("value")) throw BadRequest("'value' is missing");
    const json& v = body["value"];
    // For a parameter with codes a string must be one of their names, and the refusal lists them
    // all. Without codes a string falls through to the integer check.
    if (!p.codes.empty() && v.is_string()) {
        std::string choices;
        for (const Code& c : p.codes) {
            if (SameNoCase(v.get<std::string>(), c.name)) return c.code;
            choices += (choices.empty() ? "" : ", ") + c.name;
        }
        throw BadRequest(v.dump() + " is no value of " + p.name + ": one of " + choices + " or its code");
    }
    if (!v.is_number_integer()) throw BadRequest("'value' of " + p.name + " must be an integer");
    // The full range leaves just one thing to refuse, a number that does not fit 64 signed bits.
    return Integer(body, "value", INT64_MIN, INT64_MAX);
}

// A mode's code is the board's library's to check.
int FindMode(const Facts& facts, const json& mode) {
    // The value is wrapped in an object of one member to reuse Integer's checks and message: 300
    // is refused as out of range (0 to 255), so the cast to int loses nothing.
    if (mode.is_number_integer()) return static_cast<int>(Integer(json{{"mode", mode}}, "mode", 0, 255));
    std::string choices;
    // A value that is neither string nor integer matches nothing and ends in the error below, by
    // which time `choices` holds every name.
    for (const Code& m : facts.modes) {
        if (mode.is_string() && SameNoCase(mode.get<std::string>(), m.name)) return m.code;
        choices += (choices.empty() ? "" : ", ") + m.name;
    }
    throw BadRequest("no mode " + mode.dump() + " to choose: one of " + choices);
}

}  // namespace modelq::serve
