// The dashboard server over real HTTP on the loopback, with a stand-in board
// that writes down what reaches it.
#include "StandIn.hpp"
#include "Wire.hpp"

#include "modelq/serve/Server.hpp"

#include <gtest/gtest.h>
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
using modelq::serve::test::Answer;
using modelq::serve::test::Chunked;
using modelq::serve::test::Fields;
using modelq::serve::test::Raw;
using modelq::serve::test::StandIn;
using modelq::serve::test::Wire;
using namespace std::chrono_literals;

// Fixture that runs a real server over a test board which records the calls it gets. A test sends
// requests as the page would, then compares the answer with what reached the board. Members are
// destroyed in reverse order, so the server goes first, while the board and the log that it uses
// still exist. A test that needs other options calls Start again.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    void Start(Options o) {
        // The old server ends before the new one starts, so two servers do not share the board.
        // Its end may leave calls in the board's record, which a test that counts calls has to
        // clear.
        server.reset();
        // Host, port and log are overwritten here, so a test can set the other options but not
        // these.
        o.host = "127.0.0.1";
        o.port = 0;
        o.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
        server = std::make_unique<Server>(board, o);
        // Port 0 asked for a free port. The real port, the token and the fields built from them
        // differ after each Start, so requests must be built afterwards.
        port = server->Port();
        token = server->Token();
        host = "127.0.0.1:" + std::to_string(port);
        origin = "http://" + host;
    }

    // What a page of this server sends: its Host, its token and its origin.
    Fields Page() const { return {{"Host", host}, {"Authorization", "Bearer " + token}, {"Origin", origin}}; }
    Fields PageJson() const {
        Fields f = Page();
        f.emplace_back("Content-Type", "application/json");
        return f;
    }

    // The Wire is a temporary, so each request has a connection of its own that closes when the
    // answer is in.
    Answer Send(const std::string& raw) const { return Wire(port).Exchange(raw); }

    json Post(const std::string& path, const std::optional<json>& body, int expect = 200) {
        // nullopt and an empty object differ: the first sends no Content-Type and Content-Length
        // 0, the second sends the two bytes {}. Heartbeat and config/save refuse a body, so they
        // need nullopt.
        const Answer r = Send(Raw("POST", path, body ? PageJson() : Page(), body ? body->dump() : ""));
        EXPECT_EQ(r.status, expect) << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }

    json Get(const std::string& path, int expect = 200) {
        const Answer r = Send(Raw("GET", path, Page()));
        EXPECT_EQ(r.status, expect) << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }

    std::vector<std::string> Log() {
        std::lock_guard lock(logMutex);
        return log;
    }

    StandIn board;  // outlives the server
    std::mutex logMutex;
    std::vector<std::string> log;
    std::unique_ptr<Server> server;
    int port = 0;
    std::string token, host, origin;
};

void Drop(Fields& f, const std::string& name) {
    // Removes every copy, but compares the case too, so the name must be spelled as it was added.
    std::erase_if(f, [&](const auto& p) { return p.first == name; });
}
void Set(Fields& f, const std::string& name, const std::string& value) {
    // Replaces a field, where a plain emplace_back adds a second copy. The cases below use both:
    // Set for a wrong value, emplace_back for a doubled field.
    Drop(f, name);
    f.emplace_back(name, value);
}

// ------------------------------------------------------------- refusals

struct Refusal {
    const char* what;
    int status;
    // The request's bytes, from those of a request that the server would take.
    std::function<std::string(Fields page, const std::string& token, int port)> request;
};

// A POST of /api/drive with the page's fields changed by `tweak`.
std::function<std::string(Fields, const std::string&, int)> Drive(
    std::function<void(Fields&, const std::string&, int)> tweak, std::string body = R"({"value":300})",
    std::string path = "/api/drive") {
    // Captures by copy, because the request is built long after the arguments of this call are
    // gone. Content-Type is added before `tweak` runs, so that a tweak can replace or double it.
    return [=](Fields f, const std::string& t, int p) {
        f.emplace_back("Content-Type", "application/json");
        if (tweak) tweak(f, t, p);
        return Raw("POST", path, f, body);
    };
}
std::function<std::string(Fields, const std::string&, int)> Read(
    std::string path, std::function<void(Fields&, const std::string&, int)> tweak) {
    return [=](Fields f, const std::string& t, int p) {
        if (tweak) tweak(f, t, p);
        return Raw("GET", path, f);
    };
}
std::function<std::string(Fields, const std::string&, int)> Body(std::string path, std::string body) {
    // The path comes first here but last in Drive, so the two strings change places.
    return Drive(nullptr, std::move(body), std::move(path));
}

// Each case is one change to a request that would pass, or a body at fault in itself, so the
// status points to a single cause. The calls are not cleared between cases: one that reaches the
// board fails its own case and those after it.
TEST_F(ServeTest, RefusedRequestsReachNothingOfTheBoard) {
    // Well over the body limit of 4096 bytes. The chunked case below goes over by one: the JSON
    // around its padding takes 22 characters, and 4096 - 21 + 22 is 4097.
    const std::string big(5000, 'x');
    const std::vector<Refusal> cases = {
        // Who may ask.
        {"no token", 401, Read("/api/info", [](auto& f, auto&, int) { Drop(f, "Authorization"); })},
        {"wrong token", 401,
         Read("/api/info",
              [](auto& f, auto& t, int) { Set(f, "Authorization", "Bearer " + std::string(t.size(), 'a')); })},
        {"token's prefix", 401,
         Read("/api/info", [](auto& f, auto& t, int) { Set(f, "Authorization", "Bearer " + t.substr(0, 32)); })},
        {"token in the query", 401,
         [](Fields f, const std::string& t, int) {
             // Written out because the token goes into the target, and Read takes a fixed path.
             Drop(f, "Authorization");
             return Raw("GET", "/api/info?token=" + t, f);
         }},
        {"token as a cookie", 401,
         Read("/api/info",
              [](auto& f, auto& t, int p) {
                  Drop(f, "Authorization");
                  Set(f, "Cookie", "modelq-" + std::to_string(p) + "=" + t);
              })},
        {"a second Authorization", 401,
         Read("/api/info", [](auto& f, auto&, int) { f.emplace_back("Authorization", "Bearer x"); })},
        {"foreign Host (DNS rebinding)", 403,
         Read("/api/info", [](auto& f, auto&, int p) { Set(f, "Host", "attacker.example:" + std::to_string(p)); })},
        {"foreign Host for the page", 403,
         Read("/", [](auto& f, auto&, int p) { Set(f, "Host", "attacker.example:" + std::to_string(p)); })},
        {"Host that starts like the loopback", 403,
         Read("/api/info",
              [](auto& f, auto&, int p) { Set(f, "Host", "127.0.0.1.attacker.example:" + std::to_string(p)); })},
        {"malformed Host", 403, Read("/api/info", [](auto& f, auto&, int) { Set(f, "Host", "127.0.0.1:80x"); })},
        {"two Host fields", 403,
         Read("/api/info",
              [](auto& f, auto&, int p) { f.emplace_back("Host", "attacker.example:" + std::to_string(p)); })},
        {"no Host", 403, Read("/api/info", [](auto& f, auto&, int) { Drop(f, "Host"); })},
        {"two Origin fields", 403,
         Drive([](auto& f, auto&, int) { f.emplace_back("Origin", "http://attacker.example"); })},
        {"foreign Origin", 403,
         Read("/api/info", [](auto& f, auto&, int) { Set(f, "Origin", "http://attacker.example"); })},
        {"Origin of another local port", 403,
         Drive([](auto& f, auto&, int p) { Set(f, "Origin", "http://127.0.0.1:" + std::to_string(p + 1)); })},
        {"Origin null", 403, Drive([](auto& f, auto&, int) { Set(f, "Origin", "null"); })},
        {"Origin over https", 403,
         Drive([](auto& f, auto&, int p) { Set(f, "Origin", "https://127.0.0.1:" + std::to_string(p)); })},
        {"POST without Origin", 403, Drive([](auto& f, auto&, int) { Drop(f, "Origin"); })},
        {"stream from another site of this host", 403,
         Read("/api/stream",
              [](auto& f, auto&, int) {
                  // Without Origin, Sec-Fetch-Site is what remains to tell where the request comes
                  // from.
                  Drop(f, "Origin");
                  Set(f, "Sec-Fetch-Site", "same-site");
              })},
        {"a second Sec-Fetch-Site from another site", 403, Drive([](auto& f, auto&, int) {
             // The first copy alone would pass, so a check that looks at one copy and ignores the
             // second would let this request through.
             f.emplace_back("Sec-Fetch-Site", "same-origin");
             f.emplace_back("Sec-Fetch-Site", "cross-site");
         })},
        {"stream from another origin", 403,
         Read("/api/stream", [](auto& f, auto&, int) { Set(f, "Origin", "http://localhost:1"); })},
        // Limits, before any check of what the request says.
        {"body over the limit", 413, Body("/api/drive", R"({"value":300,"pad":")" + big + "\"}")},
        {"chunked body of one byte over the limit", 413,
         Drive([](auto& f, auto&, int) { f.emplace_back("Transfer-Encoding", "chunked"); },
               Chunked(R"({"value":300,"pad":")" + std::string(4096 - 21, 'x') + "\"}", 512))},  // 4097 bytes
        {"header fields too long", 431,
         Read("/api/info", [&](auto& f, auto&, int) { f.emplace_back("X-Pad", std::string(9000, 'x')); })},
        {"too many header fields", 431,
         Read("/api/info",
              [](auto& f, auto&, int) {
                  // These 70 fields take 900 bytes together, a tenth of the single long field
                  // above, so it is their number that is refused and not their length.
                  for (int i = 0; i < 70; ++i) f.emplace_back("X-Pad-" + std::to_string(i), "1");
              })},
        {"malformed request line", 400, [](Fields, const std::string&, int) { return std::string("GET\r\n\r\n"); }},
        {"broken chunk size", 400,
         Drive([](auto& f, auto&, int) { f.emplace_back("Transfer-Encoding", "chunked"); }, "zz\r\n{}\r\n0\r\n\r\n")},
        // Bodies.
        {"broken JSON", 400, Body("/api/drive", R"({"value":)")},
        {"JSON that is no object", 400, Body("/api/drive", "[300]")},
        {"a member twice (a parser keeps one of them)", 400, Body("/api/drive", R"({"value":0,"value":300})")},
        {"a byte order mark", 400, Body("/api/drive", "\xEF\xBB\xBF{\"value\":300}")},
        {"not JSON", 415,
         Drive([](auto& f, auto&, int) { Set(f, "Content-Type", "application/x-www-form-urlencoded"); }, "value=300")},
        {"a type that only starts like JSON", 415,
         Drive([](auto& f, auto&, int) { Set(f, "Content-Type", "application/jsonfoo"); })},
        {"two Content-Type fields", 415,
         Drive([](auto& f, auto&, int) { f.emplace_back("Content-Type", "text/plain"); })},
        {"a body where the request takes none", 400, Body("/api/heartbeat", "{}")},
        {"a body for saving the settings", 400, Body("/api/config/save", "{}")},
        {"unknown member", 400, Body("/api/drive", R"({"value":300,"valu":1})")},
        {"drive beyond full duty", 400, Body("/api/drive", R"({"value":1001})")},
        {"drive as text", 400, Body("/api/drive", R"({"value":"300"})")},
        {"drive with a fraction", 400, Body("/api/drive", R"({"value":300.5})")},
        {"drive beyond 64 bits", 400, Body("/api/drive", R"({"value":18446744073709551615})")},
        {"drive without value", 400, Body("/api/drive", R"({})")},
        {"drive without a body", 400, Body("/api/drive", "")},
        {"unknown parameter", 400, Body("/api/config", R"({"name":"Gain","value":1})")},
        {"parameter beyond its width", 400, Body("/api/config", R"({"name":"ProportionalGain","value":65536})")},
        {"negative unsigned parameter", 400, Body("/api/config", R"({"name":"ReplyPeriod","value":-1})")},
        {"code outside the list", 400, Body("/api/config", R"({"name":"ControlMethod","value":4})")},
        {"unknown code name", 400, Body("/api/config", R"({"name":"ControlMethod","value":"Torque"})")},
        {"mode that cannot be chosen", 400, Body("/api/mode", R"({"mode":"BusOff"})")},
        {"step longer than 10 s", 400, Body("/api/step", R"({"output":300,"duration":10.5})")},
        {"step of no time", 400, Body("/api/step", R"({"output":300,"duration":0})")},
        {"step beyond full duty", 400, Body("/api/step", R"({"output":-1001,"duration":1})")},
        {"step with a long lead", 400, Body("/api/step", R"({"output":300,"duration":1,"before":3})")},
        {"drive read with GET", 405, Read("/api/drive", nullptr)},
        {"no such path", 404, Read("/api/drives", nullptr)},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer r = Send(c.request(Page(), token, port));
        EXPECT_EQ(r.status, c.status) << r.body;
        // The API says why in JSON, the page in plain text.
        EXPECT_TRUE(json::parse(r.body, nullptr, false).contains("error") ||
                    (r.Field("Content-Type").rfind("text/plain", 0) == 0 && !r.body.empty()))
            << r.body;
        EXPECT_FALSE(r.Has("Set-Cookie"));
        // The text after << is evaluated when the check fails, and then there is a call, so
        // front() is not used on an empty list.
        EXPECT_TRUE(board.Calls().empty()) << board.Calls().front();
    }
}

// ------------------------------------------------------------ the token

TEST_F(ServeTest, TheTokenStaysInTheFragmentAndNoCookieIsSet) {
    EXPECT_GE(token.size(), 32u);  // 128 bits at least, as hex
    EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token);
    // The page and its files load without the token: a browser sends no fragment.
    const Fields plain = {{"Host", host}, {"Sec-Fetch-Site", "none"}};
    // Each path is asked for without a token, and each answer must carry the headers that forbid
    // framing and caching.
    for (const char* path : {"/", "/app.js", "/heartbeat.js", "/style.css", "/uplot.min.js", "/uplot.min.css"}) {
        SCOPED_TRACE(path);
        const Answer r = Send(Raw("GET", path, plain));
        EXPECT_EQ(r.status, 200);
        EXPECT_GT(r.body.size(), 100u);
        EXPECT_FALSE(r.Has("Set-Cookie"));
        EXPECT_NE(r.Field("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(r.Field("Cache-Control"), "no-store");
    }
    EXPECT_NE(Send(Raw("GET", "/", plain)).Field("Content-Type").find("text/html"), std::string::npos);
    // The old address with the token in the query is only the page, and lets nothing in.
    EXPECT_EQ(Send(Raw("GET", "/?token=" + token, plain)).status, 200);
    // The token is the valid one, so the 401 comes from its place in the query and not from its
    // value.
    EXPECT_EQ(Send(Raw("GET", "/api/info?token=" + token, plain)).status, 401);
    EXPECT_TRUE(board.Calls().empty());
}

TEST_F(ServeTest, TunnelsAndAllowedHosts) {
    Options o;
    o.allowHosts = {"rig.local", "fe80::1"};
    Start(o);
    // The loopback names pass without being listed, in upper case and with another port. A listed
    // IPv6 address is written without brackets in the options and with them in Host. The last case
    // starts with an allowed name but is a different one, so the whole name has to match.
    struct Case {
        std::string host;
        int status;
    } cases[] = {{"localhost:9000", 200}, {"[::1]:9001", 200},   {"LOCALHOST:9002", 200},
                 {"rig.local:8080", 200}, {"[fe80::1]:80", 200}, {"rig.local.example:8080", 403}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The tunnel's near end may have another port than the server's.
        const Answer r =
            Send(Raw("GET", "/api/info",
                     {{"Host", c.host}, {"Authorization", "Bearer " + token}, {"Origin", "http://" + c.host}}));
        EXPECT_EQ(r.status, c.status) << r.body;
    }
}

TEST_F(ServeTest, TokensAreFreshForEveryServer) {
    const std::string first = token;
    // Start overwrites `token`, which is why the first one is copied above.
    Start({});
    EXPECT_NE(token, first);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ServeTest, ASecondServerOnTheSamePortFails) {
    Options o;
    o.host = "127.0.0.1";
    // The port that the fixture's server holds right now; the second server gets its own board, so
    // the port is all they compete for.
    o.port = port;
    StandIn other;
    try {
        Server second(other, o);
        FAIL() << "a second server listens on " << port;
    } catch (const modelq::serve::Error& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    // The first one serves on.
    Get("/api/info");
}

TEST(ServeOptions, ListenAddresses) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    } good[] = {{"127.0.0.1:8080", "127.0.0.1", 8080}, {"[::1]:0", "::1", 0}, {"localhost:65535", "localhost", 65535}};
    // The brackets of an IPv6 address belong to the text and not to the host: "[::1]:0" gives
    // "::1" and 0. 65535 is the highest port that passes.
    for (const Case& c : good) {
        Options o;
        modelq::serve::ParseListen(c.text, o);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.port, c.port);
    }
    // In order: no colon, no host, no port, one above the highest port, a negative port, and
    // digits followed by a letter.
    for (const char* bad : {"8080", ":8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:80x"}) {
        Options o;
        EXPECT_THROW(modelq::serve::ParseListen(bad, o), modelq::serve::Error) << bad;
    }
    EXPECT_TRUE(modelq::serve::IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(modelq::serve::IsLoopbackAddress("::1"));
    EXPECT_FALSE(modelq::serve::IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(modelq::serve::IsLoopbackAddress("192.168.1.5"));
}

// ------------------------------------------------- slow and unknown clients

// Connections that send a request's first bytes and then nothing.
std::vector<std::unique_ptr<Wire>> Stalled(int port, int n) {
    // Wire cannot be copied or moved, hence the pointers. The connections stay open as long as the
    // caller keeps the vector.
    std::vector<std::unique_ptr<Wire>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_unique<Wire>(port));
        // Ends in the middle of a field name, so the server has no complete header and has seen no
        // token from this client.
        out.back()->Send("GET /api/info HTTP/1.1\r\nHo");
    }
    return out;
}

TEST_F(ServeTest, SlowUnknownClientsGiveWayToThePage) {
    Post("/api/drive", json{{"value", 300}});
    // More than the server keeps open: the oldest unknown ones go.
    auto stalled = Stalled(port, 100);
    json r = Post("/api/stop", std::nullopt);
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(board.Output(), 0);
    // The front one was opened first. The stop above got its answer over a new connection while
    // the others were still held by the vector.
    EXPECT_TRUE(stalled.front()->Closed(5s));
    // The page's own kept-alive connection outlasts a new wave of them.
    Wire page(port);
    // This heartbeat shows the token on the connection, which sets it apart from the stalled ones.
    // The second heartbeat uses the same socket, so it succeeds only if the server kept it open.
    EXPECT_EQ(page.Exchange(Raw("POST", "/api/heartbeat", Page())).status, 200);
    auto more = Stalled(port, 100);
    EXPECT_EQ(page.Exchange(Raw("POST", "/api/heartbeat", Page())).status, 200);
}

TEST_F(ServeTest, ARequestHasOneDeadlineForItsHeaderAndBody) {
    Options o;
    o.requestTime = 500ms;
    Start(o);
    board.ClearCalls();  // the first server's end asked for the mode
    // One byte at a time, each well within the deadline: the deadline holds for the whole.
    Wire slow(port);
    const std::string request = Raw("GET", "/api/info", Page());
    const auto began = std::chrono::steady_clock::now();
    bool cut = false;
    for (char c : request) {
        // TrySend and not Send, because a closed connection is the expected outcome here and Send
        // would throw.
        if (!slow.TrySend(std::string(1, c))) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
        // At 50 ms a byte the request, well over 100 bytes long, would need more than 5 s. Its 500
        // ms are over after about ten bytes, and the loop gives up at 3 s, before the request
        // could be complete.
        if (std::chrono::steady_clock::now() - began > 3s) break;
    }
    // A write can still succeed locally after the other end has closed, so a loop without a failed
    // write is followed by a read that looks for the end.
    EXPECT_TRUE(cut || slow.Closed(1s));
    EXPECT_TRUE(board.Calls().empty()) << board.Calls().front();
}

TEST_F(ServeTest, StopStopsWhateverItsBody) {
    const struct {
        const char* what;
        int status;
        std::function<std::string(Fields)> request;
    } cases[] = {
        {"no body", 200, [](Fields f) { return Raw("POST", "/api/stop", f); }},
        {"brake", 200,
         [](Fields f) {
             f.emplace_back("Content-Type", "application/json");
             return Raw("POST", "/api/stop", f, R"({"brake":true})");
         }},
        {"broken JSON", 400,
         [](Fields f) {
             f.emplace_back("Content-Type", "application/json");
             return Raw("POST", "/api/stop", f, R"({"brake":)");
         }},
        {"another type", 415,
         [](Fields f) {
             f.emplace_back("Content-Type", "text/plain");
             return Raw("POST", "/api/stop", f, "stop!");
         }},
        {"a chunked body at the limit", 200,
         [](Fields f) {
             f.emplace_back("Content-Type", "application/json");
             f.emplace_back("Transfer-Encoding", "chunked");
             const std::string body = R"({"brake":false})";
             // The JSON is 15 characters, so 4081 spaces bring it to exactly 4096 bytes, sent as
             // four chunks of 1000 and one of 96. Spaces after a JSON value are allowed.
             return Raw("POST", "/api/stop", f, Chunked(body + std::string(4096 - body.size(), ' '), 1000));
         }},
        {"a chunked body over the limit", 413,
         [](Fields f) {
             f.emplace_back("Content-Type", "application/json");
             f.emplace_back("Transfer-Encoding", "chunked");
             return Raw("POST", "/api/stop", f, Chunked(std::string(5000, ' ') + "{}", 1000));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The motor is driven anew for each case, so that there is something to stop. The record
        // is then cleared, and the first change in it belongs to the request under test.
        Post("/api/drive", json{{"value", 300}});
        board.ClearCalls();
        const Answer r = Send(c.request(Page()));
        EXPECT_EQ(r.status, c.status) << r.body;
        // Even a request that is refused for its body stops the motor first, and the answer has to
        // say so.
        if (c.status != 200) {
            EXPECT_NE(r.body.find("the motor was stopped"), std::string::npos) << r.body;
        }
        EXPECT_EQ(board.Output(), 0);
        ASSERT_FALSE(board.Changes().empty());
        // A prefix match, because the recorded stop may be "Stop free" or "Stop brake".
        EXPECT_EQ(board.Changes().front().rfind("Stop", 0), 0u);
    }
}

// ------------------------------------------------------------------- API

TEST_F(ServeTest, InfoCarriesTheFactsThePageShows) {
    const json info = Get("/api/info");
    EXPECT_EQ(info["board"]["serial_number"], "0001");
    EXPECT_EQ(info["board"]["mode"]["name"], "Config");
    EXPECT_EQ(info["parameters"].size(), board.GetFacts().parameters.size());
    // Position 2 is ControlMethod, and the settings test below reads the same position. Its codes
    // count from 0, so Velocity at position 2 has the value 2.
    const json& method = info["parameters"][2];
    EXPECT_EQ(method["name"], "ControlMethod");
    EXPECT_EQ(method["codes"][2]["name"], "Velocity");
    EXPECT_EQ(method["codes"][2]["ja"], "速度制御");
    EXPECT_EQ(info["controls"][1]["unit"], "%");
    EXPECT_EQ(info["drive"]["max"], 1000);
    EXPECT_EQ(info["server"]["deadman_ms"], 1000);
}

TEST_F(ServeTest, SettingsChangeInConfigModeAndSaySo) {
    // Puts the board in Control mode, so that the setting needs a switch back and leaves a note.
    Post("/api/drive", json{{"value", 200}});
    board.ClearCalls();
    // The name is in lower case and the value is a code's name; both have to be resolved before
    // they reach the board as numbers.
    json r = Post("/api/config", json{{"name", "controlmethod"}, {"value", "Velocity"}});
    EXPECT_EQ(r["parameter"]["value"], 2);
    ASSERT_EQ(r["notes"].size(), 1u);
    EXPECT_NE(r["notes"][0].get<std::string>().find("to Config mode"), std::string::npos);
    // Mode 2 is Config. 48 is 0x30, the index of ControlMethod, and 2 is its code for Velocity.
    // The mode has to change before the parameter is set.
    EXPECT_EQ(board.Changes(), (std::vector<std::string>{"SetMode 2", "SetParameter 48 2"}));
    board.ClearCalls();
    // By index and by code, in Config mode already: no note.
    r = Post("/api/config", json{{"name", 0x30}, {"value", 3}});
    EXPECT_EQ(r["parameter"]["value"], 3);
    EXPECT_TRUE(r["notes"].empty());
    EXPECT_EQ(board.Changes(), (std::vector<std::string>{"SetParameter 48 3"}));
    const json config = Get("/api/config");
    EXPECT_EQ(config["mode"]["name"], "Config");
    EXPECT_EQ(config["parameters"][2]["value"], 3);
    EXPECT_EQ(config["parameters"][2]["display"], "3 (48)");
    Post("/api/config/save", std::nullopt);
    EXPECT_EQ(board.Changes().back(), "SaveUser");
}

TEST_F(ServeTest, DriveSwitchesToControlModeAndStopEndsIt) {
    json r = Post("/api/drive", json{{"value", -250}});
    EXPECT_EQ(r["applied"], -250);
    ASSERT_EQ(r["notes"].size(), 1u);
    EXPECT_NE(r["notes"][0].get<std::string>().find("to Control mode"), std::string::npos);
    EXPECT_EQ(board.Output(), -250);
    r = Post("/api/stop", json{{"brake", true}});
    EXPECT_EQ(board.Output(), 0);
    // Mode 3 is Control, entered before the drive. The brake flag of the request shows in the
    // recorded stop.
    EXPECT_EQ(board.Changes(), (std::vector<std::string>{"SetMode 3", "Drive -250", "Stop brake"}));
    // Outside Control mode there is nothing to stop, and STOP says so.
    Post("/api/mode", json{{"mode", "config"}});
    board.ClearCalls();
    r = Post("/api/stop", json::object());
    EXPECT_TRUE(board.Changes().empty());
    EXPECT_NE(r["notes"][0].get<std::string>().find("not driven"), std::string::npos);
}

TEST_F(ServeTest, BoardFailuresKeepTheirKind) {
    // The board's own error reply comes back as 409 with its code and both texts, while a board
    // that does not answer, set up further down, gives 504 and the kind "timeout".
    board.FailWith(Code{0x94, "ConfigUser", "ユーザーの設定データが保存されていません。", "No user settings"});
    json r = Post("/api/config/load", std::nullopt, 409);
    EXPECT_EQ(r["error"]["kind"], "error_reply");
    EXPECT_EQ(r["error"]["code"]["code"], 0x94);
    EXPECT_EQ(r["error"]["code"]["ja"], "ユーザーの設定データが保存されていません。");
    board.FailWith(std::nullopt, true);
    r = Get("/api/info", 504);
    EXPECT_EQ(r["error"]["kind"], "timeout");
}

// ---------------------------------------------------------------- safety

TEST_F(ServeTest, DeadManStopsTheMotorWithoutHeartbeats) {
    Post("/api/drive", json{{"value", 300}});
    // Heartbeats keep it running well past the dead-man's second.
    for (int i = 0; i < 8; ++i) {
        // Eight rounds of 200 ms make 1.6 s, longer than the dead-man's 1000 ms, so without the
        // heartbeats the motor would have stopped within the loop.
        std::this_thread::sleep_for(200ms);
        Post("/api/heartbeat", std::nullopt);
    }
    EXPECT_EQ(board.Output(), 300);
    // A wait of 0 ms looks at the calls recorded so far.
    EXPECT_FALSE(board.WaitForCall("Stop", 0ms));
    // Then none: the stop comes about a second after the last.
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(board.WaitForCall("Stop free", 5s));
    const auto after = std::chrono::steady_clock::now() - last;
    EXPECT_GE(after, 900ms);
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, StopDoesNotWaitForAFullSettingsRead) {
    Post("/api/drive", json{{"value", 300}});
    board.SlowReads(100ms);  // 21 reads: two seconds
    // Send blocks until its answer, so the long read runs on another thread while this one posts
    // the stop.
    auto read = std::async(std::launch::async, [&] { return Send(Raw("GET", "/api/config", Page())); });
    // Waits until the read has reached the board; a stop sent earlier would not show that it gets
    // past a read in progress.
    ASSERT_TRUE(board.WaitForCall("GetParameter", 5s));
    const auto stopAt = std::chrono::steady_clock::now();
    Post("/api/stop", json::object());
    // Less than the two seconds of the full read, so the stop did not wait for its end. The read
    // itself is given up and answered with 503.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
    EXPECT_EQ(board.Output(), 0);
    const Answer r = read.get();
    EXPECT_EQ(r.status, 503) << r.body;
}

TEST_F(ServeTest, MotorRequestsQueuedBeforeAStopAreRefusedAfterIt) {
    const struct {
        const char* path;
        const char* body;
    } cases[] = {{"/api/drive", R"({"value":500})"}, {"/api/step", R"({"output":500,"duration":1})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Post("/api/drive", json{{"value", 300}});
        board.ClearCalls();      // the reads that ended the last case must not count as this one's
        board.SlowReads(100ms);  // 21 reads: two seconds
        auto read = std::async(std::launch::async, [&] { return Send(Raw("GET", "/api/config", Page())); });
        ASSERT_TRUE(board.WaitForCall("GetParameter", 5s));
        // This request waits behind the slow read, then the stop overtakes both. If it were run
        // afterwards, the motor would start again after a STOP.
        auto moved = std::async(std::launch::async, [&] { return Send(Raw("POST", c.path, PageJson(), c.body)); });
        std::this_thread::sleep_for(300ms);  // queued behind the read by now
        // Removes what the read has recorded so far, so that the comparison below sees what
        // follows the stop request.
        board.ClearCalls();
        Post("/api/stop", json::object());
        const Answer r = moved.get();
        EXPECT_EQ(r.status, 409);
        EXPECT_NE(r.body.find("a STOP came after this request"), std::string::npos) << r.body.substr(0, 200);
        EXPECT_EQ(board.Changes(), std::vector<std::string>{"Stop free"});
        EXPECT_EQ(board.Output(), 0);
        // Waits for the read's answer, so that its thread is finished before the next case starts
        // one.
        read.get();
        board.SlowReads(0ms);
    }
}

TEST_F(ServeTest, StopIsAnsweredWhileTheStreamsAreAtTheirLimit) {
    Post("/api/drive", json{{"value", 300}});
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable opened;
    int open = 0;
    std::vector<std::thread> readers;
    struct Join {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        // Joins the readers on each way out, also when an ASSERT returns early: destroying a
        // thread that is still joinable ends the program. `join` is declared after all that the
        // threads use, so it is destroyed, and the threads finish, before those are.
        ~Join() {
            done = true;
            for (auto& t : threads) t.join();
        }
    } join{done, readers};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            Wire w(port);
            w.Send(Raw("GET", "/api/stream", Page()));
            bool counted = false;
            w.Stream(
                [&](const std::string&) {
                    // exchange gives the old value, so each reader counts itself once, at its
                    // first data, however many pieces follow.
                    if (!std::exchange(counted, true)) {
                        std::lock_guard lock(mutex);
                        ++open;
                        opened.notify_all();
                    }
                    // `done` is looked at when data arrives, and the 20 s limit ends a stream that
                    // stays silent.
                    return !done;
                },
                20s);
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(opened.wait_for(lock, 5s, [&] { return open == 8; }));
    }
    // All eight streams are known to be open by now, so this one is beyond the limit. The stop
    // after it must still find a way in.
    const Answer ninth = Send(Raw("GET", "/api/stream", Page()));
    EXPECT_EQ(ninth.status, 503);
    Post("/api/stop", std::nullopt);
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, EndingTheServerStopsTheMotor) {
    Post("/api/drive", json{{"value", 300}});
    board.ClearCalls();
    server.reset();
    // Read right after reset() returns, so the stop has to reach the board before the server's
    // destructor ends.
    EXPECT_EQ(board.Changes(), std::vector<std::string>{"Stop free"});
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, DeadManStopsTheMotorWhileTheQueueNeverEmpties) {
    Post("/api/drive", json{{"value", 300}});
    board.SlowReads(2ms);  // each settings read keeps the board's thread busy for 40 ms
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // Four clients keep asking for the settings, so there is nearly always another request
    // waiting. None of them sends a heartbeat, and their requests must not count as one.
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!done) Send(Raw("GET", "/api/config", Page()));
        });
    const bool stopped = board.WaitForCall("Stop free", 4s);
    const bool loaded = !done;  // the readers still ran when it stopped
    done = true;
    // The result is held in a variable and the threads are joined first, then checked.
    for (auto& t : readers) t.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(board.Output(), 0);
}

// --------------------------------------------------------------- lost board

// Reads the stream until `until` holds for a status.
bool StatusUntil(int port, const Fields& page, const std::function<bool(const json&)>& until,
                 std::chrono::milliseconds within) {
    bool met = false;
    std::string pending;
    Wire w(port);
    w.Send(Raw("GET", "/api/stream", page));
    w.Stream(
        [&](const std::string& data) {
            pending += data;
            // Looks for the start of a status event anywhere in the text, so the HTTP head and
            // sample events in front of it need no handling of their own.
            for (auto at = pending.find("event: status\ndata: "); at != std::string::npos;
                 at = pending.find("event: status\ndata: ")) {
                const auto end = pending.find("\n\n", at);
                // The event is not complete yet; it stays in `pending` until the next piece brings
                // its blank line.
                if (end == std::string::npos) break;
                // The marker is 20 characters long: 13 for "event: status", the line break and 6
                // for "data: ". What follows up to the blank line is the JSON.
                const json status = json::parse(pending.substr(at + 20, end - at - 20), nullptr, false);
                // Erases from the beginning, not from the event, so what stood before it goes too.
                pending.erase(0, end + 2);
                if (until(status)) {
                    met = true;
                    return false;
                }
            }
            return true;
        },
        within);
    return met;
}

TEST_F(ServeTest, ALostBoardIsShownAndTakenBackOnlyWhenItIsTheSame) {
    // The motor has to be driven when the board is lost, since that is what makes a stop the first
    // request after its return.
    Post("/api/drive", json{{"value", 300}});
    const auto keepAlive = [&] { Post("/api/heartbeat", std::nullopt); };
    board.HangUp();
    // The stream shows the board lost, the motor's state unknown.
    EXPECT_TRUE(StatusUntil(
        port, Page(), [](const json& s) { return s["lost"] == "hung up" && s["mode"].is_null() && !s["driven"]; }, 5s));
    // The heartbeat is expected to give 200 although the board is lost, unlike the stop and the
    // drive that follow.
    keepAlive();
    json r = Post("/api/stop", std::nullopt, 503);
    EXPECT_EQ(r["error"]["kind"], "lost");
    EXPECT_NE(r["error"]["message"].get<std::string>().find("board lost: hung up"), std::string::npos);
    r = Post("/api/drive", json{{"value", 100}}, 503);
    EXPECT_EQ(r["error"]["kind"], "lost");
    // Another board where the lost one was: named, and not taken.
    board.Return(StandIn::Back::Another);
    auto named = [&] {
        for (const std::string& line : Log())
            if (line.find("not taken") != std::string::npos) return true;
        return false;
    };
    // The refusal of the other board shows in the server's log, so the log is polled, up to 50
    // times 50 ms, or 2.5 s.
    for (int i = 0; i < 50 && !named(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(named());
    EXPECT_EQ(Get("/api/info", 503)["error"]["kind"], "lost");
    // The same board: its first request is a stop, since the motor was driven.
    board.ClearCalls();
    board.Return(StandIn::Back::Same);
    EXPECT_TRUE(StatusUntil(
        port, Page(), [](const json& s) { return s["lost"].is_null(); }, 5s));
    ASSERT_FALSE(board.Changes().empty());
    EXPECT_EQ(board.Changes().front(), "Stop free");
    EXPECT_EQ(board.Output(), 0);
    EXPECT_EQ(Get("/api/info")["board"]["serial_number"], "0001");
    // Log() returns a copy, so one copy is kept here: begin() and end() from two calls would
    // belong to different vectors.
    const auto said = Log();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                            [](const std::string& l) { return l.rfind("board lost: hung up", 0) == 0; }));
    EXPECT_TRUE(
        std::any_of(said.begin(), said.end(), [](const std::string& l) { return l.rfind("board back", 0) == 0; }));
}

// ---------------------------------------------------------- stream, step

// Reads the stream for `span`; returns the samples' numbers and the statuses.
struct StreamLog {
    // Sample numbers as the server counts them; a gap between neighbours is a sample that did not
    // arrive.
    std::vector<std::uint64_t> numbers;
    std::vector<double> outputs;
    std::vector<json> statuses;
    // Sum of what the batches themselves report as lost, separate from gaps in the numbers.
    std::uint64_t lost = 0;
};

StreamLog ReadStream(int port, const Fields& fields, std::chrono::milliseconds span) {
    StreamLog log;
    std::string pending;
    bool head = false;
    Wire w(port);
    w.Send(Raw("GET", "/api/stream", fields));
    w.Stream(
        [&](const std::string& data) {
            pending += data;
            if (!head) {
                // The head may come in several pieces. It is checked and removed once, so that the
                // events after it start at their first character.
                const auto end = pending.find("\r\n\r\n");
                if (end == std::string::npos) return true;
                EXPECT_EQ(pending.rfind("HTTP/1.1 200", 0), 0u) << pending;
                EXPECT_NE(pending.find("text/event-stream"), std::string::npos);
                pending.erase(0, end + 4);
                head = true;
            }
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
                    // A batch carries the number of its first sample, and the others follow from
                    // their position: first 120 with three times gives 120, 121 and 122.
                    log.numbers.push_back(body["first"].get<std::uint64_t>() + i);
                    // `values` is indexed by quantity and then by sample; quantity 1 is the
                    // output, in percent.
                    log.outputs.push_back(body["values"][1][i]);
                }
            }
            return true;
        },
        span);
    return log;
}

TEST_F(ServeTest, StreamDeliversEverySampleInBatchesAndStartsReplies) {
    // Samples come in Control mode only; the next test leaves the board in Config mode and gets
    // none.
    Post("/api/mode", json{{"mode", "Control"}});
    const StreamLog log = ReadStream(port, Page(), 1500ms);
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_GT(log.numbers.size(), 500u);  // 1 kHz for much of 1.5 s; every one of them, in order
    EXPECT_EQ(log.lost, 0u);
    // ASSERT ends the test at the first gap, where EXPECT would report each one.
    for (std::size_t i = 1; i < log.numbers.size(); ++i) ASSERT_EQ(log.numbers[i], log.numbers[i - 1] + 1);
    EXPECT_TRUE(board.WaitForCall("StartSamples", 0ms));
    // The last reader gone, the replies stop.
    EXPECT_TRUE(board.WaitForCall("StopSamples", 5s));
}

TEST_F(ServeTest, StreamSaysWhyThereAreNoSamplesInConfigMode) {
    // No mode is posted, so the board is still in the Config mode it starts in. The status has to
    // name Control mode as what is needed.
    const StreamLog log = ReadStream(port, Page(), 500ms);
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_TRUE(log.numbers.empty());
    EXPECT_NE(log.statuses.back()["problem"].get<std::string>().find("Control mode"), std::string::npos);
    EXPECT_FALSE(board.WaitForCall("StartSamples", 0ms));
}

TEST_F(ServeTest, StepCapturesTheResponseAroundTheStep) {
    const json r = Post("/api/step", json{{"output", 400}, {"duration", 0.3}, {"before", 0.1}});
    EXPECT_FALSE(r["stopped"]);
    EXPECT_EQ(r["parameters"]["ProportionalGain"], 1024);
    const auto& t = r["t"];
    const auto& output = r["values"][1];
    // 0.1 s before the step and 0.3 s of it make about 400 samples at 1 kHz; the bound leaves room
    // for a late start.
    ASSERT_GT(t.size(), 300u);
    EXPECT_LT(t.front().get<double>(), -0.05);
    EXPECT_GT(t.back().get<double>(), 0.25);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double at = t[i].get<double>();
        // Time 0 is the start of the step. Samples from 5 ms before it to 20 ms after it, and from
        // 0.28 s on, are not checked, as the output may change there. A drive of 400 reads as 40.0
        // %.
        if (at < -0.005) {
            EXPECT_EQ(output[i].get<double>(), 0.0) << at;
        } else if (at > 0.02 && at < 0.28) {
            EXPECT_EQ(output[i].get<double>(), 40.0) << at;
        }
    }
    // The link's metrics of the run come with it: the stand-in's speed jumps to three times the output.
    const json& m = r["metrics"];
    EXPECT_EQ(m["quantity"], "speed");
    EXPECT_EQ(m["unit"], "rpm");
    // Three times the raw output of 400.
    EXPECT_DOUBLE_EQ(m["final"].get<double>(), 1200.0);
    EXPECT_DOUBLE_EQ(m["steady_state_error"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(m["overshoot"].get<double>(), 0.0);
    // The speed jumps at once, so the rise takes no more than one sample of 1 ms.
    EXPECT_LE(m["rise_time"].get<double>(), 0.001);
    const auto changes = board.Changes();
    // The samples start before the drive, so that the time before the step is captured, and end
    // after the stop.
    const std::vector<std::string> expected = {"SetMode 3", "StartSamples", "Drive 400", "Stop free", "StopSamples"};
    EXPECT_EQ(changes, expected);
}

TEST_F(ServeTest, StopPreEmptsAStepCapture) {
    // The step is answered when it is over, so it runs on another thread while this one sends the
    // stop.
    auto step = std::async(std::launch::async, [&] {
        return json::parse(Send(Raw("POST", "/api/step", PageJson(), R"({"output":300,"duration":8})")).body, nullptr,
                           false);
    });
    // The stop must find the step with the motor running, not still on its way to the board.
    ASSERT_TRUE(board.WaitForCall("Drive 300", 5s));
    // Meanwhile the step refuses other motor commands.
    Post("/api/drive", json{{"value", 100}}, 409);
    const auto stopAt = std::chrono::steady_clock::now();
    Post("/api/stop", json::object());
    ASSERT_EQ(step.wait_for(3s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);
    const json r = step.get();
    EXPECT_TRUE(r["stopped"]);
    // No heartbeats are sent here either, so the reason shows that it was the STOP that ended the
    // step and not the dead-man.
    EXPECT_EQ(r["reason"], "STOP");
    EXPECT_EQ(board.Output(), 0);
}

TEST_F(ServeTest, DeadManEndsAStepWithoutHeartbeats) {
    const auto started = std::chrono::steady_clock::now();
    // Post blocks for the whole step, so no heartbeat can come in between, and the dead-man has to
    // end the 8 s after about one.
    const json r = Post("/api/step", json{{"output", 300}, {"duration", 8}});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(r["stopped"]);
    EXPECT_EQ(r["reason"].get<std::string>().rfind("dead-man", 0), 0u) << r["reason"];
    // A step that was cut short has no metrics, although its samples are still delivered.
    EXPECT_TRUE(r["metrics"].is_null());
    EXPECT_EQ(board.Output(), 0);
    // The samples so far come with it, the step's output among them.
    const auto& output = r["values"][1];
    // The step's raw 300 is 30.0 % in the samples.
    EXPECT_TRUE(std::any_of(output.begin(), output.end(), [](const json& v) { return v == 30.0; }));
}

}  // namespace
