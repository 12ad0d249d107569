#include <Orvane/Kinetrix/ModelQ/CommunicationFormat.hpp>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include "FormatDetail.hpp"

namespace Orvane::Kinetrix::ModelQ {

// These checks tie the public constants to the codec's at compile time, so a change on one side
// stops the build.
static_assert(CommunicationFormat::IndexStart == QFMT_INDEX_START);
static_assert(CommunicationFormat::IndexId == QFMT_INDEX_ID);
static_assert(CommunicationFormat::IndexLength == QFMT_INDEX_LENGTH);
static_assert(CommunicationFormat::IndexData == QFMT_INDEX_DATA);
static_assert(CommunicationFormat::CodeStart == QFMT_CODE_START);
static_assert(FormatState::Error == QFMT_STATE_ERROR && FormatState::Complete == QFMT_STATE_COMPLETE &&
              FormatState::Empty == QFMT_STATE_EMPTY && FormatState::Incomplete == QFMT_STATE_INCOMPLETE);

namespace {
constexpr std::size_t kMaxData = QFMT_MAX_DATA;
constexpr std::size_t kMaxFrame = QFMT_MAX_FRAME;
}  // namespace

CommunicationFormat::CommunicationFormat() : cfmt(nullptr), is_malloc(false) {
    cfmt = detail::AllocateRecord<QFMT_PARA_COMM_FORMAT>();
    is_malloc = true;
    QfmtInitCommFormat(cfmt);
}

CommunicationFormat::CommunicationFormat(QFMT_PARA_COMM_FORMAT* para) : cfmt(detail::Require(para)), is_malloc(false) {
    QfmtInitCommFormat(cfmt);
}

CommunicationFormat::~CommunicationFormat() { Dispose(); }

void CommunicationFormat::Dispose() noexcept {
    if (is_malloc) {
        delete cfmt;
        is_malloc = false;
        cfmt = nullptr;
    }
}

void CommunicationFormat::Detach() noexcept {
    if (!is_malloc) cfmt = nullptr;
}

QFMT_PARA_COMM_FORMAT* CommunicationFormat::Record() const { return detail::Require(cfmt); }

std::int32_t CommunicationFormat::State() const { return Record()->State; }

std::int32_t CommunicationFormat::Index() const { return Record()->Index; }

std::uint8_t CommunicationFormat::ID() const { return Record()->ID; }

void CommunicationFormat::ID(std::uint8_t value) { Record()->ID = value; }

std::optional<std::vector<std::uint8_t>> CommunicationFormat::Data() const {
    QFMT_PARA_COMM_FORMAT* record = Record();
    if (record->Length == 0) {
        return std::nullopt;
    }
    if (record->Length > kMaxData) {
        record->Length = static_cast<std::uint8_t>(kMaxData);
    }
    return std::vector<std::uint8_t>(record->Data, record->Data + record->Length);
}

void CommunicationFormat::Data(const std::vector<std::uint8_t>& value) {
    QFMT_PARA_COMM_FORMAT* record = Record();
    record->Length = 0;
    for (std::size_t i = 0; i < kMaxData && i < value.size(); ++i) {
        record->Data[i] = value[i];
        ++record->Length;
    }
}

void CommunicationFormat::SetOptionalData(const std::optional<std::vector<std::uint8_t>>& value) {
    Record();
    if (!value) {
        throw FormatException(FormatException::Invalid);
    }
    Data(*value);
}

void CommunicationFormat::Create(std::uint8_t value) {
    const std::int32_t result = QfmtCreateCommFormat(Record(), value);
    if (result != 0) {
        throw FormatException(result);
    }
}

void CommunicationFormat::Clear() { QfmtInitCommFormat(Record()); }

std::vector<std::uint8_t> CommunicationFormat::GetBytes() {
    std::uint32_t length = 0;
    std::uint8_t buffer[kMaxFrame] = {};
    const std::int32_t result = QfmtCreateCommBytes(Record(), &length, buffer);
    if (result != 0) {
        throw FormatException(result);
    }
    if (length > kMaxFrame) {
        length = kMaxFrame;  // never reported by the codec; keeps the copy in bounds
    }
    return std::vector<std::uint8_t>(buffer, buffer + length);
}

}  // namespace Orvane::Kinetrix::ModelQ
