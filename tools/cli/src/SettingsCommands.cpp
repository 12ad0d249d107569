// export and import: the board's parameters to and from a settings file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Commands.hpp"
#include "Errors.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"
#include "SettingsFile.hpp"

namespace modelq::tool {

namespace {

namespace fs = std::filesystem;

// Writes the whole text or nothing: into a file beside it, then renamed
// over it, so that a failure leaves an earlier file as it was.
void WriteWhole(const std::string& file, const std::string& text) {
    // The temporary file takes the target's full name plus a suffix, so it lies in the same folder
    // and the rename need not cross file systems.
    const fs::path target(file);
    fs::path temporary = target;
    temporary += ".modelq-tmp";
    {
        // Binary mode keeps line ends as they are in the text, and trunc discards what an
        // interrupted run left behind. The enclosing block closes the stream before the rename,
        // which Windows may refuse for an open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Pushes out buffered bytes so that a full disk shows in the stream's state now, before
        // the earlier file is replaced. The test below also catches a file that could not be
        // opened.
        out.flush();
        if (!out) {
            std::error_code ignored;
            // The error_code form does not throw for a file that cannot be removed, so the write
            // failure stays the error reported.
            fs::remove(temporary, ignored);
            throw ToolError(kExitFailure, "cannot write the settings file " + Escaped(file));
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ToolError(kExitFailure, "cannot write the settings file " + Escaped(file) + ": " + error.message());
    }
}

// One parameter on which board and file differ. `after` stays empty in a dry run and for link
// settings that got no reply, and the output relies on that to tell "not read back" from a value.
struct Change {
    const Parameter* parameter;
    std::int64_t from;                  // the board's value before
    std::int64_t to;                    // the file's
    std::optional<std::int64_t> after;  // the board's value read back
    bool raw = false;                   // written as it stands ({"raw": N})
};

// Returns the value the library reports for the write. The link's settings depend on it; for the
// others it is dropped and the parameter is read again.
std::int64_t Write(Board& board, const Change& c) {
    return c.raw ? board.WriteParameterRaw(*c.parameter, c.to) : board.WriteParameter(*c.parameter, c.to);
}

// A value as the file gives it, with its unit where it has one: "20000
// (20.000 kHz)", "115200 bit/s", "0 (no limit)", "Velocity".
std::string Shown(const Parameter& p, std::int64_t v) {
    const std::string number = std::to_string(v);
    if (p.unit == Unit::Code) {
        // A code without a name in its list falls back to the bare number.
        const std::string name = NameOf(p.codes, static_cast<std::uint8_t>(v));
        return name.empty() ? number : name;
    }
    const std::string display = FormatValue(p, v, ShownLanguage());
    // The number is put in front only if the display does not already begin with it. "115200
    // bit/s" begins with "115200" and stays; "20.000 kHz" does not begin with "20000", so it
    // becomes "20000 (20.000 kHz)".
    return display.compare(0, number.size(), number) == 0 ? display : number + " (" + display + ")";
}

// Brings its own leading comma, so it can be appended to a summary as it is: nothing for an empty
// list, ", 2 left out (--link)" for two names.
std::string LeftOut(const std::vector<std::string>& names) {
    return names.empty() ? "" : ", " + std::to_string(names.size()) + " left out (--link)";
}

Json ChangeJson(const Change& c) {
    Json j{{"name", std::string(c.parameter->name)}, {"from", c.from}, {"to", c.to}};
    // The "board" key is missing, not null, when nothing was read back.
    if (c.after) j["board"] = *c.after;
    return j;
}

}  // namespace

int RunExport(Board& board, const CommandLine& line) {
    // Both reads are done before the file is touched, so a board that fails to answer leaves an
    // earlier export alone.
    const ProductInfo p = board.ReadProductInfo();
    const QFMT_PARA_CONFIG_PARAM config = board.ReadConfig();
    const std::string text = WriteSettings({p.typeName, p.serialNumber, p.firmwareText, p.hardwareText}, config);
    // With "-" standard output carries the settings text alone: no summary follows, not even with
    // --json.
    if (line.file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    }
    WriteWhole(line.file, text);
    const std::size_t count = ConfigParameters().size();
    if (line.global.json)
        PrintJson(Json{
            {"file", line.file}, {"parameters", count}, {"type_name", p.typeName}, {"serial_number", p.serialNumber}});
    else
        Print("wrote the " + std::to_string(count) + " parameters of board " + Escaped(p.typeName) + " " +
              Escaped(p.serialNumber) + " to " + Escaped(line.file));
    return kExitSuccess;
}

// Works in stages: check the board's type, compare each setting with the board, then write, read
// back and save. Nothing is written to the board until the comparison is complete, and --dry-run
// stops there.
int RunImport(Board& board, const CommandLine& line) {
    const Settings& settings = line.settings;
    const bool json = line.global.json;
    const ProductInfo product = board.ReadProductInfo();
    // A file that names no board, or an empty type, passes unchecked. The serial number is not
    // compared, so settings can go to another board of the same type.
    if (settings.board && !settings.board->typeName.empty() && settings.board->typeName != product.typeName) {
        const std::string what = "the settings file is of a board of type " + Escaped(settings.board->typeName) +
                                 ", and this board is of type " + Escaped(product.typeName);
        if (!line.force) throw UsageError(what + ": nothing was sent", {"give --force to take it all the same"});
        Note(what + " (--force)");
    }

    // The board's values, and what differs; the link's own settings last.
    std::vector<Change> changes, link;
    std::vector<std::string> leftOut;
    std::size_t same = 0;
    for (const Setting& s : settings.values) {
        const std::int64_t now = board.ReadParameter(*s.parameter);
        // Equal values are counted and not written, so importing the same file again sends no
        // writes for them.
        if (now == s.value) {
            ++same;
            continue;
        }
        const Change c{s.parameter, now, s.value, std::nullopt, s.raw};
        if (!IsLinkParameter(*s.parameter)) {
            changes.push_back(c);
        } else if (line.link) {
            link.push_back(c);
        } else {
            leftOut.emplace_back(s.parameter->name);
            // With --json the names go into "left_out" instead of notes.
            if (!json)
                Note("left out " + std::string(s.parameter->name) + " (" + Shown(*s.parameter, now) +
                     " on the board, " + Shown(*s.parameter, s.value) +
                     " in the file): the link's own settings are set only with --link");
        }
    }
    // Link settings go to the end, so the lists printed below show the order in which the writes
    // are made.
    changes.insert(changes.end(), link.begin(), link.end());

    if (line.dryRun) {
        if (json) {
            Json list = Json::array();
            for (const Change& c : changes) list.push_back(ChangeJson(c));
            PrintJson(Json{{"dry_run", true}, {"changes", list}, {"unchanged", same}, {"left_out", leftOut}});
        } else {
            for (const Change& c : changes)
                Print(Pad(std::string(c.parameter->name), 18) + Shown(*c.parameter, c.from) + " -> " +
                      Shown(*c.parameter, c.to));
            Print(std::to_string(changes.size()) + " to change, " + std::to_string(same) + " as in the file" +
                  LeftOut(leftOut) + " (--dry-run: nothing was sent)");
        }
        return kExitSuccess;
    }

    // Switches that the library makes on the way are said and counted.
    bool switched = false;
    // Replaces the announcing hook with one that also remembers a switch to Config. It holds a
    // reference to the local `switched`, so it must not outlive this function.
    board.SetModeSwitchHook([&switched](const ModeSwitch& change) {
        AnnounceModeSwitch(change);
        switched = switched || change.to == Mode::Config;
    });
    struct Restore {
        Board& board;
        // Runs on every way out, also when a write throws. `restore` is declared after `switched`
        // and so is destroyed first, which takes the hook away while its reference is still valid.
        ~Restore() { board.SetModeSwitchHook(AnnounceModeSwitch); }
    } restore{board};
    // The settings other than the link's, and what the board took of them,
    // read back while the link is as it was.
    for (const Change& c : changes)
        if (!IsLinkParameter(*c.parameter)) Write(board, c);
    // A pass of its own after all these writes, so that a value altered by a later write is shown
    // as the board finally holds it.
    for (Change& c : changes)
        if (!IsLinkParameter(*c.parameter)) c.after = board.ReadParameter(*c.parameter);
    // Then the link's own: the link may change under the tool, so the reply
    // to the change is all that can be read back.
    bool lost = false;
    for (Change& c : changes) {
        if (!IsLinkParameter(*c.parameter)) continue;
        try {
            // Only a time-out is taken as a changed link; an error reply from the board leaves the
            // function as an exception.
            c.after = Write(board, c);
        } catch (const TimeoutError&) {
            Note("no reply after setting " + std::string(c.parameter->name) +
                 ": the link changed under the tool; talk to the board with its new settings");
            lost = true;
            // The link settings still to come are not tried, since the board no longer answers
            // here; their `after` stays empty.
            break;
        }
    }
    // Counts only values that came back. If the file has 20000 and the board returns 19999, the
    // import ends with kExitFailure, though the value stays on the board.
    bool differs = false;
    for (const Change& c : changes)
        if (c.after && *c.after != c.to) differs = true;
    bool saved = false;
    // Differing values do not prevent saving, but a lost link does, as the request would go out
    // over the old settings.
    if (line.save && !lost) {
        board.SaveUserConfig();
        saved = true;
    }

    if (json) {
        Json list = Json::array();
        for (const Change& c : changes) list.push_back(ChangeJson(c));
        PrintJson(Json{{"file", line.file},
                       {"changes", list},
                       {"unchanged", same},
                       {"left_out", leftOut},
                       {"switched_to_config", switched},
                       {"saved", saved}});
    } else {
        for (const Change& c : changes) {
            std::string row = Pad(std::string(c.parameter->name), 18) + Shown(*c.parameter, c.from) + " -> ";
            // Three endings: no reply shows the file's value marked as unconfirmed, a match shows
            // it plainly, and a mismatch shows the board's value with the file's in brackets.
            if (!c.after)
                row += Shown(*c.parameter, c.to) + " (no reply: not read back)";
            else if (*c.after == c.to)
                row += Shown(*c.parameter, c.to);
            else
                row += Shown(*c.parameter, *c.after) + " (the file has " + Shown(*c.parameter, c.to) + ")";
            Print(row);
        }
        Print((changes.empty()
                   ? "nothing to set: the board has the file's settings"
                   : std::to_string(changes.size()) + " set, " + std::to_string(same) + " as in the file already") +
              LeftOut(leftOut));
        if (saved) Print("saved as the board's user settings");
        if (!line.save && !changes.empty()) Note("not saved: the board loses them at a restart unless `modelq save`");
    }
    if (differs) Note("the board holds other values than the file for some parameters (shown above)");
    // A script sees failure both for values the board changed and for a lost link, even if the
    // other settings were taken.
    return differs || lost ? kExitFailure : kExitSuccess;
}

}  // namespace modelq::tool
