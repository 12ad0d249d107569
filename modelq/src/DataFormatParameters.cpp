#include <Orvane/Kinetrix/ModelQ/ConfigParameter.hpp>
#include <Orvane/Kinetrix/ModelQ/ControlParameter.hpp>
#include <Orvane/Kinetrix/ModelQ/ProductInfomation.hpp>
#include <Orvane/Kinetrix/ModelQ/TestItem.hpp>

#include <cstddef>
#include <string>

#include "FormatDetail.hpp"
#include "tables/parameters.def"
#include "text/Utf8.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace {

namespace text = modelq::text;

// Taken from the array itself, so the echo bounds follow the record's definition.
constexpr std::size_t kEchoMax = sizeof(QFMT_PARA_TEST_ITEM::EchoData);
constexpr std::size_t kTextBytes = 4;

// A record built by QfmtInitDataFormat, whose nested records give the
// starting values of the parameter objects built without an argument.
QFMT_PARA_DATA_FORMAT InitialRecord() {
    QFMT_PARA_DATA_FORMAT record{};
    QfmtInitDataFormat(&record);
    return record;
}

template <class Record>
Record* AllocateInitial(Record QFMT_PARA_DATA_FORMAT::*member) {
    Record* record = detail::AllocateRecord<Record>();
    *record = InitialRecord().*member;
    return record;
}

// Field bytes 3..0 as text; each byte sign-extended to a 16-bit character code.
std::string GetString(const std::uint8_t (&field)[kTextBytes]) {
    std::string out;
    for (std::size_t i = 0; i < kTextBytes; ++i) {
        // Field bytes 34 33 32 31 (hex) read as "1234". A byte of 0x80 or more gets a high half of
        // FF, so 0xB1 becomes code 0xFFB1; SetString keeps the low 8 bits and so restores 0xB1. A
        // zero byte does not end the loop.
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
        throw FormatException(std::string(detail::kTextTooShort));
    }
    for (std::size_t i = 0; i < kTextBytes; ++i) {
        field[i] = bytes[i];
    }
}

}  // namespace

// ---- TestItem

TestItem::TestItem() : test(nullptr), is_malloc(false) {
    test = AllocateInitial(&QFMT_PARA_DATA_FORMAT::Test);
    is_malloc = true;
}

TestItem::TestItem(QFMT_PARA_TEST_ITEM* para) : test(detail::Require(para)), is_malloc(false) {}

TestItem::~TestItem() { Dispose(); }

void TestItem::Dispose() noexcept {
    if (is_malloc) {
        delete test;
        is_malloc = false;
        test = nullptr;
    }
}

void TestItem::Detach() noexcept {
    if (!is_malloc) test = nullptr;
}

QFMT_PARA_TEST_ITEM* TestItem::Record() const { return detail::Require(test); }

std::optional<std::vector<std::uint8_t>> TestItem::EchoData() const {
    QFMT_PARA_TEST_ITEM* record = Record();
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
    QFMT_PARA_TEST_ITEM* record = Record();
    record->EchoCount = 0;
    for (std::size_t i = 0; i < kEchoMax && i < value.size(); ++i) {
        record->EchoData[i] = value[i];
        ++record->EchoCount;
    }
}

void TestItem::SetOptionalEchoData(const std::optional<std::vector<std::uint8_t>>& value) {
    Record();
    if (!value) {
        throw FormatException(FormatException::Invalid);
    }
    EchoData(*value);
}

std::int16_t TestItem::BlinkPeriod() const { return static_cast<std::int16_t>(Record()->BlinkPeriod); }

void TestItem::BlinkPeriod(std::int16_t value) { Record()->BlinkPeriod = static_cast<std::uint16_t>(value); }

// ---- ProductInfomation

ProductInfomation::ProductInfomation() : pdt(nullptr), is_malloc(false) {
    pdt = AllocateInitial(&QFMT_PARA_DATA_FORMAT::Product);
    is_malloc = true;
}

ProductInfomation::ProductInfomation(QFMT_PARA_PRODUCT_INFO* para) : pdt(detail::Require(para)), is_malloc(false) {}

ProductInfomation::~ProductInfomation() { Dispose(); }

void ProductInfomation::Dispose() noexcept {
    if (is_malloc) {
        delete pdt;
        is_malloc = false;
        pdt = nullptr;
    }
}

void ProductInfomation::Detach() noexcept {
    if (!is_malloc) pdt = nullptr;
}

QFMT_PARA_PRODUCT_INFO* ProductInfomation::Record() const { return detail::Require(pdt); }

std::uint32_t ProductInfomation::HardwareVersion() const { return Record()->HardwareVersion; }

void ProductInfomation::HardwareVersion(std::uint32_t value) { Record()->HardwareVersion = value; }

std::uint32_t ProductInfomation::FirmwareVersion() const { return Record()->FirmwareVersion; }

void ProductInfomation::FirmwareVersion(std::uint32_t value) { Record()->FirmwareVersion = value; }

std::string ProductInfomation::TypeName() const { return GetString(Record()->TypeName); }

void ProductInfomation::TypeName(const std::string& value) { SetString(Record()->TypeName, value); }

std::string ProductInfomation::SerialNumber() const { return GetString(Record()->SerialNumber); }

void ProductInfomation::SerialNumber(const std::string& value) { SetString(Record()->SerialNumber, value); }

std::string ProductInfomation::ToVersionString(std::uint32_t version) {
    // One decimal number per byte, highest first: 0x00010A03 gives "1.10.3". Bits 24 to 31 are
    // ignored.
    return std::to_string((version >> 16) & 0xFFu) + "." + std::to_string((version >> 8) & 0xFFu) + "." +
           std::to_string(version & 0xFFu);
}

// ---- ConfigParameter

ConfigParameter::ConfigParameter() : cfg(nullptr), is_malloc(false) {
    cfg = AllocateInitial(&QFMT_PARA_DATA_FORMAT::Config);
    is_malloc = true;
}

ConfigParameter::ConfigParameter(QFMT_PARA_CONFIG_PARAM* para) : cfg(detail::Require(para)), is_malloc(false) {}

ConfigParameter::~ConfigParameter() { Dispose(); }

void ConfigParameter::Dispose() noexcept {
    if (is_malloc) {
        delete cfg;
        is_malloc = false;
        cfg = nullptr;
    }
}

void ConfigParameter::Detach() noexcept {
    if (!is_malloc) cfg = nullptr;
}

QFMT_PARA_CONFIG_PARAM* ConfigParameter::Record() const { return detail::Require(cfg); }

// One getter and setter per row of the parameter table, on the field of the same name and type.
#define MODELQ_CONFIG_PROPERTY(index, name, ...)                                                  \
  decltype(QFMT_PARA_CONFIG_PARAM::name) ConfigParameter::name() const { return Record()->name; } \
  void ConfigParameter::name(decltype(QFMT_PARA_CONFIG_PARAM::name) value) { Record()->name = value; }
MODELQ_CONFIG_PARAMETERS(MODELQ_CONFIG_PROPERTY)
#undef MODELQ_CONFIG_PROPERTY

// ---- ControlParameter

ControlParameter::ControlParameter() : ctrl(nullptr), is_malloc(false) {
    ctrl = AllocateInitial(&QFMT_PARA_DATA_FORMAT::Control);
    is_malloc = true;
}

ControlParameter::ControlParameter(QFMT_PARA_CONTROL_PARAM* para) : ctrl(detail::Require(para)), is_malloc(false) {}

ControlParameter::~ControlParameter() { Dispose(); }

void ControlParameter::Dispose() noexcept {
    if (is_malloc) {
        delete ctrl;
        is_malloc = false;
        ctrl = nullptr;
    }
}

void ControlParameter::Detach() noexcept {
    if (!is_malloc) ctrl = nullptr;
}

QFMT_PARA_CONTROL_PARAM* ControlParameter::Record() const { return detail::Require(ctrl); }

#define MODELQ_CONTROL_PROPERTY(index, name, ...)                                                   \
  decltype(QFMT_PARA_CONTROL_PARAM::name) ControlParameter::name() const { return Record()->name; } \
  void ControlParameter::name(decltype(QFMT_PARA_CONTROL_PARAM::name) value) { Record()->name = value; }
MODELQ_CONTROL_PARAMETERS(MODELQ_CONTROL_PROPERTY)
#undef MODELQ_CONTROL_PROPERTY

}  // namespace Orvane::Kinetrix::ModelQ
