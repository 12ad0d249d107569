#include <Orvane/Kinetrix/ModelQ/CommunicationFormat.hpp>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

namespace Orvane::Kinetrix::ModelQ {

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

CommunicationFormat::CommunicationFormat() { QfmtInitCommFormat(cfmt.Require()); }

CommunicationFormat::CommunicationFormat(QFMT_PARA_COMM_FORMAT* para) : cfmt(para) {
    QfmtInitCommFormat(cfmt.Require());
}

CommunicationFormat::~CommunicationFormat() = default;

void CommunicationFormat::Dispose() noexcept { cfmt.Dispose(); }

std::int32_t CommunicationFormat::State() const { return cfmt.Require()->State; }

std::int32_t CommunicationFormat::Index() const { return cfmt.Require()->Index; }

std::uint8_t CommunicationFormat::ID() const { return cfmt.Require()->ID; }

void CommunicationFormat::ID(std::uint8_t value) { cfmt.Require()->ID = value; }

std::optional<std::vector<std::uint8_t>> CommunicationFormat::Data() const {
    QFMT_PARA_COMM_FORMAT* record = cfmt.Require();
    if (record->Length == 0) {
        return std::nullopt;
    }
    if (record->Length > kMaxData) {
        record->Length = static_cast<std::uint8_t>(kMaxData);
    }
    return std::vector<std::uint8_t>(record->Data, record->Data + record->Length);
}

void CommunicationFormat::Data(const std::vector<std::uint8_t>& value) {
    QFMT_PARA_COMM_FORMAT* record = cfmt.Require();
    record->Length = 0;
    for (std::size_t i = 0; i < kMaxData && i < value.size(); ++i) {
        record->Data[i] = value[i];
        ++record->Length;
    }
}

void CommunicationFormat::SetOptionalData(const std::optional<std::vector<std::uint8_t>>& value) {
    cfmt.Require();
    if (!value) {
        throw FormatException(FormatException::Invalid);
    }
    Data(*value);
}

void CommunicationFormat::Create(std::uint8_t value) {
    const std::int32_t result = QfmtCreateCommFormat(cfmt.Require(), value);
    if (result != 0) {
        throw FormatException(result);
    }
}

void CommunicationFormat::Clear() { QfmtInitCommFormat(cfmt.Require()); }

std::vector<std::uint8_t> CommunicationFormat::GetBytes() {
    std::uint32_t length = 0;
    std::uint8_t buffer[kMaxFrame] = {};
    const std::int32_t result = QfmtCreateCommBytes(cfmt.Require(), &length, buffer);
    if (result != 0) {
        throw FormatException(result);
    }
    if (length > kMaxFrame) {
        length = kMaxFrame;  // never reported by the codec; keeps the copy in bounds
    }
    return std::vector<std::uint8_t>(buffer, buffer + length);
}

}  // namespace Orvane::Kinetrix::ModelQ
