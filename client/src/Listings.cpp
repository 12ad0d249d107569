// Board: the bridge's reset lines, reconnecting, and the listings of ports and bridges.
#include <cstring>

#include "Link.hpp"

namespace modelq {

using detail::BoardImpl;
using detail::Use;

// ---------------------------------------------------------------- bridge and line

namespace {

// The board restarted: nothing of the conversation holds, and what it sent
// while starting is dropped.
void Restarted(BoardImpl& d) {
    // The mutex is held while what is known of the board is changed. Should the line not be open,
    // the work ends there, as no port is left to clear.
    std::unique_lock<std::mutex> lk(d.m);
    d.Forget();
    d.driven = false;
    if (d.line != BoardImpl::Line::Open) return;
    d.TakePort(lk);
    // The slot is copied under the lock because it is read again after lk.unlock(). The purge runs
    // with the mutex free but the port still taken, and the port is given back only once the lock
    // is held again.
    const detail::Slot slot = d.slot;
    lk.unlock();
    if (detail::Intact(slot)) QacsPurgeRx(slot.index);
    lk.lock();
    d.GivePort();
}

// Shared by both kinds of restart, on a Board's own bridge or a named one. A serial as long as
// QACS_SERIAL_SIZE is refused because its terminating null would no longer fit: 15 characters
// pass, 16 do not.
void BridgeCall(const std::string& bridge, std::int32_t (*call)(const char*), const char* doing) {
    if (bridge.empty() || bridge.size() >= QACS_SERIAL_SIZE)
        throw ArgumentError(std::string(doing) + " needs a bridge serial number of 1 to 15 characters");
    const std::int32_t rc = call(bridge.c_str());
    if (rc != QACS_None) throw detail::Failure("bridge " + bridge, rc, doing);
}

}  // namespace

void Board::HardwareReset() {
    BoardImpl& d = Use(impl_);
    // BridgeCall throws when the bridge refuses, so Restarted runs only after a reset that went
    // through; a failed one leaves what is known of the board as it was.
    BridgeCall(d.bridge, QacsHardwareReset, "reset the board through");
    Restarted(d);
}

void Board::DefaultBoot() {
    BoardImpl& d = Use(impl_);
    BridgeCall(d.bridge, QacsDeafultBoot, "restart the board in its default boot through");
    Restarted(d);
}

// Works on a serial number alone and touches no BoardImpl: a Board object connected to the same
// board is not told, and goes on with the mode and settings it remembers.
void Board::HardwareReset(const std::string& bridge) {
    BridgeCall(bridge, QacsHardwareReset, "reset the board through");
}

void Board::DefaultBoot(const std::string& bridge) {
    BridgeCall(bridge, QacsDeafultBoot, "restart the board in its default boot through");
}

bool Board::Connected() const noexcept {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->line == BoardImpl::Line::Open;
}

void Board::Reconnect(std::chrono::milliseconds timeout, std::stop_token stop) { Use(impl_).Reconnect(timeout, stop); }

std::vector<std::string> Board::PortNames() {
    // Those of the port details: the names too long for QacsGetPortNames too.
    std::vector<std::string> out;
    for (const PortInfo& p : Ports())
        if (p.opens) out.push_back(p.name);
    return out;
}

std::vector<PortInfo> Board::Ports() {
    // Room for a few ports more than counted: one may come between the calls.
    std::uint32_t count = 0;
    // With no room and no buffer this call is only asked for the count.
    std::int32_t rc = QacsGetPortDetails(0, nullptr, &count);
    std::vector<QACS_PORT_DETAIL> records;
    // Each call writes count anew, so a list that outgrew its room is fetched again with more. If
    // 4 ports are counted, there is room for 12; should 13 be there by then, the next try has room
    // for 21. A failure of the first call skips the loop and is thrown below.
    for (int attempt = 0; rc == QACS_None && attempt < 3; ++attempt) {
        records.resize(std::size_t{count} + 8);
        const auto room = static_cast<std::uint32_t>(records.size());
        rc = QacsGetPortDetails(room, records.data(), &count);
        if (rc == QACS_None && count <= room) break;
    }
    if (rc != QACS_None) throw detail::Failure("the serial ports", rc, "list");
    std::vector<PortInfo> out;
    // The second bound matters when the list still did not fit after the third try: count is then
    // larger than the records held.
    for (std::uint32_t i = 0; i < count && i < records.size(); ++i) {
        const QACS_PORT_DETAIL& r = records[i];
        PortInfo p;
        p.name = r.Name;
        // A name too long for QacsOpen (NameFits 0) opens through QacsOpenPath.
        p.opens = true;
        p.kind = r.Kind == QACS_PORT_KIND_USB     ? PortInfo::Kind::Usb
                 : r.Kind == QACS_PORT_KIND_OTHER ? PortInfo::Kind::Other
                                                  : PortInfo::Kind::Unknown;
        p.vendorId = r.VendorId;
        p.productId = r.ProductId;
        // 0xFF stands for no interface number, and the field then keeps its initial state.
        if (r.Interface != 0xFF) p.interfaceNumber = r.Interface;
        p.manufacturer = r.Manufacturer;
        p.product = r.Product;
        p.serialNumber = r.SerialNumber;
        p.location = r.Location;
        p.driver = r.Driver;
        p.bridge = r.BridgeSerial;
        p.bridgePort = r.BridgePort != 0;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<BridgeInfo> Board::Bridges() {
    // One flat block of fixed-size entries: serial i starts at byte i * QACS_SERIAL_SIZE.
    std::vector<char> serials(std::size_t{QACS_MAX_PORTS} * QACS_SERIAL_SIZE);
    std::uint32_t count = 0;
    const std::int32_t rc = QacsGetSerialNumbers(&count, serials.data());
    if (rc != QACS_None) throw detail::Failure("the USB bridges", rc, "list");
    std::vector<BridgeInfo> out;
    for (std::uint32_t i = 0; i < count && i < QACS_MAX_BRIDGES; ++i) {
        const char* entry = serials.data() + std::size_t{i} * QACS_SERIAL_SIZE;
        BridgeInfo b;
        // The length is bounded by the entry, so a serial that fills it without a terminating null
        // does not run on into the next one.
        b.serial.assign(entry, strnlen(entry, QACS_SERIAL_SIZE));
        char name[QACS_DETAIL_NAME_SIZE] = {};
        // A bridge whose port cannot be told stays in the list. QACS_UsbGetConfig leaves both port
        // and code unset; another failure is kept in code for the caller instead of ending the
        // listing.
        const std::int32_t got = QacsGetVcpPortPath(b.serial.c_str(), name, sizeof name);
        if (got == QACS_None)
            b.port = name;
        else if (got != QACS_UsbGetConfig)
            b.code = got;
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace modelq
