#include "Http.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <list>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#  include <winsock2.h>
#endif

namespace modelq::serve::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

struct Server::Impl {
    Impl(Handler& h, Limits l, std::vector<std::pair<std::string, std::string>> hd)
        : handler(h), limits(l), headers(std::move(hd)), acceptor(io) {}

    void Accept();
    void Take(tcp::socket socket);
    void Forget(Connection* c);
    // The connection to close for a new one: the oldest that never showed the
    // token, else the oldest trusted one that waits idle; none: the new one goes.
    std::shared_ptr<Connection> Victim();

    Handler& handler;
    const Limits limits;
    const std::vector<std::pair<std::string, std::string>> headers;
    net::io_context io;
    tcp::acceptor acceptor;
    std::list<std::shared_ptr<Connection>> live;  // oldest first; I/O thread only
    std::thread thread;
    bool stopped = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase { Idle, Head, Body, Serving, Answering, Streaming, Closed };

    Connection(Server::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io) {}

    void Start() { WaitForRequest(); }
    net::any_io_executor Executor() { return socket_.get_executor(); }
    void Close();
    Phase GetPhase() const { return phase_; }
    bool Trusted() const { return trusted_; }
    std::list<std::shared_ptr<Connection>>::iterator where;  // in Server::Impl::live while `listed`
    bool listed = false;

    // Exchange and Stream.
    void Reply(Answer answer);
    void BeginStream(std::string head);
    bool StreamBusy() const { return writing_; }
    void StreamWrite(std::string data, std::function<void()> written);
    void StreamOnClose(std::function<void()> closed) { onClose_ = std::move(closed); }

private:
    void Arm(std::chrono::milliseconds span);
    void Expired();
    void WaitForRequest();
    // Reads what comes and hands it to the parser; the bytes of a request are
    // parsed as they come, so that the limits hold from the first byte.
    void Read();
    void Parse();
    void HeadDone(bool tooLarge);
    void Serve(Framing framing);
    // An answer of the layer itself (limits, broken requests); the connection closes.
    void Refuse(int status, const std::string& message);
    void Send(std::string bytes, bool close);

    Server::Impl& server_;
    tcp::socket socket_;
    std::string pending_;  // read and not yet parsed (a header section must be whole for the parser)
    std::array<char, 4096> chunk_{};
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    net::steady_timer timer_;
    std::uint64_t timerGeneration_ = 0;
    Phase phase_ = Phase::Idle;
    bool trusted_ = false;
    bool keepAlive_ = false;
    bool writing_ = false;
    std::string out_;
    std::function<void()> onClose_;
};

// ------------------------------------------------------------ connection

void Connection::Arm(std::chrono::milliseconds span) {
    const std::uint64_t generation = ++timerGeneration_;
    timer_.expires_after(span);
    timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
        if (ec || generation != self->timerGeneration_) return;
        self->Expired();
    });
}

void Connection::Expired() {
    if (phase_ == Phase::Closed) return;
    if (phase_ == Phase::Body) {
        // Let in by its header: its route decides (a STOP stops all the same).
        Serve(Framing::TooSlow);
        return;
    }
    Close();
}

void Connection::Close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    ++timerGeneration_;
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (auto closed = std::move(onClose_)) closed();
    server_.Forget(this);
}

void Connection::WaitForRequest() {
    phase_ = Phase::Idle;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headerBytes));
    parser_->body_limit(server_.limits.bodyBytes);
    parser_->eager(false);  // stops after the header: Admit comes before the body is read
    Arm(server_.limits.idleTime);
    if (!pending_.empty()) {
        // The next request has begun already.
        phase_ = Phase::Head;
        Arm(server_.limits.requestTime);
        Parse();
        return;
    }
    Read();
}

void Connection::Read() {
    socket_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
        Connection& c = *self;
        if (c.phase_ != Phase::Idle && c.phase_ != Phase::Head && c.phase_ != Phase::Body) return;
        if (ec) {
            // The client went, perhaps before its body was complete: a route that let it in still hears of it.
            if (c.phase_ == Phase::Body) return c.Serve(Framing::TooSlow);
            return c.Close();
        }
        if (c.phase_ == Phase::Idle) {
            // The request's first bytes start its deadline, one for its header and body.
            c.phase_ = Phase::Head;
            c.Arm(c.server_.limits.requestTime);
        }
        c.pending_.append(c.chunk_.data(), n);
        c.Parse();
    });
}

void Connection::Parse() {
    while (!pending_.empty() && !parser_->is_done()) {
        error_code ec;
        const std::size_t used = parser_->put(net::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec == bhttp::error::need_more) {
            // A header section, or a chunk's size line, is parsed whole: it may not outgrow the limit meanwhile.
            if (pending_.size() > server_.limits.headerBytes) {
                if (phase_ == Phase::Head) return Refuse(431, "the request's header fields are too long");
                return Serve(Framing::Malformed);
            }
            break;
        }
        if (phase_ == Phase::Head) {
            // A Content-Length beyond the limit ends the header early, with every field read.
            if (ec == bhttp::error::body_limit) return HeadDone(true);
            if (ec == bhttp::error::header_limit) return Refuse(431, "the request's header fields are too long");
            if (ec) return Refuse(400, "the request is malformed (" + ec.message() + ")");
            if (parser_->is_header_done()) {
                HeadDone(false);
                if (phase_ != Phase::Body) return;
                continue;
            }
        } else if (ec) {
            return Serve(ec == bhttp::error::body_limit ? Framing::TooLarge : Framing::Malformed);
        }
        if (used == 0) break;
    }
    if (parser_->is_done()) return Serve(Framing::Complete);
    Read();
}

void Connection::HeadDone(bool tooLarge) {
    const Header& header = parser_->get().base();
    std::size_t fields = 0;
    for (auto it = header.begin(); it != header.end(); ++it) ++fields;
    if (fields > server_.limits.headerFields)
        return Refuse(431,
                      "the request has more than " + std::to_string(server_.limits.headerFields) + " header fields");
    bool trusted = false;
    std::optional<Answer> refusal = server_.handler.Admit(header, trusted);
    if (refusal) {
        refusal->close = true;
        return Reply(std::move(*refusal));
    }
    trusted_ = trusted_ || trusted;
    keepAlive_ = parser_->get().keep_alive();
    if (tooLarge) return Serve(Framing::TooLarge);
    if (parser_->is_done()) return Serve(Framing::Complete);
    phase_ = Phase::Body;
    parser_->eager(true);
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
        // The client waits for this before it sends the body (curl does above 1 KiB).
        auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        net::async_write(socket_, net::buffer(*interim),
                         [self = shared_from_this(), interim](error_code ec, std::size_t) {
                             if (ec && self->phase_ == Phase::Body) self->Close();
                         });
    }
}

void Connection::Serve(Framing framing) {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Serving;
    ++timerGeneration_;
    timer_.cancel();
    if (framing != Framing::Complete) {
        keepAlive_ = false;
        pending_.clear();
    }
    // The answer must come within the write time once it is given; until then the route keeps the connection.
    server_.handler.Serve(parser_->get(), framing, Exchange(shared_from_this()));
}

void Connection::Refuse(int status, const std::string& message) {
    Answer a;
    a.status = status;
    std::string text;  // as a JSON string
    for (const char c : message)
        if (c == '"' || c == '\\')
            text += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) >= 0x20)
            text += c;
    a.body = R"({"error":{"kind":"usage","message":")" + text + "\"}}";
    a.close = true;
    Reply(std::move(a));
}

void Connection::Reply(Answer answer) {
    if (phase_ == Phase::Closed || phase_ == Phase::Answering || phase_ == Phase::Streaming) return;
    const bool close = answer.close || !keepAlive_ || phase_ != Phase::Serving;
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                      std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(answer.status))) + "\r\n";
    for (const auto& [name, value] : server_.headers) out += name + ": " + value + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Content-Type: " + answer.type + "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    out += answer.body;
    Send(std::move(out), close);
}

void Connection::Send(std::string bytes, bool close) {
    phase_ = Phase::Answering;
    Arm(server_.limits.writeTime);
    out_ = std::move(bytes);
    net::async_write(socket_, net::buffer(out_), [self = shared_from_this(), close](error_code ec, std::size_t) {
        if (self->phase_ == Phase::Closed) return;
        if (ec || close) return self->Close();
        self->WaitForRequest();
    });
}

void Connection::BeginStream(std::string head) {
    phase_ = Phase::Streaming;
    StreamWrite(std::move(head), nullptr);
}

void Connection::StreamWrite(std::string data, std::function<void()> written) {
    if (phase_ != Phase::Streaming || writing_) return;
    writing_ = true;
    out_ = std::move(data);
    // A reader that does not take its events in time goes.
    Arm(server_.limits.writeTime);
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this(), written = std::move(written)](error_code ec, std::size_t) {
                         self->writing_ = false;
                         if (self->phase_ == Phase::Closed) return;
                         ++self->timerGeneration_;
                         self->timer_.cancel();
                         if (ec) return self->Close();
                         if (written) written();
                     });
}

// ------------------------------------------------------ exchange, stream

void Exchange::Reply(Answer answer) const {
    net::post(c_->Executor(), [c = c_, answer = std::move(answer)]() mutable { c->Reply(std::move(answer)); });
}

std::shared_ptr<Stream> Exchange::OpenStream(std::string head) const {
    c_->BeginStream(std::move(head));
    return std::make_shared<Stream>(c_);
}

bool Stream::Open() const { return c_->GetPhase() == Connection::Phase::Streaming; }
bool Stream::Busy() const { return c_->StreamBusy(); }
void Stream::Write(std::string data, std::function<void()> written) {
    c_->StreamWrite(std::move(data), std::move(written));
}
void Stream::OnClose(std::function<void()> closed) { c_->StreamOnClose(std::move(closed)); }
void Stream::Close() { c_->Close(); }

// ---------------------------------------------------------------- server

void Server::Impl::Accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (stopped || !acceptor.is_open()) return;
        if (!ec) Take(std::move(socket));
        // Out of descriptors and the like: the next accept tries again.
        Accept();
    });
}

std::shared_ptr<Connection> Server::Impl::Victim() {
    for (const auto& c : live)
        if (!c->Trusted()) return c;
    for (const auto& c : live)
        if (c->GetPhase() == Connection::Phase::Idle) return c;
    return nullptr;
}

void Server::Impl::Take(tcp::socket socket) {
    if (live.size() >= limits.connections) {
        std::shared_ptr<Connection> victim = Victim();
        if (!victim) {
            error_code ignored;
            socket.close(ignored);
            return;
        }
        victim->Close();
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    live.push_back(c);
    c->where = std::prev(live.end());
    c->listed = true;
    c->Start();
}

void Server::Impl::Forget(Connection* c) {
    if (!c->listed) return;
    c->listed = false;
    const auto it = c->where;
    // The list's reference may be the last: the connection lives on until its handlers are done.
    std::shared_ptr<Connection> keep = std::move(*it);
    live.erase(it);
    net::post(io, [keep] {});
}

Server::Server(Handler& handler, Limits limits, std::vector<std::pair<std::string, std::string>> headers)
    : impl_(std::make_unique<Impl>(handler, limits, std::move(headers))) {}

Server::~Server() { Stop(); }

int Server::Listen(const std::string& host, int port) {
    Impl& s = *impl_;
    error_code ec;
    tcp::resolver resolver(s.io);
    const auto found =
        resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service | tcp::resolver::passive, ec);
    if (ec || found.empty()) throw std::runtime_error("no such address (" + ec.message() + ")");
    const tcp::endpoint endpoint = found.begin()->endpoint();
    s.acceptor.open(endpoint.protocol(), ec);
    if (ec) throw std::runtime_error(ec.message());
#ifdef _WIN32
    // Without it Windows lets a second program with SO_REUSEADDR bind the same port.
    BOOL exclusive = TRUE;
    ::setsockopt(s.acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
#else
    // Only a port left in TIME_WAIT by an earlier run; no SO_REUSEPORT, so a
    // second server on a port in use fails.
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    s.acceptor.bind(endpoint, ec);
    if (ec == net::error::address_in_use || ec == net::error::access_denied)
        throw std::runtime_error("in use by another program");
    if (ec) throw std::runtime_error("not an address of this machine (" + ec.message() + ")");
    s.acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (ec) throw std::runtime_error(ec.message());
    return s.acceptor.local_endpoint().port();
}

void Server::Start() {
    Impl& s = *impl_;
    s.Accept();
    s.thread = std::thread([&s] {
        for (;;) {
            try {
                s.io.run();
                return;
            } catch (const std::exception&) {
                // A route that threw: the connection it served is left to its deadline.
            }
        }
    });
}

void Server::Stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    net::post(s.io, [&s] {
        s.stopped = true;
        error_code ignored;
        s.acceptor.close(ignored);
        while (!s.live.empty()) {
            std::shared_ptr<Connection> c = s.live.front();
            c->Close();
        }
        s.io.stop();
    });
    s.thread.join();
}

net::io_context& Server::Context() { return impl_->io; }

}  // namespace modelq::serve::http
