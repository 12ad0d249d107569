#include "Orvane/Kinetrix/ModelQ/AccessFormat.hpp"

#include <new>

#include "AccessDetail.hpp"
#include "Orvane/Kinetrix/ModelQ/AccessException.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace {

QACS_PARA_FORMAT* Allocate() {
    auto* record = new (std::nothrow) QACS_PARA_FORMAT;
    if (record == nullptr) throw AccessException(std::string(detail::kNoMemory));
    return record;
}

// Resets the record before the frame and data objects are built over its parts.
QACS_PARA_FORMAT* Reset(QACS_PARA_FORMAT* record) {
    if (record == nullptr) throw AccessException(AccessException::InvalidValue);
    QacsInitFormat(record);
    return record;
}

}  // namespace

AccessFormat::AccessFormat()
    : afmt(Reset(Allocate())), cfmt(&afmt->CommFormat), dfmt(&afmt->DataFormat), is_malloc(true) {}

AccessFormat::AccessFormat(QACS_PARA_FORMAT* para)
    : afmt(Reset(para)), cfmt(&afmt->CommFormat), dfmt(&afmt->DataFormat), is_malloc(false) {}

AccessFormat::~AccessFormat() { Dispose(); }

void AccessFormat::Dispose() noexcept {
    if (is_malloc) {
        // The frame and data objects borrow the two parts; they let go first.
        DetachParts();
        delete afmt;
        is_malloc = false;
        afmt = nullptr;
    }
}

void AccessFormat::Detach() noexcept {
    if (is_malloc) return;
    DetachParts();
    afmt = nullptr;
}

void AccessFormat::DetachParts() noexcept {
    cfmt.Detach();
    dfmt.Detach();
}

QACS_PARA_FORMAT* AccessFormat::Record() const {
    if (afmt == nullptr) detail::ThrowDisposed();
    return afmt;
}

std::int32_t AccessFormat::State() const {
    Record();
    return cfmt.State();
}

std::uint8_t AccessFormat::ID() const {
    Record();
    return cfmt.ID();
}

void AccessFormat::ID(std::uint8_t value) {
    Record();
    cfmt.ID(value);
}

DataFormat& AccessFormat::Data() { return dfmt; }
const DataFormat& AccessFormat::Data() const { return dfmt; }

void AccessFormat::Clear() {
    Record();
    cfmt.Clear();
}

}  // namespace Orvane::Kinetrix::ModelQ
