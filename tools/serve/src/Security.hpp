// Who may use the server: the token, the Host a request names and the origin
// it comes from. A page that drives a motor must not be reachable from any
// other web page the user has open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelq::serve {

// A fresh random token: 256 bits as 64 hex digits.
std::string NewToken();

// Equal texts, in a time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

// The host and port of a Host header ("127.0.0.1:8080", "[::1]", "localhost"),
// the host in lower case; nothing when it is malformed.
struct HostPort {
    std::string host;
    std::optional<int> port;
};
std::optional<HostPort> ParseHostHeader(std::string_view header);

// A request as the checks see it.
struct RequestFacts {
    std::string method;
    std::string path;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::size_t hosts = 1;  // how many Host and Origin headers came: more than one is refused
    std::size_t origins = 0;
    std::optional<std::string> fetchSite;      // Sec-Fetch-Site
    std::vector<std::string> cookies;          // Cookie headers
    std::optional<std::string> authorization;  // Authorization header
    std::optional<std::string> queryToken;     // ?token= of the page
};

struct Verdict {
    int status = 200;  // 200: let in; 401 or 403: refused
    std::string reason;
    bool setCookie = false;  // the request brought the token in the query: set the cookie
};

class Guard {
public:
    Guard(std::string token, std::vector<std::string> allowHosts);

    Verdict Check(const RequestFacts& request) const;

    // The cookie that carries the token for the port the browser sees in Host,
    // so that two servers on one machine keep apart.
    std::string CookieName(const std::string& host) const;
    std::string SetCookie(const std::string& host) const;

private:
    bool HostAllowed(const HostPort& host) const;
    bool HasToken(const RequestFacts& request) const;

    std::string token_;
    std::vector<std::string> allowHosts_;  // lower case, IPv6 in brackets
};

}  // namespace modelq::serve
