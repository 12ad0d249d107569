// export and import with the real executable against a virtual board: a
// round trip through an edited file, and every way import refuses a file or a
// board without sending a change.
#include "modelq/sim/VirtualBoard.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using modelq::sim::BoardOptions;
using modelq::sim::VirtualBoard;
using tooltest::Has;
using tooltest::Result;
using tooltest::RunTool;

// Slurps the file through its stream buffer. A file that cannot be opened gives an empty string
// and no failure here, so it shows up at the caller, where parsing an empty text throws and fails
// the test.
std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// tool started next sees the whole text. Opening truncates, which lets a test write one path again
// and again without remains of the longer text before.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// Gives each test its own running board and its own temporary folder. The board lives in the test
// process while every Tool call is a new process, so what one call sets on the board is there for
// the next call, and nothing carries over from one test to another.
class ToolSettings : public ::testing::Test {
protected:
    void SetUp() override {
        BoardOptions o;
        o.TypeName = "TQ42";
        o.SerialNumber = "S001";
        board = std::make_unique<VirtualBoard>(o);
        board->Start();
        // mkdtemp overwrites the six X in place with the name it made, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/modelq-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    Result Tool(std::vector<std::string> args) {
        // The port goes in front of the command, so callers pass only what follows it. The vector
        // is a copy, which keeps the caller's own arguments unchanged.
        args.insert(args.begin(), {"--port", board->PortName()});
        return RunTool(args);
    }
    // The board's value of a parameter, read with the tool.
    std::int64_t Value(const std::string& name) {
        // Asks the board in a fresh process instead of trusting what an import printed about
        // itself. If the tool fails, its message is recorded first and the parse or the lookup
        // then throws, which ends the test as failed.
        const Result r = Tool({"--json", "config", name});
        EXPECT_EQ(r.code, 0) << r.err;
        return Json::parse(r.out).at("value").get<std::int64_t>();
    }
    // The board's settings as exported, parsed.
    Json Exported() {
        const Result r = Tool({"export", "-"});
        EXPECT_EQ(r.code, 0) << r.err;
        return Json::parse(r.out);
    }
    // The requests that a traced run sent, one decoded command per line.
    static std::vector<std::string> Sent(const Result& r) {
        // Filters the trace on standard error down to the lines marked with ">"; replies are
        // marked with "<". This works only on a run given --trace: without it the list is empty,
        // and an expectation that nothing was sent would hold for no reason.
        std::vector<std::string> sent;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("modelq: trace > ", 0) == 0) sent.push_back(line);
        return sent;
    }
    // The spaces on both sides make the command match as a whole word, as in "  ConfigGet
    // Frequency (id 1)", so a longer name that merely contains it does not count.
    static bool AnySent(const Result& r, const std::string& command) {
        for (const std::string& line : Sent(r))
            if (Has(line, " " + command + " ")) return true;
        return false;
    }
    std::unique_ptr<VirtualBoard> board;
    fs::path dir;
};

// Exports to a file, edits it, imports it from Control mode and exports again: the second export
// must equal the edited file. A last import of the same file then has to find nothing to do.
TEST_F(ToolSettings, ExportEditImportExportRoundTrip) {
    const fs::path file = dir / "board.json";
    Result r = Tool({"export", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "wrote the 21 parameters of board TQ42 S001")) << r.out;
    Json settings = Json::parse(Read(file));
    EXPECT_EQ(settings.at("format"), "modelq-settings");
    EXPECT_EQ(settings.at("format_version"), 1);
    EXPECT_EQ(settings.at("board").at("type_name"), "TQ42");
    EXPECT_EQ(settings.at("board").at("serial_number"), "S001");
    EXPECT_EQ(settings.at("board").at("firmware_version"), "1.3.0");
    const Json& parameters = settings.at("parameters");
    ASSERT_EQ(parameters.size(), 21u);
    // ordered_json keeps the keys in the order of the file. With plain nlohmann::json they would
    // be sorted by name, and begin() would say nothing about the order that export wrote.
    EXPECT_EQ(parameters.begin().key(), "SystemClock");     // in index order
    EXPECT_EQ(parameters.at("ControlMethod"), "OpenLoop");  // coded ones by constant name
    EXPECT_EQ(parameters.at("Frequency"), 20000);

    // Edited as a user would: a number, a code by name in another case, a code by number.
    settings["parameters"]["Frequency"] = 15000;
    settings["parameters"]["ControlMethod"] = "velocity";
    settings["parameters"]["ZeroState"] = 1;
    settings["parameters"]["NegativeMax"] = -400;
    Write(file, settings.dump(2));
    ASSERT_EQ(Tool({"mode", "control"}).code, 0);  // import switches to Config mode itself
    r = Tool({"import", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "switched the board from Control to Config mode")) << r.err;
    // The two counts must add up to the 21 parameters: Frequency, ControlMethod, ZeroState and
    // NegativeMax were edited, which leaves 21 - 4 = 17 that the board holds already.
    for (const char* part : {"Frequency", "20000 (20.000 kHz) -> 15000 (15.000 kHz)", "OpenLoop -> Velocity",
                             "MotorFree -> MotorBrake", "4 set, 17 as in the file already"})
        EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    EXPECT_TRUE(Has(r.err, "not saved")) << r.err;

    Json again = Exported();
    // Export writes codes by their constant names, so the copy in memory is brought to that form
    // before the comparison: "velocity" becomes "Velocity" and 1 becomes "MotorBrake". The file on
    // disk keeps the user's spellings.
    settings["parameters"]["ControlMethod"] = "Velocity";
    settings["parameters"]["ZeroState"] = "MotorBrake";
    EXPECT_EQ(again.at("parameters"), settings.at("parameters"));
    // Nothing differs now: nothing is set.
    r = Tool({"--trace", "import", file.string()});
    // The file still says "velocity" and 1 where the board's export says "Velocity" and
    // "MotorBrake". Finding no difference therefore shows that import compares the values meant,
    // not their spelling.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "nothing to set")) << r.out;
    EXPECT_FALSE(AnySent(r, "ConfigSet")) << r.err;
    EXPECT_FALSE(AnySent(r, "ModeSet")) << r.err;
}

// Each row is a whole settings file and a part of the message it must produce. The expectations do
// not end the loop, so one failing row leaves the rest to run, and `what` tells which row it was.
TEST_F(ToolSettings, FilesThatFailTheirChecksSendNothing) {
    // Numbers sit just past their limits: 65536 is one above 16 bits, -32769 one below signed 16
    // bits, and 18446744073709551615 is 2^64 - 1, which would turn into -1 if squeezed into a
    // signed 64-bit integer. The index 0x20 is refused here although the config command takes it,
    // and "frequency" beside "Frequency" counts as a repeat because names ignore case.
    const struct {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"broken JSON", "{\"parameters\": {\"Frequency\": 1", "broken JSON"},
        {"not an object", "[1, 2]", "expected an object"},
        {"no parameters", "{\"format\": \"modelq-settings\"}", "no \"parameters\" object"},
        {"unknown parameter", "{\"parameters\": {\"Frequencies\": 1}}", "unknown parameter 'Frequencies'"},
        {"an index for a name", "{\"parameters\": {\"0x20\": 1}}", "unknown parameter '0x20'"},
        {"out of range", "{\"parameters\": {\"Frequency\": 65536}}", "65536 is out of range for Frequency"},
        {"below range", "{\"parameters\": {\"PositiveMax\": -32769}}", "out of range for PositiveMax"},
        {"beyond 64 bits", "{\"parameters\": {\"MasterID\": 18446744073709551615}}", "out of range for MasterID"},
        {"a fraction", "{\"parameters\": {\"ReplyPeriod\": 1.5}}", "expected an integer, not a number with a fraction"},
        {"a text for a number", "{\"parameters\": {\"Frequency\": \"20000\"}}", "expected an integer, not a text"},
        {"unknown code", "{\"parameters\": {\"ControlMethod\": \"Sideways\"}}",
         "'Sideways' is no code of ControlMethod"},
        {"code out of range", "{\"parameters\": {\"ControlMethod\": 256}}", "out of range for ControlMethod"},
        {"number of no code", "{\"parameters\": {\"ControlMethod\": 9}}",
         "9 is no code of ControlMethod: one of 0 OpenLoop, 1 Current, 2 Velocity, 3 Position (a value of no code "
         "goes as {\"raw\": 9})"},
        {"raw beyond the field", "{\"parameters\": {\"ControlMethod\": {\"raw\": 256}}}",
         "out of range for ControlMethod"},
        {"raw of no number", "{\"parameters\": {\"ZeroState\": {\"raw\": \"1\"}}}", "\"raw\" takes an integer"},
        {"true for a code", "{\"parameters\": {\"ZeroState\": true}}", "not true or false"},
        {"given twice", "{\"parameters\": {\"Frequency\": 1, \"frequency\": 2}}", "Frequency is given twice"},
        {"a key twice", "{\"parameters\": {\"Frequency\": 1, \"Frequency\": 2}}", "'Frequency' is given twice"},
        {"unknown key", "{\"parameters\": {}, \"extra\": 1}", "unknown key 'extra'"},
        {"board key", "{\"parameters\": {}, \"board\": {\"type\": \"TQ42\"}}", "board: unknown key 'type'"},
        {"format version", "{\"parameters\": {}, \"format_version\": 2}", "format_version 2 is not one"},
        {"format", "{\"parameters\": {}, \"format\": \"other\"}", "format: expected \"modelq-settings\""},
        {"no UTF-8", std::string("{\"parameters\": {\"Fr\xff\": 1}}"), "broken JSON"},
    };
    const fs::path file = dir / "bad.json";
    // Taken before the first import, so that the comparison at the end covers every run of the
    // test.
    const std::uint64_t before = board->Counters().FramesReceived;
    for (const auto& c : cases) {
        Write(file, c.text);
        const Result r = Tool({"import", file.string()});
        // Exit code 2 stands for a file refused by the tool. A change that the board itself
        // refuses ends with 1, as the test of the raw value shows.
        EXPECT_EQ(r.code, 2) << c.what << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.said)) << c.what << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was sent")) << c.what << ": " << r.err;
    }
    // Every fault of a file is named at once.
    Write(file, "{\"parameters\": {\"Frequency\": -1, \"Bogus\": 1, \"ReplyMode\": []}}");
    Result r = Tool({"import", file.string()});
    EXPECT_EQ(r.code, 2);
    // The three faults are of different kinds, a number below its range, an unknown name and an
    // array where a code belongs, so the check has to go on after each of them.
    for (const char* part : {"Frequency", "Bogus", "ReplyMode"}) EXPECT_TRUE(Has(r.err, part)) << part << r.err;
    r = Tool({"import", (dir / "missing.json").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "cannot read the settings file")) << r.err;
    // The checks come before the port is opened: not a frame reached the board.
    EXPECT_EQ(board->Counters().FramesReceived, before);
}

// What a file holds reaches the terminal escaped: keys and texts of control
// characters (a window title set, the screen cleared) are named, not obeyed.
TEST_F(ToolSettings, ControlCharactersOfAFileAreShownEscaped) {
    const fs::path file = dir / "escapes.json";
    Write(file, R"({"parameters": {"\u001b]0;TITLE\u0007\u001b[2J": 1, "ControlMethod": "\u009b2J\nx"},
                   "\u001b[1mkey": 2, "board": {"type_name": "\u007f"}})");
    for (const bool json : {false, true}) {
        const Result r = json ? Tool({"--json", "import", file.string()}) : Tool({"import", file.string()});
        EXPECT_EQ(r.code, 2) << r.err;
        // U+009B is looked for as its two UTF-8 bytes C2 9B. A lone 9B would also match the second
        // byte of harmless characters.
        for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\x7f"}) {
            EXPECT_FALSE(Has(r.err, raw)) << ::testing::PrintToString(r.err);
            EXPECT_FALSE(Has(r.out, raw)) << ::testing::PrintToString(r.out);
        }
        // The wording is checked in the plain form only: within a JSON string each backslash of
        // these escapes would itself be doubled.
        if (json) continue;
        EXPECT_TRUE(Has(r.err, "unknown parameter '\\x1B]0;TITLE\\x07\\x1B[2J'")) << r.err;
        EXPECT_TRUE(Has(r.err, "'\\u009B2J\\nx' is no code of ControlMethod")) << r.err;
        EXPECT_TRUE(Has(r.err, "unknown key '\\x1B[1mkey'")) << r.err;
    }
    // A file of the board of another type name, with the name of controls.
    Write(file, R"({"parameters": {}, "board": {"type_name": "\u001b[2J"}})");
    // This file passes its own checks, so the refusal comes from the comparison with the board,
    // whose type TQ42 the message has to name. That makes it a second way for a text of the file
    // to reach the terminal.
    const Result r = Tool({"import", file.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "of type \\x1B[2J, and this board is of type TQ42")) << r.err;
}

// At most 1 MiB is read of a settings file or of standard input, and a larger
// one is refused on that account before it is parsed, with nothing sent.
TEST_F(ToolSettings, AFileBeyondTheSizeLimitIsRefusedBeforeItIsParsed) {
    // 2^20 = 1048576 bytes, the number that the message must give.
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    // JSON allows white space after the value, so padding with spaces brings the text to exactly
    // the limit and leaves it valid. One more space makes a text that is wrong in its size alone.
    const std::string head = R"({"parameters": {"ReplyPeriod": 250}})";
    const std::string atLimit = head + std::string(kLimit - head.size(), ' ');
    // Over it by a byte, and by far, of a text that would not parse either.
    const std::string overByOne = atLimit + " ", farOver = "[" + std::string(3 * kLimit, '1');
    const fs::path file = dir / "large.json";
    const std::uint64_t before = board->Counters().FramesReceived;
    for (const std::string* text : {&overByOne, &farOver}) {
        Write(file, *text);
        for (const bool fromStdin : {false, true}) {
            // The limit has to hold on both ways in, and the message names the one used, so each
            // text goes once through the file and once through standard input.
            const Result r = fromStdin ? tooltest::RunToolWithInput({"--port", board->PortName(), "import", "-"}, *text)
                                       : Tool({"import", file.string()});
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_TRUE(Has(r.err, (fromStdin ? "standard input" : "the settings file " + file.string()) +
                                       " holds more than 1048576 bytes"))
                << r.err;
            EXPECT_FALSE(Has(r.err, "broken JSON")) << r.err;
        }
    }
    EXPECT_EQ(board->Counters().FramesReceived, before);
    // A file of exactly the limit is read and parsed.
    Write(file, atLimit);
    // A dry run is enough to show that the text was parsed, as the change of ReplyPeriod is
    // listed, and it leaves the board as it was for the run that follows.
    Result r = Tool({"import", "--dry-run", file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "ReplyPeriod")) << r.out;
    r = tooltest::RunToolWithInput({"--port", board->PortName(), "import", "--dry-run", "-"}, atLimit);
    EXPECT_EQ(r.code, 0) << r.err;
    // A file that cannot be read says why.
    r = Tool({"import", dir.string()});
    // On Linux a directory can be opened for reading and fails only at the read, so this covers
    // another failure than the missing file below, which fails at the open.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "cannot read the settings file " + dir.string() + ": Is a directory")) << r.err;
    r = Tool({"import", (dir / "missing.json").string()});
    EXPECT_TRUE(Has(r.err, ": No such file or directory")) << r.err;
}

// A code of no list, as export writes it, goes to the board as it stands;
// this board refuses it, and the refusal names the parameter and the value.
TEST_F(ToolSettings, ARawValueIsWrittenAsItStands) {
    // A plain 9 is refused by the file check with exit code 2 and never sent. Wrapped as {"raw":
    // 9} it passes that check, so the run gets as far as the board and ends with 1.
    const fs::path file = dir / "raw.json";
    Write(file, "{\"parameters\": {\"ControlMethod\": {\"raw\": 9}}}");
    const Result r = Tool({"--trace", "import", file.string()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(AnySent(r, "ConfigSet")) << r.err;
    EXPECT_TRUE(Has(r.err,
                    "the board refused ConfigSet (0x12, Change setting, 設定の変更) of ControlMethod = 9 with "
                    "error 0x90"))
        << r.err;
    // The refused write leaves the old value, 0 for OpenLoop, in place.
    EXPECT_EQ(Value("ControlMethod"), 0);
}

TEST_F(ToolSettings, AFileOfAnotherTypeIsTakenOnlyWithForce) {
    Json settings = Exported();
    // Frequency is changed along with the type, so that a file taken by mistake would show on the
    // board: 20000 must stay after the refusal and turn to 12000 with --force.
    settings["board"]["type_name"] = "XY99";
    settings["parameters"]["Frequency"] = 12000;
    const fs::path file = dir / "other.json";
    Write(file, settings.dump());
    Result r = Tool({"--trace", "import", file.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "a board of type XY99, and this board is of type TQ42")) << r.err;
    EXPECT_TRUE(Has(r.err, "--force")) << r.err;
    EXPECT_FALSE(AnySent(r, "ConfigSet")) << r.err;
    EXPECT_FALSE(AnySent(r, "ModeSet")) << r.err;
    EXPECT_EQ(Value("Frequency"), 20000);
    r = Tool({"import", "--force", file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Value("Frequency"), 12000);
}

TEST_F(ToolSettings, DryRunShowsTheDifferencesAndChangesNothing) {
    Json settings = Exported();
    settings["parameters"]["Frequency"] = 18000;
    settings["parameters"]["ReplyPeriod"] = 20;
    tooltest::Run run;
    // The arguments are put together by hand because Tool has no way to pass standard input;
    // RunProgram wants the program itself as the first one.
    run.argv = {MODELQ_TOOL_PATH, "--port", board->PortName(), "--trace", "import", "--dry-run", "-"};
    run.input = settings.dump();  // from standard input
    Result r = tooltest::RunProgram(run);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Frequency         20000 (20.000 kHz) -> 18000 (18.000 kHz)")) << r.out;
    EXPECT_TRUE(Has(r.out, "ReplyPeriod       1000 ms -> 20 ms")) << r.out;
    // Two of the 21 parameters were edited, hence 19 as in the file.
    EXPECT_TRUE(Has(r.out, "2 to change, 19 as in the file (--dry-run: nothing was sent)")) << r.out;
    EXPECT_FALSE(AnySent(r, "ConfigSet")) << r.err;
    EXPECT_FALSE(AnySent(r, "ModeSet")) << r.err;
    EXPECT_EQ(Value("Frequency"), 20000);
    // A dry run changes nothing, so asking it to save as well is a contradiction and counts as a
    // usage error.
    EXPECT_EQ(Tool({"import", "--dry-run", "--save", "-"}).code, 2);
}

TEST_F(ToolSettings, TheLinksSettingsOnlyWithLinkAndLast) {
    Json settings = Exported();
    settings["parameters"]["MasterID"] = 7;
    settings["parameters"]["Frequency"] = 16000;
    const fs::path file = dir / "link.json";
    Write(file, settings.dump());
    Result r = Tool({"import", file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // Without --link the difference in MasterID is reported and skipped, yet the run succeeds and
    // the rest of the file is still applied.
    EXPECT_TRUE(Has(r.err, "left out MasterID (0 on the board, 7 in the file)")) << r.err;
    EXPECT_TRUE(Has(r.out, "1 left out (--link)")) << r.out;
    EXPECT_EQ(Value("MasterID"), 0);
    EXPECT_EQ(Value("Frequency"), 16000);

    // The board already holds 16000 from the first import. Without another new value only MasterID
    // would be sent, and there would be no order to check.
    settings["parameters"]["Frequency"] = 17000;
    Write(file, settings.dump());
    r = Tool({"--trace", "import", "--link", file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> sets;
    for (const std::string& line : Sent(r))
        if (Has(line, " ConfigSet ")) sets.push_back(line);
    ASSERT_EQ(sets.size(), 2u) << r.err;
    EXPECT_TRUE(Has(sets[0], "ConfigSet Frequency = 17000")) << sets[0];
    EXPECT_TRUE(Has(sets[1], "ConfigSet MasterID = 7")) << sets[1];
    // The other settings are read back before: nothing is sent once the link may have changed.
    EXPECT_TRUE(Has(Sent(r).back(), "ConfigSet MasterID = 7")) << r.err;
    EXPECT_EQ(Value("MasterID"), 7);
}

TEST_F(ToolSettings, SavedAsTheUserSettingsOnlyWithSave) {
    Json settings = Exported();
    settings["parameters"]["Frequency"] = 14000;
    const fs::path file = dir / "save.json";
    Write(file, settings.dump());
    // Applies the file without --save. The refused load after it shows that the import stored
    // nothing on its own account.
    ASSERT_EQ(Tool({"import", file.string()}).code, 0);
    // Nothing saved yet: loading the user settings is refused (ConfigUser).
    EXPECT_EQ(Tool({"load"}).code, 1);
    // The board holds these very values already, so this import finds nothing to set and must save
    // all the same.
    Result r = Tool({"--json", "import", "--save", file.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"saved\":true")) << r.out;
    // Back to the defaults first, so that the 14000 read after the load can come only from the
    // stored settings.
    ASSERT_EQ(Tool({"defaults"}).code, 0);
    EXPECT_EQ(Value("Frequency"), 20000);
    ASSERT_EQ(Tool({"load"}).code, 0);
    EXPECT_EQ(Value("Frequency"), 14000);
}

}  // namespace
