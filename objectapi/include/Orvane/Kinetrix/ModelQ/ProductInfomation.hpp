// Object over the product-information record.
#pragma once

#include <cstdint>
#include <string>

#include <qfmt.h>

#include "Export.hpp"
#include "detail/RecordHolder.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Wraps a QFMT_PARA_PRODUCT_INFO, owned (built without argument, starting with
// the record's initial values) or borrowed. Dispose() frees an owned record,
// never a borrowed one. Once the record is freed (by Dispose(), or by the
// DataFormat that it belongs to), every property throws
// FormatException(FormatException::Invalid).
class MODELQ_API ProductInfomation {
public:
    ProductInfomation();
    // Borrows para and leaves its contents as they are; null throws.
    explicit ProductInfomation(QFMT_PARA_PRODUCT_INFO* para);
    ~ProductInfomation();

    ProductInfomation(const ProductInfomation&) = delete;
    ProductInfomation& operator=(const ProductInfomation&) = delete;

    std::uint32_t HardwareVersion() const;
    void HardwareVersion(std::uint32_t value);
    std::uint32_t FirmwareVersion() const;
    void FirmwareVersion(std::uint32_t value);

    // The 4-byte fields as UTF-8 text of exactly 4 characters, last byte first.
    // A byte 0x00-0x7F is that character, a byte 0x80-0xFF the character
    // U+FF80-U+FFFF (the byte sign-extended); a zero byte is a character too.
    // The setter needs at least 4 characters (else FormatException with code 0,
    // field unchanged), stores the low 8 bits of characters 0-3 into bytes 3-0
    // and ignores the rest. Malformed UTF-8 is refused with
    // FormatException(FormatException::Invalid), field unchanged.
    std::string TypeName() const;
    void TypeName(const std::string& value);
    std::string SerialNumber() const;
    void SerialNumber(const std::string& value);

    // "a.b.c" from bits 16-23, 8-15 and 0-7 of version; bits 24-31 are not shown.
    static std::string ToVersionString(std::uint32_t version);

    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;

    detail::RecordHolder<QFMT_PARA_PRODUCT_INFO, detail::FormatErrors> pdt;
};

}  // namespace Orvane::Kinetrix::ModelQ
