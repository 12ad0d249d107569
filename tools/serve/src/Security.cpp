/*
 * Decides whether a request is let in, from headers, path and query that the caller has copied
 * into a RequestFacts. Guard::Check tests Host, then origin, then token and returns at the first
 * failure, so a 403 takes precedence over a 401. ParseHostHeader serves both the Host test and the
 * cookie's name, so both see one lower-case form. The token handed to the Guard is compared
 * through SameSecret and written out by SetCookie. Guard's const methods change nothing it holds,
 * so several request threads can share one Guard.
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
#endif

namespace modelq::serve {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

void RandomBytes(unsigned char* out, std::size_t n) {
#if defined(__linux__)
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal; the loop
    // moves on by what came until all n bytes are filled.
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error("cannot read random bytes for the token");
        }
        out += got;
        n -= static_cast<std::size_t>(got);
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
    // Five characters at most keep the number far below the int limit. An empty text, as after
    // "localhost:", is malformed and not the same as no port.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int port = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    // The end check refuses digits followed by something else: "80a" stops at the 'a'. "65536"
    // fits five characters but fails the range.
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
    // Two digits for each byte, high half first: 0x3F gives "3f". Hex digits need no escaping in a
    // URL or a cookie.
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0x0F];
    }
    return token;
}

bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Collects the differing bits over the whole length instead of leaving at the first
    // difference, so the time does not tell how many characters matched.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<HostPort> ParseHostHeader(std::string_view header) {
    header = Trim(header);
    HostPort out;
    std::string_view rest;
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        // A ']' at position 1 means "[]", brackets with no address in them.
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        const std::string_view inner = header.substr(1, close - 1);
        if (!std::all_of(inner.begin(), inner.end(),
                         [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
            return std::nullopt;
        // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and rest ":8080".
        // The loopback and allow lists use the same form.
        out.host = Lower(header.substr(0, close + 1));
        rest = header.substr(close + 1);
    } else {
        // Without a colon, npos makes substr take the whole header. A bare "::1" has an empty name
        // before its first colon and is refused.
        const auto colon = header.find(':');
        const std::string_view name = header.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsHostChar)) return std::nullopt;
        out.host = Lower(name);
        rest = colon == std::string_view::npos ? std::string_view() : header.substr(colon);
    }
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
        // Brings an entry to the form ParseHostHeader returns, as HostAllowed compares whole
        // texts: "FE80::1" becomes "[fe80::1]".
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        allowHosts_.push_back(host);
    }
}

bool Guard::HostAllowed(const HostPort& host) const {
    static constexpr std::string_view kLoopback[] = {"127.0.0.1", "localhost", "[::1]"};
    if (std::find(std::begin(kLoopback), std::end(kLoopback), host.host) != std::end(kLoopback)) return true;
    return std::find(allowHosts_.begin(), allowHosts_.end(), host.host) != allowHosts_.end();
}

std::string Guard::CookieName(const std::string& host) const {
    const auto parsed = ParseHostHeader(host);
    // Browsers leave the default port out of Host, hence 80 when there is none; "localhost:8080"
    // gives "modelq-8080".
    return "modelq-" + std::to_string(parsed && parsed->port ? *parsed->port : 80);
}

std::string Guard::SetCookie(const std::string& host) const {
    return CookieName(host) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool Guard::HasToken(const RequestFacts& r) const {
    if (r.authorization) {
        const std::string_view auth = Trim(*r.authorization);
        constexpr std::string_view kBearer = "Bearer ";
        // The scheme matches in any case. A wrong bearer token does not end the check: the cookies
        // are still tried.
        if (auth.size() > kBearer.size() && Lower(auth.substr(0, kBearer.size())) == "bearer " &&
            SameSecret(Trim(auth.substr(kBearer.size())), token_))
            return true;
    }
    const std::string name = CookieName(r.host.value_or(""));
    for (const std::string& header : r.cookies) {
        std::string_view rest = header;
        while (!rest.empty()) {
            // Takes one name=value pair per round. A pair with the right name but another value
            // does not end the search, as a later one may still match.
            const auto semi = rest.find(';');
            const std::string_view pair = Trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            const auto eq = pair.find('=');
            if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name &&
                SameSecret(Trim(pair.substr(eq + 1)), token_))
                return true;
        }
    }
    return false;
}

Verdict Guard::Check(const RequestFacts& r) const {
    if (r.hosts > 1 || r.origins > 1) return {403, "the request names more than one Host or Origin"};
    const auto host = r.host ? ParseHostHeader(*r.host) : std::nullopt;
    if (!host) return {403, "the request names no valid Host"};
    if (!HostAllowed(*host))
        return {403,
                "Host '" + host->host + "' is not this server's (the loopback, or a name given with --allow-host)"};
    if (r.origin && Lower(Trim(*r.origin)) != "http://" + Lower(Trim(*r.host)))
        return {403, "the request comes from another origin (" + *r.origin + ")"};
    // Limited to the API so that a link on another site can still open the page itself. Clients
    // that send no Sec-Fetch-Site pass.
    const bool api = r.path.rfind("/api/", 0) == 0;
    if (api && r.fetchSite && *r.fetchSite != "same-origin" && *r.fetchSite != "none")
        return {403, "the request comes from another site (Sec-Fetch-Site: " + *r.fetchSite + ")"};
    if (r.method != "GET" && r.method != "HEAD" && !r.origin)
        return {403, "a request that changes something needs an Origin header matching its Host"};
    const std::string_view kRefused =
        "open the address that `modelq serve` printed (with its token), or send Authorization: Bearer TOKEN";
    // The page's first load brings the token in the query; the cookie takes over from there.
    if (r.path == "/" && r.queryToken) {
        // The third member asks the caller to set the cookie. A wrong token in the query ends in
        // 401 even when the cookie is right.
        if (SameSecret(*r.queryToken, token_)) return {200, "", true};
        return {401, "the token in the address is not this server's; " + std::string(kRefused)};
    }
    if (HasToken(r)) return {200, ""};
    return {401, std::string(kRefused)};
}

}  // namespace modelq::serve
