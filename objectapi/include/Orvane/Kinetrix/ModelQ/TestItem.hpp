// Object over the test-command record (echo data, blink period).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <qfmt.h>

#include "Export.hpp"
#include "detail/RecordHolder.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Wraps a QFMT_PARA_TEST_ITEM, owned (built without argument, starting with
// the record's initial values) or borrowed. Dispose() frees an owned record,
// never a borrowed one. Once the record is freed (by Dispose(), or by the
// DataFormat that it belongs to), every property throws
// FormatException(FormatException::Invalid).
class MODELQ_API TestItem {
public:
    TestItem();
    // Borrows para and leaves its contents as they are; null throws.
    explicit TestItem(QFMT_PARA_TEST_ITEM* para);
    ~TestItem();

    TestItem(const TestItem&) = delete;
    TestItem& operator=(const TestItem&) = delete;

    // The first EchoCount echo bytes; null when the count is 0. A count above 6
    // is cut to 6 in the record first.
    std::optional<std::vector<std::uint8_t>> EchoData() const;
    // Stores the first min(n, 6) bytes and sets the count to that number; echo
    // bytes behind the new count keep their values.
    void EchoData(const std::vector<std::uint8_t>& value);
    // Overload for a possibly null sequence: null is refused with
    // FormatException(FormatException::Invalid), the record untouched.
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, std::optional<std::vector<std::uint8_t>>> ||
        std::same_as<std::remove_cvref_t<T>, std::nullopt_t>
    void EchoData(T&& value) { SetOptionalEchoData(std::optional<std::vector<std::uint8_t>>(std::forward<T>(value))); }

    // The 16 raw bits of the field as a signed value (0xFFFF reads as -1).
    std::int16_t BlinkPeriod() const;
    void BlinkPeriod(std::int16_t value);

    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;
    void SetOptionalEchoData(const std::optional<std::vector<std::uint8_t>>& value);

    detail::RecordHolder<QFMT_PARA_TEST_ITEM, detail::FormatErrors> test;
};

}  // namespace Orvane::Kinetrix::ModelQ
