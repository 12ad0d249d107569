// ports: the serial ports with what the system knows about each, and the
// USB bridges with their ports.
#include <cstdio>

#include "Commands.hpp"
#include "Format.hpp"

namespace modelq::tool {

namespace {

// Four lower-case hex digits with leading zeros: 0x1a2 becomes "01a2". Sixteen bits never need
// more than four, so the buffer has room to spare.
std::string Id(std::uint16_t id) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", id);
    return buf;
}

// These words are the values of "kind" in the JSON output, so scripts may depend on them.
const char* KindName(PortInfo::Kind kind) {
    switch (kind) {
    case PortInfo::Kind::Usb: return "usb";
    case PortInfo::Kind::Other: return "other";
    default: return "unknown";
    }
}

// What the system knows of a port, its USB strings from the device's own
// firmware among it: every such text is shown escaped.
std::string PortText(const PortInfo& p) {
    std::string out;
    // Puts ", " between parts but not before the first, and skips empty ones, so the callers need
    // not know what came before.
    auto add = [&](const std::string& part) {
        if (!part.empty()) out += (out.empty() ? "" : ", ") + part;
    };
    if (p.kind == PortInfo::Kind::Usb) {
        std::string usb = "USB";
        // Two zero ids count as not known and are left out. One that is not zero is enough to show
        // both, e.g. "USB 01a2:0000".
        if (p.vendorId != 0 || p.productId != 0)
            usb.append(" ").append(Id(p.vendorId)).append(":").append(Id(p.productId));
        for (const std::string* s : {&p.manufacturer, &p.product})
            if (!s->empty()) usb.append(" ").append(Escaped(*s));
        add(usb);
        if (!p.serialNumber.empty()) add("serial number " + Escaped(p.serialNumber));
        // Tests whether there is a number, not its value, so interface 0 is shown too.
        if (p.interfaceNumber) add(std::string("interface ").append(std::to_string(*p.interfaceNumber)));
    } else if (p.kind == PortInfo::Kind::Other) {
        add("not on USB");
    }
    if (!p.location.empty()) add("at " + Escaped(p.location));
    if (!p.driver.empty()) add("driver " + Escaped(p.driver));
    if (!p.bridge.empty()) add("bridge " + Escaped(p.bridge) + (p.bridgePort ? " (its board's port)" : ""));
    // A USB port has at least the part "USB" and an Other port "not on USB", so this is met only
    // for the remaining kind, when the other fields are empty as well.
    if (out.empty()) out = "(the system says nothing more)";
    return out;
}

// Each key is present for every port, with an empty Json where nothing is known, so scripts need
// not test for missing keys. The texts go in as they are; Escaped is applied only to the text
// output.
Json PortJson(const PortInfo& p) {
    auto text = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    Json j{{"name", p.name},
           {"opens", p.opens},
           {"kind", KindName(p.kind)},
           {"vendor_id", p.vendorId != 0 || p.productId != 0 ? Json(Id(p.vendorId)) : Json()},
           {"product_id", p.vendorId != 0 || p.productId != 0 ? Json(Id(p.productId)) : Json()},
           {"manufacturer", text(p.manufacturer)},
           {"product", text(p.product)},
           {"serial_number", text(p.serialNumber)},
           {"interface", p.interfaceNumber ? Json(*p.interfaceNumber) : Json()},
           {"location", text(p.location)},
           {"driver", text(p.driver)},
           {"bridge", text(p.bridge)},
           {"bridge_port", p.bridgePort}};
    return j;
}

}  // namespace

// Ports and bridges are asked for separately, so when one lookup fails its message is noted and
// the result of the other is still shown.
int RunPorts(const CommandLine& line) {
    bool failed = false;
    std::vector<PortInfo> ports;
    std::vector<BridgeInfo> bridges;
    try {
        ports = Board::Ports();
    } catch (const PortError& e) {
        Note(std::string(e.what()));
        failed = true;
    }
    try {
        bridges = Board::Bridges();
        // Such a bridge is noted but stays in the list, and is printed below with the others.
        for (const BridgeInfo& b : bridges)
            if (b.code != 0)
                Note("bridge " + Escaped(b.serial) + ": its serial port cannot be asked for (code " +
                     std::to_string(b.code) + ")");
    } catch (const PortError& e) {
        Note(std::string(e.what()));
        failed = true;
    }
    if (line.global.json) {
        Json p = Json::array(), b = Json::array();
        for (const PortInfo& port : ports) p.push_back(PortJson(port));
        for (const BridgeInfo& bridge : bridges)
            b.push_back(Json{{"serial", bridge.serial}, {"port", bridge.port.empty() ? Json() : Json(bridge.port)}});
        PrintJson(Json{{"ports", p}, {"bridges", b}});
    } else {
        Print("serial ports:");
        if (ports.empty()) Print("  (none)");
        // The column is at least 8 wide, otherwise the longest name plus 2: with ttyUSB10 it
        // becomes 10. The escaped name is measured, because that is what gets printed.
        std::size_t width = 8;
        for (const PortInfo& p : ports) width = std::max(width, DisplayWidth(Escaped(p.name)) + 2);
        for (const PortInfo& p : ports) Print("  " + Pad(Escaped(p.name), width) + PortText(p));
        Print("USB bridges (serial number, port):");
        if (bridges.empty()) Print("  (none attached)");
        for (const BridgeInfo& b : bridges)
            Print("  " + Pad(Escaped(b.serial), 18) +
                  (b.port.empty() ? "(no serial port that can be opened)" : Escaped(b.port)));
        // The hint describes Choice::OnlyBridge: only a single bridge with a known port can be
        // taken without being named.
        if (bridges.size() == 1 && !bridges[0].port.empty())
            Print("without --port, --serial or --sim, info, status, config without a value and export use " +
                  Escaped(bridges[0].port) + " of bridge " + Escaped(bridges[0].serial) +
                  "; the other commands need one of them");
        else
            Print("every board command needs --port NAME, --serial SN or --sim" +
                  std::string(bridges.size() > 1 ? " (several bridges are attached)" : ""));
    }
    // Fails only when a lookup failed and there is nothing to show. A system without ports and
    // bridges is a success, and so is a partial result.
    return failed && ports.empty() && bridges.empty() ? kExitFailure : kExitSuccess;
}

}  // namespace modelq::tool
