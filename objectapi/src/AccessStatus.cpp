#include "Orvane/Kinetrix/ModelQ/AccessStatus.hpp"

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

AccessStatus::AccessStatus() { Reset(*status.Require()); }

AccessStatus::AccessStatus(QACS_PARA_STATUS* para) : status(para) { Reset(*status.Require()); }

AccessStatus::~AccessStatus() = default;

void AccessStatus::Dispose() noexcept { status.Dispose(); }

bool AccessStatus::Break() const { return status.Require()->Break != 0; }
bool AccessStatus::Frame() const { return status.Require()->Frame != 0; }
bool AccessStatus::RxOver() const { return status.Require()->RxOver != 0; }
bool AccessStatus::TxFull() const { return status.Require()->TxFull != 0; }
bool AccessStatus::Overrun() const { return status.Require()->Overrun != 0; }
bool AccessStatus::RxParity() const { return status.Require()->RxParity != 0; }
std::uint32_t AccessStatus::RxBytes() const { return status.Require()->RxBytes; }
std::uint32_t AccessStatus::TxBytes() const { return status.Require()->TxBytes; }

}  // namespace Orvane::Kinetrix::ModelQ
