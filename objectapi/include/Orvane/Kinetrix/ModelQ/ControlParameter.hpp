// Object over the control-parameter record.
#pragma once

#include <cstdint>

#include <qfmt.h>

#include "Export.hpp"
#include "detail/RecordHolder.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Wraps a QFMT_PARA_CONTROL_PARAM, owned (built without argument, starting with the record's
// initial values) or borrowed. Each property reads or writes the field of the
// same name. Dispose() frees an owned record, never a borrowed one. Once the
// record is freed (by Dispose(), or by the DataFormat that it belongs to),
// every property throws FormatException(FormatException::Invalid).
class MODELQ_API ControlParameter {
public:
    ControlParameter();
    // Borrows para and leaves its contents as they are; null throws.
    explicit ControlParameter(QFMT_PARA_CONTROL_PARAM* para);
    ~ControlParameter();

    ControlParameter(const ControlParameter&) = delete;
    ControlParameter& operator=(const ControlParameter&) = delete;

    std::uint8_t State() const;
    void State(std::uint8_t value);
    std::int16_t Output() const;
    void Output(std::int16_t value);
    std::uint16_t Temperature() const;
    void Temperature(std::uint16_t value);
    std::int16_t Current() const;
    void Current(std::int16_t value);
    std::int32_t Absolute() const;
    void Absolute(std::int32_t value);
    std::int32_t Relative() const;
    void Relative(std::int32_t value);

    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;

    detail::RecordHolder<QFMT_PARA_CONTROL_PARAM, detail::FormatErrors> ctrl;
};

}  // namespace Orvane::Kinetrix::ModelQ
