// Helpers shared by the record objects (not installed).
#pragma once

#include <new>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

namespace Orvane::Kinetrix::ModelQ::detail {

inline constexpr const char* kAllocationFailed = "メモリの確保ができません。";
inline constexpr const char* kTextTooShort = "文字列が足りません。";

// Allocates one zeroed record or throws FormatException with code 0.
template <class Record>
Record* AllocateRecord() {
    Record* record = new (std::nothrow) Record{};
    if (record == nullptr) {
        throw FormatException(std::string(kAllocationFailed));
    }
    return record;
}

// The record of an object, or FormatException(Invalid) once the object has
// no record any more (disposed) or was given none.
template <class Record>
Record* Require(Record* record) {
    if (record == nullptr) {
        throw FormatException(FormatException::Invalid);
    }
    return record;
}

}  // namespace Orvane::Kinetrix::ModelQ::detail
