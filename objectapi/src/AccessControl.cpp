#include "Orvane/Kinetrix/ModelQ/AccessControl.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "AccessDetail.hpp"
#include "RecordLinks.hpp"
#include "Orvane/Kinetrix/ModelQ/AccessException.hpp"
#include "Orvane/Kinetrix/ModelQ/CodeLists.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace {

// The port table resets made by the object API. An object's port is its own
// only while no reset has come after its Open: a reset closes every port, and
// the slot may then be handed to another object.
std::uint64_t g_resets = 0;

template <class T>
std::unique_ptr<T> Allocate() {
    return std::unique_ptr<T>(detail::NewRecord<T, detail::AccessErrors>());
}

void Check(std::int32_t result) {
    if (result != AccessException::None) throw AccessException(result);
}

// A text as 8-bit characters for the library. A character that becomes a zero
// byte would end the text early and name something else, so it is refused.
std::string EightBit(const std::string& text) {
    std::string bytes = detail::ToEightBit(text);
    if (bytes.find('\0') != std::string::npos) throw AccessException(AccessException::InvalidValue);
    return bytes;
}

// A bridge serial number as zero-terminated 8-bit text in a 16-byte buffer;
// one that does not fit is refused before the library sees it.
std::array<char, AccessControl::MaximumSNoSize> SerialBuffer(const std::string& serial) {
    const std::string bytes = EightBit(serial);
    if (bytes.size() >= static_cast<std::size_t>(AccessControl::MaximumSNoSize))
        throw AccessException(AccessException::InvalidValue);
    std::array<char, AccessControl::MaximumSNoSize> buffer{};
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return buffer;
}

// Throws std::out_of_range unless [start, start + length) lies within `size` bytes.
void CheckRange(std::size_t size, std::int32_t start, std::int32_t length, const char* what) {
    if (start < 0 || length < 0 || static_cast<std::size_t>(start) > size ||
        static_cast<std::size_t>(length) > size - static_cast<std::size_t>(start))
        throw std::out_of_range(std::string(what) + ": byte range outside the sequence");
}

std::int32_t WholeLength(std::size_t size, const char* what) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::out_of_range(std::string(what) + ": sequence too long");
    return static_cast<std::int32_t>(size);
}

}  // namespace

AccessControl::AccessControl()
    : wrbuf(Allocate<QACS_PARA_FORMAT>()),
      rdbuf(Allocate<QACS_PARA_FORMAT>()),
      stbuf(Allocate<QACS_PARA_STATUS>()),
      wrfmt(wrbuf.get()),
      rdfmt(rdbuf.get()),
      status(stbuf.get()),
      pindex(-1),
      brate(115200) {
    QacsInitPort();
    ++g_resets;
}

AccessControl::~AccessControl() { Dispose(); }

void AccessControl::Dispose() noexcept {
    // A port left open would stay held until the process ends. Only the port
    // that this object opened is closed, never a slot that a reset took away
    // and another object may use now; a close the system refuses still frees it.
    if (popened != 0 && popened == g_resets && QacsIsOpen(pindex)) (void)QacsClose(pindex);
    popened = 0;
    // The borrowing objects let go of the records before they are freed.
    detail::RecordLinks::Detach(wrfmt);
    detail::RecordLinks::Detach(rdfmt);
    detail::RecordLinks::Detach(status);
    wrbuf.reset();
    rdbuf.reset();
    stbuf.reset();
}

void AccessControl::RequireRecords() const {
    if (!wrbuf || !rdbuf || !stbuf) detail::AccessErrors::NoRecord();
}

AccessFormat& AccessControl::WriteFormat() { return wrfmt; }
const AccessFormat& AccessControl::WriteFormat() const { return wrfmt; }
AccessFormat& AccessControl::ReadFormat() { return rdfmt; }
const AccessFormat& AccessControl::ReadFormat() const { return rdfmt; }
AccessStatus& AccessControl::Status() { return status; }
const AccessStatus& AccessControl::Status() const { return status; }

std::string AccessControl::PortName() const { return pname; }
void AccessControl::PortName(const std::string& value) { SetPortName(value); }
std::int32_t AccessControl::Baudrate() const { return brate; }
void AccessControl::Baudrate(std::int32_t value) { SetBaudrate(value); }

void AccessControl::SetPortName(const std::string& val) {
    if (IsOpen()) throw AccessException(std::string(detail::kSetWhileOpen));
    pname = val;
}

void AccessControl::SetBaudrate(std::int32_t val) {
    if (IsOpen()) throw AccessException(std::string(detail::kSetWhileOpen));
    brate = val;
}

bool AccessControl::IsOpen() const { return QacsIsOpen(pindex); }

bool AccessControl::IsReply() const {
    RequireRecords();
    return rdfmt.Data().Command() == CommandCodeList::ToReply(wrfmt.Data().Command());
}

bool AccessControl::IsError() const {
    RequireRecords();
    return rdfmt.Data().Command() == CommandCodeList::Error;
}

std::vector<std::string> AccessControl::GetPortNames() const {
    std::array<char, MaximumPorts * MaximumNameSize> names{};
    std::uint32_t count = 0;
    Check(QacsGetPortNames(&count, names.data()));
    // Never read past the array, whatever count the listing reports.
    if (count > static_cast<std::uint32_t>(MaximumPorts)) count = MaximumPorts;
    std::vector<std::string> result;
    result.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        result.push_back(detail::FromEightBit(names.data() + i * MaximumNameSize, MaximumNameSize));
    return result;
}

std::vector<std::string> AccessControl::GetSerialNumbers() const {
    std::array<char, MaximumPorts * MaximumSNoSize> numbers{};
    std::uint32_t count = 0;
    Check(QacsGetSerialNumbers(&count, numbers.data()));
    if (count > static_cast<std::uint32_t>(MaximumPorts)) count = MaximumPorts;
    std::vector<std::string> result;
    result.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        result.push_back(detail::FromEightBit(numbers.data() + i * MaximumSNoSize, MaximumSNoSize));
    return result;
}

std::string AccessControl::GetVcpPortName(const std::string& serial) const {
    const auto number = SerialBuffer(serial);
    std::array<char, MaximumNameSize> name{};
    const std::int32_t result = QacsGetVcpPortName(number.data(), name.data());
    if (result == AccessException::UsbGetConfig) return std::string();
    Check(result);
    return detail::FromEightBit(name.data(), name.size());
}

void AccessControl::HardwareReset(const std::string& serial) const {
    const auto number = SerialBuffer(serial);
    Check(QacsHardwareReset(number.data()));
}

void AccessControl::DeafultBoot(const std::string& serial) const {
    const auto number = SerialBuffer(serial);
    Check(QacsDeafultBoot(number.data()));
}

void AccessControl::Open(const std::string& name, std::int32_t baudrate) {
    // Converted whole: a name that does not fit is refused by the library.
    const std::string bytes = EightBit(name);
    std::int32_t index = -1;
    Check(QacsOpen(bytes.c_str(), static_cast<std::uint32_t>(baudrate), &index));
    pindex = index;
    popened = g_resets;
    pname = name;
    brate = baudrate;
}

void AccessControl::Open() { Open(pname, brate); }

void AccessControl::Close() {
    // The slot is free afterwards even when the system refuses the close.
    popened = 0;
    Check(QacsClose(pindex));
}

void AccessControl::Write() {
    RequireRecords();
    Check(QacsWrite(pindex, wrbuf.get()));
}

void AccessControl::Read() {
    RequireRecords();
    Check(QacsRead(pindex, rdbuf.get()));
}

void AccessControl::Write(const std::vector<std::uint8_t>& bytes, std::int32_t start, std::int32_t length) {
    CheckRange(bytes.size(), start, length, "AccessControl::Write");
    const std::uint8_t none = 0;
    const std::uint8_t* from = length == 0 ? &none : bytes.data() + start;
    std::uint32_t written = 0;
    Check(QacsWriteBytes(pindex, static_cast<std::uint32_t>(length), from, &written));
    if (written != static_cast<std::uint32_t>(length)) throw AccessException(std::string(detail::kShortWrite));
}

void AccessControl::Write(const std::vector<std::uint8_t>& bytes) {
    Write(bytes, 0, WholeLength(bytes.size(), "AccessControl::Write"));
}

void AccessControl::Read(std::vector<std::uint8_t>& bytes, std::int32_t start, std::int32_t length) {
    CheckRange(bytes.size(), start, length, "AccessControl::Read");
    std::uint8_t none = 0;
    std::uint8_t* into = length == 0 ? &none : bytes.data() + start;
    std::uint32_t read = 0;
    Check(QacsReadBytes(pindex, static_cast<std::uint32_t>(length), into, &read));
    if (read != static_cast<std::uint32_t>(length)) throw AccessException(std::string(detail::kShortRead));
}

void AccessControl::Read(std::vector<std::uint8_t>& bytes) {
    Read(bytes, 0, WholeLength(bytes.size(), "AccessControl::Read"));
}

void AccessControl::PurgeTx() { Check(QacsPurgeTx(pindex)); }

void AccessControl::PurgeRx() { Check(QacsPurgeRx(pindex)); }

void AccessControl::GetStatus() {
    RequireRecords();
    Check(QacsGetStatus(pindex, stbuf.get()));
}

}  // namespace Orvane::Kinetrix::ModelQ
