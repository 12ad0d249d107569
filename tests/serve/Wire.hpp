// HTTP as the server's tests send it: requests written byte for byte (so that
// they can be doubled, chunked, slow or broken), answers read with a deadline.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace modelq::serve::test {

using Fields = std::vector<std::pair<std::string, std::string>>;  // in order, copies allowed

// The bytes of a request; Content-Length from the body unless `fields` frame it.
inline std::string Raw(const std::string& method, const std::string& target, const Fields& fields,
                       const std::string& body = "") {
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    bool framed = false;
    for (const auto& [name, value] : fields) {
        out += name + ": " + value + "\r\n";
        if (name == "Content-Length" || name == "Transfer-Encoding") framed = true;
    }
    if (!framed && (!body.empty() || method == "POST"))
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A body in chunks of `size` bytes.
inline std::string Chunked(const std::string& body, std::size_t size) {
    std::string out;
    char line[32];
    for (std::size_t at = 0; at < body.size(); at += size) {
        const std::string part = body.substr(at, size);
        std::snprintf(line, sizeof line, "%zx\r\n", part.size());
        out += line + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

struct Answer {
    int status = 0;  // 0: no answer in time (or the connection closed without one)
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string Field(const std::string& name) const;  // the first copy; "" when none
    bool Has(const std::string& name) const;
};

// One connection to the server on the loopback.
class Wire {
public:
    explicit Wire(int port);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    void Send(const std::string& bytes);
    // False once the server closed the connection.
    bool TrySend(const std::string& bytes);
    // Reads one answer within `within`.
    Answer Read(std::chrono::milliseconds within = std::chrono::seconds(20));
    Answer Exchange(const std::string& bytes, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        Send(bytes);
        return Read(within);
    }
    // Reads the raw bytes of a stream and hands each piece to `more` until it
    // returns false, the connection closes or `within` passes.
    void Stream(const std::function<bool(const std::string&)>& more, std::chrono::milliseconds within);
    // Whether the server closed the connection within `within` (reads and drops what comes).
    bool Closed(std::chrono::milliseconds within);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modelq::serve::test
