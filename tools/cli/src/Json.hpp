// Small JSON writer for the tool's --json output.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace modelq::tool {

inline std::string JsonString(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the test
    // for control characters and be escaped. They are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

inline std::string JsonNumber(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return "null";
    char buf[40];
    // Ten significant digits, without trailing zeros: 0.1 + 0.2 prints as 0.3.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Builds one object: Add(key, value) in order, then Str().
class JsonObject {
public:
    // Every Add ends here. The json text goes in unescaped, so it must already be valid JSON, such
    // as another object's Str(); repeated keys are not detected.
    JsonObject& Raw(const std::string& key, const std::string& json) {
        if (!body_.empty()) body_ += ',';
        body_ += JsonString(key);
        body_ += ':';
        body_ += json;
        return *this;
    }
    JsonObject& Add(const std::string& key, const std::string& v) { return Raw(key, JsonString(v)); }
    // Without this overload a string literal would convert to bool and be written as true.
    JsonObject& Add(const std::string& key, const char* v) { return Raw(key, JsonString(v)); }
    JsonObject& Add(const std::string& key, std::int64_t v) { return Raw(key, std::to_string(v)); }
    // Without it, a plain int would be ambiguous between the other number overloads.
    JsonObject& Add(const std::string& key, int v) { return Raw(key, std::to_string(v)); }
    JsonObject& Add(const std::string& key, std::uint64_t v) { return Raw(key, std::to_string(v)); }
    JsonObject& Add(const std::string& key, double v) { return Raw(key, JsonNumber(v)); }
    JsonObject& Add(const std::string& key, bool v) { return Raw(key, v ? "true" : "false"); }
    std::string Str() const { return "{" + body_ + "}"; }

private:
    // The members without the outer braces, so Str() can be called at any point and gives {} when
    // nothing was added.
    std::string body_;
};

}  // namespace modelq::tool
