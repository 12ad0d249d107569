// The dashboard server: the page and its API over HTTP, for one board.
#pragma once

#include "modelq/serve/BoardLink.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace modelq::serve {

// Base of the server's own failures (bad options, a port that cannot be bound).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string host = "127.0.0.1";                // address to listen on
    int port = 8080;                               // 0 takes a free one
    std::vector<std::string> allowHosts;           // names besides the loopback that a request's Host may carry
    std::chrono::milliseconds deadman{1000};       // the motor stops when no heartbeat came for this long
    std::chrono::milliseconds batch{25};           // samples per stream event: those of this span (40 a second)
    std::chrono::milliseconds requestWait{30000};  // longest wait of a request for the board
    std::size_t bodyLimit = 4096;                  // bytes of a request body, however it is framed
    std::size_t connections = 64;                  // open at once; beyond, those without the token go first
    std::chrono::milliseconds requestTime{3000};   // from a request's first byte to the end of its body
    // What the server says on its own (a board lost and found again); on a thread of its own.
    std::function<void(const std::string&)> log;
};

// "HOST:PORT", "[::1]:PORT" or ":PORT" into the options; throws Error.
void ParseListen(const std::string& text, Options& options);
// Whether the address is one of the loopback's (127.0.0.0/8, ::1, localhost).
bool IsLoopbackAddress(const std::string& host);

class Server {
public:
    // Binds and starts serving; the board link must outlive the server. Throws Error.
    Server(BoardLink& link, Options options);
    // Stops serving, stops the motor and the periodic replies.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const;
    // The address to open: http://HOST:PORT/#token=TOKEN
    std::string Url() const;
    const std::string& Token() const;
    // Blocks until Shutdown() or until serving fails.
    void Wait();
    // Any thread; makes Wait() return.
    void Shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modelq::serve
