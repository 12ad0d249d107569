// How an owner reaches the objects that borrow parts of its record (not installed).
#pragma once

#include <Orvane/Kinetrix/ModelQ/AccessFormat.hpp>
#include <Orvane/Kinetrix/ModelQ/AccessStatus.hpp>
#include <Orvane/Kinetrix/ModelQ/DataFormat.hpp>

namespace Orvane::Kinetrix::ModelQ::detail {

// Before an owner frees a record, every object that borrows it or a part of it
// lets go, so that the object refuses to be used instead of reaching freed
// memory. Objects that own their records keep them.
struct RecordLinks {
    // The objects over the parts of `object`'s own record.
    static void DetachParts(DataFormat& object) noexcept {
        object.test.test.Detach();
        object.pdt.pdt.Detach();
        object.cfg.cfg.Detach();
        object.ctrl.ctrl.Detach();
    }
    static void DetachParts(AccessFormat& object) noexcept {
        object.cfmt.cfmt.Detach();
        Detach(object.dfmt);
    }

    // `object` and the objects over its parts, when it borrows its record.
    static void Detach(DataFormat& object) noexcept {
        if (object.dfmt.Owns()) return;
        DetachParts(object);
        object.dfmt.Detach();
    }
    static void Detach(AccessFormat& object) noexcept {
        if (object.afmt.Owns()) return;
        DetachParts(object);
        object.afmt.Detach();
    }
    static void Detach(AccessStatus& object) noexcept { object.status.Detach(); }
};

}  // namespace Orvane::Kinetrix::ModelQ::detail
