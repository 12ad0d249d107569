// The dashboard's HTTP layer: one thread serves every connection, event by
// event, so that no client can hold a thread of the server. Hard limits come
// before anything else: the size and count of a request's header fields, its
// body however it is framed, an absolute deadline for its header and body,
// and a bound on connections at which unknown clients go first.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace modelq::serve::http {

namespace net = boost::asio;
using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Header = boost::beast::http::request_header<>;

struct Limits {
    std::size_t headerBytes = 8192;  // the request line and the header fields
    std::size_t headerFields = 64;
    std::size_t bodyBytes = 4096;                 // decoded, whether by Content-Length or chunked
    std::chrono::milliseconds requestTime{3000};  // from a request's first byte to the end of its body
    std::chrono::milliseconds idleTime{5000};     // a connection waits this long for its next request
    std::chrono::milliseconds writeTime{10000};   // an answer, or a stream's event, is taken within this
    std::size_t connections = 64;                 // open at once; beyond, the least trusted goes
};

struct Answer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;  // the connection closes after it
};

// What came of a request that its header let in.
enum class Framing {
    Complete,
    TooLarge,   // the body passed the limit
    TooSlow,    // the deadline passed before the body was complete
    Malformed,  // the body's framing is broken (chunk sizes, ...)
};

class Connection;

// The rest of a connection turned into a stream of events: the head is
// written, then each Write after the one before was taken. I/O thread only.
class Stream {
public:
    explicit Stream(std::shared_ptr<Connection> connection) : c_(std::move(connection)) {}
    bool Open() const;
    bool Busy() const;  // a write is under way
    // `written` runs on the I/O thread once the data is taken; not when the connection closed.
    void Write(std::string data, std::function<void()> written);
    // Called once when the connection closes, for whatever reason.
    void OnClose(std::function<void()> closed);
    void Close();

private:
    std::shared_ptr<Connection> c_;
};

// A request under way, answered once.
class Exchange {
public:
    explicit Exchange(std::shared_ptr<Connection> connection) : c_(std::move(connection)) {}
    // Any thread; nothing happens when the connection has closed meanwhile.
    void Reply(Answer answer) const;
    // I/O thread: the answer becomes a stream; `head` is the status line and
    // the header fields, up to and with the empty line.
    std::shared_ptr<Stream> OpenStream(std::string head) const;

private:
    std::shared_ptr<Connection> c_;
};

class Handler {
public:
    virtual ~Handler() = default;
    // I/O thread, once the header section is complete and within the limits,
    // before the body is read. An answer refuses the request (the connection
    // closes after it); nothing lets it in. `trusted`: the request carried the
    // token, so that its connection outranks unknown ones at the bound.
    virtual std::optional<Answer> Admit(const Header& header, bool& trusted) = 0;
    // I/O thread, with the request that Admit let in, or with as much of it
    // as came when its body broke a limit.
    virtual void Serve(Request& request, Framing framing, Exchange exchange) = 0;
};

class Server {
public:
    // `headers` go with every answer (and stream head, where the caller puts them).
    Server(Handler& handler, Limits limits, std::vector<std::pair<std::string, std::string>> headers);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the port for this server alone and listens; returns the port.
    // Throws std::runtime_error with the reason (in use, no such address).
    int Listen(const std::string& host, int port);
    // Serves on a thread of its own until Stop.
    void Start();
    // Closes the port and every connection and ends the thread. Any thread but the I/O thread.
    void Stop();
    net::io_context& Context();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace modelq::serve::http
