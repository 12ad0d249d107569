// The dashboard server's request bodies: any bytes as the body of each POST
// of the API, with one of a few Content-Type fields, through the checks and
// the values' lookups. Whatever is taken is an object of the request's own
// members, each once, each value an integer of its field or a name of its
// list (ranges and codes given as numbers are the board's library's to
// check); anything else is the request's mistake (400 or 415) and nothing else.
#include "Requests.hpp"
#include "check.hpp"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using modelq::serve::BadRequest;
using modelq::serve::json;

const modelq::serve::Facts& TestFacts() {
    static const modelq::serve::Facts facts = [] {
        modelq::serve::Facts f;
        modelq::serve::ParameterFacts method;
        method.index = 0x30;
        method.name = "ControlMethod";
        method.max = 3;
        method.codes = {{0, "OpenLoop", "", ""}, {2, "Velocity", "", ""}};
        modelq::serve::ParameterFacts gain;
        gain.index = 0x32;
        gain.name = "ProportionalGain";
        gain.width = 2;
        gain.max = 65535;
        modelq::serve::ParameterFacts limit;
        limit.index = 0x22;
        limit.name = "PositiveMax";
        limit.width = 2;
        limit.isSigned = true;
        limit.min = -32768;
        limit.max = 32767;
        f.parameters = {limit, method, gain};
        f.modes = {{1, "Reset", "", ""}, {2, "Config", "", ""}, {3, "Control", "", ""}};
        return f;
    }();
    return facts;
}

// Each member once, at every depth.
bool Unique(std::string_view text) {
    std::vector<std::set<std::string>> open;
    bool once = true;
    static_cast<void>(json::parse(
        text.begin(), text.end(),
        [&](int, json::parse_event_t e, json& v) {
            if (e == json::parse_event_t::object_start) open.emplace_back();
            if (e == json::parse_event_t::object_end) open.pop_back();
            if (e == json::parse_event_t::key && !open.back().insert(v.get<std::string>()).second) once = false;
            return true;
        },
        false));  // parsed for the callback's keys only
    return once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::vector<std::vector<std::string>> kTypes = {{"application/json"},
                                                                 {"Application/JSON"},
                                                                 {},
                                                                 {"application/jsonfoo"},
                                                                 {"application/json", "application/json"}};
    const std::vector<std::string>& types = kTypes[data[0] % kTypes.size()];
    const int route = data[1] % 6;
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const modelq::serve::Facts& facts = TestFacts();
    try {
        switch (route) {
        case 0: {  // heartbeat, save, load, defaults: no body
            const json b = modelq::serve::Body(body, types, {});
            fuzz::Check(body.empty() && b.empty());
            break;
        }
        case 1: {  // drive
            const json b = modelq::serve::Body(body, types, {"value"});
            // Any motor output of the field: the library checks the range of the board's ControlMethod.
            const auto v = modelq::serve::Integer(b, "value", std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
            fuzz::Check(b.size() == 1 && b["value"].is_number_integer() && v == b["value"].get<std::int64_t>());
            break;
        }
        case 2: {  // config
            const json b = modelq::serve::Body(body, types, {"name", "value"});
            if (!b.contains("name")) break;
            const auto& p = modelq::serve::FindParameter(facts, b["name"]);
            const auto v = modelq::serve::ParameterValue(p, b);
            const json& given = b["value"];
            if (given.is_string()) {
                // A name only for a coded parameter, and then one of its codes.
                bool listed = false;
                for (const auto& c : p.codes) listed = listed || c.code == v;
                fuzz::Check(listed);
            } else {
                fuzz::Check(given.is_number_integer() && v == given.get<std::int64_t>());
                fuzz::Check(!given.is_number_unsigned() || given.get<std::uint64_t>() <= std::uint64_t{INT64_MAX});
            }
            break;
        }
        case 3: {  // mode
            const json b = modelq::serve::Body(body, types, {"mode"});
            if (!b.contains("mode")) break;
            const int m = modelq::serve::FindMode(facts, b["mode"]);
            // A name among those to choose; a code of the field, which the library checks.
            fuzz::Check(b["mode"].is_string() ? m >= 1 && m <= 3 : m >= 0 && m <= 255);
            break;
        }
        case 4: {  // stop
            const json b = modelq::serve::Body(body, types, {"brake"});
            modelq::serve::Boolean(b, "brake", false);
            fuzz::Check(b.size() <= 1);
            break;
        }
        case 5: {  // step
            const json b = modelq::serve::Body(body, types, {"output", "duration", "before"});
            const double d = modelq::serve::Seconds(b, "duration", 0, 0, 10, true);
            const double before = modelq::serve::Seconds(b, "before", 0.2, 0, 2, false);
            fuzz::Check((d > 0 && d <= 10) || !b.contains("duration"));
            fuzz::Check(before >= 0 && before <= 2);
            break;
        }
        }
        // Taken: JSON of one object, each member once, no byte order mark, as JSON.
        if (!body.empty()) {
            fuzz::Check(types.size() == 1);
            fuzz::Check(body.rfind("\xEF\xBB\xBF", 0) != 0);
            const json again = json::parse(body, nullptr, false);
            fuzz::Check(again.is_object() && Unique(body));
        }
    } catch (const BadRequest& e) {
        fuzz::Check(e.Status() == 400 || e.Status() == 415);
        fuzz::Check(e.what()[0] != '\0');
    }
    return 0;
}
