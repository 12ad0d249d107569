// Object over one wire frame record and its byte-at-a-time receiver.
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

// Receiver states of a frame record.
class MODELQ_API FormatState {
public:
    FormatState() = delete;

    static constexpr std::int32_t Error = -1;
    static constexpr std::int32_t Complete = 0;
    static constexpr std::int32_t Empty = 1;
    static constexpr std::int32_t Incomplete = 2;
};

// Wraps a QFMT_PARA_COMM_FORMAT, either allocated and owned by the object or
// borrowed from the caller. Every property reads or writes the record at the
// moment of the call. Once its own record is freed (Dispose() of an owning
// object), or the owner of a borrowed record has freed it, the object reaches
// no record: every property and operation throws
// FormatException(FormatException::Invalid).
class MODELQ_API CommunicationFormat {
public:
    static constexpr std::int32_t IndexStart = -3;
    static constexpr std::int32_t IndexId = -2;
    static constexpr std::int32_t IndexLength = -1;
    static constexpr std::int32_t IndexData = 0;
    static constexpr std::int32_t CodeStart = 2;

    // Allocates and owns an empty record; throws FormatException if allocation fails.
    CommunicationFormat();
    // Borrows para (never freed by this object) and resets it to empty.
    // A null para throws FormatException(FormatException::Invalid).
    explicit CommunicationFormat(QFMT_PARA_COMM_FORMAT* para);
    ~CommunicationFormat();

    CommunicationFormat(const CommunicationFormat&) = delete;
    CommunicationFormat& operator=(const CommunicationFormat&) = delete;

    std::int32_t State() const;
    std::int32_t Index() const;

    std::uint8_t ID() const;
    void ID(std::uint8_t value);

    // The frame's data bytes; null (no sequence) while the record's Length is 0.
    std::optional<std::vector<std::uint8_t>> Data() const;
    // Takes the first min(n, 8) bytes; later bytes are ignored.
    void Data(const std::vector<std::uint8_t>& value);
    // Overload for a possibly null sequence: a null value is refused with
    // FormatException(FormatException::Invalid) and the record is left untouched.
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, std::optional<std::vector<std::uint8_t>>> ||
        std::same_as<std::remove_cvref_t<T>, std::nullopt_t>
    void Data(T&& value) { SetOptionalData(std::optional<std::vector<std::uint8_t>>(std::forward<T>(value))); }

    // Feeds one received byte to the receiver; throws FormatException on -2 or -3.
    void Create(std::uint8_t value);
    // Resets the record to empty.
    void Clear();
    // The frame that ID and Data describe (5 to 12 bytes); throws FormatException on -2.
    std::vector<std::uint8_t> GetBytes();

    // Frees an owned record once; a borrowed record is left alone and the
    // object goes on working on it.
    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;
    void SetOptionalData(const std::optional<std::vector<std::uint8_t>>& value);

    detail::RecordHolder<QFMT_PARA_COMM_FORMAT, detail::FormatErrors> cfmt;
};

}  // namespace Orvane::Kinetrix::ModelQ
