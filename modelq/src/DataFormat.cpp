#include <Orvane/Kinetrix/ModelQ/DataFormat.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include "FormatDetail.hpp"

namespace Orvane::Kinetrix::ModelQ {

static_assert(DataFormat::ParameterIndexNone == QFMT_INDEX_NONE);

namespace {

constexpr std::size_t kPayloadMax = QFMT_MAX_DATA;

// Resets a record and hands it on, so that the sub-objects are built over a
// record that already holds its initial values.
QFMT_PARA_DATA_FORMAT* Initialised(QFMT_PARA_DATA_FORMAT* record) {
    QfmtInitDataFormat(record);
    return record;
}

}  // namespace

DataFormat::DataFormat()
    : dfmt(Initialised(detail::AllocateRecord<QFMT_PARA_DATA_FORMAT>())),
      is_malloc(true),
      test(&dfmt->Test),
      pdt(&dfmt->Product),
      cfg(&dfmt->Config),
      ctrl(&dfmt->Control) {}

DataFormat::DataFormat(QFMT_PARA_DATA_FORMAT* para)
    : dfmt(Initialised(detail::Require(para))),
      is_malloc(false),
      test(&dfmt->Test),
      pdt(&dfmt->Product),
      cfg(&dfmt->Config),
      ctrl(&dfmt->Control) {}

DataFormat::~DataFormat() { Dispose(); }

void DataFormat::Dispose() noexcept {
    if (is_malloc) {
        // The sub-objects borrow parts of this record; they let go of it first.
        DetachParts();
        delete dfmt;
        is_malloc = false;
        dfmt = nullptr;
    }
}

void DataFormat::Detach() noexcept {
    if (is_malloc) return;
    DetachParts();
    dfmt = nullptr;
}

void DataFormat::DetachParts() noexcept {
    test.Detach();
    pdt.Detach();
    cfg.Detach();
    ctrl.Detach();
}

QFMT_PARA_DATA_FORMAT* DataFormat::Record() const { return detail::Require(dfmt); }

std::uint8_t DataFormat::Command() const { return Record()->Command; }
void DataFormat::Command(std::uint8_t value) { Record()->Command = value; }

std::uint8_t DataFormat::Mode() const { return Record()->Mode; }
void DataFormat::Mode(std::uint8_t value) { Record()->Mode = value; }

std::uint8_t DataFormat::Error() const { return Record()->Error; }
void DataFormat::Error(std::uint8_t value) { Record()->Error = value; }

std::uint8_t DataFormat::MotorStop() const { return Record()->MotorStop; }
void DataFormat::MotorStop(std::uint8_t value) { Record()->MotorStop = value; }

std::int32_t DataFormat::ControlValue() const { return Record()->ControlValue; }
void DataFormat::ControlValue(std::int32_t value) { Record()->ControlValue = value; }

std::uint8_t DataFormat::ReplyStart() const { return Record()->ReplyStart; }
void DataFormat::ReplyStart(std::uint8_t value) { Record()->ReplyStart = value; }

std::uint8_t DataFormat::Index() const { return Record()->Index; }
void DataFormat::Index(std::uint8_t value) { Record()->Index = value; }

TestItem& DataFormat::Test() { return test; }
const TestItem& DataFormat::Test() const { return test; }
ProductInfomation& DataFormat::Product() { return pdt; }
const ProductInfomation& DataFormat::Product() const { return pdt; }
ConfigParameter& DataFormat::Config() { return cfg; }
const ConfigParameter& DataFormat::Config() const { return cfg; }
ControlParameter& DataFormat::Control() { return ctrl; }
const ControlParameter& DataFormat::Control() const { return ctrl; }

void DataFormat::Create(const std::vector<std::uint8_t>& bytes) {
    QFMT_PARA_DATA_FORMAT* record = Record();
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
    const std::int32_t result = QfmtDataFormatToBytes(*Record(), &length, buffer);
    if (result != 0) {
        throw FormatException(result);
    }
    return std::vector<std::uint8_t>(buffer, buffer + std::min<std::size_t>(length, kPayloadMax));
}

}  // namespace Orvane::Kinetrix::ModelQ
