#include "Orvane/Kinetrix/ModelQ/AccessStatus.hpp"

#include <new>

#include "AccessDetail.hpp"
#include "Orvane/Kinetrix/ModelQ/AccessException.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace {

void Reset(QACS_PARA_STATUS& s) {
    s.Break = 0;
    s.Frame = 0;
    s.RxOver = 0;
    s.TxFull = 0;
    s.Overrun = 0;
    s.RxParity = 0;
    s.RxBytes = 0;
    s.TxBytes = 0;
}

}  // namespace

AccessStatus::AccessStatus() {
    status = new (std::nothrow) QACS_PARA_STATUS;
    if (status == nullptr) throw AccessException(std::string(detail::kNoMemory));
    is_malloc = true;
    Reset(*status);
}

AccessStatus::AccessStatus(QACS_PARA_STATUS* para) : status(para) {
    if (status == nullptr) throw AccessException(AccessException::InvalidValue);
    Reset(*status);
}

AccessStatus::~AccessStatus() { Dispose(); }

void AccessStatus::Dispose() noexcept {
    if (is_malloc) {
        delete status;
        is_malloc = false;
        status = nullptr;
    }
}

void AccessStatus::Detach() noexcept {
    if (!is_malloc) status = nullptr;
}

const QACS_PARA_STATUS& AccessStatus::Record() const {
    if (status == nullptr) detail::ThrowDisposed();
    return *status;
}

bool AccessStatus::Break() const { return Record().Break != 0; }
bool AccessStatus::Frame() const { return Record().Frame != 0; }
bool AccessStatus::RxOver() const { return Record().RxOver != 0; }
bool AccessStatus::TxFull() const { return Record().TxFull != 0; }
bool AccessStatus::Overrun() const { return Record().Overrun != 0; }
bool AccessStatus::RxParity() const { return Record().RxParity != 0; }
std::uint32_t AccessStatus::RxBytes() const { return Record().RxBytes; }
std::uint32_t AccessStatus::TxBytes() const { return Record().TxBytes; }

}  // namespace Orvane::Kinetrix::ModelQ
