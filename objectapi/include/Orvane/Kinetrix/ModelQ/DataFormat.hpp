// Object over one decoded command or reply record and its four nested records.
#pragma once

#include <cstdint>
#include <vector>

#include <qfmt.h>

#include "ConfigParameter.hpp"
#include "ControlParameter.hpp"
#include "Export.hpp"
#include "detail/RecordHolder.hpp"
#include "ProductInfomation.hpp"
#include "TestItem.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Wraps a QFMT_PARA_DATA_FORMAT, owned or borrowed; either way the record is
// set to its initial values on construction. The sub-objects Test(), Product(),
// Config() and Control() borrow the nested records of this object's record, so
// writes through them and through this object meet in the same record.
// Once the record is freed (Dispose() of an owning object, or the owner of a
// borrowed record freeing it), neither this object nor its sub-objects reach
// it any more: every property and operation throws
// FormatException(FormatException::Invalid).
class MODELQ_API DataFormat {
public:
    // Payload positions and the "no parameter index" value.
    static constexpr std::int32_t IndexCommand = 0;
    static constexpr std::int32_t IndexCommandData1 = 1;
    static constexpr std::int32_t IndexParameterIndex = 1;
    static constexpr std::int32_t IndexParameterValue = 2;
    static constexpr std::int32_t ParameterIndexNone = 255;

    // Allocates and owns a record; throws FormatException if allocation fails.
    DataFormat();
    // Borrows para (never freed by this object) and resets it to the initial
    // values. A null para throws FormatException(FormatException::Invalid).
    explicit DataFormat(QFMT_PARA_DATA_FORMAT* para);
    ~DataFormat();

    DataFormat(const DataFormat&) = delete;
    DataFormat& operator=(const DataFormat&) = delete;

    std::uint8_t Command() const;
    void Command(std::uint8_t value);
    std::uint8_t Mode() const;
    void Mode(std::uint8_t value);
    std::uint8_t Error() const;
    void Error(std::uint8_t value);
    std::uint8_t MotorStop() const;
    void MotorStop(std::uint8_t value);
    std::int32_t ControlValue() const;
    void ControlValue(std::int32_t value);
    std::uint8_t ReplyStart() const;
    void ReplyStart(std::uint8_t value);
    std::uint8_t Index() const;
    void Index(std::uint8_t value);

    TestItem& Test();
    const TestItem& Test() const;
    ProductInfomation& Product();
    const ProductInfomation& Product() const;
    ConfigParameter& Config();
    const ConfigParameter& Config() const;
    ControlParameter& Control();
    const ControlParameter& Control() const;

    // Decodes one frame payload (command code first) into the record; throws
    // FormatException with the decoder's code. An empty sequence reports
    // FormatException::Command.
    void Create(const std::vector<std::uint8_t>& bytes);
    // Encodes the record into payload bytes (1 to 8); throws FormatException
    // with the encoder's code.
    std::vector<std::uint8_t> GetBytes() const;

    // Frees an owned record once, and the sub-objects let go of it; a borrowed
    // record is left alone and the object and its sub-objects go on working on it.
    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;

    detail::RecordHolder<QFMT_PARA_DATA_FORMAT, detail::FormatErrors> dfmt;
    TestItem test;
    ProductInfomation pdt;
    ConfigParameter cfg;
    ControlParameter ctrl;
};

}  // namespace Orvane::Kinetrix::ModelQ
