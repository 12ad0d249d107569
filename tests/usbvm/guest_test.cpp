// The kit's USB bridge and port code on a real kernel: this program runs as
// the test inside the virtual machine that scripts/test-usb-vm.sh boots, where
// the guest kernel's USB stack and serial driver serve emulated bridges whose
// serial lines end at virtual boards on the host.
//
// It prints one line per check, "ok NAME" or "fail NAME: detail", and lines
// "host unplug SERIAL" / "host plug SERIAL" that ask the host to pull or put
// back the emulated bridge with that serial number; it then waits for the
// guest kernel to see the change. "done" ends the run.
//
// Usage: usbvm_guest_test --talking SERIAL=BOARD --talking SERIAL=BOARD
//                         --unlisted SERIAL --silent SERIAL
// A talking bridge leads to a board that answers with serial number BOARD;
// the unlisted bridge has a serial number too long for a listing entry; the
// silent bridge leads to a board that takes requests and answers none.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>
#include <modelq/Board.hpp>

#include "qacs.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Commands = Orvane::Kinetrix::ModelQ::CommandCodeList;

struct Talking {
    std::string serial;  // the bridge's USB serial number
    std::string board;   // the serial number its board reports
};

struct Setup {
    std::vector<Talking> talking;
    std::string unlisted;
    std::string silent;
    Talking eleventh;                  // plugged last, once ttyUSB0..9 are taken
    std::vector<std::string> fillers;  // bridges with nothing behind them that take those ttys
};

int g_failed = 0;

void Report(const std::string& name, bool ok, const std::string& detail = {}) {
    if (!ok) ++g_failed;
    std::printf("%s %s%s%s\n", ok ? "ok" : "fail", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

void AskHost(const char* action, const std::string& serial) { std::printf("host %s %s\n", action, serial.c_str()); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return {};
    char buffer[256];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    std::string text(buffer, n);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "we");
    if (f == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

std::vector<std::string> Directory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& s : items) all += (all.empty() ? "" : " ") + s;
    return "[" + all + "]";
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// ---------------------------------------------------------------- the kit's view

std::string Code(const char* function, int32_t code) { return std::string(function) + " " + std::to_string(code); }

std::vector<std::string> Listed(int32_t* code = nullptr) {
    std::vector<char> entries(QACS_MAX_PORTS * QACS_SERIAL_SIZE, 0);
    uint32_t count = 0;
    const int32_t rc = QacsGetSerialNumbers(&count, entries.data());
    if (code != nullptr) *code = rc;
    std::vector<std::string> serials;
    if (rc != QACS_None) return serials;
    for (uint32_t i = 0; i < count; ++i)
        serials.emplace_back(&entries[i * QACS_SERIAL_SIZE], strnlen(&entries[i * QACS_SERIAL_SIZE], QACS_SERIAL_SIZE));
    return serials;
}

std::string PortOf(const std::string& serial, int32_t* code = nullptr) {
    char name[QACS_NAME_SIZE] = {};
    const int32_t rc = QacsGetVcpPortName(serial.c_str(), name);
    if (code != nullptr) *code = rc;
    return rc == QACS_None ? std::string(name) : std::string();
}

// Listed with a port whose device node is there: the bridge is ready for use.
bool Ready(const std::string& serial) {
    if (!Contains(Listed(), serial)) return false;
    const std::string port = PortOf(serial);
    return !port.empty() && access(("/dev/" + port).c_str(), F_OK) == 0;
}

// ---------------------------------------------------------------- the guest kernel's view

// The USB device in sysfs with this serial number ("1-2"), or empty.
std::string UsbDevice(const std::string& serial) {
    for (const std::string& name : Directory("/sys/bus/usb/devices")) {
        if (name.find(':') == std::string::npos && ReadFile("/sys/bus/usb/devices/" + name + "/serial") == serial)
            return name;
    }
    return {};
}

// The tty of the device's first interface ("ttyUSB2"), or empty.
std::string UsbTty(const std::string& device) {
    for (const std::string& name : Directory("/sys/bus/usb/devices/" + device + "/" + device + ":1.0"))
        if (name.rfind("ttyUSB", 0) == 0) return name;
    return {};
}

// The driver bound to the device's first interface ("ftdi_sio"), or empty.
std::string InterfaceDriver(const std::string& device) {
    char target[256] = {};
    const std::string link = "/sys/bus/usb/devices/" + device + "/" + device + ":1.0/driver";
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

// Threads and open files of this process.
std::size_t Threads() { return Directory("/proc/self/task").size(); }
std::size_t OpenFiles() { return Directory("/proc/self/fd").size(); }

std::string LatencyTimer(const std::string& port) {
    return ReadFile("/sys/class/tty/" + port + "/device/latency_timer");
}

// ---------------------------------------------------------------- frames

struct Reply {
    int32_t code = QACS_None;  // the QacsWaitRead result
    bool complete = false;
    QACS_PARA_FORMAT record{};
};

// Waits for one frame; ends early on a read fault.
Reply ReadReply(int32_t index, std::chrono::milliseconds limit) {
    Reply r;
    QacsInitFormat(&r.record);
    r.code = QacsWaitRead(index, &r.record, static_cast<uint32_t>(limit.count()));
    r.complete = r.code == QACS_None && r.record.CommFormat.State == 0;
    return r;
}

int32_t SendProductSerial(int32_t index, uint8_t id) {
    QACS_PARA_FORMAT request;
    QacsInitFormat(&request);
    request.CommFormat.ID = id;
    request.DataFormat.Command = Commands::ProductGet;
    request.DataFormat.Index = 0x03;  // serial number
    return QacsWrite(index, &request);
}

// Asks the board on the port for its serial number; empty detail when it answered `board`.
std::string CheckBoard(int32_t index, const std::string& board) {
    if (const int32_t rc = SendProductSerial(index, 0x5A); rc != QACS_None) return Code("QacsWrite", rc);
    const Reply r = ReadReply(index, 5s);
    if (!r.complete) return "no reply (" + Code("QacsRead", r.code) + ")";
    const QFMT_PARA_DATA_FORMAT& d = r.record.DataFormat;
    // The board sends its serial number last character first.
    const std::string got{static_cast<char>(d.Product.SerialNumber[3]), static_cast<char>(d.Product.SerialNumber[2]),
                          static_cast<char>(d.Product.SerialNumber[1]), static_cast<char>(d.Product.SerialNumber[0])};
    if (r.record.CommFormat.ID != 0x5A || d.Command != Commands::ToReply(Commands::ProductGet) || d.Index != 0x03)
        return "unexpected reply, command " + std::to_string(d.Command);
    if (got != board) return "board reports serial " + got + ", expected " + board;
    return {};
}

// Eight echo requests written back to back, then their replies in order.
std::string CheckEchoBurst(int32_t index) {
    constexpr int kFrames = 8;
    for (int i = 0; i < kFrames; ++i) {
        QACS_PARA_FORMAT request;
        QacsInitFormat(&request);
        request.CommFormat.ID = static_cast<uint8_t>(0x10 + i);
        request.DataFormat.Command = Commands::Test;
        request.DataFormat.Index = 0x00;  // echo
        request.DataFormat.Test.EchoCount = 6;
        for (int j = 0; j < 6; ++j) request.DataFormat.Test.EchoData[j] = static_cast<uint8_t>(i * 16 + j);
        if (const int32_t rc = QacsWrite(index, &request); rc != QACS_None)
            return "echo " + std::to_string(i) + ": " + Code("QacsWrite", rc);
    }
    for (int i = 0; i < kFrames; ++i) {
        const Reply r = ReadReply(index, 5s);
        if (!r.complete) return "echo reply " + std::to_string(i) + " missing (" + Code("QacsRead", r.code) + ")";
        const QFMT_PARA_TEST_ITEM& t = r.record.DataFormat.Test;
        bool same = r.record.CommFormat.ID == 0x10 + i &&
                    r.record.DataFormat.Command == Commands::ToReply(Commands::Test) && t.EchoCount == 6;
        for (int j = 0; j < 6; ++j) same = same && t.EchoData[j] == i * 16 + j;
        if (!same)
            return "echo reply " + std::to_string(i) + " differs (ID " + std::to_string(r.record.CommFormat.ID) + ")";
    }
    return {};
}

// ---------------------------------------------------------------- the run

// Runs a shell command; its standard output and error on one line, " | " between lines.
std::string Run(const std::string& command, int* status) {
    std::string output;
    std::FILE* p = popen((command + " 2>&1").c_str(), "re");
    if (p == nullptr) {
        *status = -1;
        return "cannot run " + command;
    }
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    *status = pclose(p);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    for (std::size_t at; (at = output.find('\n')) != std::string::npos;) output.replace(at, 1, " | ");
    return output;
}

bool ParseArgs(int argc, char** argv, Setup& setup) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--talking" && value.find('=') != std::string::npos)
            setup.talking.push_back({value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
        else if (option == "--unlisted")
            setup.unlisted = value;
        else if (option == "--silent")
            setup.silent = value;
        else if (option == "--eleventh" && value.find('=') != std::string::npos)
            setup.eleventh = {value.substr(0, value.find('=')), value.substr(value.find('=') + 1)};
        else if (option == "--fillers")
            for (std::size_t at = 0; at <= value.size();) {
                const std::size_t end = std::min(value.find(',', at), value.size());
                if (end > at) setup.fillers.push_back(value.substr(at, end - at));
                at = end + 1;
            }
        else
            return false;
    }
    return argc % 2 == 1 && setup.talking.size() == 2 && !setup.unlisted.empty() && !setup.silent.empty() &&
           !setup.eleventh.serial.empty() && !setup.fillers.empty();
}

// The ttyUSB names that the kernel has now.
std::vector<std::string> UsbTtys() {
    std::vector<std::string> ttys;
    for (const std::string& name : Directory("/sys/class/tty"))
        if (name.rfind("ttyUSB", 0) == 0) ttys.push_back(name);
    return ttys;
}

std::string PortPathOf(const std::string& serial, int32_t* code = nullptr) {
    char name[QACS_DETAIL_NAME_SIZE] = {};
    const int32_t rc = QacsGetVcpPortPath(serial.c_str(), name, sizeof name);
    if (code != nullptr) *code = rc;
    return rc == QACS_None ? std::string(name) : std::string();
}

// The eleventh adapter: bridges with nothing behind them take every tty up to
// ttyUSB9, one by one, then the eleventh bridge comes, on ttyUSB10, with a
// board behind it. The kit finds, lists and opens it by name, by /dev path,
// by a by-id link and by its bridge; the tool reaches it with --serial.
void CheckEleventh(const Setup& setup) {
    const auto start = Clock::now();
    auto seconds = [&] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() /
                              1000.0) +
               " s";
    };
    const Talking& e = setup.eleventh;
    std::size_t plugged = 0;
    auto lowTtysTaken = [] {
        const std::vector<std::string> ttys = UsbTtys();
        for (int i = 0; i < 10; ++i)
            if (!Contains(ttys, "ttyUSB" + std::to_string(i))) return false;
        return true;
    };
    while (!lowTtysTaken() && plugged < setup.fillers.size()) {
        const std::size_t before = UsbTtys().size();
        AskHost("plug", setup.fillers[plugged++]);
        WaitUntil([&] { return UsbTtys().size() > before; }, 20s);
    }
    AskHost("plug", e.serial);
    const bool up = lowTtysTaken() && WaitUntil([&] { return !UsbTty(UsbDevice(e.serial)).empty(); }, 20s) &&
                    WaitUntil([&] { return access("/dev/ttyUSB10", F_OK) == 0; }, 10s);
    const std::string tty = UsbTty(UsbDevice(e.serial));
    Report("eleventh-attached", up && tty == "ttyUSB10",
           std::to_string(plugged) + " fillers plugged, " + e.serial + " on " + (tty.empty() ? "no tty" : tty) +
               ", ttys " + Join(UsbTtys()) + ", after " + seconds());
    if (!up || tty != "ttyUSB10") return;

    // Listed in the details with its bridge, left out of the 8-byte listings.
    {
        std::vector<QACS_PORT_DETAIL> details(32);
        uint32_t count = 0;
        const int32_t rc = QacsGetPortDetails(static_cast<uint32_t>(details.size()), details.data(), &count);
        const QACS_PORT_DETAIL* found = nullptr;
        for (uint32_t i = 0; rc == QACS_None && i < count && i < details.size(); ++i)
            if (std::string(details[i].Name) == tty) found = &details[i];
        std::vector<char> entries(QACS_MAX_PORTS * QACS_NAME_SIZE, 0);
        uint32_t names = 0;
        const int32_t namesRc = QacsGetPortNames(&names, entries.data());
        bool unlisted = namesRc == QACS_None;
        for (uint32_t i = 0; i < names; ++i) unlisted = unlisted && std::string(&entries[i * QACS_NAME_SIZE]) != tty;
        int32_t shortRc = 0, pathRc = 0;
        char keep[QACS_NAME_SIZE] = "keep";
        shortRc = QacsGetVcpPortName(e.serial.c_str(), keep);
        const std::string path = PortPathOf(e.serial, &pathRc);
        int32_t index = 5;
        const int32_t openRc = QacsOpen(tty.c_str(), 115200, &index);
        Report("eleventh-listing",
               found != nullptr && found->NameFits == 0 && found->BridgePort == 1 && found->BridgeSerial == e.serial &&
                   unlisted && shortRc == QACS_UsbGetConfig && std::strcmp(keep, "keep") == 0 && path == tty &&
                   openRc == QACS_SetPortParameter && index == 5,
               Code("QacsGetPortDetails", rc) +
                   (found ? std::string(" lists ") + found->Name + " fits " + std::to_string(found->NameFits) +
                                " bridge " + found->BridgeSerial + " port " + std::to_string(found->BridgePort)
                          : std::string(" without ") + tty) +
                   ", QacsGetPortNames " + (unlisted ? "without it" : "with it") + ", " +
                   Code("QacsGetVcpPortName", shortRc) + ", " + Code("QacsGetVcpPortPath", pathRc) + " " + path + ", " +
                   Code("QacsOpen", openRc));
    }

    // Opened by name, by path and by a by-id link (made here: the guest has no udev).
    const std::string link = "/dev/serial/by-id/usb-MQ_Bridge_" + e.serial + "-if00-port0";
    mkdir("/dev/serial", 0755);
    mkdir("/dev/serial/by-id", 0755);
    const bool linked = symlink(("../../" + tty).c_str(), link.c_str()) == 0 || errno == EEXIST;
    {
        std::string seen;
        bool ok = linked;
        for (const std::string& path : {tty, "/dev/" + tty, link}) {
            int32_t index = -1;
            QACS_PORT_PATH found{};
            const int32_t rc = QacsOpenPath(path.c_str(), 115200, &index, &found);
            const std::string why = rc == QACS_None ? CheckBoard(index, e.board) : Code("QacsOpenPath", rc);
            const int32_t close = rc == QACS_None ? QacsClose(index) : QACS_None;
            ok = ok && why.empty() && std::string(found.Name) == tty && std::string(found.Class) == "tty" &&
                 close == QACS_None;
            seen += (seen.empty() ? "" : ", ") + path + " -> " + found.Name + " (" + found.Class + ")" +
                    (why.empty() ? ": board " + e.board : ": " + why);
        }
        Report("eleventh-open", ok, seen);
    }

    // What the real kernel's sysfs calls no serial port is refused unopened
    // (ttyS1 is a UART that is not there; /dev/console and /dev/null no ports).
    {
        std::string seen;
        bool ok = true;
        for (const auto& [path, klass] : {std::pair<std::string, std::string>{"/dev/null", "mem"},
                                          {"/dev/ttyS1", "tty"},
                                          {"/dev/console", "tty"}}) {
            int32_t index = 5;
            QACS_PORT_PATH found{};
            const int32_t rc = QacsOpenPath(path.c_str(), 115200, &index, &found);
            const int32_t error = QacsLastSystemError();
            ok = ok && rc == QACS_PortOpenFailed && error == ENOTTY && found.Class == klass && index == -1;
            seen += (seen.empty() ? "" : ", ") + path + " " + std::to_string(rc) + " errno " + std::to_string(error) +
                    " class " + found.Class;
        }
        Report("eleventh-refusals", ok, seen);
    }

    // The client library by the bridge and by the link, with the port it led to.
    try {
        std::string seen;
        bool ok = true;
        for (const modelq::BoardOptions& options :
             {modelq::BoardOptions{.bridge = e.serial}, modelq::BoardOptions{.port = link}}) {
            modelq::Board board(options);
            const std::string serial = board.ReadProductInfo().serialNumber;
            ok = ok && board.Port() == tty && serial == e.board;
            seen += (seen.empty() ? "" : ", ") + (options.bridge.empty() ? options.port : "bridge " + options.bridge) +
                    " on " + board.Port() + ", board " + serial;
        }
        Report("eleventh-board", ok, seen);
    } catch (const std::exception& ex) {
        Report("eleventh-board", false, ex.what());
    }

    // The tool: --serial, --port by name and by the link, and the port list,
    // which gives the port as one that opens.
    {
        int serialStatus = 0, nameStatus = 0, linkStatus = 0, portsStatus = 0;
        const std::string bySerial = Run("modelq --serial " + e.serial + " --json info", &serialStatus);
        const std::string byName = Run("modelq --port " + tty + " --json info", &nameStatus);
        const std::string byLink = Run("modelq --port " + link + " --json info", &linkStatus);
        const std::string ports = Run("modelq --json ports", &portsStatus);
        const std::string board = "\"serial_number\":\"" + e.board + "\"";
        Report("tool-eleventh",
               serialStatus == 0 && bySerial.find(board) != std::string::npos && nameStatus == 0 &&
                   byName.find(board) != std::string::npos && linkStatus == 0 &&
                   byLink.find(board) != std::string::npos && byLink.find(link + " is " + tty) != std::string::npos &&
                   portsStatus == 0 && ports.find("\"name\":\"" + tty + "\",\"opens\":true") != std::string::npos &&
                   ports.find("\"serial\":\"" + e.serial + "\",\"port\":\"" + tty + "\"") != std::string::npos,
               "all eleventh checks in " + seconds() + "; --serial (exit " + std::to_string(serialStatus) +
                   "): " + bySerial + "; --port " + tty + " (exit " + std::to_string(nameStatus) + "): " + byName +
                   "; --port " + link + " (exit " + std::to_string(linkStatus) + "): " + byLink + "; ports (exit " +
                   std::to_string(portsStatus) + "): " + ports);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Setup setup;
    if (!ParseArgs(argc, argv, setup)) {
        std::fprintf(stderr,
                     "usage: %s --talking SN=BOARD --talking SN=BOARD --unlisted SN --silent SN --eleventh SN=BOARD "
                     "--fillers SN,SN,...\n",
                     argv[0]);
        return 2;
    }
    const Talking& a = setup.talking[0];
    const Talking& b = setup.talking[1];
    const std::string& silent = setup.silent;

    // The emulated bridges come up while the guest boots.
    const bool up = WaitUntil(
        [&] {
            return Ready(a.serial) && Ready(b.serial) && Ready(silent) && !UsbTty(UsbDevice(setup.unlisted)).empty();
        },
        30s);
    Report("bridges-attached", up,
           "listed " + Join(Listed()) + ", USB devices " + Join(Directory("/sys/bus/usb/devices")));
    if (!up) {
        std::printf("done\n");
        return 1;
    }

    // The port listing: the four bridges' ttys and the one UART that is there;
    // the kernel also registers ttyS1..3 for UARTs that are not (type 0).
    {
        std::vector<char> entries(QACS_MAX_PORTS * QACS_NAME_SIZE, 0);
        uint32_t count = 0;
        const int32_t rc = QacsGetPortNames(&count, entries.data());
        std::vector<std::string> names;
        for (uint32_t i = 0; rc == QACS_None && i < count; ++i) names.emplace_back(&entries[i * QACS_NAME_SIZE]);
        const std::vector<std::string> expected{"ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"};
        const bool phantom = ReadFile("/sys/class/tty/ttyS1/type") == "0";
        Report("port-listing", rc == QACS_None && names == expected && phantom,
               Code("QacsGetPortNames", rc) + " " + Join(names) + (phantom ? "" : ", no type-0 ttyS1 in sysfs"));
    }

    // The bridge listing, in the order of the devices in sysfs; the bridge
    // whose serial number does not fit an entry is left out.
    int32_t rc = QACS_None;
    const std::vector<std::string> listed = Listed(&rc);
    Report("bridge-listing", rc == QACS_None && listed == std::vector<std::string>{a.serial, b.serial, silent},
           Code("QacsGetSerialNumbers", rc) + " " + Join(listed));
    {
        const std::string device = UsbDevice(setup.unlisted);
        int32_t nameRc = QACS_None;
        PortOf(setup.unlisted, &nameRc);
        Report("long-serial-unlisted",
               setup.unlisted.size() == QACS_SERIAL_SIZE && !device.empty() && !UsbTty(device).empty() &&
                   !Contains(listed, setup.unlisted) && nameRc == QACS_UsbOpenFailed,
               setup.unlisted + " (" + std::to_string(setup.unlisted.size()) + " characters) is USB device " + device +
                   " on " + UsbTty(device) + ", " + Code("QacsGetVcpPortName", nameRc));
    }

    // Port names: each the tty that the kernel's serial driver made for that bridge.
    const std::string portA = PortOf(a.serial), portB = PortOf(b.serial), portSilent = PortOf(silent);
    {
        char keep[QACS_NAME_SIZE] = "keep";
        const int32_t unknown = QacsGetVcpPortName("MQ-NOT-THERE", keep);
        Report("port-names",
               portA == "ttyUSB0" && portA == UsbTty(UsbDevice(a.serial)) && portB == UsbTty(UsbDevice(b.serial)) &&
                   portSilent == UsbTty(UsbDevice(silent)) && portB != portA && portSilent != portA &&
                   portSilent != portB && unknown == QACS_UsbOpenFailed && std::strcmp(keep, "keep") == 0,
               a.serial + " " + portA + ", " + b.serial + " " + portB + ", " + silent + " " + portSilent +
                   ", unknown serial " + std::to_string(unknown));
    }

    // Port details from the real sysfs: each bridge's tty with the emulated
    // chip's USB IDs, its driver and its bridge; the mainboard UART not on USB.
    {
        std::vector<QACS_PORT_DETAIL> details(16);
        uint32_t count = 0;
        const int32_t rc = QacsGetPortDetails(static_cast<uint32_t>(details.size()), details.data(), &count);
        std::string seen;
        bool ok = rc == QACS_None && count == 5;
        for (uint32_t i = 0; rc == QACS_None && i < count && i < details.size(); ++i) {
            const QACS_PORT_DETAIL& d = details[i];
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", d.VendorId, d.ProductId);
            seen += std::string(seen.empty() ? "" : ", ") + d.Name + " kind " + std::to_string(d.Kind) + " " + ids +
                    " at " + d.Location + " driver " + d.Driver + " bridge " + d.BridgeSerial +
                    (d.BridgePort ? " (its port)" : "");
            const std::string name = d.Name;
            if (name == "ttyS0") {
                ok = ok && d.Kind == QACS_PORT_KIND_OTHER;
                continue;
            }
            std::string bridge;
            for (const std::string& serial : {a.serial, b.serial, silent, setup.unlisted})
                if (UsbTty(UsbDevice(serial)) == name) bridge = serial;
            // The bridge with the long serial number is no bridge of the listing.
            const std::string expected = bridge == setup.unlisted ? "" : bridge;
            ok = ok && d.Kind == QACS_PORT_KIND_USB && d.VendorId == 0x0403 && d.ProductId == 0x6001 &&
                 std::string(d.Driver) == "ftdi_sio" && d.Interface == 0 && !bridge.empty() &&
                 d.BridgeSerial == expected && d.BridgePort == (expected.empty() ? 0 : 1) &&
                 std::string(d.SerialNumber) == bridge;
        }
        Report("port-details", ok, Code("QacsGetPortDetails", rc) + " " + seen);
    }

    // Open: 8N1 through the real driver, the bridge's latency timer down to
    // 1 ms (primed to 16 first), and held against a second opener.
    QacsInitPort();
    const bool primed =
        WriteFile("/sys/class/tty/" + portA + "/device/latency_timer", "16") && LatencyTimer(portA) == "16";
    int32_t ia = -1;
    rc = QacsOpen(portA.c_str(), 115200, &ia);
    Report("open", rc == QACS_None && ia == 0, Code("QacsOpen", rc) + " index " + std::to_string(ia));
    Report("latency-timer", primed && LatencyTimer(portA) == "1",
           std::string(primed ? "16" : "not primed") + " before QacsOpen, " + LatencyTimer(portA) + " after");
    {
        int32_t second = 7;
        const int32_t again = QacsOpen(portA.c_str(), 115200, &second);
        Report("exclusive", again == QACS_PortOpenFailed && second == -1,
               "second " + Code("QacsOpen", again) + " index " + std::to_string(second));
    }

    // Frames both ways through the driver, to the boards on the host.
    {
        std::string why = CheckBoard(ia, a.board);
        if (why.empty()) why = CheckEchoBurst(ia);
        Report("frames", why.empty(),
               why.empty() ? portA + ": board " + a.board + ", 8 echo frames back in order" : why);
        int32_t ib = -1;
        const int32_t open = QacsOpen(portB.c_str(), 115200, &ib);
        why = open == QACS_None ? CheckBoard(ib, b.board) : Code("QacsOpen", open);
        const int32_t close = QacsClose(ib);
        Report("second-bridge", why.empty() && close == QACS_None,
               (why.empty() ? portB + ": board " + b.board : why) + ", " + Code("QacsClose", close));
    }

    // The pin sequences: the emulated chip refuses the bit-mode request, so
    // each stops at its first mask (the host finds the request in the trace).
    // The port held open across them keeps working and the serial driver stays bound.
    {
        const std::string device = UsbDevice(a.serial);
        // A watcher counts the threads while the call runs; it is the second one.
        const std::size_t threadsBefore = Threads(), filesBefore = OpenFiles();
        std::atomic<bool> stop{false}, counting{false};
        std::size_t threadsDuring = 0;
        pid_t watcherId = 0;
        std::thread watcher([&] {
            watcherId = gettid();
            do {
                threadsDuring = std::max(threadsDuring, Threads());
                counting = true;
            } while (!stop);
        });
        // The refused call ends within milliseconds: start it once the watcher counts.
        WaitUntil([&] { return counting.load(); }, 2s);
        rc = QacsHardwareReset(a.serial.c_str());
        stop = true;
        watcher.join();
        // The kernel lists a joined thread a little longer.
        const std::string watcherTask = "/proc/self/task/" + std::to_string(watcherId);
        WaitUntil([&] { return access(watcherTask.c_str(), F_OK) != 0; }, 2s);
        const std::size_t threadsAfter = Threads(), filesAfter = OpenFiles();
        Report("hardware-reset", rc == QACS_UsbSetFunction, Code("QacsHardwareReset", rc));
        Report(
            "no-thread", threadsBefore == 1 && threadsDuring == 2 && threadsAfter == 1,
            "threads before, during (with the watcher) and after QacsHardwareReset: " + std::to_string(threadsBefore) +
                ", " + std::to_string(threadsDuring) + ", " + std::to_string(threadsAfter));
        Report("no-file-left", filesBefore == filesAfter,
               "open files before and after: " + std::to_string(filesBefore) + ", " + std::to_string(filesAfter));
        rc = QacsDeafultBoot(a.serial.c_str());
        Report("default-boot", rc == QACS_UsbSetFunction, Code("QacsDeafultBoot", rc));
        std::string why = CheckBoard(ia, a.board);
        const std::string driver = InterfaceDriver(device);
        const int32_t close = QacsClose(ia);
        int32_t again = -1;
        const int32_t reopen = QacsOpen(portA.c_str(), 115200, &again);
        if (why.empty()) why = reopen == QACS_None ? CheckBoard(again, a.board) : Code("reopen: QacsOpen", reopen);
        const int32_t reclose = QacsClose(again);
        Report("tty-after-pins", why.empty() && driver == "ftdi_sio" && close == QACS_None && reclose == QACS_None,
               (why.empty() ? "board " + a.board + " answers on the open port and after a reopen" : why) + ", driver " +
                   (driver.empty() ? "none" : driver) + ", " + Code("QacsClose", close));
    }

    // Unplug during a request: the silent board holds the reply back, the
    // bridge goes, and the waiting read fails at once instead of waiting on.
    {
        int32_t is = -1;
        const int32_t open = QacsOpen(portSilent.c_str(), 115200, &is);
        const int32_t sent = SendProductSerial(is, 0x33);
        QACS_PARA_FORMAT record;
        QacsInitFormat(&record);
        const int32_t pending = QacsWaitRead(is, &record, 200);
        const bool nothing = pending == QACS_None && record.CommFormat.State != 0;
        AskHost("unplug", silent);
        const auto start = Clock::now();
        const int32_t waited = QacsWaitRead(is, &record, 30000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const int32_t close = QacsClose(is);
        const bool gone = WaitUntil([&] { return !Contains(Listed(), silent); }, 10s);
        Report("unplug-during-request",
               open == QACS_None && sent == QACS_None && nothing && waited == QACS_ReadFault && ms < 10000 &&
                   close == QACS_None && gone,
               Code("QacsOpen", open) + ", " + Code("QacsWrite", sent) + ", before the unplug " +
                   Code("QacsWaitRead", pending) + (nothing ? " without a frame" : " with a frame") +
                   ", after it QacsWaitRead(30000 ms) " + std::to_string(waited) + " after " + std::to_string(ms) +
                   " ms, " + Code("QacsClose", close) + (gone ? ", unlisted" : ", still listed"));
    }

    // Replug: a board opened by its bridge's serial number loses the bridge,
    // which comes back on another tty: the board's old one stays taken until
    // Reconnect, or else the silent bridge, put back first, takes it.
    // Reconnect finds the bridge there by its serial number.
    std::string portAgain;
    try {
        modelq::Board board({.bridge = a.serial});
        const std::string before = board.Port();
        const std::string first = board.ReadProductInfo().serialNumber;
        AskHost("unplug", a.serial);
        const bool gone = WaitUntil([&] { return !Contains(Listed(), a.serial); }, 10s);
        std::string failure = "none";
        try {
            board.ReadMode();
        } catch (const modelq::PortError& e) {
            failure = e.what();
        }
        const bool lost = !board.Connected();
        AskHost("plug", silent);
        const bool silentBack = WaitUntil([&] { return Ready(silent); }, 20s);
        AskHost("plug", a.serial);
        const bool back = WaitUntil([&] { return Ready(a.serial); }, 20s);
        board.Reconnect(20s);
        portAgain = board.Port();
        const std::string again = board.ReadProductInfo().serialNumber;
        Report("replug",
               before == portA && first == a.board && gone && failure != "none" && lost && silentBack && back &&
                   board.Connected() && portAgain != portA && portAgain == PortOf(a.serial) && again == a.board,
               "Board on " + before + " (board " + first + "), unplugged" + (gone ? "" : " but still listed") +
                   ": request failed (" + failure + ")" + (lost ? "" : " but still connected") + "; " + silent +
                   (silentBack ? " back on " + PortOf(silent) : " not back") +
                   (back ? "" : ", " + a.serial + " not back") + ", Reconnect: " + a.serial + " on " + portAgain +
                   ", board " + again);
    } catch (const std::exception& e) {
        Report("replug", false, e.what());
    }

    // The tool without --port takes the port of the only listed bridge (the
    // one with the long serial number is attached but not listed).
    {
        AskHost("unplug", b.serial);
        AskHost("unplug", silent);
        const bool only = WaitUntil([&] { return Listed() == std::vector<std::string>{a.serial}; }, 10s);
        int status = 0;
        const std::string output = Run("modelq --json info", &status);
        const std::string note = "using " + portAgain + " of the only attached bridge " + a.serial;
        Report("tool-only-bridge",
               only && status == 0 && output.find(note) != std::string::npos &&
                   output.find("\"serial_number\":\"" + a.board + "\"") != std::string::npos,
               (only ? "" : "listed " + Join(Listed()) + "; ") + "modelq --json info (exit " + std::to_string(status) +
                   "): " + output);
    }

    // --serial names the board by its bridge; a command that changes the board
    // takes no bridge by itself, also when only one is attached.
    {
        int status = 0;
        const std::string info = Run("modelq --serial " + a.serial + " --json info", &status);
        int modeStatus = 0;
        const std::string mode = Run("modelq --serial " + a.serial + " --json mode", &modeStatus);
        int unknownStatus = 0;
        const std::string unknown = Run("modelq --serial MQ0000 --json info", &unknownStatus);
        Report("tool-serial",
               status == 0 && info.find("\"serial_number\":\"" + a.board + "\"") != std::string::npos &&
                   modeStatus == 0 && WEXITSTATUS(unknownStatus) == 1,
               "info (exit " + std::to_string(status) + "): " + info + "; mode (exit " + std::to_string(modeStatus) +
                   "): " + mode + "; unknown bridge (exit " + std::to_string(WEXITSTATUS(unknownStatus)) +
                   "): " + unknown);
        int driveStatus = 0;
        const std::string drive = Run("modelq drive 100", &driveStatus);
        Report("tool-change-needs-board", WEXITSTATUS(driveStatus) == 2,
               "modelq drive 100 with one bridge attached (exit " + std::to_string(WEXITSTATUS(driveStatus)) +
                   "): " + drive);
    }

    CheckEleventh(setup);

    std::printf("done\n");
    return g_failed == 0 ? 0 : 1;
}
