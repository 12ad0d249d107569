#include <Orvane/Kinetrix/ModelQ/ConfigParameter.hpp>
#include <Orvane/Kinetrix/ModelQ/ControlParameter.hpp>
#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>
#include <Orvane/Kinetrix/ModelQ/ProductInfomation.hpp>
#include <Orvane/Kinetrix/ModelQ/TestItem.hpp>

#include <cstddef>
#include <string>

#include "RecordProperty.hpp"
#include "tables/parameters.def"
#include "text/Utf8.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace {

namespace text = modelq::text;

constexpr std::size_t kEchoMax = sizeof(QFMT_PARA_TEST_ITEM::EchoData);
constexpr std::size_t kTextBytes = 4;

// A parameter object built without an argument starts with the values that
// QfmtInitDataFormat gives its nested record.
template <class Record>
void SetInitial(Record* record, Record QFMT_PARA_DATA_FORMAT::*member) {
    QFMT_PARA_DATA_FORMAT initial{};
    QfmtInitDataFormat(&initial);
    *record = initial.*member;
}

// The constructors, destructor and Dispose() of a parameter object over the
// nested record `part`: its holder owns or borrows the record.
#define MODELQ_PARAMETER_OBJECT(Class, Record, holder, part)                     \
  Class::Class() { SetInitial(holder.Require(), &QFMT_PARA_DATA_FORMAT::part); } \
  Class::Class(Record* para) : holder(para) {}                                   \
  Class::~Class() = default;                                                     \
  void Class::Dispose() noexcept { holder.Dispose(); }

// Field bytes 3..0 as text; each byte sign-extended to a 16-bit character code.
std::string GetString(const std::uint8_t (&field)[kTextBytes]) {
    std::string out;
    for (std::size_t i = 0; i < kTextBytes; ++i) {
        const auto value = static_cast<std::int8_t>(field[kTextBytes - 1 - i]);
        text::AppendUtf8(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
    }
    return out;
}

// Low 8 bits of characters 0..3 into field bytes 3..0; the field is written
// only when the text is well-formed and has at least 4 characters.
void SetString(std::uint8_t (&field)[kTextBytes], const std::string& value) {
    std::uint8_t bytes[kTextBytes] = {};
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < value.size();) {
        const text::Utf8Char c = text::DecodeUtf8(value, pos);
        if (c.size == 0) {
            throw FormatException(FormatException::Invalid);
        }
        if (count < kTextBytes) {
            bytes[kTextBytes - 1 - count] = static_cast<std::uint8_t>(c.code & 0xFFu);
        }
        ++count;
        pos += c.size;
    }
    if (count < kTextBytes) {
        throw FormatException(std::string("文字列が足りません。"));
    }
    for (std::size_t i = 0; i < kTextBytes; ++i) {
        field[i] = bytes[i];
    }
}

}  // namespace

// ---- TestItem

MODELQ_PARAMETER_OBJECT(TestItem, QFMT_PARA_TEST_ITEM, test, Test)

std::optional<std::vector<std::uint8_t>> TestItem::EchoData() const {
    QFMT_PARA_TEST_ITEM* record = test.Require();
    if (record->EchoCount == 0) {
        return std::nullopt;
    }
    if (record->EchoCount > static_cast<std::int32_t>(kEchoMax)) {
        record->EchoCount = static_cast<std::int32_t>(kEchoMax);
    }
    if (record->EchoCount < 0) {
        // A negative count names no bytes; it cannot be read as a length.
        throw FormatException(FormatException::Length);
    }
    return std::vector<std::uint8_t>(record->EchoData, record->EchoData + record->EchoCount);
}

void TestItem::EchoData(const std::vector<std::uint8_t>& value) {
    QFMT_PARA_TEST_ITEM* record = test.Require();
    record->EchoCount = 0;
    for (std::size_t i = 0; i < kEchoMax && i < value.size(); ++i) {
        record->EchoData[i] = value[i];
        ++record->EchoCount;
    }
}

void TestItem::SetOptionalEchoData(const std::optional<std::vector<std::uint8_t>>& value) {
    test.Require();
    if (!value) {
        throw FormatException(FormatException::Invalid);
    }
    EchoData(*value);
}

std::int16_t TestItem::BlinkPeriod() const { return static_cast<std::int16_t>(test.Require()->BlinkPeriod); }

void TestItem::BlinkPeriod(std::int16_t value) { test.Require()->BlinkPeriod = static_cast<std::uint16_t>(value); }

// ---- ProductInfomation

MODELQ_PARAMETER_OBJECT(ProductInfomation, QFMT_PARA_PRODUCT_INFO, pdt, Product)

std::uint32_t ProductInfomation::HardwareVersion() const { return pdt.Require()->HardwareVersion; }

void ProductInfomation::HardwareVersion(std::uint32_t value) { pdt.Require()->HardwareVersion = value; }

std::uint32_t ProductInfomation::FirmwareVersion() const { return pdt.Require()->FirmwareVersion; }

void ProductInfomation::FirmwareVersion(std::uint32_t value) { pdt.Require()->FirmwareVersion = value; }

std::string ProductInfomation::TypeName() const { return GetString(pdt.Require()->TypeName); }

void ProductInfomation::TypeName(const std::string& value) { SetString(pdt.Require()->TypeName, value); }

std::string ProductInfomation::SerialNumber() const { return GetString(pdt.Require()->SerialNumber); }

void ProductInfomation::SerialNumber(const std::string& value) { SetString(pdt.Require()->SerialNumber, value); }

std::string ProductInfomation::ToVersionString(std::uint32_t version) {
    return std::to_string((version >> 16) & 0xFFu) + "." + std::to_string((version >> 8) & 0xFFu) + "." +
           std::to_string(version & 0xFFu);
}

// ---- ConfigParameter

MODELQ_PARAMETER_OBJECT(ConfigParameter, QFMT_PARA_CONFIG_PARAM, cfg, Config)

// One getter and setter per row of the parameter table.
#define MODELQ_CONFIG_PROPERTY(index, name, ...) \
  MODELQ_RECORD_PROPERTY(ConfigParameter, QFMT_PARA_CONFIG_PARAM, cfg, name)
MODELQ_CONFIG_PARAMETERS(MODELQ_CONFIG_PROPERTY)
#undef MODELQ_CONFIG_PROPERTY

// ---- ControlParameter

MODELQ_PARAMETER_OBJECT(ControlParameter, QFMT_PARA_CONTROL_PARAM, ctrl, Control)

#define MODELQ_CONTROL_PROPERTY(index, name, ...) \
  MODELQ_RECORD_PROPERTY(ControlParameter, QFMT_PARA_CONTROL_PARAM, ctrl, name)
MODELQ_CONTROL_PARAMETERS(MODELQ_CONTROL_PROPERTY)
#undef MODELQ_CONTROL_PROPERTY

#undef MODELQ_PARAMETER_OBJECT

}  // namespace Orvane::Kinetrix::ModelQ
