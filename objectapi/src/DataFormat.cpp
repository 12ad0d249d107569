#include <Orvane/Kinetrix/ModelQ/DataFormat.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include "RecordLinks.hpp"
#include "RecordProperty.hpp"

namespace Orvane::Kinetrix::ModelQ {

static_assert(DataFormat::ParameterIndexNone == QFMT_INDEX_NONE);

namespace {

constexpr std::size_t kPayloadMax = QFMT_MAX_DATA;

// Resets the record and hands it on, so that the sub-objects are built over a
// record that already holds its initial values.
template <class Holder>
QFMT_PARA_DATA_FORMAT* Initialised(const Holder& holder) {
    QfmtInitDataFormat(holder.Require());
    return holder.Require();
}

}  // namespace

DataFormat::DataFormat()
    : dfmt(),
      test(&Initialised(dfmt)->Test),
      pdt(&dfmt.Require()->Product),
      cfg(&dfmt.Require()->Config),
      ctrl(&dfmt.Require()->Control) {}

DataFormat::DataFormat(QFMT_PARA_DATA_FORMAT* para)
    : dfmt(para),
      test(&Initialised(dfmt)->Test),
      pdt(&dfmt.Require()->Product),
      cfg(&dfmt.Require()->Config),
      ctrl(&dfmt.Require()->Control) {}

// The sub-objects go before the record they borrow from.
DataFormat::~DataFormat() = default;

void DataFormat::Dispose() noexcept {
    // The sub-objects borrow parts of an owned record; they let go of it first.
    if (dfmt.Owns()) detail::RecordLinks::DetachParts(*this);
    dfmt.Dispose();
}

#define MODELQ_DATA_PROPERTY(field) MODELQ_RECORD_PROPERTY(DataFormat, QFMT_PARA_DATA_FORMAT, dfmt, field)
MODELQ_DATA_PROPERTY(Command)
MODELQ_DATA_PROPERTY(Mode)
MODELQ_DATA_PROPERTY(Error)
MODELQ_DATA_PROPERTY(MotorStop)
MODELQ_DATA_PROPERTY(ControlValue)
MODELQ_DATA_PROPERTY(ReplyStart)
MODELQ_DATA_PROPERTY(Index)
#undef MODELQ_DATA_PROPERTY

TestItem& DataFormat::Test() { return test; }
const TestItem& DataFormat::Test() const { return test; }
ProductInfomation& DataFormat::Product() { return pdt; }
const ProductInfomation& DataFormat::Product() const { return pdt; }
ConfigParameter& DataFormat::Config() { return cfg; }
const ConfigParameter& DataFormat::Config() const { return cfg; }
ControlParameter& DataFormat::Control() { return ctrl; }
const ControlParameter& DataFormat::Control() const { return ctrl; }

void DataFormat::Create(const std::vector<std::uint8_t>& bytes) {
    QFMT_PARA_DATA_FORMAT* record = dfmt.Require();
    if (bytes.empty()) {
        // No command byte to read: the decoder is not asked to look at one.
        throw FormatException(FormatException::Command);
    }
    // The decoder may read the index byte before checking the length, so it
    // always gets a full payload buffer; the length passed is the real one.
    std::uint8_t buffer[kPayloadMax] = {};
    std::copy_n(bytes.begin(), std::min(bytes.size(), kPayloadMax), buffer);
    const std::uint32_t length = bytes.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes.size());
    const std::int32_t result = QfmtBytesToDataFormat(length, buffer, record);
    if (result != 0) {
        throw FormatException(result);
    }
}

std::vector<std::uint8_t> DataFormat::GetBytes() const {
    std::uint32_t length = 0;
    std::uint8_t buffer[kPayloadMax] = {};
    const std::int32_t result = QfmtDataFormatToBytes(*dfmt.Require(), &length, buffer);
    if (result != 0) {
        throw FormatException(result);
    }
    return std::vector<std::uint8_t>(buffer, buffer + std::min<std::size_t>(length, kPayloadMax));
}

}  // namespace Orvane::Kinetrix::ModelQ
