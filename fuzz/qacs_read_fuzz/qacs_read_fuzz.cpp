// libFuzzer target: an arbitrary byte stream arriving on a port in chunks of
// arbitrary size, received with QacsRead through the port's ring buffer.
// Checks what every call may return and that the record stays sound; the
// sanitizers catch any access outside the ring buffer or the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/scripted_serial.h"
#include "qacs.h"
#include "check.hpp"
#include "scripted_port.hpp"

namespace {

bool Allowed(std::int32_t result) {
    switch (result) {
    case QACS_None:
    case QACS_ConvertFailed:
    case QACS_CreateFailed: return true;
    default: return false;
    }
}

using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace scripted = qacs::scripted;
    const std::int32_t index = fuzz::OpenScriptedPort();

    QACS_PARA_FORMAT record;
    QacsInitFormat(&record);
    // Input: a chunk length byte (0: poll without new bytes), then that many bytes.
    std::size_t at = 0;
    while (at < size) {
        std::size_t chunk = data[at++];
        if (chunk > size - at) chunk = size - at;
        if (chunk > 0) scripted::Arrive(fuzz::kPort, std::vector<std::uint8_t>(data + at, data + at + chunk));
        at += chunk;
        // A few reads per chunk, so the ring buffer both fills and drains.
        for (int i = 0; i < 3; ++i) {
            const std::int32_t result = QacsRead(index, &record);
            Check(Allowed(result));
            const QFMT_PARA_COMM_FORMAT& frame = record.CommFormat;
            Check(frame.State >= -1 && frame.State <= 2);
            Check(frame.Index >= -3 && frame.Index <= 8);
            Check(frame.Length <= 8);
            if (frame.Index >= 0) Check(frame.Index <= frame.Length);
            if (result == QACS_None && frame.State == 0) Check(frame.Length >= 1);
        }
    }
    fuzz::CloseScriptedPort(index);
    return 0;
}
