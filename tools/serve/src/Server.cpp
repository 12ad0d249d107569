#include "modelq/serve/Server.hpp"

#include "Assets.hpp"
#include "Controller.hpp"
#include "Security.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace modelq::serve {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr double kStepMaxSeconds = 10.0;
constexpr double kStepBeforeMaxSeconds = 2.0;
constexpr auto kKeepAlive = 1s;  // a stream sends at least this often, so that a gone reader shows
// Each connection holds one of the server's threads while open; streams are
// capped so that a STOP always finds one.
constexpr std::size_t kThreads = 32;
constexpr int kMaxStreams = 8;
constexpr time_t kIdleConnectionSeconds = 2;

// ------------------------------------------------------------ JSON out

json CodeJson(const Code& c) { return {{"code", c.code}, {"name", c.name}, {"ja", c.ja}, {"en", c.en}}; }

json CodesJson(const std::vector<Code>& codes) {
    json out = json::array();
    for (const Code& c : codes) out.push_back(CodeJson(c));
    return out;
}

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
    return {{"parameters", parameters},
            {"controls", controls},
            {"modes", CodesJson(f.modes)},
            {"states", CodesJson(f.states)},
            {"drive",
             {{"min", f.driveMin},
              {"max", f.driveMax},
              {"unit", f.driveUnit},
              {"raw_unit", f.driveRawUnit},
              {"scale", f.driveScale}}}};
}

json RowJson(const Controller::Row& r) {
    return {{"index", r.facts->index}, {"name", r.facts->name}, {"value", r.value}, {"display", r.display}};
}

json StatusJson(const Status& s) {
    return {{"mode", s.mode ? CodeJson(*s.mode) : json(nullptr)},
            {"driven", s.driven},
            {"output", s.output},
            {"output_text", s.outputText},
            {"sampling", s.sampling},
            {"stepping", s.stepping},
            {"subscribers", s.subscribers},
            {"problem", s.problem},
            {"event", s.event},
            {"event_seq", s.eventSeq}};
}

void AppendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    out.append(buf, r.ptr);
}

// Samples as columns: {"t":[...],"values":[[first control...],...]} plus `head` members.
std::string SamplesJson(const std::string& head, const std::vector<Sample>& samples, std::size_t controls) {
    std::string out = "{" + head + "\"t\":[";
    out.reserve(samples.size() * 10 * (controls + 1) + 64);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i) out += ',';
        AppendNumber(out, samples[i].t);
    }
    out += "],\"values\":[";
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

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// ------------------------------------------------------------- JSON in

// A request's mistake: 400 and nothing sent.
struct BadRequest : Error {
    using Error::Error;
};

// The body of a POST: empty (as {}) or one JSON object with only the members named.
json Body(const httplib::Request& req, std::initializer_list<const char*> allowed) {
    if (req.body.empty()) return json::object();
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0)
        throw Refused(415, "the body must be JSON (Content-Type: application/json)");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) throw BadRequest("the body is not valid JSON");
    if (!body.is_object()) throw BadRequest("the body must be a JSON object");
    for (const auto& [key, value] : body.items())
        if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }) == allowed.end())
            throw BadRequest("unknown member '" + key + "'");
    return body;
}

std::int64_t Integer(const json& body, const char* key, std::int64_t lo, std::int64_t hi) {
    if (!body.contains(key)) throw BadRequest(std::string("'") + key + "' is missing");
    const json& v = body[key];
    if (!v.is_number_integer()) throw BadRequest(std::string("'") + key + "' must be an integer");
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)
                               : (v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi))
        throw BadRequest(std::string("'") + key + "' " + v.dump() + " is out of range (" + std::to_string(lo) + " to " +
                         std::to_string(hi) + ")");
    return v.get<std::int64_t>();
}

double Seconds(const json& body, const char* key, double fallback, double lo, double hi, bool loOpen) {
    if (!body.contains(key)) return fallback;
    const json& v = body[key];
    if (!v.is_number()) throw BadRequest(std::string("'") + key + "' must be a number of seconds");
    const double s = v.get<double>();
    if (!std::isfinite(s) || (loOpen ? s <= lo : s < lo) || s > hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%s%g to %g s", loOpen ? "above " : "", lo, hi);
        throw BadRequest(std::string("'") + key + "' " + v.dump() + " is out of range (" + range + ")");
    }
    return s;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

const ParameterFacts& FindParameter(const Facts& facts, const json& name) {
    for (const ParameterFacts& p : facts.parameters)
        if ((name.is_string() && SameNoCase(name.get<std::string>(), p.name)) ||
            (name.is_number_integer() && name.get<std::int64_t>() == p.index))
            return p;
    if (!name.is_string() && !name.is_number_integer())
        throw BadRequest("'name' must be a parameter's constant name or its index");
    throw BadRequest("no parameter " + name.dump());
}

// A parameter's value: an integer, or for a coded one also a constant name.
// Its range and codes are the board's library's to check (400 when outside).
std::int64_t ParameterValue(const ParameterFacts& p, const json& body) {
    if (!body.contains("value")) throw BadRequest("'value' is missing");
    const json& v = body["value"];
    if (!p.codes.empty() && v.is_string()) {
        std::string choices;
        for (const Code& c : p.codes) {
            if (SameNoCase(v.get<std::string>(), c.name)) return c.code;
            choices += (choices.empty() ? "" : ", ") + c.name;
        }
        throw BadRequest(v.dump() + " is no value of " + p.name + ": one of " + choices + " or its code");
    }
    if (!v.is_number_integer()) throw BadRequest("'value' of " + p.name + " must be an integer");
    return Integer(body, "value", INT64_MIN, INT64_MAX);
}

// A mode by constant name among those to choose, or by its code (which the
// board's library checks).
int FindMode(const Facts& facts, const json& mode) {
    if (mode.is_number_integer()) return static_cast<int>(Integer(json{{"mode", mode}}, "mode", 0, 255));
    std::string choices;
    for (const Code& m : facts.modes) {
        if (mode.is_string() && SameNoCase(mode.get<std::string>(), m.name)) return m.code;
        choices += (choices.empty() ? "" : ", ") + m.name;
    }
    throw BadRequest("no mode " + mode.dump() + " to choose: one of " + choices);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

const char* kApiPaths[] = {"/api/info", "/api/config", "/api/config/save", "/api/config/load", "/api/config/defaults",
                           "/api/mode", "/api/drive",  "/api/stop",        "/api/heartbeat",   "/api/stream",
                           "/api/step"};

}  // namespace

// --------------------------------------------------------------- options

bool IsLoopbackAddress(const std::string& host) {
    const std::string h = Lower(host);
    return h == "localhost" || h == "::1" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

void ParseListen(const std::string& text, Options& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw Error("--listen takes HOST:PORT, e.g. 127.0.0.1:8080 or [::1]:0");
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int p = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535)
        throw Error("the port of --listen must be a number from 0 to 65535: '" + port + "'");
    if (host.empty()) throw Error("--listen needs a host, e.g. 127.0.0.1:" + port);
    options.host = host;
    options.port = p;
}

// ---------------------------------------------------------------- server

// httplib's stop() does nothing when it comes before the listening loop has
// started, which then waits for connections for good. Closing the listening
// socket ends the loop whenever it starts.
class HttpServer : public httplib::Server {
public:
    // Ends the listening loop; `joined` waits for it, and then the socket closes.
    template <class F>
    void Halt(F joined) {
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) ::shutdown(sock, SHUT_RDWR);
        joined();
        if (sock != INVALID_SOCKET) ::close(sock);
    }
};

struct Server::Impl {
    Impl(BoardLink& link, Options o)
        : options(std::move(o)),
          token(NewToken()),
          guard(token, options.allowHosts),
          controller(link, options.deadman, options.requestWait) {}

    void Routes();
    void Stream(const httplib::Request& req, httplib::Response& res);
    template <class F>
    void Api(const httplib::Request& req, httplib::Response& res, F handler);

    Options options;
    std::string token;
    Guard guard;
    Controller controller;
    HttpServer http;
    std::thread listener;
    int port = 0;
    std::atomic<int> streams{0};

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

// Runs one API handler; its failures become JSON with the fitting status.
template <class F>
void Server::Impl::Api(const httplib::Request& req, httplib::Response& res, F handler) {
    try {
        handler(req, res);
    } catch (const BadRequest& e) {
        Reply(res, 400, ErrorJson("usage", e.what()));
    } catch (const Refused& e) {
        Reply(res, e.Status(), ErrorJson(e.Status() == 415 ? "usage" : "refused", e.what()));
    } catch (const LinkError& e) {
        static constexpr struct {
            LinkError::Kind kind;
            int status;
            const char* name;
        } kKinds[] = {{LinkError::Kind::ErrorReply, 409, "error_reply"},
                      {LinkError::Kind::Timeout, 504, "timeout"},
                      {LinkError::Kind::Port, 502, "port"},
                      {LinkError::Kind::Cancelled, 503, "cancelled"},
                      {LinkError::Kind::Argument, 400, "usage"}};
        const auto* k =
            std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& x) { return x.kind == e.GetKind(); });
        json body = ErrorJson(k->name, e.what());
        if (e.ErrorCode()) body["error"]["code"] = CodeJson(*e.ErrorCode());
        Reply(res, k->status, body);
    }
}

void Server::Impl::Stream(const httplib::Request&, httplib::Response& res) {
    // Counted until the answer is gone, which happens when its reader went.
    auto slot = std::shared_ptr<std::atomic<int>>(&streams, [](std::atomic<int>* n) { --*n; });
    if (++streams > kMaxStreams) {
        Reply(res, 503, ErrorJson("refused", "already " + std::to_string(kMaxStreams) + " streams: close a page"));
        return;
    }
    auto subscription = std::make_shared<Controller::Subscription>(controller);
    struct State {
        std::uint64_t position;
        std::uint64_t statusVersion = 0;
        Clock::time_point lastSent{};
        bool started = false;
    };
    auto state = std::make_shared<State>(State{controller.GetFeed().Next()});
    const std::size_t controls = controller.GetFacts().controls.size();
    const auto batch = options.batch;
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream", [this, slot, subscription, state, controls, batch](std::size_t, httplib::DataSink& sink) {
            std::string out;
            if (!state->started) {
                state->started = true;
                out = "retry: 1000\n\n";
            }
            const auto now = Clock::now();
            const bool due = now >= state->lastSent + batch;
            const auto deadline = due ? now + kKeepAlive : state->lastSent + batch;
            Feed::News news = controller.GetFeed().Wait(state->position, state->statusVersion, deadline, !due);
            if (news.closed) {
                sink.done();
                return true;
            }
            if (news.status) out += "event: status\ndata: " + StatusJson(*news.status).dump() + "\n\n";
            if (!news.samples.empty()) {
                std::string head =
                    "\"first\":" + std::to_string(news.first) + ",\"lost\":" + std::to_string(news.lost) + ",\"now\":";
                AppendNumber(head, controller.Now());
                head += ",\"text\":" + json(news.texts).dump() + ',';
                out += "event: samples\ndata: " + SamplesJson(head, news.samples, controls) + "\n\n";
                state->lastSent = Clock::now();
            }
            if (out.empty()) out = ":\n\n";  // keeps the line busy, so that a gone reader shows
            return sink.write(out.data(), out.size());
        });
}

void Server::Impl::Routes() {
    for (const Asset& a : Assets()) {
        const std::string path = a.path == "/index.html" ? "/" : std::string(a.path);
        http.Get(path, [a](const httplib::Request&, httplib::Response& res) {
            res.set_content(reinterpret_cast<const char*>(a.data), a.size, std::string(a.type));
        });
    }

    auto api = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) { Api(req, res, handler); };
    };
    const Facts& facts = controller.GetFacts();

    http.Get("/api/info", api([this, &facts](const httplib::Request&, httplib::Response& res) {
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
                 Reply(res, 200, body);
             }));

    http.Get("/api/config", api([this](const httplib::Request&, httplib::Response& res) {
                 std::optional<Code> mode;
                 json rows = json::array();
                 for (const auto& r : controller.ReadConfig(mode)) rows.push_back(RowJson(r));
                 Reply(res, 200, {{"mode", mode ? CodeJson(*mode) : json(nullptr)}, {"parameters", rows}});
             }));

    http.Post("/api/config", api([this, &facts](const httplib::Request& req, httplib::Response& res) {
                  const json body = Body(req, {"name", "value"});
                  if (!body.contains("name")) throw BadRequest("'name' is missing");
                  const ParameterFacts& p = FindParameter(facts, body["name"]);
                  const std::int64_t value = ParameterValue(p, body);
                  Notes notes;
                  const auto row = controller.SetParameter(p, value, notes);
                  Reply(res, 200, {{"parameter", RowJson(row)}, {"notes", notes}});
              }));

    const std::pair<const char*, Controller::Action> actions[] = {
        {"/api/config/save", Controller::Action::Save},
        {"/api/config/load", Controller::Action::Load},
        {"/api/config/defaults", Controller::Action::Defaults}};
    for (const auto& [path, action] : actions) {
        http.Post(path, api([this, action = action](const httplib::Request& req, httplib::Response& res) {
                      Body(req, {});
                      Notes notes;
                      controller.Run(action, notes);
                      Reply(res, 200, {{"ok", true}, {"notes", notes}});
                  }));
    }

    http.Post("/api/mode", api([this, &facts](const httplib::Request& req, httplib::Response& res) {
                  const json body = Body(req, {"mode"});
                  if (!body.contains("mode")) throw BadRequest("'mode' is missing");
                  const int mode = FindMode(facts, body["mode"]);
                  Notes notes;
                  const Code now = controller.SetMode(mode, notes);
                  Reply(res, 200, {{"mode", CodeJson(now)}, {"notes", notes}});
              }));

    http.Post("/api/drive", api([this, &facts](const httplib::Request& req, httplib::Response& res) {
                  const json body = Body(req, {"value"});
                  // Any motor output of the field: its range is that of the board's
                  // ControlMethod, which the board's library checks (400 when beyond).
                  const auto value = static_cast<std::int32_t>(Integer(body, "value", INT32_MIN, INT32_MAX));
                  Notes notes;
                  std::string text;
                  const auto applied = controller.Drive(value, notes, text);
                  Reply(res, 200,
                        {{"requested", value},
                         {"applied", applied ? json(*applied) : json(nullptr)},
                         {"applied_text", text},
                         {"reply", applied.has_value()},
                         {"notes", notes}});
              }));

    http.Post("/api/stop", api([this](const httplib::Request& req, httplib::Response& res) {
                  const json body = Body(req, {"brake"});
                  if (body.contains("brake") && !body["brake"].is_boolean())
                      throw BadRequest("'brake' must be true or false");
                  const bool brake = body.value("brake", false);
                  Notes notes;
                  controller.Stop(brake, notes);
                  Reply(res, 200, {{"stopped", true}, {"brake", brake}, {"notes", notes}});
              }));

    http.Post("/api/heartbeat", api([this](const httplib::Request& req, httplib::Response& res) {
                  Body(req, {});
                  controller.Heartbeat();
                  Reply(res, 200, {{"ok", true}, {"deadman_ms", options.deadman.count()}});
              }));

    http.Post("/api/step", api([this, &facts](const httplib::Request& req, httplib::Response& res) {
                  const json body = Body(req, {"output", "duration", "before"});
                  StepRequest step;
                  step.output = static_cast<std::int32_t>(Integer(body, "output", facts.driveMin, facts.driveMax));
                  if (!body.contains("duration")) throw BadRequest("'duration' is missing");
                  step.duration = Seconds(body, "duration", 0, 0, kStepMaxSeconds, true);
                  step.before = Seconds(body, "before", 0.2, 0, kStepBeforeMaxSeconds, false);
                  const StepResult r = controller.Step(step);
                  json parameters = json::object();
                  for (const auto& [name, value] : r.parameters) parameters[name] = value;
                  json head = {{"output", r.request.output},
                               {"duration", r.request.duration},
                               {"before", r.request.before},
                               {"stopped", r.stopped},
                               {"reason", r.reason},
                               {"parameters", parameters},
                               {"notes", r.notes}};
                  std::string members = head.dump();
                  members = members.substr(1, members.size() - 2) + ",";
                  res.status = 200;
                  res.set_content(SamplesJson(members, r.samples, facts.controls.size()), "application/json");
              }));

    http.Get("/api/stream", [this](const httplib::Request& req, httplib::Response& res) { Stream(req, res); });

    // Runs for every answer of 400 and above: fills in those that have no body yet.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                   httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (req.path.rfind("/api/", 0) != 0) {
            res.set_content(res.status == 404 ? "no such page\n" : "refused\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (res.status == 404 && std::find(std::begin(kApiPaths), std::end(kApiPaths), req.path) != std::end(kApiPaths))
            res.status = 405;
        const char* what = res.status == 405   ? "this path takes another method (POST changes, GET reads)"
                           : res.status == 413 ? "the request body is too long"
                           : res.status == 404 ? "no such path"
                                               : "the request was refused";
        Reply(res, res.status, ErrorJson("usage", what));
        return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
        std::string what = "internal error";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what += std::string(": ") + x.what();
        } catch (...) {
        }
        Reply(res, 500, ErrorJson("internal", what));
    });
}

Server::Server(BoardLink& link, Options options) : impl_(std::make_unique<Impl>(link, std::move(options))) {
    Impl& s = *impl_;
    // A browser that goes away while its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    s.http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    s.http.set_keep_alive_timeout(kIdleConnectionSeconds);
    s.http.set_payload_max_length(s.options.bodyLimit);
    s.http.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
                                 "form-action 'none'"}});
    s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        RequestFacts facts;
        facts.method = req.method;
        facts.path = req.path;
        auto header = [&](const char* name) -> std::optional<std::string> {
            if (!req.has_header(name)) return std::nullopt;
            return req.get_header_value(name);
        };
        facts.host = header("Host");
        facts.origin = header("Origin");
        facts.hosts = req.get_header_value_count("Host");
        facts.origins = req.get_header_value_count("Origin");
        facts.fetchSite = header("Sec-Fetch-Site");
        facts.authorization = header("Authorization");
        for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i)
            facts.cookies.push_back(req.get_header_value("Cookie", i));
        if (req.has_param("token")) facts.queryToken = req.get_param_value("token");
        const Verdict v = s.guard.Check(facts);
        if (v.status != 200) {
            res.set_header("Connection", "close");
            Reply(res, v.status, ErrorJson(v.status == 401 ? "unauthorized" : "forbidden", v.reason));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (v.setCookie) {
            // The token leaves the address bar and the history; the cookie carries it from here.
            res.set_header("Set-Cookie", s.guard.SetCookie(*facts.host));
            res.set_redirect("/", 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Routes();

    if (s.options.port == 0) {
        s.port = s.http.bind_to_any_port(s.options.host);
        if (s.port <= 0) throw Error("cannot listen on " + s.options.host + " (any port)");
    } else {
        if (!s.http.bind_to_port(s.options.host, s.options.port))
            throw Error("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) +
                        " (in use, or not an address of this machine)");
        s.port = s.options.port;
    }
    s.listener = std::thread([&s] {
        s.http.listen_after_bind();
        std::lock_guard lock(s.mutex);
        s.done = true;
        s.ended.notify_all();
    });
}

Server::~Server() {
    Impl& s = *impl_;
    // The motor stops first; a running step capture and the streams end with it.
    s.controller.Close();
    s.http.Halt([&s] {
        if (s.listener.joinable()) s.listener.join();
    });
}

int Server::Port() const { return impl_->port; }

const std::string& Server::Token() const { return impl_->token; }

std::string Server::Url() const {
    std::string host = impl_->options.host;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void Server::Wait() {
    std::unique_lock lock(impl_->mutex);
    impl_->ended.wait(lock, [&] { return impl_->done; });
}

void Server::Shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->done = true;
    }
    impl_->ended.notify_all();
}

}  // namespace modelq::serve
