// Port details: the platform layer's facts about each listed port, with each
// attached bridge matched to the port that QacsGetVcpPortName gives for it.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qacs.h"

namespace {

namespace platform = qacs::platform;

struct Port {
    platform::PortDetail detail;
    bool bridgePort = false;
};

// Copies `text` into field[size] with its terminator, cut where the next
// character would not fit (never inside a UTF-8 sequence), and at a zero byte
// that a device's string may hold; the rest is zeroed.
void CopyText(char* field, std::size_t size, const std::string& text) {
    std::size_t n = std::min({text.size(), text.find('\0'), size - 1});
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

// A name that a record cannot hold whole names no port that could be opened.
bool Recordable(const std::string& name) {
    return !name.empty() && name.size() < QACS_DETAIL_NAME_SIZE && name.find('\0') == std::string::npos;
}

// Marks the port of each attached bridge. A bridge that cannot be listed,
// opened or asked stays unmatched; the details stand without it.
void MatchBridges(Port* ports, std::size_t count) {
    std::uint32_t attached = 0;
    if (!platform::BridgeCount(&attached) || attached == 0) return;
    // Room for the most the library takes, as QacsGetSerialNumbers gives it.
    std::vector<char> serials(std::size_t{QACS_MAX_BRIDGES} * QACS_SERIAL_SIZE, '\0');
    std::vector<char*> entries(QACS_MAX_BRIDGES + 1, nullptr);
    for (std::size_t i = 0; i < QACS_MAX_BRIDGES; ++i) entries[i] = serials.data() + i * QACS_SERIAL_SIZE;
    std::uint32_t listed = 0;
    if (!platform::BridgeList(entries.data(), &listed)) return;
    listed = std::min<std::uint32_t>(listed, QACS_MAX_BRIDGES);
    for (std::uint32_t i = 0; i < listed; ++i) {
        char* serial = entries[i];
        serial[QACS_SERIAL_SIZE - 1] = '\0';
        platform::BridgeHandle bridge = 0;
        if (serial[0] == '\0' || !platform::BridgeOpen(serial, platform::BridgeUse::PortName, &bridge)) continue;
        // The port of any length, as QacsGetVcpPortPath gives it.
        std::string name;
        const platform::PortNameResult result = platform::BridgePortPath(bridge, name);
        (void)platform::BridgeClose(bridge);
        if (result != platform::PortNameResult::Ok || name.empty()) continue;
        for (std::size_t p = 0; p < count; ++p) {
            if (ports[p].detail.name != name) continue;
            ports[p].detail.bridgeSerial = serial;
            ports[p].bridgePort = true;
        }
    }
}

void Fill(QACS_PORT_DETAIL& record, const Port& port) {
    const platform::PortDetail& d = port.detail;
    std::memset(&record, 0, sizeof record);
    CopyText(record.Name, sizeof record.Name, d.name);
    record.NameFits = d.name.size() < QACS_NAME_SIZE ? 1 : 0;
    switch (d.kind) {
    case platform::PortKind::Usb: record.Kind = QACS_PORT_KIND_USB; break;
    case platform::PortKind::Other: record.Kind = QACS_PORT_KIND_OTHER; break;
    case platform::PortKind::Unknown: record.Kind = QACS_PORT_KIND_UNKNOWN; break;
    }
    record.Interface =
        d.interfaceNumber >= 0 && d.interfaceNumber < 0xFF ? static_cast<uint8_t>(d.interfaceNumber) : 0xFF;
    record.BridgePort = port.bridgePort ? 1 : 0;
    record.VendorId = d.vendorId;
    record.ProductId = d.productId;
    CopyText(record.Manufacturer, sizeof record.Manufacturer, d.manufacturer);
    CopyText(record.Product, sizeof record.Product, d.product);
    CopyText(record.SerialNumber, sizeof record.SerialNumber, d.serialNumber);
    CopyText(record.Location, sizeof record.Location, d.location);
    CopyText(record.Driver, sizeof record.Driver, d.driver);
    // A bridge serial number that is no entry of the bridge listing matches no bridge.
    if (d.bridgeSerial.size() < QACS_SERIAL_SIZE)
        CopyText(record.BridgeSerial, sizeof record.BridgeSerial, d.bridgeSerial);
}

}  // namespace

extern "C" {

QACS_API int32_t QacsGetPortDetails(uint32_t capacity, QACS_PORT_DETAIL* details, uint32_t* count) {
    platform::RecordSystemError(0);
    if (count == nullptr || (capacity > 0 && details == nullptr)) return QACS_InvalidValue;
    std::vector<Port> ports;
    try {
        std::vector<platform::PortDetail> listed;
        switch (platform::ListPortDetails(listed)) {
        case platform::DetailResult::Ok: break;
        case platform::DetailResult::OpenFailed: return QACS_RegOpenFailed;
        case platform::DetailResult::CountFailed: return QACS_GetPortCount;
        case platform::DetailResult::ValueFailed: return QACS_GetPortName;
        case platform::DetailResult::CloseFailed: return QACS_RegCloseFailed;
        }
        ports.reserve(listed.size());
        for (platform::PortDetail& d : listed)
            if (Recordable(d.name)) ports.push_back({std::move(d), false});
        MatchBridges(ports.data(), ports.size());
        // A bridge that could not be asked is no failure of the listing.
        platform::RecordSystemError(0);
    } catch (const std::bad_alloc&) {
        // Out of memory while gathering: the list could not be had.
        return QACS_RegOpenFailed;
    }
    const std::size_t filled = std::min<std::size_t>(capacity, ports.size());
    for (std::size_t i = 0; i < filled; ++i) Fill(details[i], ports[i]);
    *count = static_cast<uint32_t>(ports.size());
    return QACS_None;
}

}  // extern "C"
