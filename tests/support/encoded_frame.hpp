// A data record as the frame that carries it on the wire, built by the codec:
// the far ends of the tests answer with it.
#pragma once

#include <cstdint>
#include <vector>

#include "qfmt.h"

namespace test_support {

// The frame with this ID that carries `data`; empty when the record does not encode.
inline std::vector<std::uint8_t> EncodedFrame(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& data) {
    QFMT_PARA_COMM_FORMAT frame;
    QfmtInitCommFormat(&frame);
    std::uint32_t length = 0;
    if (QfmtDataFormatToBytes(data, &length, frame.Data) != QFMT_None) return {};
    frame.ID = id;
    frame.Length = static_cast<std::uint8_t>(length);
    std::vector<std::uint8_t> bytes(QFMT_MAX_FRAME);
    std::uint32_t size = 0;
    if (QfmtCreateCommBytes(&frame, &size, bytes.data()) != QFMT_None) return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace test_support
