#include "Orvane/Kinetrix/ModelQ/AccessFormat.hpp"

#include "RecordLinks.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace {

// Resets the record before the frame and data objects are built over its parts.
template <class Holder>
QACS_PARA_FORMAT* Reset(const Holder& holder) {
    QacsInitFormat(holder.Require());
    return holder.Require();
}

}  // namespace

AccessFormat::AccessFormat() : afmt(), cfmt(&Reset(afmt)->CommFormat), dfmt(&afmt.Require()->DataFormat) {}

AccessFormat::AccessFormat(QACS_PARA_FORMAT* para)
    : afmt(para), cfmt(&Reset(afmt)->CommFormat), dfmt(&afmt.Require()->DataFormat) {}

// The frame and data objects go before the record they borrow from.
AccessFormat::~AccessFormat() = default;

void AccessFormat::Dispose() noexcept {
    // The frame and data objects borrow the two parts of an owned record; they let go first.
    if (afmt.Owns()) detail::RecordLinks::DetachParts(*this);
    afmt.Dispose();
}

std::int32_t AccessFormat::State() const {
    afmt.Require();
    return cfmt.State();
}

std::uint8_t AccessFormat::ID() const {
    afmt.Require();
    return cfmt.ID();
}

void AccessFormat::ID(std::uint8_t value) {
    afmt.Require();
    cfmt.ID(value);
}

DataFormat& AccessFormat::Data() { return dfmt; }
const DataFormat& AccessFormat::Data() const { return dfmt; }

void AccessFormat::Clear() {
    afmt.Require();
    cfmt.Clear();
}

}  // namespace Orvane::Kinetrix::ModelQ
