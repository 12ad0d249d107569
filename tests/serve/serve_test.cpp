// The dashboard server over real HTTP on the loopback, with a stand-in board
// that writes down what reaches it.
#include "StandIn.hpp"

#include "modelq/serve/Server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
using modelq::serve::Code;
using modelq::serve::Options;
using modelq::serve::Server;
using modelq::serve::test::StandIn;
using namespace std::chrono_literals;

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    void Start(Options o) {
        server.reset();
        o.host = "127.0.0.1";
        o.port = 0;
        server = std::make_unique<Server>(board, o);
        port = server->Port();
        token = server->Token();
        origin = "http://127.0.0.1:" + std::to_string(port);
    }

    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(20, 0);
        return c;
    }

    // What a page of this server sends: its token and its origin.
    httplib::Headers Page() const { return {{"Authorization", "Bearer " + token}, {"Origin", origin}}; }

    json Post(const std::string& path, const json& body, int expect = 200) {
        auto r = Client().Post(path, Page(), body.dump(), "application/json");
        EXPECT_TRUE(r) << path;
        if (!r) return {};
        EXPECT_EQ(r->status, expect) << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    json Get(const std::string& path, int expect = 200) {
        auto r = Client().Get(path, Page());
        EXPECT_TRUE(r) << path;
        if (!r) return {};
        EXPECT_EQ(r->status, expect) << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    StandIn board;  // outlives the server
    std::unique_ptr<Server> server;
    int port = 0;
    std::string token, origin;
};

// ------------------------------------------------------------- refusals

struct Refusal {
    const char* what;
    const char* method;
    const char* path;
    std::string body;
    int status;
    // Changes the headers of a request that the server would take.
    std::function<void(httplib::Headers&, const std::string& token, int port)> tweak;
};

void Drop(httplib::Headers& h, const char* name) { h.erase(name); }
void Set(httplib::Headers& h, const char* name, const std::string& value) {
    h.erase(name);
    h.emplace(name, value);
}

TEST_F(ServeTest, RefusedRequestsReachNothingOfTheBoard) {
    const std::string drive = R"({"value":300})";
    const std::vector<Refusal> cases = {
        {"no token", "GET", "/api/info", "", 401, [](auto& h, auto&, int) { Drop(h, "Authorization"); }},
        {"wrong token", "GET", "/api/info", "", 401,
         [](auto& h, auto& t, int) { Set(h, "Authorization", "Bearer " + std::string(t.size(), 'a')); }},
        {"token's prefix", "GET", "/api/info", "", 401,
         [](auto& h, auto& t, int) { Set(h, "Authorization", "Bearer " + t.substr(0, 32)); }},
        {"token in the query of the API", "GET", "/api/info?token=", "", 401,
         [](auto& h, auto&, int) { Drop(h, "Authorization"); }},
        {"cookie of another port", "GET", "/api/info", "", 401,
         [](auto& h, auto& t, int p) {
             Drop(h, "Authorization");
             Set(h, "Cookie", "modelq-" + std::to_string(p + 1) + "=" + t);
         }},
        {"page without token", "GET", "/", "", 401, [](auto& h, auto&, int) { Drop(h, "Authorization"); }},
        {"script without token", "GET", "/app.js", "", 401, [](auto& h, auto&, int) { Drop(h, "Authorization"); }},
        {"wrong token in the page's address", "GET", "/?token=0123", "", 401,
         [](auto& h, auto&, int) { Drop(h, "Authorization"); }},
        {"foreign Host (DNS rebinding)", "GET", "/api/info", "", 403,
         [](auto& h, auto&, int p) { Set(h, "Host", "attacker.example:" + std::to_string(p)); }},
        {"Host that starts like the loopback", "GET", "/api/info", "", 403,
         [](auto& h, auto&, int p) { Set(h, "Host", "127.0.0.1.attacker.example:" + std::to_string(p)); }},
        {"malformed Host", "GET", "/api/info", "", 403, [](auto& h, auto&, int) { Set(h, "Host", "127.0.0.1:80x"); }},
        {"two Host headers", "GET", "/api/info", "", 403,
         [](auto& h, auto&, int p) { h.emplace("Host", "attacker.example:" + std::to_string(p)); }},
        {"two Origin headers", "POST", "/api/drive", drive, 403,
         [](auto& h, auto&, int) { h.emplace("Origin", "http://attacker.example"); }},
        {"foreign Origin", "GET", "/api/info", "", 403,
         [](auto& h, auto&, int) { Set(h, "Origin", "http://attacker.example"); }},
        {"Origin of another local port", "POST", "/api/drive", drive, 403,
         [](auto& h, auto&, int p) { Set(h, "Origin", "http://127.0.0.1:" + std::to_string(p + 1)); }},
        {"Origin null", "POST", "/api/drive", drive, 403, [](auto& h, auto&, int) { Set(h, "Origin", "null"); }},
        {"Origin over https", "POST", "/api/drive", drive, 403,
         [](auto& h, auto&, int p) { Set(h, "Origin", "https://127.0.0.1:" + std::to_string(p)); }},
        {"POST without Origin", "POST", "/api/drive", drive, 403, [](auto& h, auto&, int) { Drop(h, "Origin"); }},
        {"stream from another site of this host", "GET", "/api/stream", "", 403,
         [](auto& h, auto&, int) {
             Drop(h, "Origin");
             Set(h, "Sec-Fetch-Site", "same-site");
         }},
        {"stream from another origin", "GET", "/api/stream", "", 403,
         [](auto& h, auto&, int) { Set(h, "Origin", "http://localhost:1"); }},
        {"body over the limit", "POST", "/api/drive", R"({"value":300,"pad":")" + std::string(5000, 'x') + "\"}", 413,
         nullptr},
        {"broken JSON", "POST", "/api/drive", R"({"value":)", 400, nullptr},
        {"JSON that is no object", "POST", "/api/drive", "[300]", 400, nullptr},
        {"not JSON", "POST", "/api/drive", "value=300", 415,
         [](auto& h, auto&, int) { Set(h, "Content-Type", "application/x-www-form-urlencoded"); }},
        {"unknown member", "POST", "/api/drive", R"({"value":300,"valu":1})", 400, nullptr},
        {"drive beyond full duty", "POST", "/api/drive", R"({"value":1001})", 400, nullptr},
        {"drive as text", "POST", "/api/drive", R"({"value":"300"})", 400, nullptr},
        {"drive with a fraction", "POST", "/api/drive", R"({"value":300.5})", 400, nullptr},
        {"drive beyond 64 bits", "POST", "/api/drive", R"({"value":18446744073709551615})", 400, nullptr},
        {"drive without value", "POST", "/api/drive", R"({})", 400, nullptr},
        {"unknown parameter", "POST", "/api/config", R"({"name":"Gain","value":1})", 400, nullptr},
        {"parameter beyond its width", "POST", "/api/config", R"({"name":"ProportionalGain","value":65536})", 400,
         nullptr},
        {"negative unsigned parameter", "POST", "/api/config", R"({"name":"ReplyPeriod","value":-1})", 400, nullptr},
        {"code outside the list", "POST", "/api/config", R"({"name":"ControlMethod","value":4})", 400, nullptr},
        {"unknown code name", "POST", "/api/config", R"({"name":"ControlMethod","value":"Torque"})", 400, nullptr},
        {"mode that cannot be chosen", "POST", "/api/mode", R"({"mode":"BusOff"})", 400, nullptr},
        {"stop with a text for brake", "POST", "/api/stop", R"({"brake":"yes"})", 400, nullptr},
        {"step longer than 10 s", "POST", "/api/step", R"({"output":300,"duration":10.5})", 400, nullptr},
        {"step of no time", "POST", "/api/step", R"({"output":300,"duration":0})", 400, nullptr},
        {"step beyond full duty", "POST", "/api/step", R"({"output":-1001,"duration":1})", 400, nullptr},
        {"step with a long lead", "POST", "/api/step", R"({"output":300,"duration":1,"before":3})", 400, nullptr},
        {"drive read with GET", "GET", "/api/drive", "", 405, nullptr},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers h = Page();
        if (std::string(c.method) == "POST") h.emplace("Content-Type", "application/json");
        if (c.tweak) c.tweak(h, token, port);
        httplib::Request req;
        req.method = c.method;
        req.path =
            std::string(c.path) +
            (std::string(c.path).find("token=") == std::string::npos || std::string(c.path).back() != '=' ? "" : token);
        req.headers = h;
        req.body = c.body;
        auto client = Client();
        auto r = client.send(req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        const json body = json::parse(r->body, nullptr, false);
        EXPECT_TRUE(body.contains("error")) << r->body;
        EXPECT_TRUE(board.Calls().empty()) << board.Calls().front();
    }
}

// --------------------------------------------------------- token, cookie

TEST_F(ServeTest, PageLoadTradesTheTokenForACookieOfThisPort) {
    EXPECT_GE(token.size(), 32u);  // 128 bits at least, as hex
    EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
    auto client = Client();
    auto r = client.Get("/?token=" + token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    const std::string cookie = r->get_header_value("Set-Cookie");
    const std::string pair = "modelq-" + std::to_string(port) + "=" + token;
    EXPECT_EQ(cookie.rfind(pair + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    r = client.Get("/", {{"Cookie", "other=1; " + pair}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    r = client.Get("/chart.min.js", {{"Cookie", pair}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_GT(r->body.size(), 10000u);
    r = client.Get("/api/info", {{"Cookie", pair}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ServeTest, TunnelsAndAllowedHostsKeepTheirOwnCookie) {
    Options o;
    o.allowHosts = {"rig.local", "fe80::1"};
    Start(o);
    struct Case {
        std::string host;
        int status;
    } cases[] = {{"localhost:9000", 200}, {"[::1]:9001", 200},   {"LOCALHOST:9002", 200},
                 {"rig.local:8080", 200}, {"[fe80::1]:80", 200}, {"rig.local.example:8080", 403}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto client = Client();
        auto r = client.Get("/?token=" + token, {{"Host", c.host}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status == 200 ? 303 : c.status);
        if (c.status != 200) continue;
        const std::string cookie = r->get_header_value("Set-Cookie");
        const std::string pair = cookie.substr(0, cookie.find(';'));
        // The browser sends the cookie of the port it sees: that of the tunnel's near end.
        const std::string hostPort = c.host.substr(c.host.rfind(':') + 1);
        EXPECT_EQ(pair, "modelq-" + hostPort + "=" + token);
        r = client.Get("/api/info", {{"Host", c.host}, {"Cookie", pair}, {"Origin", "http://" + c.host}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
    }
}

TEST_F(ServeTest, TokensAreFreshForEveryServer) {
    const std::string first = token;
    Start({});
    EXPECT_NE(token, first);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ServeOptions, ListenAddresses) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    } good[] = {{"127.0.0.1:8080", "127.0.0.1", 8080}, {"[::1]:0", "::1", 0}, {"localhost:65535", "localhost", 65535}};
    for (const Case& c : good) {
        Options o;
        modelq::serve::ParseListen(c.text, o);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.port, c.port);
    }
    for (const char* bad : {"8080", ":8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:80x"}) {
        Options o;
        EXPECT_THROW(modelq::serve::ParseListen(bad, o), modelq::serve::Error) << bad;
    }
    EXPECT_TRUE(modelq::serve::IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(modelq::serve::IsLoopbackAddress("::1"));
    EXPECT_FALSE(modelq::serve::IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(modelq::serve::IsLoopbackAddress("192.168.1.5"));
}

// ------------------------------------------------------------------- API

TEST_F(ServeTest, InfoCarriesTheFactsThePageShows) {
    const json info = Get("/api/info");
    EXPECT_EQ(info["board"]["serial_number"], "0001");
    EXPECT_EQ(info["board"]["mode"]["name"], "Config");
    EXPECT_EQ(info["parameters"].size(), board.GetFacts().parameters.size());
    const json& method = info["parameters"][2];
    EXPECT_EQ(method["name"], "ControlMethod");
    EXPECT_EQ(method["codes"][2]["name"], "Velocity");
    EXPECT_EQ(method["codes"][2]["ja"], "速度制御");
    EXPECT_EQ(info["controls"][1]["unit"], "%");
    EXPECT_EQ(info["drive"]["max"], 1000);
    EXPECT_EQ(info["server"]["deadman_ms"], 1000);
}

TEST_F(ServeTest, SettingsChangeInConfigModeAndSaySo) {
    Post("/api/drive", {{"value", 200}});
    board.ClearCalls();
    json r = Post("/api/config", {{"name", "controlmethod"}, {"value", "Velocity"}});
    EXPECT_EQ(r["parameter"]["value"], 2);
    ASSERT_EQ(r["notes"].size(), 1u);
    EXPECT_NE(r["notes"][0].get<std::string>().find("to Config mode"), std::string::npos);
    EXPECT_EQ(board.Changes(), (std::vector<std::string>{"SetMode 2", "SetParameter 48 2"}));
    board.ClearCalls();
    // By index and by code, in Config mode already: no note.
    r = Post("/api/config", {{"name", 0x30}, {"value", 3}});
    EXPECT_EQ(r["parameter"]["value"], 3);
    EXPECT_TRUE(r["notes"].empty());
    EXPECT_EQ(board.Changes(), (std::vector<std::string>{"SetParameter 48 3"}));
    const json config = Get("/api/config");
    EXPECT_EQ(config["mode"]["name"], "Config");
    EXPECT_EQ(config["parameters"][2]["value"], 3);
    EXPECT_EQ(config["parameters"][2]["display"], "3 (48)");
    Post("/api/config/save", json::object());
    EXPECT_EQ(board.Changes().back(), "SaveUser");
}

TEST_F(ServeTest, DriveSwitchesToControlModeAndStopEndsIt) {
    json r = Post("/api/drive", {{"value", -250}});
    EXPECT_EQ(r["applied"], -250);
    ASSERT_EQ(r["notes"].size(), 1u);
    EXPECT_NE(r["notes"][0].get<std::string>().find("to Control mode"), std::string::npos);
    EXPECT_EQ(board.Output(), -250);
    r = Post("/api/stop", {{"brake", true}});
    EXPECT_EQ(board.Output(), 0);
    EXPECT_EQ(board.Changes(), (std::vector<std::string>{"SetMode 3", "Drive -250", "Stop brake"}));
    // Outside Control mode there is nothing to stop, and STOP says so.
    Post("/api/mode", {{"mode", "config"}});
    board.ClearCalls();
    r = Post("/api/stop", json::object());
    EXPECT_TRUE(board.Changes().empty());
    EXPECT_NE(r["notes"][0].get<std::string>().find("not driven"), std::string::npos);
}

TEST_F(ServeTest, BoardFailuresKeepTheirKind) {
    board.FailWith(Code{0x94, "ConfigUser", "ユーザーの設定データが保存されていません。", "No user settings"});
    json r = Post("/api/config/load", json::object(), 409);
    EXPECT_EQ(r["error"]["kind"], "error_reply");
    EXPECT_EQ(r["error"]["code"]["code"], 0x94);
    EXPECT_EQ(r["error"]["code"]["ja"], "ユーザーの設定データが保存されていません。");
    board.FailWith(std::nullopt, true);
    r = Get("/api/info", 504);
    EXPECT_EQ(r["error"]["kind"], "timeout");
}

// ---------------------------------------------------------------- safety

TEST_F(ServeTest, DeadManStopsTheMotorWithoutHeartbeats) {
    Post("/api/drive", {{"value", 300}});
    // Heartbeats keep it running well past the dead-man's second.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(200ms);
        Post("/api/heartbeat", json::object());
    }
    EXPECT_EQ(board.Output(), 300);
    EXPECT_FALSE(board.WaitForCall("Stop", 0ms));
    // Then none: the stop comes about a second after the last.
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(board.WaitForCall("Stop free", 5s));
    const auto after = std::chrono::steady_clock::now() - last;
    EXPECT_GE(after, 900ms);
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, StopDoesNotWaitForAFullSettingsRead) {
    Post("/api/drive", {{"value", 300}});
    board.SlowReads(100ms);  // 21 reads: two seconds
    auto read = std::async(std::launch::async, [&] { return Client().Get("/api/config", Page()); });
    ASSERT_TRUE(board.WaitForCall("GetParameter", 5s));
    const auto stopAt = std::chrono::steady_clock::now();
    Post("/api/stop", json::object());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
    EXPECT_EQ(board.Output(), 0);
    const auto r = read.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
}

TEST_F(ServeTest, MotorRequestsQueuedBeforeAStopAreRefusedAfterIt) {
    const struct {
        const char* path;
        const char* body;
    } cases[] = {{"/api/drive", R"({"value":500})"}, {"/api/step", R"({"output":500,"duration":1})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Post("/api/drive", {{"value", 300}});
        board.ClearCalls();      // the reads that ended the last case must not count as this one's
        board.SlowReads(100ms);  // 21 reads: two seconds
        auto read = std::async(std::launch::async, [&] { return Client().Get("/api/config", Page()); });
        ASSERT_TRUE(board.WaitForCall("GetParameter", 5s));
        auto moved =
            std::async(std::launch::async, [&] { return Client().Post(c.path, Page(), c.body, "application/json"); });
        std::this_thread::sleep_for(300ms);  // queued behind the read by now
        board.ClearCalls();
        Post("/api/stop", json::object());
        const auto r = moved.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 409);
        EXPECT_NE(r->body.find("a STOP came after this request"), std::string::npos) << r->body.substr(0, 200);
        EXPECT_EQ(board.Changes(), std::vector<std::string>{"Stop free"});
        EXPECT_EQ(board.Output(), 0);
        read.get();
        board.SlowReads(0ms);
    }
}

TEST_F(ServeTest, StopIsAnsweredWhileTheStreamsAreAtTheirLimit) {
    Post("/api/drive", {{"value", 300}});
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable opened;
    int open = 0;
    std::vector<std::thread> readers;
    struct Join {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~Join() {
            done = true;
            for (auto& t : threads) t.join();
        }
    } join{done, readers};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            bool counted = false;
            c.Get("/api/stream", Page(), [&](const char*, std::size_t) {
                if (!std::exchange(counted, true)) {
                    std::lock_guard lock(mutex);
                    ++open;
                    opened.notify_all();
                }
                return !done;
            });
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(opened.wait_for(lock, 5s, [&] { return open == 8; }));
    }
    auto ninth = Client().Get("/api/stream", Page());
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ninth->status, 503);
    Post("/api/stop", json::object());
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, EndingTheServerStopsTheMotor) {
    Post("/api/drive", {{"value", 300}});
    board.ClearCalls();
    server.reset();
    EXPECT_EQ(board.Changes(), std::vector<std::string>{"Stop free"});
    EXPECT_EQ(board.Output(), 0);
}

// ---------------------------------------------------------- stream, step

// Reads the stream for `span`; returns the samples' numbers and the statuses.
struct StreamLog {
    std::vector<std::uint64_t> numbers;
    std::vector<double> outputs;
    std::vector<json> statuses;
    std::uint64_t lost = 0;
};

StreamLog ReadStream(int port, const httplib::Headers& headers, std::chrono::milliseconds span) {
    StreamLog log;
    std::string pending;
    const auto end = std::chrono::steady_clock::now() + span;
    httplib::Client c("127.0.0.1", port);
    c.Get("/api/stream", headers, [&](const char* data, std::size_t n) {
        pending.append(data, n);
        for (auto cut = pending.find("\n\n"); cut != std::string::npos; cut = pending.find("\n\n")) {
            const std::string event = pending.substr(0, cut);
            pending.erase(0, cut + 2);
            const auto d = event.find("data: ");
            if (d == std::string::npos) continue;
            const json body = json::parse(event.substr(d + 6));
            if (event.rfind("event: status", 0) == 0) log.statuses.push_back(body);
            if (event.rfind("event: samples", 0) != 0) continue;
            log.lost += body["lost"].get<std::uint64_t>();
            for (std::size_t i = 0; i < body["t"].size(); ++i) {
                log.numbers.push_back(body["first"].get<std::uint64_t>() + i);
                log.outputs.push_back(body["values"][1][i]);
            }
        }
        return std::chrono::steady_clock::now() < end;
    });
    return log;
}

TEST_F(ServeTest, StreamDeliversEverySampleInBatchesAndStartsReplies) {
    Post("/api/mode", {{"mode", "Control"}});
    const StreamLog log = ReadStream(port, Page(), 1500ms);
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_GT(log.numbers.size(), 500u);  // 1 kHz for much of 1.5 s; every one of them, in order
    EXPECT_EQ(log.lost, 0u);
    for (std::size_t i = 1; i < log.numbers.size(); ++i) ASSERT_EQ(log.numbers[i], log.numbers[i - 1] + 1);
    EXPECT_TRUE(board.WaitForCall("StartSamples", 0ms));
    // The last reader gone, the replies stop.
    EXPECT_TRUE(board.WaitForCall("StopSamples", 5s));
}

TEST_F(ServeTest, StreamSaysWhyThereAreNoSamplesInConfigMode) {
    const StreamLog log = ReadStream(port, Page(), 500ms);
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_TRUE(log.numbers.empty());
    EXPECT_NE(log.statuses.back()["problem"].get<std::string>().find("Control mode"), std::string::npos);
    EXPECT_FALSE(board.WaitForCall("StartSamples", 0ms));
}

TEST_F(ServeTest, StepCapturesTheResponseAroundTheStep) {
    const json r = Post("/api/step", {{"output", 400}, {"duration", 0.3}, {"before", 0.1}});
    EXPECT_FALSE(r["stopped"]);
    EXPECT_EQ(r["parameters"]["ProportionalGain"], 1024);
    const auto& t = r["t"];
    const auto& output = r["values"][1];
    ASSERT_GT(t.size(), 300u);
    EXPECT_LT(t.front().get<double>(), -0.05);
    EXPECT_GT(t.back().get<double>(), 0.25);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double at = t[i].get<double>();
        if (at < -0.005) {
            EXPECT_EQ(output[i].get<double>(), 0.0) << at;
        } else if (at > 0.02 && at < 0.28) {
            EXPECT_EQ(output[i].get<double>(), 40.0) << at;
        }
    }
    const auto changes = board.Changes();
    const std::vector<std::string> expected = {"SetMode 3", "StartSamples", "Drive 400", "Stop free", "StopSamples"};
    EXPECT_EQ(changes, expected);
}

TEST_F(ServeTest, StopPreEmptsAStepCapture) {
    auto step = std::async(std::launch::async, [&] {
        auto r = Client().Post("/api/step", Page(), R"({"output":300,"duration":8})", "application/json");
        return r ? json::parse(r->body) : json();
    });
    ASSERT_TRUE(board.WaitForCall("Drive 300", 5s));
    // Meanwhile the step refuses other motor commands.
    Post("/api/drive", {{"value", 100}}, 409);
    const auto stopAt = std::chrono::steady_clock::now();
    Post("/api/stop", json::object());
    ASSERT_EQ(step.wait_for(3s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);
    const json r = step.get();
    EXPECT_TRUE(r["stopped"]);
    EXPECT_EQ(r["reason"], "STOP");
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, StepStaysWithinTheDutyLimits) {
    Post("/api/config", {{"name", "PositiveMax"}, {"value", 500}});
    board.ClearCalls();
    const json r = Post("/api/step", {{"output", 600}, {"duration", 1}}, 400);
    EXPECT_NE(r["error"]["message"].get<std::string>().find("duty limits"), std::string::npos);
    EXPECT_TRUE(board.Changes().empty());
}

}  // namespace
