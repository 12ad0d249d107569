// The dashboard server's checks of who may ask: any bytes as a request's
// header section, parsed with the server's limits, then the Host, Origin,
// Sec-Fetch-Site and Authorization checks over every copy of each field.
#include "Security.hpp"
#include "check.hpp"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace http = boost::beast::http;
using modelq::serve::Guard;
using modelq::serve::RequestFacts;

// Shared by the guard and CarriesToken, so both judge a request by the same secret.
const std::string kToken(64, 'a');

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Keeps repeated fields as separate entries in header order, so a duplicate shows up as a size
// above 1 instead of being hidden behind the first copy.
std::vector<std::string> Copies(const http::request_header<>& h, const char* name) {
    std::vector<std::string> out;
    for (const auto& f : h)
        if (boost::beast::iequals(f.name_string(), name)) out.emplace_back(f.value());
    return out;
}

// Works out the expected trust separately from the guard. The scheme is matched in any case, the
// token exactly. "Bearer " is 7 characters, so "BEARER" followed by two spaces and the token
// passes, while a bare "Bearer" is too short and two copies fail outright.
bool CarriesToken(const std::vector<std::string>& authorizations) {
    if (authorizations.size() != 1) return false;
    const std::string auth = Trim(authorizations.front());
    return auth.size() > 7 && Lower(auth.substr(0, 7)) == "bearer " && Trim(auth.substr(7)) == kToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Guard guard(kToken, {"rig.local", "fe80::1"});
    http::request_parser<http::string_body> parser;
    parser.header_limit(8192);
    parser.body_limit(4096);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    // The error code is not consulted: a complete header section is enough to go on, even if the
    // body is cut short.
    if (!parser.is_header_done()) return 0;
    const auto& h = parser.get().base();
    RequestFacts r;
    r.method = std::string(h.method_string());
    const std::string target(h.target());
    // Without a '?', find gives npos and substr keeps the whole target.
    r.path = target.substr(0, target.find('?'));
    r.hosts = Copies(h, "Host");
    r.origins = Copies(h, "Origin");
    r.fetchSites = Copies(h, "Sec-Fetch-Site");
    r.authorizations = Copies(h, "Authorization");

    const auto verdict = guard.Check(r);
    fuzz::Check(verdict.status == 200 || verdict.status == 401 || verdict.status == 403);
    fuzz::Check(verdict.status == 200 || !verdict.reason.empty());
    if (verdict.status != 200) return 0;
    // Let in: one Host, valid and allowed, an Origin that is its own, and no other site.
    fuzz::Check(r.hosts.size() == 1 && r.origins.size() <= 1);
    const auto host = modelq::serve::ParseHostHeader(r.hosts.front());
    fuzz::Check(host.has_value());
    fuzz::Check(host->host == "127.0.0.1" || host->host == "localhost" || host->host == "[::1]" ||
                host->host == "rig.local" || host->host == "[fe80::1]");
    if (!r.origins.empty()) fuzz::Check(Lower(Trim(r.origins.front())) == "http://" + Lower(Trim(r.hosts.front())));
    if (r.method != "GET" && r.method != "HEAD") fuzz::Check(r.origins.size() == 1);
    // Equality checks both directions: a valid token must be recognised, and nothing else may earn
    // trust.
    fuzz::Check(verdict.trusted == CarriesToken(r.authorizations));
    if (r.path.rfind("/api/", 0) == 0) {
        // A request without the field passes, since the loop then has nothing to check.
        for (const std::string& s : r.fetchSites) fuzz::Check(s == "same-origin" || s == "none");
        fuzz::Check(verdict.trusted);  // the API only with the token, exactly
    }
    return 0;
}
