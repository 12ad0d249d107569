// Wire frame receiver and serialiser.
//
// Frame: 0x02, ID, length (1..8), data[length], checksum.  The checksum is the
// low byte of the sum of ID, length and data; the start code is not summed.

#include "qfmt.h"

#include <cstdint>

namespace {

constexpr std::int32_t kIndexChecksumMax = static_cast<std::int32_t>(QFMT_MAX_DATA);

// The record is outside what the receiver itself can leave behind: a position
// outside -3..8, a length above 8 inside a frame, or a data/checksum position
// that the stored length does not cover. Such a record must not lead to a
// write outside Data. (At the frame search the length is reset anyway.)
bool BreaksInvariants(const QFMT_PARA_COMM_FORMAT& r) {
    if (r.Index < QFMT_INDEX_START || r.Index > kIndexChecksumMax) {
        return true;
    }
    if (r.Index == QFMT_INDEX_START) {
        return false;
    }
    if (r.Length > QFMT_MAX_DATA) {
        return true;
    }
    return r.Index >= QFMT_INDEX_DATA && (r.Length == 0 || r.Index > r.Length);
}

void Refuse(QFMT_PARA_COMM_FORMAT& r) {
    r.State = QFMT_STATE_ERROR;
    r.Index = QFMT_INDEX_START;
}

}  // namespace

extern "C" {

QFMT_API void QfmtInitCommFormat(QFMT_PARA_COMM_FORMAT* record) {
    record->State = QFMT_STATE_EMPTY;
    record->Index = QFMT_INDEX_START;
    record->ID = 0;
    record->Length = 0;
    for (std::uint8_t& b : record->Data) {
        b = 0;
    }
    record->Sum = 0;
}

QFMT_API std::int32_t QfmtCreateCommFormat(QFMT_PARA_COMM_FORMAT* record, std::uint8_t byte) {
    QFMT_PARA_COMM_FORMAT& r = *record;

    if (BreaksInvariants(r)) {
        Refuse(r);
        r.Length = 0;
        return QFMT_Length;
    }

    switch (r.Index) {
    case QFMT_INDEX_START:
        // Every byte here drops the previous frame; only 0x02 begins a new one.
        r.Length = 0;
        if (byte == QFMT_CODE_START) {
            r.State = QFMT_STATE_INCOMPLETE;
            r.Index = QFMT_INDEX_ID;
        } else {
            r.State = QFMT_STATE_EMPTY;
        }
        return QFMT_None;

    case QFMT_INDEX_ID:
        // The running sum starts afresh with the ID byte.
        r.ID = byte;
        r.Sum = byte;
        r.State = QFMT_STATE_INCOMPLETE;
        r.Index = QFMT_INDEX_LENGTH;
        return QFMT_None;

    case QFMT_INDEX_LENGTH:
        if (byte == 0 || byte > QFMT_MAX_DATA) {
            Refuse(r);
            return QFMT_Length;
        }
        r.Length = byte;
        r.Sum = static_cast<std::uint8_t>(r.Sum + byte);
        r.State = QFMT_STATE_INCOMPLETE;
        r.Index = QFMT_INDEX_DATA;
        return QFMT_None;

    default: break;
    }

    if (r.Index < r.Length) {
        r.Data[r.Index] = byte;
        r.Sum = static_cast<std::uint8_t>(r.Sum + byte);
        r.State = QFMT_STATE_INCOMPLETE;
        ++r.Index;
        return QFMT_None;
    }

    // Index == Length: the checksum byte.
    r.Index = QFMT_INDEX_START;
    if (byte != r.Sum) {
        r.State = QFMT_STATE_ERROR;
        return QFMT_CheckSum;
    }
    r.State = QFMT_STATE_COMPLETE;
    return QFMT_None;
}

QFMT_API std::int32_t QfmtCreateCommBytes(QFMT_PARA_COMM_FORMAT* record, std::uint32_t* length, std::uint8_t* buffer) {
    QFMT_PARA_COMM_FORMAT& r = *record;
    const std::uint8_t n = r.Length;
    if (n == 0 || n > QFMT_MAX_DATA) {
        return QFMT_Length;
    }

    buffer[0] = QFMT_CODE_START;
    buffer[1] = r.ID;
    buffer[2] = n;
    std::uint8_t sum = static_cast<std::uint8_t>(r.ID + n);
    for (std::uint8_t k = 0; k < n; ++k) {
        buffer[3 + k] = r.Data[k];
        sum = static_cast<std::uint8_t>(sum + r.Data[k]);
    }
    buffer[3 + n] = sum;
    r.Sum = sum;
    *length = static_cast<std::uint32_t>(n) + 4u;
    return QFMT_None;
}

}  // extern "C"
