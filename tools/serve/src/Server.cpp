/*
 * Joins the HTTP layer to the controller of the board. For each request the I/O thread calls Admit
 * on the header and then Serve, which answers pages, the heartbeat and STOP itself, opens streams,
 * and queues the other routes for the worker threads. There Handle checks the body, calls the
 * controller and builds the answer, which goes back through the Exchange. Streamers live on the
 * I/O thread and send what the controller's feed holds. Wait blocks the owner until Shutdown sets
 * a flag; the closing itself is done by the destructor, whose order of steps matters.
 */
#include "modelq/serve/Server.hpp"

#include "Assets.hpp"
#include "Controller.hpp"
#include "Http.hpp"
#include "Requests.hpp"
#include "Security.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace modelq::serve {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

// Both step limits are enforced in Handle and reported by /api/info, so that a client can know
// them beforehand.
constexpr double kStepMaxSeconds = 10.0;
constexpr double kStepBeforeMaxSeconds = 2.0;
constexpr auto kKeepAlive = 1s;  // a stream sends at least this often, so that a gone reader shows
// A ninth stream gets 503 while eight are open.
constexpr std::size_t kMaxStreams = 8;
// Threads for the requests that wait for the board; STOP, the heartbeat and
// the streams need none.
constexpr std::size_t kWorkers = 4;

// Used twice: http::Server adds them to ordinary answers, and OpenStream writes them into the head
// of a stream, which it builds by hand.
const std::vector<std::pair<std::string, std::string>> kHeaders = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}};

// ------------------------------------------------------------ JSON out

json CodeJson(const Code& c) { return {{"code", c.code}, {"name", c.name}, {"ja", c.ja}, {"en", c.en}}; }

json CodesJson(const std::vector<Code>& codes) {
    // Starting from an array makes an empty list go out as [] and not as null.
    json out = json::array();
    for (const Code& c : codes) out.push_back(CodeJson(c));
    return out;
}

// Builds what stays the same for a board; Handle adds the members "board" and "server" to it for
// /api/info.
json FactsJson(const Facts& f) {
    json parameters = json::array();
    for (const ParameterFacts& p : f.parameters)
        parameters.push_back({{"index", p.index},
                              {"name", p.name},
                              {"ja", p.ja},
                              {"en", p.en},
                              {"width", p.width},
                              {"signed", p.isSigned},
                              {"min", p.min},
                              {"max", p.max},
                              {"unit", p.unit},
                              {"raw_unit", p.rawUnit},
                              {"scale", p.scale},
                              {"no_limit", p.zeroIsNoLimit},
                              {"codes", CodesJson(p.codes)}});
    json controls = json::array();
    for (const ControlFacts& c : f.controls)
        controls.push_back({{"index", c.index}, {"name", c.name}, {"ja", c.ja}, {"en", c.en}, {"unit", c.unit}});
    json ranges = json::array();
    for (const DriveRangeFacts& r : f.driveRanges)
        ranges.push_back({{"method", r.method},
                          {"min", r.min},
                          {"max", r.max},
                          {"unit", r.unit},
                          {"raw_unit", r.rawUnit},
                          {"scale", r.scale}});
    return {{"parameters", parameters},
            {"controls", controls},
            {"modes", CodesJson(f.modes)},
            {"states", CodesJson(f.states)},
            {"drive",
             {{"min", f.driveMin},
              {"max", f.driveMax},
              {"unit", f.driveUnit},
              {"raw_unit", f.driveRawUnit},
              {"scale", f.driveScale},
              {"ranges", ranges}}}};
}

// Reads r.facts without a test, so a Row must point at the facts of its parameter.
json RowJson(const Controller::Row& r) {
    return {{"index", r.facts->index}, {"name", r.facts->name}, {"value", r.value}, {"display", r.display}};
}

json StatusJson(const Status& s) {
    // An absent mode, like an empty `lost` below, goes out as null, so that a reader finds the
    // same members in every status event.
    return {{"mode", s.mode ? CodeJson(*s.mode) : json(nullptr)},
            {"driven", s.driven},
            {"output", s.output},
            {"output_text", s.outputText},
            {"sampling", s.sampling},
            {"stepping", s.stepping},
            {"subscribers", s.subscribers},
            {"problem", s.problem},
            {"event", s.event},
            {"event_seq", s.eventSeq},
            {"lost", s.lost.empty() ? json(nullptr) : json(s.lost)}};
}

void AppendNumber(std::string& out, double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    // Nine significant digits, in the same form whatever the locale: 0.1234567891 becomes
    // 0.123456789. Sign, digits, point and exponent fit the 32 characters, which is why the error
    // code is not looked at.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    out.append(buf, r.ptr);
}

// Samples as columns: {"t":[...],"values":[[first control...],...]} plus `head` members.
std::string SamplesJson(const std::string& head, const std::vector<Sample>& samples, std::size_t controls) {
    // `head` is pasted in as it is: it must be empty or a list of members that ends in a comma, or
    // the result is not JSON.
    std::string out = "{" + head + "\"t\":[";
    // An estimate of ten characters a number, to spare reallocations: 100 samples of 3 controls
    // reserve 100 * 10 * 4 + 64 = 4064. The string still grows when they are longer.
    out.reserve(samples.size() * 10 * (controls + 1) + 64);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i) out += ',';
        AppendNumber(out, samples[i].t);
    }
    out += "],\"values\":[";
    // Turns rows into columns: the samples (1, 2) and (3, 4) become [[1,3],[2,4]]. Each sample
    // must hold at least `controls` values, as the index is not checked.
    for (std::size_t c = 0; c < controls; ++c) {
        out += c ? ",[" : "[";
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (i) out += ',';
            AppendNumber(out, samples[i].values[c]);
        }
        out += ']';
    }
    return out + "]}";
}

json ErrorJson(const std::string& kind, const std::string& message) {
    return {{"error", {{"kind", kind}, {"message", message}}}};
}

http::Answer JsonAnswer(int status, const json& body) {
    http::Answer a;
    a.status = status;
    // With `replace`, bytes that are not valid UTF-8 become the replacement character. The default
    // would throw, and error messages can quote text that came with the request.
    a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return a;
}

http::Answer ErrorAnswer(int status, const std::string& kind, const std::string& message) {
    return JsonAnswer(status, ErrorJson(kind, message));
}

// --------------------------------------------------------------- routes

enum class Route {
    Asset,
    Info,
    ReadConfig,
    SetConfig,
    Save,
    Load,
    Defaults,
    Mode,
    Drive,
    Stop,
    Heartbeat,
    Step,
    Stream
};

// Method and path are compared exactly, so a HEAD for an API path matches no row.
struct RouteRow {
    const char* method;
    const char* path;
    Route route;
};

// Admit and Serve both search this table. A new route needs a row here, and a case in Handle
// unless Serve answers it before the workers.
constexpr RouteRow kRoutes[] = {
    {"GET", "/api/info", Route::Info},         {"GET", "/api/config", Route::ReadConfig},
    {"POST", "/api/config", Route::SetConfig}, {"POST", "/api/config/save", Route::Save},
    {"POST", "/api/config/load", Route::Load}, {"POST", "/api/config/defaults", Route::Defaults},
    {"POST", "/api/mode", Route::Mode},        {"POST", "/api/drive", Route::Drive},
    {"POST", "/api/stop", Route::Stop},        {"POST", "/api/heartbeat", Route::Heartbeat},
    {"POST", "/api/step", Route::Step},        {"GET", "/api/stream", Route::Stream},
};

// "/api/info?x=1" gives "/api/info". Without a '?' find returns npos, and substr takes the whole
// text.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

const Asset* FindAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    // The path is only compared with the list of assets, so a path that is not in it, whatever it
    // contains, gives null.
    for (const Asset& a : Assets())
        if (a.path == path) return &a;
    return nullptr;
}

// Every copy of a header field.
std::vector<std::string> Copies(const http::Header& header, std::string_view name) {
    // All copies are returned, not just the first, so that the guard can refuse a request that
    // repeats a field.
    std::vector<std::string> out;
    for (const auto& field : header)
        if (boost::beast::iequals(field.name_string(), name)) out.emplace_back(field.value());
    return out;
}

// A request's failure as its answer.
http::Answer Failure(std::exception_ptr error) {
    // Rethrowing lets the catch clauses sort the error by its type. The first clause that fits
    // wins, so the general ones must stay last. `error` must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const BadRequest& e) {
        return ErrorAnswer(e.Status(), "usage", e.what());
    } catch (const Refused& e) {
        return ErrorAnswer(e.Status(), e.Kind(), e.what());
    } catch (const LinkError& e) {
        static constexpr struct {
            LinkError::Kind kind;
            int status;
            const char* name;
        } kKinds[] = {{LinkError::Kind::ErrorReply, 409, "error_reply"},
                      {LinkError::Kind::Timeout, 504, "timeout"},
                      {LinkError::Kind::Port, 502, "port"},
                      {LinkError::Kind::Cancelled, 503, "cancelled"},
                      {LinkError::Kind::Argument, 400, "usage"},
                      {LinkError::Kind::Lost, 503, "lost"}};
        // The search result is used without a test for the end, so every LinkError::Kind needs a
        // row in the table above.
        const auto* k =
            std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& x) { return x.kind == e.GetKind(); });
        json body = ErrorJson(k->name, e.what());
        // The board's own error code is added only when the error carries one.
        if (e.ErrorCode()) body["error"]["code"] = CodeJson(*e.ErrorCode());
        return JsonAnswer(k->status, body);
    } catch (const std::exception& e) {
        return ErrorAnswer(500, "internal", std::string("internal error: ") + e.what());
    } catch (...) {
        return ErrorAnswer(500, "internal", "internal error");
    }
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A few threads that run the requests that wait for the board.
class Workers {
public:
    explicit Workers(std::size_t n) {
        // The threads start in the constructor's body, when all members exist, including those
        // declared after the mutex.
        for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
    }
    ~Workers() { Stop(); }
    // A job posted after Stop would stay in the queue with no thread to run it. The server
    // therefore stops its HTTP side, where the jobs come from, before its workers.
    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_one();
    }
    // Runs what is queued (the board's thread refuses it by then) and ends the threads.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        // Every thread has to wake to see the flag, whereas one new job needs only one of them.
        changed_.notify_all();
        // A second Stop finds nothing left to join. That happens when listening fails: the Server
        // constructor stops the workers, and their destructor does so again.
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
            // The wait ended with an empty queue, so `stopped_` must be set. As long as jobs
            // remain they are run, even after Stop.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs without the lock, or the threads would work one at a time and Post
            // would block the I/O thread. A job must not throw: an exception that leaves a thread
            // ends the process.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

// --------------------------------------------------------------- options

bool IsLoopbackAddress(const std::string& host) {
    const std::string h = Lower(host);
    return h == "localhost" || h == "::1" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

void ParseListen(const std::string& text, Options& options) {
    // The last colon parts host and port, so "[::1]:0" gives "[::1]" and "0".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw Error("--listen takes HOST:PORT, e.g. 127.0.0.1:8080 or [::1]:0");
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // The options hold the address without brackets; Url puts them back.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int p = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The `end` test refuses "80x", of which from_chars would read only 80. Port 0 is allowed and
    // leaves the choice to the system.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535)
        throw Error("the port of --listen must be a number from 0 to 65535: '" + port + "'");
    if (host.empty()) throw Error("--listen needs a host, e.g. 127.0.0.1:" + port);
    // Written only after every check, so a text that is refused leaves the options as they were.
    options.host = host;
    options.port = p;
}

// ---------------------------------------------------------------- server

struct Server::Impl : http::Handler {
    Impl(BoardLink& link, Options o)
        : options(std::move(o)),
          token(NewToken()),
          guard(token, options.allowHosts),
          controller(link, options.deadman, options.requestWait, options.log),
          workers(kWorkers),
          web(*this, HttpLimits(), kHeaders) {}

    // Limits not set here, such as those for header fields and idle connections, keep the defaults
    // of http::Limits.
    http::Limits HttpLimits() const {
        http::Limits l;
        l.bodyBytes = options.bodyLimit;
        l.connections = options.connections;
        l.requestTime = options.requestTime;
        return l;
    }

    std::optional<http::Answer> Admit(const http::Header& header, bool& trusted) override;
    void Serve(http::Request& request, http::Framing framing, http::Exchange exchange) override;
    void Stop(const http::Request& request, http::Framing framing, http::Exchange exchange);
    http::Answer Handle(Route route, const std::string& body, const std::vector<std::string>& types,
                        std::uint64_t askedAt);
    void OpenStream(http::Exchange exchange);

    struct Streamer;

    // Members are built in this order, whatever the initialiser list says, and later ones use
    // earlier ones: the guard takes the token, the controller and HttpLimits read the options.
    // They are destroyed in reverse, so moving a line changes both.
    Options options;
    std::string token;
    Guard guard;
    Controller controller;
    Workers workers;
    http::Server web;
    int port = 0;
    std::vector<std::shared_ptr<Streamer>> streamers;  // I/O thread

    // Guards `done` alone, for Wait and Shutdown.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

std::optional<http::Answer> Server::Impl::Admit(const http::Header& header, bool& trusted) {
    RequestFacts facts;
    facts.method = std::string(header.method_string());
    facts.path = std::string(PathOf(header.target()));
    facts.hosts = Copies(header, "Host");
    facts.origins = Copies(header, "Origin");
    facts.fetchSites = Copies(header, "Sec-Fetch-Site");
    facts.authorizations = Copies(header, "Authorization");
    // The same prefix test as in Guard::Check; the two must agree on which paths belong to the
    // API.
    const bool api = facts.path.rfind("/api/", 0) == 0;
    // A refused API call gets the JSON error object, a refused page plain text that a browser can
    // show.
    auto refuse = [&](int status, const std::string& kind, const std::string& message) {
        if (api) return ErrorAnswer(status, kind, message);
        http::Answer a;
        a.status = status;
        a.type = "text/plain; charset=utf-8";
        a.body = message + "\n";
        return a;
    };
    const Verdict v = guard.Check(facts);
    if (v.status != 200) return refuse(v.status, v.status == 401 ? "unauthorized" : "forbidden", v.reason);
    // Set only once the guard has let the request in, so a refusal leaves the caller's value
    // untouched. A 404 or 405 below comes after it.
    trusted = v.trusted;
    if (!api) {
        if (!FindAsset(facts.path)) return refuse(404, "usage", "no such page");
        if (facts.method != "GET" && facts.method != "HEAD") return refuse(405, "usage", "the page is read with GET");
        return std::nullopt;
    }
    bool known = false;
    for (const RouteRow& r : kRoutes) {
        // A path can have several rows, so a wrong method does not end the search: POST
        // /api/config skips the GET row and matches the next one. PUT matches neither but leaves
        // `known` set, which gives 405 instead of 404.
        if (facts.path != r.path) continue;
        known = true;
        if (facts.method == r.method) return std::nullopt;
    }
    if (known) return refuse(405, "usage", "this path takes another method (POST changes, GET reads)");
    return refuse(404, "usage", "no such path");
}

void Server::Impl::Serve(http::Request& request, http::Framing framing, http::Exchange exchange) {
    const std::string path(PathOf(request.target()));
    const std::string method(request.method_string());
    if (path.rfind("/api/", 0) != 0) {
        // Not null here: Admit has already refused page paths without an asset.
        const Asset* a = FindAsset(path);
        http::Answer answer;
        answer.type = std::string(a->type);
        // HEAD gets the type but no content.
        if (method != "HEAD") answer.body.assign(reinterpret_cast<const char*>(a->data), a->size);
        exchange.Reply(std::move(answer));
        return;
    }
    // The initial value is always replaced, since Admit lets in only API requests that match a
    // row.
    Route route = Route::Info;
    for (const RouteRow& r : kRoutes)
        if (path == r.path && method == r.method) route = r.route;
    // Before the look at the framing, so that a STOP with a broken or late body still reaches the
    // controller.
    if (route == Route::Stop) return Stop(request, framing, exchange);
    switch (framing) {
    case http::Framing::Complete: break;
    case http::Framing::TooLarge:
        return exchange.Reply(ErrorAnswer(
            413, "usage", "the request body is too long (" + std::to_string(options.bodyLimit) + " bytes at most)"));
    case http::Framing::TooSlow: return exchange.Reply(ErrorAnswer(408, "usage", "the request did not come in time"));
    case http::Framing::Malformed: return exchange.Reply(ErrorAnswer(400, "usage", "the request body is malformed"));
    }
    const std::vector<std::string> types = Copies(request.base(), "Content-Type");
    // Answered here and not by a worker: four slow requests could occupy all workers, and a
    // heartbeat queued behind them would come too late for the deadman.
    if (route == Route::Heartbeat) {
        try {
            Body(request.body(), types, {});
            controller.Heartbeat();
            exchange.Reply(JsonAnswer(200, {{"ok", true}, {"deadman_ms", options.deadman.count()}}));
        } catch (...) {
            exchange.Reply(Failure(std::current_exception()));
        }
        return;
    }
    if (route == Route::Stream) return OpenStream(exchange);
    // A drive or a step asked for now is refused after a STOP that comes while it waits.
    const std::uint64_t askedAt = controller.StopCount();
    // The STOP count was read on the I/O thread, before queueing; read by the worker, it would
    // already include a STOP that came in between. The job owns the body and the types, so it
    // needs nothing of `request` after Serve has returned.
    workers.Post([this, route, body = std::move(request.body()), types, exchange, askedAt] {
        http::Answer answer;
        try {
            answer = Handle(route, body, types, askedAt);
        } catch (...) {
            // Covers whatever Handle throws, so that the exchange gets its answer and the worker
            // thread goes on.
            answer = Failure(std::current_exception());
        }
        exchange.Reply(std::move(answer));
    });
}

void Server::Impl::Stop(const http::Request& request, http::Framing framing, http::Exchange exchange) {
    // Past the token and origin checks a STOP stops, whatever its body: a
    // body that is refused stops the motor too, and the answer says so.
    bool brake = false;
    // What was wrong with the body is kept until the controller has dealt with the stop, and only
    // then answered.
    std::optional<http::Answer> problem;
    switch (framing) {
    case http::Framing::Complete:
        try {
            // When this throws, `brake` stays false: {"brake": 1} stops the motor without the
            // brake and is answered with 400.
            brake = Boolean(Body(request.body(), Copies(request.base(), "Content-Type"), {"brake"}), "brake", false);
        } catch (const BadRequest& e) {
            problem = ErrorAnswer(e.Status(), "usage", std::string(e.what()) + "; the motor was stopped all the same");
        }
        break;
    case http::Framing::TooLarge:
        problem = ErrorAnswer(413, "usage", "the body is too long; the motor was stopped all the same");
        break;
    case http::Framing::TooSlow:
        problem = ErrorAnswer(408, "usage", "the body did not come in time; the motor was stopped all the same");
        break;
    case http::Framing::Malformed:
        problem = ErrorAnswer(400, "usage", "the body is malformed; the motor was stopped all the same");
        break;
    }
    try {
        // Everything is captured by value because the callback may run after this method has
        // returned. A failed stop is reported before a bad body, since it matters more to the
        // user.
        controller.Stop(brake, [exchange, brake, problem](Notes notes, std::exception_ptr error) {
            if (error) return exchange.Reply(Failure(error));
            if (problem) return exchange.Reply(*problem);
            exchange.Reply(JsonAnswer(200, {{"stopped", true}, {"brake", brake}, {"notes", notes}}));
        });
    } catch (...) {
        // For an error thrown by the Stop call itself, as opposed to one handed to the callback.
        exchange.Reply(Failure(std::current_exception()));
    }
}

http::Answer Server::Impl::Handle(Route route, const std::string& text, const std::vector<std::string>& types,
                                  std::uint64_t askedAt) {
    // Runs on a worker thread, where the controller's calls may wait for the board. Errors are
    // thrown, and the job in Serve turns them into answers.
    const Facts& facts = controller.GetFacts();
    switch (route) {
    case Route::Info: {
        // With no allowed members this is just a check that the body is empty; its result is not
        // needed.
        Body(text, types, {});
        const BoardInfo info = controller.Info();
        json body = FactsJson(facts);
        body["board"] = {{"port", info.port},
                         {"type_name", info.typeName},
                         {"serial_number", info.serialNumber},
                         {"hardware_version", info.hardwareVersion},
                         {"firmware_version", info.firmwareVersion},
                         {"mode", CodeJson(info.mode)},
                         {"error", CodeJson(info.error)}};
        body["server"] = {{"deadman_ms", options.deadman.count()},
                          {"batch_ms", options.batch.count()},
                          {"step_max_s", kStepMaxSeconds},
                          {"step_before_max_s", kStepBeforeMaxSeconds},
                          {"body_limit", options.bodyLimit}};
        return JsonAnswer(200, body);
    }
    case Route::ReadConfig: {
        Body(text, types, {});
        std::optional<Code> mode;
        json rows = json::array();
        // The call also fills `mode`, so the answer below must be built after it. A mode that
        // stays empty is sent as null.
        for (const auto& r : controller.ReadConfig(mode)) rows.push_back(RowJson(r));
        return JsonAnswer(200, {{"mode", mode ? CodeJson(*mode) : json(nullptr)}, {"parameters", rows}});
    }
    case Route::SetConfig: {
        const json body = Body(text, types, {"name", "value"});
        if (!body.contains("name")) throw BadRequest("'name' is missing");
        // The parameter is looked up before the value, because its codes decide which names the
        // value may take.
        const ParameterFacts& p = FindParameter(facts, body["name"]);
        const std::int64_t value = ParameterValue(p, body);
        Notes notes;
        const auto row = controller.SetParameter(p, value, notes);
        return JsonAnswer(200, {{"parameter", RowJson(row)}, {"notes", notes}});
    }
    case Route::Save:
    case Route::Load:
    case Route::Defaults: {
        Body(text, types, {});
        Notes notes;
        controller.Run(route == Route::Save   ? Controller::Action::Save
                       : route == Route::Load ? Controller::Action::Load
                                              : Controller::Action::Defaults,
                       notes);
        return JsonAnswer(200, {{"ok", true}, {"notes", notes}});
    }
    case Route::Mode: {
        const json body = Body(text, types, {"mode"});
        if (!body.contains("mode")) throw BadRequest("'mode' is missing");
        const int mode = FindMode(facts, body["mode"]);
        Notes notes;
        const Code now = controller.SetMode(mode, notes);
        return JsonAnswer(200, {{"mode", CodeJson(now)}, {"notes", notes}});
    }
    case Route::Drive: {
        const json body = Body(text, types, {"value"});
        // Any motor output of the field: its range is that of the board's
        // ControlMethod, which the board's library checks (400 when beyond).
        const auto value = static_cast<std::int32_t>(Integer(body, "value", INT32_MIN, INT32_MAX));
        Notes notes;
        std::string shown;
        // Without a reply `applied` is empty: the answer then has "applied" null and "reply"
        // false, next to the value that was asked for.
        const auto applied = controller.Drive(value, notes, shown, askedAt);
        return JsonAnswer(200, {{"requested", value},
                                {"applied", applied ? json(*applied) : json(nullptr)},
                                {"applied_text", shown},
                                {"reply", applied.has_value()},
                                {"notes", notes}});
    }
    case Route::Step: {
        const json body = Body(text, types, {"output", "duration", "before"});
        StepRequest step;
        // Within the widest range of the control methods; the board's library checks the method's own.
        std::int64_t low = facts.driveMin, high = facts.driveMax;
        // With -100 to 100 as the drive range and a method of -500 to 500, outputs from -500 to
        // 500 pass this check.
        for (const DriveRangeFacts& r : facts.driveRanges) {
            low = std::min<std::int64_t>(low, r.min);
            high = std::max<std::int64_t>(high, r.max);
        }
        step.output = static_cast<std::int32_t>(Integer(body, "output", low, high));
        // Needed because Seconds returns its fallback unchecked: without this line a missing
        // duration would become 0, a value the range itself excludes.
        if (!body.contains("duration")) throw BadRequest("'duration' is missing");
        step.duration = Seconds(body, "duration", 0, 0, kStepMaxSeconds, true);
        // The lower bound is closed here, so 0 is accepted; left out, it is 0.2 s.
        step.before = Seconds(body, "before", 0.2, 0, kStepBeforeMaxSeconds, false);
        const StepResult r = controller.Step(step, askedAt);
        json parameters = json::object();
        for (const auto& [name, value] : r.parameters) parameters[name] = value;
        json head = {{"output", r.request.output},
                     {"duration", r.request.duration},
                     {"before", r.request.before},
                     {"stopped", r.stopped},
                     {"reason", r.reason},
                     {"parameters", parameters},
                     {"notes", r.notes}};
        // Without metrics the member is still there, as null.
        if (r.metrics) {
            const StepCapture& m = *r.metrics;
            // A metric that the run does not show is null.
            const auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
            head["metrics"] = {{"quantity", m.quantity},
                               {"unit", m.unit},
                               {"initial", number(m.initial)},
                               {"final", number(m.final)},
                               {"rise_time", number(m.riseTime)},
                               {"overshoot", number(m.overshoot)},
                               {"settling_time", number(m.settlingTime)},
                               {"steady_state_error", number(m.steadyStateError)},
                               {"steady_state_share", number(m.steadyStateShare)}};
        } else {
            head["metrics"] = nullptr;
        }
        std::string members = head.dump();
        // Cuts the outer braces off and adds a comma, as SamplesJson wants its head: {"a":1}
        // becomes "a":1 and a comma. This works because `head` always has members.
        members = members.substr(1, members.size() - 2) + ",";
        http::Answer a;
        a.body = SamplesJson(members, r.samples, facts.controls.size());
        return a;
    }
    // Reached only by a route that Serve should have answered itself: Stop, Heartbeat and Stream
    // have no case here.
    default: throw Refused(500, "no such route");
    }
}

// One stream: a status event when the status changes, the samples in
// batches, a comment when there is nothing else to send. I/O thread.
struct Server::Impl::Streamer : std::enable_shared_from_this<Streamer> {
    Streamer(Impl& s, std::shared_ptr<http::Stream> st)
        : server(s),
          stream(std::move(st)),
          subscription(s.controller),
          timer(s.web.Context()),
          position(s.controller.GetFeed().Next()) {}

    void Pump() {
        // Only one write is under way at a time. Returning while busy loses nothing: the write's
        // callback calls Pump again, which fetches what has gathered since and sets the timer
        // anew.
        if (!stream->Open() || stream->Busy()) return;
        Feed& feed = server.controller.GetFeed();
        const auto now = Clock::now();
        // Samples go out at most once per batch interval; a status does not wait for it.
        const bool due = now >= lastSamples + server.options.batch;
        Feed::News news = feed.Take(position, statusVersion, due);
        if (news.closed) return stream->Close();
        std::string out;
        if (news.status) out += "event: status\ndata: " + StatusJson(*news.status).dump() + "\n\n";
        if (!news.samples.empty()) {
            // Ends with a comma once "now" and "text" are added, as SamplesJson requires.
            std::string head =
                "\"first\":" + std::to_string(news.first) + ",\"lost\":" + std::to_string(news.lost) + ",\"now\":";
            AppendNumber(head, server.controller.Now());
            head += ",\"text\":" + json(news.texts).dump() + ',';
            out += "event: samples\ndata: " +
                   SamplesJson(head, news.samples, server.controller.GetFacts().controls.size()) + "\n\n";
            lastSamples = now;
        }
        if (out.empty() && now >= lastWrite + kKeepAlive) out = ":\n\n";  // shows a reader that went
        if (!out.empty()) {
            lastWrite = now;
            // The callback holds a shared pointer, so the Streamer lives until the data is taken,
            // even if it has left `streamers` by then.
            stream->Write(std::move(out), [self = shared_from_this()] { self->Pump(); });
        }
        // Samples held for the batch, and the keep-alive, wake it.
        auto next = lastWrite + kKeepAlive;
        // With a batch of 50 ms, samples last sent 20 ms ago and new ones waiting, the timer fires
        // in 30 ms and not only at the keep-alive.
        if (feed.Next() > position) next = std::min(next, lastSamples + server.options.batch);
        // Setting a new expiry cancels the wait that was pending, whose handler then gets an error
        // code and returns. So repeated calls of Pump do not pile up timers.
        timer.expires_at(next);
        // A weak pointer, so that a pending timer does not keep a closed stream's Streamer alive.
        timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->Pump();
        });
    }

    Impl& server;
    std::shared_ptr<http::Stream> stream;
    // A member, so that the subscription lasts exactly as long as the Streamer.
    Controller::Subscription subscription;
    net::steady_timer timer;
    // Starts at the feed's Next() of the moment the stream opens; Pump takes a later, larger
    // Next() as the sign that samples are waiting.
    std::uint64_t position;
    std::uint64_t statusVersion = 0;
    Clock::time_point lastSamples{};
    Clock::time_point lastWrite{};
};

void Server::Impl::OpenStream(http::Exchange exchange) {
    // Each stream costs the board thread a little; a bound keeps it so.
    if (streamers.size() >= kMaxStreams)
        return exchange.Reply(
            ErrorAnswer(503, "refused", "already " + std::to_string(kMaxStreams) + " streams: close a page"));
    // The head is sent as it stands, so it must carry its own status line and end with the empty
    // line.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n";
    for (const auto& [name, value] : kHeaders) head += name + ": " + value + "\r\n";
    head += "X-Accel-Buffering: no\r\nConnection: close\r\n\r\n";
    auto streamer = std::make_shared<Streamer>(*this, exchange.OpenStream(std::move(head)));
    // This entry keeps the Streamer alive between events, when no write holds it; the close
    // callback removes it.
    streamers.push_back(streamer);
    // A shared pointer here would make a circle, since the Streamer owns the stream whose
    // connection keeps this callback.
    streamer->stream->OnClose([this, weak = std::weak_ptr<Streamer>(streamer)] {
        // Later: the stream may close from within its own Pump.
        net::post(web.Context(), [this, weak] {
            if (auto s = weak.lock())
                streamers.erase(std::remove(streamers.begin(), streamers.end(), s), streamers.end());
        });
    });
    // The head goes first; the first events once it is taken.
    net::post(web.Context(), [streamer] { streamer->Pump(); });
}

Server::Server(BoardLink& link, Options options) : impl_(std::make_unique<Impl>(link, std::move(options))) {
    Impl& s = *impl_;
#ifdef SIGPIPE
    // A browser that goes away while its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        s.port = s.web.Listen(s.options.host, s.options.port);
    } catch (const std::exception& e) {
        // ~Server does not run when its constructor throws, so the controller and the workers are
        // ended here, the controller first so that no job goes on waiting for it.
        s.controller.Close();
        s.workers.Stop();
        throw Error("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) + ": " + e.what());
    }
    // The listener only posts, so the feed's news is handled on the I/O thread whichever thread
    // reports it; `streamers` may be touched only there.
    s.controller.GetFeed().SetListener([&s] {
        net::post(s.web.Context(), [&s] {
            // Pump can close a stream, but the removal from `streamers` is posted and runs later,
            // so this loop's iterators stay valid.
            for (const auto& st : s.streamers) st->Pump();
        });
    });
    // Last, so that the first request finds the port and the feed's listener already set.
    s.web.Start();
}

Server::~Server() {
    Impl& s = *impl_;
    // The motor stops first; a running step capture and the streams end with it.
    s.controller.Close();
    // The listener refers to the Impl and posts to its I/O context, so it has to go before either
    // does.
    s.controller.GetFeed().SetListener(nullptr);
    // No more requests come in; then what the workers hold is refused quickly.
    s.web.Stop();
    s.workers.Stop();
    // The I/O thread has ended, so this thread may touch the list. The timers in the Streamers
    // need the I/O context, which still exists here.
    s.streamers.clear();
}

// The port that Listen returned, which differs from the option when that is 0.
int Server::Port() const { return impl_->port; }

const std::string& Server::Token() const { return impl_->token; }

std::string Server::Url() const {
    std::string host = impl_->options.host;
    // The two wildcard addresses can be listened on but are no address to open, so the loopback of
    // the same family takes their place.
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    // A colon means IPv6, which a URL needs in brackets: "::" became "::1" above and is now
    // "[::1]".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // In the fragment, which the browser never sends: the page takes the token from there.
    return "http://" + host + ":" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

void Server::Wait() {
    std::unique_lock lock(impl_->mutex);
    // The predicate covers a Shutdown that came before Wait, which then returns at once, and
    // wakeups without a cause.
    impl_->ended.wait(lock, [&] { return impl_->done; });
}

// Sets the flag and wakes Wait, nothing more, so another thread can call it while the owner waits.
// The motor stops when the owner then destroys the Server.
void Server::Shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->done = true;
    }
    impl_->ended.notify_all();
}

}  // namespace modelq::serve
