// Object over the configuration-parameter record.
#pragma once

#include <cstdint>

#include <qfmt.h>

#include "Export.hpp"
#include "detail/RecordHolder.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Wraps a QFMT_PARA_CONFIG_PARAM, owned (built without argument, starting with the record's
// initial values) or borrowed. Each property reads or writes the field of the
// same name. Dispose() frees an owned record, never a borrowed one. Once the
// record is freed (by Dispose(), or by the DataFormat that it belongs to),
// every property throws FormatException(FormatException::Invalid).
class MODELQ_API ConfigParameter {
public:
    ConfigParameter();
    // Borrows para and leaves its contents as they are; null throws.
    explicit ConfigParameter(QFMT_PARA_CONFIG_PARAM* para);
    ~ConfigParameter();

    ConfigParameter(const ConfigParameter&) = delete;
    ConfigParameter& operator=(const ConfigParameter&) = delete;

    std::uint8_t SystemClock() const;
    void SystemClock(std::uint8_t value);
    std::uint8_t ErrorMode() const;
    void ErrorMode(std::uint8_t value);
    std::uint16_t ErrorPeriod() const;
    void ErrorPeriod(std::uint16_t value);
    std::uint8_t MasterInterface() const;
    void MasterInterface(std::uint8_t value);
    std::uint32_t MasterID() const;
    void MasterID(std::uint32_t value);
    std::uint32_t MasterBaudRate() const;
    void MasterBaudRate(std::uint32_t value);
    std::uint16_t Timeout() const;
    void Timeout(std::uint16_t value);
    std::uint16_t BusOffCount() const;
    void BusOffCount(std::uint16_t value);
    std::uint8_t SlaveInterface() const;
    void SlaveInterface(std::uint8_t value);
    std::uint32_t SlaveBaudRate() const;
    void SlaveBaudRate(std::uint32_t value);
    std::uint16_t Frequency() const;
    void Frequency(std::uint16_t value);
    std::uint8_t ZeroState() const;
    void ZeroState(std::uint8_t value);
    std::int16_t PositiveMax() const;
    void PositiveMax(std::int16_t value);
    std::int16_t NegativeMax() const;
    void NegativeMax(std::int16_t value);
    std::uint8_t ControlMethod() const;
    void ControlMethod(std::uint8_t value);
    std::uint16_t ControlPeriod() const;
    void ControlPeriod(std::uint16_t value);
    std::uint16_t ProportionalGain() const;
    void ProportionalGain(std::uint16_t value);
    std::uint16_t IntegralGain() const;
    void IntegralGain(std::uint16_t value);
    std::uint16_t DerivativeGain() const;
    void DerivativeGain(std::uint16_t value);
    std::uint8_t ReplyMode() const;
    void ReplyMode(std::uint8_t value);
    std::uint16_t ReplyPeriod() const;
    void ReplyPeriod(std::uint16_t value);

    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;

    detail::RecordHolder<QFMT_PARA_CONFIG_PARAM, detail::FormatErrors> cfg;
};

}  // namespace Orvane::Kinetrix::ModelQ
