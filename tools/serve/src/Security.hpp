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

// A request as the checks see it: every copy of each header field it carried.
struct RequestFacts {
    std::string method;
    std::string path;  // without the query
    std::vector<std::string> hosts;
    std::vector<std::string> origins;
    std::vector<std::string> fetchSites;      // Sec-Fetch-Site
    std::vector<std::string> authorizations;  // Authorization
};

struct Verdict {
    int status = 200;  // 200: let in; 401 or 403: refused
    std::string reason;
    bool trusted = false;  // the request carried the token
};

class Guard {
public:
    Guard(std::string token, std::vector<std::string> allowHosts);

    // The page and its files need no token (a browser sends none with the
    // address, whose fragment holds it); the API needs it as Authorization: Bearer.
    Verdict Check(const RequestFacts& request) const;

private:
    bool HostAllowed(const HostPort& host) const;
    bool HasToken(const std::string& authorization) const;

    std::string token_;
    std::vector<std::string> allowHosts_;  // lower case, IPv6 in brackets
};

}  // namespace modelq::serve
