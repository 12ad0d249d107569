#include "Wire.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace modelq::serve::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string Answer::Field(const std::string& name) const {
    for (const auto& [n, v] : fields)
        if (boost::beast::iequals(n, name)) return v;
    return {};
}

bool Answer::Has(const std::string& name) const {
    for (const auto& [n, v] : fields)
        if (boost::beast::iequals(n, name)) return true;
    return false;
}

struct Wire::Impl {
    net::io_context io;
    tcp::socket socket{io};
    std::string pending;  // read, not yet parsed

    // Reads some bytes within `within`; empty on the end of the connection or the deadline.
    std::string Some(std::chrono::milliseconds within, bool& ended) {
        char data[8192];
        bool done = false;
        std::size_t got = 0;
        boost::system::error_code error;
        socket.async_read_some(net::buffer(data), [&](boost::system::error_code ec, std::size_t n) {
            error = ec;
            got = n;
            done = true;
        });
        // A run that ends for lack of work leaves the context stopped; without restart the next
        // run_for would return at once with the new read still open.
        io.restart();
        io.run_for(within);
        if (!done) {
            // The handler writes to locals by reference and the read fills `data`, so the
            // cancelled read has to finish here, before the function returns and they are gone.
            socket.cancel();
            io.restart();
            io.run();
            return {};
        }
        if (error) ended = true;
        return std::string(data, got);
    }
};

Wire::Wire(int port) : impl_(std::make_unique<Impl>()) {
    impl_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
}

Wire::~Wire() = default;

void Wire::Send(const std::string& bytes) { net::write(impl_->socket, net::buffer(bytes)); }

bool Wire::TrySend(const std::string& bytes) {
    boost::system::error_code ec;
    net::write(impl_->socket, net::buffer(bytes), ec);
    return !ec;
}

Answer Wire::Read(std::chrono::milliseconds within) {
    namespace http = boost::beast::http;
    Answer a;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    const auto end = std::chrono::steady_clock::now() + within;
    bool ended = false;
    for (;;) {
        // put may stop before the end of the buffer, for example after the header, so it is called
        // again on the rest; need_more means that only new bytes help.
        while (!impl_->pending.empty() && !parser.is_done()) {
            boost::system::error_code ec;
            const std::size_t used = parser.put(net::buffer(impl_->pending), ec);
            impl_->pending.erase(0, used);
            if (ec == http::error::need_more) break;
            if (ec) return a;
        }
        if (parser.is_done()) break;
        if (ended) {
            boost::system::error_code ec;
            // Without a length or chunks a body ends with the connection, and put_eof completes
            // it. For an answer cut short it reports an error, and the status stays 0.
            parser.put_eof(ec);
            if (ec || !parser.is_done()) return a;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return a;
        const std::string more = impl_->Some(left, ended);
        if (more.empty() && !ended) return a;
        impl_->pending += more;
    }
    const auto& m = parser.get();
    a.status = static_cast<int>(m.result_int());
    a.body = m.body();
    for (const auto& f : m) a.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return a;
}

void Wire::Stream(const std::function<bool(const std::string&)>& more, std::chrono::milliseconds within) {
    // An earlier Read may have taken bytes from the socket beyond its answer; they come first in
    // the stream.
    if (!impl_->pending.empty()) {
        const std::string first = std::move(impl_->pending);
        impl_->pending.clear();
        if (!more(first)) return;
    }
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        bool ended = false;
        const std::string data = impl_->Some(left, ended);
        if (ended || data.empty()) return;
        if (!more(data)) return;
    }
}

bool Wire::Closed(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        bool ended = false;
        const std::string data = impl_->Some(left, ended);
        if (ended) return true;
        if (data.empty()) return false;
    }
}

}  // namespace modelq::serve::test
