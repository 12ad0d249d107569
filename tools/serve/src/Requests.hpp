// The bodies of the API's requests: strict JSON with only the members a
// request takes, each of its type and range. Whatever they refuse changes
// nothing.
#pragma once

#include "modelq/serve/BoardLink.hpp"
#include "modelq/serve/Server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace modelq::serve {

using json = nlohmann::json;

// A request's mistake: answered with `status` (400 or 415), nothing sent.
class BadRequest : public Error {
public:
    explicit BadRequest(const std::string& message, int status = 400) : Error(message), status_(status) {}
    int Status() const { return status_; }

private:
    int status_;
};

// The body of a POST. A request without members (`allowed` empty) takes no
// body; one with members takes none (as {}) or one JSON object: Content-Type
// exactly application/json (one of them), no byte order mark, each member
// once and named in `allowed`.
json Body(std::string_view body, const std::vector<std::string>& contentTypes,
          std::initializer_list<const char*> allowed);

std::int64_t Integer(const json& body, const char* key, std::int64_t lo, std::int64_t hi);
// Seconds in [lo, hi] (above lo when `loOpen`); `fallback` when missing.
double Seconds(const json& body, const char* key, double fallback, double lo, double hi, bool loOpen);
bool Boolean(const json& body, const char* key, bool fallback);

const ParameterFacts& FindParameter(const Facts& facts, const json& name);
// A parameter's value: an integer, or for a coded one also a constant name.
std::int64_t ParameterValue(const ParameterFacts& p, const json& body);
// A mode by constant name among those to choose, or by its code (0 to 255).
int FindMode(const Facts& facts, const json& mode);

}  // namespace modelq::serve
