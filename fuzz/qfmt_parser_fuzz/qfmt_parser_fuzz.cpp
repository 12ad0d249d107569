// Feeds an arbitrary byte stream into the frame receiver and checks its
// invariants after every byte. With the first input byte odd, the next 20
// bytes become the starting record, which may break the invariants: the
// receiver must stay inside the record and leave a sound one behind.
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>

#include "qfmt.h"
#include "check.hpp"

namespace {

using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // On the heap, exactly one record: any write outside it is caught.
    auto r = std::make_unique<QFMT_PARA_COMM_FORMAT>();
    QfmtInitCommFormat(r.get());
    // Stream position from which the receiver has been in step with the input.
    std::size_t synced = 0;
    if (size > sizeof *r && (data[0] & 1) != 0) {
        std::memcpy(r.get(), data + 1, sizeof *r);
        data += 1 + sizeof *r;
        size -= 1 + sizeof *r;
        synced = r->Index == QFMT_INDEX_START ? 0 : SIZE_MAX;
    }

    for (std::size_t p = 0; p < size; ++p) {
        const std::int32_t rc = QfmtCreateCommFormat(r.get(), data[p]);
        Check(rc == QFMT_None || rc == QFMT_Length || rc == QFMT_CheckSum);
        Check((rc != QFMT_None) == (r->State == QFMT_STATE_ERROR));
        if (synced == SIZE_MAX && r->Index == QFMT_INDEX_START) synced = p + 1;

        Check(r->Index >= QFMT_INDEX_START && r->Index <= static_cast<std::int32_t>(QFMT_MAX_DATA));
        Check(r->Length <= QFMT_MAX_DATA);
        if (r->Index >= QFMT_INDEX_DATA) Check(r->Length >= 1 && r->Index <= r->Length);
        switch (r->State) {
        case QFMT_STATE_EMPTY:
        case QFMT_STATE_ERROR: Check(r->Index == QFMT_INDEX_START); break;
        case QFMT_STATE_INCOMPLETE: Check(r->Index != QFMT_INDEX_START); break;
        case QFMT_STATE_COMPLETE: {
            Check(r->Index == QFMT_INDEX_START && r->Length >= 1 && data[p] == r->Sum);
            // A frame received in step is the last Length + 4 bytes fed, and
            // serialises back to them.
            const std::size_t n = r->Length + 4u;
            if (synced == SIZE_MAX || p + 1 < n || p + 1 - n < synced) break;
            std::uint8_t out[QFMT_MAX_FRAME];
            std::uint32_t length = 0;
            QFMT_PARA_COMM_FORMAT copy = *r;
            Check(QfmtCreateCommBytes(&copy, &length, out) == QFMT_None);
            Check(length == n && std::memcmp(out, data + p + 1 - n, n) == 0);
            Check(copy.Sum == r->Sum);
            break;
        }
        default: Check(false);
        }
    }
    return 0;
}
