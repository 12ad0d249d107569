// The record behind a record object, owned or borrowed. A detail of the
// object API's classes, not part of its interface: nothing here is exported,
// and only the library itself calls it.
#pragma once

#include <new>

namespace Orvane::Kinetrix::ModelQ::detail {

// What a record object throws, defined inside the library: NoRecord() when it
// is given no record or has none any more, NoMemory() when it cannot allocate
// one. The frame and data objects throw FormatException (Invalid), the access
// objects AccessException (InvalidValue); both with code 0 and the fixed text
// for memory.
struct FormatErrors {
    [[noreturn]] static void NoRecord();
    [[noreturn]] static void NoMemory();
};
struct AccessErrors {
    [[noreturn]] static void NoRecord();
    [[noreturn]] static void NoMemory();
};

// Lets an owner reach the record holders of the objects that borrow parts of
// its record, to detach them before it frees the record. Defined inside the
// library; every record object befriends it.
struct RecordLinks;

// A zeroed record of the caller's to own, or Errors::NoMemory().
template <class Record, class Errors>
Record* NewRecord() {
    Record* record = new (std::nothrow) Record{};
    if (record == nullptr) Errors::NoMemory();
    return record;
}

// One record, either allocated and owned by the holder (is_malloc) or borrowed
// from an owner that frees it: a unique pointer that may also just borrow.
template <class Record, class Errors>
class RecordHolder {
public:
    // Allocates a zeroed record and owns it.
    RecordHolder() : record(NewRecord<Record, Errors>()), is_malloc(true) {}
    // Borrows `para`, never to free it; a null `para` is refused.
    explicit RecordHolder(Record* para) : record(para) {
        if (record == nullptr) Errors::NoRecord();
    }
    ~RecordHolder() { Dispose(); }
    RecordHolder(const RecordHolder&) = delete;
    RecordHolder& operator=(const RecordHolder&) = delete;

    // The record, or Errors::NoRecord() once there is none.
    Record* Require() const {
        if (record == nullptr) Errors::NoRecord();
        return record;
    }
    bool Owns() const noexcept { return is_malloc; }

    // Frees an owned record, once; a borrowed record is kept and stays usable.
    void Dispose() noexcept {
        if (!is_malloc) return;
        delete record;
        record = nullptr;
        is_malloc = false;
    }
    // Forgets a borrowed record that its owner is about to free.
    void Detach() noexcept {
        if (!is_malloc) record = nullptr;
    }

private:
    Record* record = nullptr;
    bool is_malloc = false;
};

}  // namespace Orvane::Kinetrix::ModelQ::detail
