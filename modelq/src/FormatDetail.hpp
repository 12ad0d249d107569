// Helpers shared by the record objects (not installed).
#pragma once

#include <new>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

// MinGW emits an inline static data member of a DLL class, and so exports it,
// only where the DLL itself odr-uses it; a program that binds a class constant
// to a reference imports it from the DLL. Each source takes the address of the
// constants of its classes so that every one of them is exported.
#if (defined(_WIN32) || defined(__CYGWIN__)) && defined(__GNUC__) && !defined(MODELQ_STATIC)
#define MODELQ_EXPORT_CONSTANTS(...) \
    namespace { \
    __attribute__((used)) const void* const kExportedConstants[] = {__VA_ARGS__}; \
    }
#else
#define MODELQ_EXPORT_CONSTANTS(...)
#endif

namespace Orvane::Kinetrix::ModelQ::detail {

inline constexpr const char* kAllocationFailed = "メモリの確保ができません。";
inline constexpr const char* kTextTooShort = "文字列が足りません。";

// Allocates one zeroed record or throws FormatException with code 0.
template <class Record>
Record* AllocateRecord()
{
    Record* record = new (std::nothrow) Record{};
    if (record == nullptr) {
        throw FormatException(std::string(kAllocationFailed));
    }
    return record;
}

// The record of an object, or FormatException(Invalid) once the object has
// no record any more (disposed) or was given none.
template <class Record>
Record* Require(Record* record)
{
    if (record == nullptr) {
        throw FormatException(FormatException::Invalid);
    }
    return record;
}

}  // namespace Orvane::Kinetrix::ModelQ::detail
