// A port's error flags and queue counts, as filled by AccessControl::GetStatus.
#pragma once

#include <cstdint>

#include <qacs.h>

#include "Export.hpp"
#include "detail/RecordHolder.hpp"

namespace Orvane::Kinetrix::ModelQ {

class MODELQ_API AccessStatus {
public:
    // Allocates and owns a status record; throws AccessException when it cannot.
    AccessStatus();
    // Borrows the caller's record (never freed here); a null para throws
    // AccessException(InvalidValue). Both constructors clear the flags and counts.
    explicit AccessStatus(QACS_PARA_STATUS* para);
    ~AccessStatus();
    AccessStatus(const AccessStatus&) = delete;
    AccessStatus& operator=(const AccessStatus&) = delete;

    bool Break() const;
    bool Frame() const;
    bool RxOver() const;
    bool TxFull() const;
    bool Overrun() const;
    bool RxParity() const;
    std::uint32_t RxBytes() const;
    std::uint32_t TxBytes() const;

    // Frees an owned record once; afterwards the object reaches no record:
    // every property throws AccessException(AccessException::InvalidValue). A
    // borrowed record is left alone and the object goes on reading it, until
    // its owner frees it.
    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;

    detail::RecordHolder<QACS_PARA_STATUS, detail::AccessErrors> status;
};

}  // namespace Orvane::Kinetrix::ModelQ
