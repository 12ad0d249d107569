#include "Http.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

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
    Counts counts;
    std::thread thread;
    bool stopped = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase { Idle, Head, Body, Serving, Answering, Streaming, Closed };

    Connection(Server::Impl& server, tcp::socket socket)
        : server_(server),
          socket_(std::move(socket)),
          buffer_(server.limits.headerBytes + server.limits.bodyBytes),
          timer_(server.io) {}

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
    void ReadHead();
    void OnHead(error_code ec);
    void ReadBody();
    void OnBody(error_code ec);
    void Serve(Framing framing);
    // An answer of the layer itself (limits, broken requests); the connection closes.
    void Refuse(int status, const std::string& message);
    void Write(bhttp::response<bhttp::string_body> response, bool close);

    Server::Impl& server_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    net::steady_timer timer_;
    std::uint64_t timerGeneration_ = 0;
    Phase phase_ = Phase::Idle;
    bool trusted_ = false;
    bool keepAlive_ = false;
    bool writing_ = false;
    std::string streamData_;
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
    ++server_.counts.expired;
    if (phase_ == Phase::Body) {
        // Let in by its header: its route decides (a STOP stops all the same).
        error_code ignored;
        socket_.cancel(ignored);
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
    if (buffer_.size() > 0) {
        // The next request has begun already.
        ReadHead();
        return;
    }
    Arm(server_.limits.idleTime);
    // The request's first bytes start its deadline.
    socket_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](error_code ec, std::size_t n) {
        if (self->phase_ == Phase::Closed) return;
        if (ec) return self->Close();
        self->buffer_.commit(n);
        self->ReadHead();
    });
}

void Connection::ReadHead() {
    phase_ = Phase::Head;
    // One deadline for the header and the body, however slowly they come.
    Arm(server_.limits.requestTime);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) { self->OnHead(ec); });
}

void Connection::OnHead(error_code ec) {
    if (phase_ != Phase::Head) return;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
        return Refuse(431, "the request's header fields are too long");
    if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted)
        return Close();
    // A Content-Length beyond the limit ends the header early, with every field read.
    const bool tooLarge = ec == bhttp::error::body_limit;
    if (ec && !tooLarge) return Refuse(400, "the request is malformed (" + ec.message() + ")");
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
    ReadBody();
}

void Connection::ReadBody() {
    phase_ = Phase::Body;
    auto read = [self = shared_from_this()] {
        bhttp::async_read(self->socket_, self->buffer_, *self->parser_,
                          [self](error_code ec, std::size_t) { self->OnBody(ec); });
    };
    const auto expect = parser_->get()[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue")) {
        auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        net::async_write(socket_, net::buffer(*interim),
                         [self = shared_from_this(), interim, read](error_code ec, std::size_t) {
                             if (self->phase_ == Phase::Closed) return;
                             if (ec) return self->Close();
                             read();
                         });
        return;
    }
    read();
}

void Connection::OnBody(error_code ec) {
    if (phase_ != Phase::Body) return;
    if (!ec) return Serve(Framing::Complete);
    if (ec == bhttp::error::body_limit || ec == bhttp::error::buffer_overflow) return Serve(Framing::TooLarge);
    if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted) {
        // The client went before its body was complete: its route still hears of it.
        return Serve(Framing::TooSlow);
    }
    Serve(Framing::Malformed);
}

void Connection::Serve(Framing framing) {
    phase_ = Phase::Serving;
    ++timerGeneration_;
    timer_.cancel();
    if (framing != Framing::Complete) keepAlive_ = false;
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
    bhttp::response<bhttp::string_body> response;
    response.result(static_cast<unsigned>(answer.status));
    response.version(11);
    for (const auto& [name, value] : server_.headers) response.set(name, value);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.set(bhttp::field::content_type, answer.type);
    response.body() = std::move(answer.body);
    const bool close = answer.close || !keepAlive_ || phase_ != Phase::Serving;
    response.keep_alive(!close);
    response.prepare_payload();
    Write(std::move(response), close);
}

void Connection::Write(bhttp::response<bhttp::string_body> response, bool close) {
    phase_ = Phase::Answering;
    Arm(server_.limits.writeTime);
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>(std::move(response));
    bhttp::async_write(socket_, *message, [self = shared_from_this(), message, close](error_code ec, std::size_t) {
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
    streamData_ = std::move(data);
    // A reader that does not take its events in time goes.
    Arm(server_.limits.writeTime);
    net::async_write(socket_, net::buffer(streamData_),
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
    ++counts.accepted;
    if (live.size() >= limits.connections) {
        std::shared_ptr<Connection> victim = Victim();
        if (!victim) {
            error_code ignored;
            socket.close(ignored);
            return;
        }
        ++counts.evicted;
        victim->Close();
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    live.push_back(c);
    c->where = std::prev(live.end());
    c->listed = true;
    counts.open = live.size();
    c->Start();
}

void Server::Impl::Forget(Connection* c) {
    if (!c->listed) return;
    c->listed = false;
    const auto it = c->where;
    // The list's reference may be the last: the connection lives on until its handlers are done.
    std::shared_ptr<Connection> keep = std::move(*it);
    live.erase(it);
    counts.open = live.size();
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
const Limits& Server::GetLimits() const { return impl_->limits; }
Counts Server::GetCounts() const { return impl_->counts; }

}  // namespace modelq::serve::http
