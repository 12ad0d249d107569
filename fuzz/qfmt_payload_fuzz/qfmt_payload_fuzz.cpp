// Decodes arbitrary payloads of every length 0 to 255 and encodes arbitrary
// records. Input: byte 0 is the payload length, then the payload bytes (the
// buffer holds exactly max(length, 2) bytes, zero-padded); whatever follows a
// full payload buffer and fills a whole record is encoded as that record.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qfmt.h"
#include "check.hpp"

namespace {

using fuzz::Check;

bool IsCode(std::int32_t rc) {
    return rc == QFMT_None || rc == QFMT_Length || rc == QFMT_Index || rc == QFMT_Command || rc == QFMT_Value;
}

// Decoding a payload that the encoder wrote succeeds and encodes back to it.
void CheckEncoded(const std::uint8_t* out, std::uint32_t length) {
    Check(length >= 1 && length <= QFMT_MAX_DATA);
    std::vector<std::uint8_t> payload(out, out + length);
    payload.resize(std::max<std::size_t>(length, 2));
    QFMT_PARA_DATA_FORMAT r;
    QfmtInitDataFormat(&r);
    Check(QfmtBytesToDataFormat(length, payload.data(), &r) == QFMT_None);
    std::uint8_t again[QFMT_MAX_DATA];
    std::uint32_t againLength = 0;
    Check(QfmtDataFormatToBytes(r, &againLength, again) == QFMT_None);
    Check(againLength == length && std::memcmp(again, out, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t length = data[0];
    ++data;
    --size;

    // Exactly the bytes that the decoder may read, on the heap.
    const std::size_t readable = std::max<std::size_t>(length, 2);
    std::vector<std::uint8_t> payload(readable, 0);
    std::memcpy(payload.data(), data, std::min(size, readable));

    QFMT_PARA_DATA_FORMAT r;
    QfmtInitDataFormat(&r);
    QFMT_PARA_DATA_FORMAT before;
    std::memcpy(&before, &r, sizeof r);
    const std::int32_t rc = QfmtBytesToDataFormat(length, payload.data(), &r);
    Check(IsCode(rc));
    if (rc == QFMT_None) {
        // A decoded payload encodes back to the very same bytes.
        Check(length >= 1 && length <= QFMT_MAX_DATA);
        std::uint8_t out[QFMT_MAX_DATA];
        std::uint32_t outLength = 0;
        Check(QfmtDataFormatToBytes(r, &outLength, out) == QFMT_None);
        Check(outLength == length && std::memcmp(out, payload.data(), length) == 0);
    } else if (rc == QFMT_Value) {
        Check(r.Command == payload[0] && r.Index == payload[1]);
    } else {
        Check(std::memcmp(&r, &before, sizeof r) == 0);  // untouched
    }

    // Arbitrary record through the encoder.
    if (size >= readable + sizeof(QFMT_PARA_DATA_FORMAT)) {
        QFMT_PARA_DATA_FORMAT any;
        std::memcpy(&any, data + readable, sizeof any);
        std::uint8_t out[QFMT_MAX_DATA + 1];
        out[QFMT_MAX_DATA] = 0xA5;
        std::uint32_t outLength = 0xFFFFFFFFu;
        const std::int32_t erc = QfmtDataFormatToBytes(any, &outLength, out);
        Check(IsCode(erc) && out[QFMT_MAX_DATA] == 0xA5);
        if (erc == QFMT_None) {
            CheckEncoded(out, outLength);
        } else if (erc == QFMT_Value) {
            Check(outLength == 3);
        } else {
            Check(outLength == 0xFFFFFFFFu);
        }
    }
    return 0;
}
