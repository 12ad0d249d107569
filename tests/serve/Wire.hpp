// HTTP as the server's tests send it: requests written byte for byte (so that
// they can be doubled, chunked, slow or broken), answers read with a deadline.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace modelq::serve::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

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
    std::string Field(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (boost::beast::iequals(n, name)) return v;
        return {};
    }
    bool Has(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (boost::beast::iequals(n, name)) return true;
        return false;
    }
};

// One connection to the server on the loopback.
class Wire {
public:
    explicit Wire(int port) : socket_(io_) {
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    }

    void Send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
    // False once the server closed the connection.
    bool TrySend(const std::string& bytes) {
        boost::system::error_code ec;
        net::write(socket_, net::buffer(bytes), ec);
        return !ec;
    }

    // Reads one answer within `within`.
    Answer Read(std::chrono::milliseconds within = std::chrono::seconds(20)) {
        Answer a;
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        parser.body_limit(64 << 20);
        bool done = false;
        boost::system::error_code error;
        boost::beast::http::async_read(socket_, buffer_, parser, [&](boost::system::error_code ec, std::size_t) {
            error = ec;
            done = true;
        });
        Run(within, done);
        if (!done || error) return a;
        const auto& m = parser.get();
        a.status = static_cast<int>(m.result_int());
        a.body = m.body();
        for (const auto& f : m) a.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
        return a;
    }

    Answer Exchange(const std::string& bytes, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        Send(bytes);
        return Read(within);
    }

    // Reads the raw bytes of a stream and hands each piece to `more` until it
    // returns false, the connection closes or `within` passes.
    void Stream(const std::function<bool(const std::string&)>& more, std::chrono::milliseconds within) {
        std::string chunk;
        if (buffer_.size() > 0) {
            const auto data = buffer_.data();
            chunk.assign(static_cast<const char*>(data.data()), data.size());
            buffer_.consume(buffer_.size());
            if (!more(chunk)) return;
        }
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            char data[8192];
            bool done = false;
            std::size_t got = 0;
            boost::system::error_code error;
            socket_.async_read_some(net::buffer(data), [&](boost::system::error_code ec, std::size_t n) {
                error = ec;
                got = n;
                done = true;
            });
            Run(std::chrono::duration_cast<std::chrono::milliseconds>(left), done);
            if (!done || error) return;
            if (!more(std::string(data, got))) return;
        }
    }

    // Whether the server closed the connection within `within` (reads and drops what comes).
    bool Closed(std::chrono::milliseconds within) {
        bool closed = false;
        Stream([&](const std::string&) { return true; }, within);
        boost::system::error_code ec;
        char byte;
        socket_.non_blocking(true);
        const std::size_t n = socket_.read_some(net::buffer(&byte, 1), ec);
        closed = ec && ec != net::error::would_block;
        (void)n;
        socket_.non_blocking(false);
        return closed;
    }

private:
    void Run(std::chrono::milliseconds within, bool& done) {
        io_.restart();
        io_.run_for(within);
        if (!done) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
    }

    net::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace modelq::serve::test
