/*
 * Makes the access token and decides for each request whether it may come in. A Guard is built
 * once from the token and the extra host names and is only read afterwards. Its Check goes from
 * the Host, parsed by ParseHostHeader, to the Origin, the Sec-Fetch-Site and last the token, and
 * the first test that fails gives the verdict. Host names are put in lower case on both sides
 * before they are compared; the token is compared as it stands.
 */
#include "Security.hpp"

#include "modelq/serve/Server.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <random>

#if defined(__linux__)
#  include <sys/random.h>
#elif defined(_WIN32)
#  include <stdlib.h>  // rand_s, with _CRT_RAND_S from the build
#endif

namespace modelq::serve {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

void RandomBytes(unsigned char* out, std::size_t n) {
#if defined(__linux__)
    while (n > 0) {
        // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
        // moves `out` on by what came and asks for the rest.
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error("cannot read random bytes for the token");
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
#elif defined(_WIN32)
    // rand_s takes its bytes from the system's generator (RtlGenRandom).
    for (std::size_t i = 0; i < n; ++i) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) throw Error("cannot read random bytes for the token");
        out[i] = static_cast<unsigned char>(v);
    }
#else
    std::random_device device;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(device());
#endif
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The port text of a Host: one to five digits.
std::optional<int> ParsePort(std::string_view s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    int port = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    // `end` must have reached the end of the text, so "80a" is refused although 80 was read from
    // it; 70000 fails the range test.
    if (ec != std::errc() || end != s.data() + s.size() || port > 65535) return std::nullopt;
    return port;
}

bool IsHostChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string NewToken() {
    std::array<unsigned char, 32> bytes{};
    RandomBytes(bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xAF becomes "af".
        token += kHex[b >> 4];
        token += kHex[b & 0x0F];
    }
    return token;
}

bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // The differences of all bytes are gathered before the result is looked at. A return at the
    // first mismatch would tell by its timing how many leading characters were right.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<HostPort> ParseHostHeader(std::string_view header) {
    header = Trim(header);
    HostPort out;
    std::string_view rest;
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        // A `close` below 2 means "[]", which holds no address.
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        const std::string_view inner = header.substr(1, close - 1);
        if (!std::all_of(inner.begin(), inner.end(),
                         [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
            return std::nullopt;
        // The brackets stay in the host, as in the loopback list and in allowHosts_: "[::1]:8080"
        // gives the host "[::1]" and leaves ":8080" to parse.
        out.host = Lower(header.substr(0, close + 1));
        rest = header.substr(close + 1);
    } else {
        // Without a colon the name is the whole text, as substr takes npos for "to the end". A
        // bare "::1" has its first colon at 0, so its name is empty and it is refused.
        const auto colon = header.find(':');
        const std::string_view name = header.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsHostChar)) return std::nullopt;
        out.host = Lower(name);
        rest = colon == std::string_view::npos ? std::string_view() : header.substr(colon);
    }
    // What follows the host must be a colon and a port: "[::1]x" and "localhost:" are both
    // refused.
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        out.port = ParsePort(rest.substr(1));
        if (!out.port) return std::nullopt;
    }
    return out;
}

Guard::Guard(std::string token, std::vector<std::string> allowHosts) : token_(std::move(token)) {
    for (const std::string& h : allowHosts) {
        std::string host = Lower(h);
        // A Host header carries an IPv6 address in brackets, so "fe80::1" is kept as "[fe80::1]"
        // to match it.
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        allowHosts_.push_back(host);
    }
}

// Only the host counts, not its port, so a tunnel whose local port differs from the server's still
// matches.
bool Guard::HostAllowed(const HostPort& host) const {
    static constexpr std::string_view kLoopback[] = {"127.0.0.1", "localhost", "[::1]"};
    if (std::find(std::begin(kLoopback), std::end(kLoopback), host.host) != std::end(kLoopback)) return true;
    return std::find(allowHosts_.begin(), allowHosts_.end(), host.host) != allowHosts_.end();
}

bool Guard::HasToken(const std::string& authorization) const {
    const std::string_view auth = Trim(authorization);
    constexpr std::string_view kBearer = "bearer ";
    // The size test comes first, so that the substr calls have something to cut. The scheme may be
    // in any case, and further blanks before the token are dropped.
    return auth.size() > kBearer.size() && Lower(auth.substr(0, kBearer.size())) == kBearer &&
           SameSecret(Trim(auth.substr(kBearer.size())), token_);
}

Verdict Guard::Check(const RequestFacts& r) const {
    if (r.hosts.size() != 1) return {403, "the request must name one Host"};
    if (r.origins.size() > 1) return {403, "the request names more than one Origin"};
    const std::string& hostText = r.hosts.front();
    const auto host = ParseHostHeader(hostText);
    if (!host) return {403, "the request names no valid Host"};
    if (!HostAllowed(*host))
        return {403,
                "Host '" + host->host + "' is not this server's (the loopback, or a name given with --allow-host)"};
    if (!r.origins.empty() && Lower(Trim(r.origins.front())) != "http://" + Lower(Trim(hostText)))
        return {403, "the request comes from another origin (" + r.origins.front() + ")"};
    const bool api = r.path.rfind("/api/", 0) == 0;
    // A request without this field passes, since not every client sends it. "none" is what a
    // browser sends when the user opened the address directly.
    for (const std::string& site : r.fetchSites)
        if (api && site != "same-origin" && site != "none")
            return {403, "the request comes from another site (Sec-Fetch-Site: " + site + ")"};
    // A GET may lack an Origin, as browsers leave it out when a page reads from its own server.
    if (r.method != "GET" && r.method != "HEAD" && r.origins.empty())
        return {403, "a request that changes something needs an Origin header matching its Host"};
    if (r.authorizations.size() > 1) return {401, "the request carries more than one Authorization"};
    const bool token = r.authorizations.size() == 1 && HasToken(r.authorizations.front());
    // A page request is let in with or without the token, but `trusted` still records whether it
    // carried a valid one.
    if (!api || token) return {200, "", token};
    return {401,
            "send Authorization: Bearer TOKEN with the token that `modelq serve` printed (the page takes it from the "
            "address it printed)"};
}

}  // namespace modelq::serve
