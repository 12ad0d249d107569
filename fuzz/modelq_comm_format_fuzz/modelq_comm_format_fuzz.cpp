// libFuzzer target: a CommunicationFormat over a borrowed record, driven by
// arbitrary operations (received bytes through Create, Data and ID writes,
// Clear, GetBytes), each checked against the codec's own functions on a twin
// record: the same result code, thrown as FormatException with its message,
// and the same record afterwards.
//
// Input: byte 0 odd: the next 20 bytes overwrite the record after the object
// is built (any state, Length above 8 included). Then operations, each a byte
// whose low 3 bits pick it and whose high 5 bits give a count n:
//   0-2  Create with the next n + 1 bytes, one at a time
//   3    Data := the next n % 13 bytes     4  Data := null (refused)
//   5    ID := the next byte               6  Clear
//   7    GetBytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <Orvane/Kinetrix/ModelQ/CommunicationFormat.hpp>
#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include "qfmt.h"
#include "check.hpp"
#include "format_code.hpp"

namespace {

using namespace Orvane::Kinetrix::ModelQ;
using Bytes = std::vector<std::uint8_t>;

using fuzz::Check;
using fuzz::FormatCode;
using fuzz::Same;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QFMT_PARA_COMM_FORMAT record;
    std::memset(&record, 0xCC, sizeof record);
    CommunicationFormat frame(&record);
    QFMT_PARA_COMM_FORMAT twin;  // compared byte for byte, padding included
    std::memset(&twin, 0xCC, sizeof twin);
    QfmtInitCommFormat(&twin);
    Check(Same(record, twin));  // a borrowed record starts afresh

    std::size_t at = 0;
    if (size > sizeof record && (data[0] & 1) != 0) {
        std::memcpy(&record, data + 1, sizeof record);
        std::memcpy(&twin, &record, sizeof twin);
        at = 1 + sizeof record;
    }
    while (at < size) {
        const std::uint8_t op = data[at++];
        const std::size_t n = op >> 3;
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
            for (std::size_t i = 0; i <= n && at < size; ++i) {
                const std::uint8_t byte = data[at++];
                const std::int32_t expected = QfmtCreateCommFormat(&twin, byte);
                Check(FormatCode([&] { frame.Create(byte); }) == expected);
                Check(expected == QFMT_None || expected == QFMT_Length || expected == QFMT_CheckSum);
                Check(Same(record, twin));
            }
            break;
        case 3: {
            const Bytes value(data + at, data + std::min(size, at + n % 13));
            at += value.size();
            frame.Data(value);
            const std::size_t kept = std::min<std::size_t>(value.size(), QFMT_MAX_DATA);
            twin.Length = static_cast<std::uint8_t>(kept);
            std::copy_n(value.begin(), kept, twin.Data);
            Check(Same(record, twin));
            break;
        }
        case 4:
            Check(FormatCode([&] { frame.Data(std::nullopt); }) == FormatException::Invalid);
            Check(Same(record, twin));
            break;
        case 5:
            if (at < size) {
                frame.ID(data[at]);
                twin.ID = data[at++];
                Check(Same(record, twin));
            }
            break;
        case 6:
            frame.Clear();
            QfmtInitCommFormat(&twin);
            Check(Same(record, twin));
            break;
        case 7: {
            std::uint8_t expected[QFMT_MAX_FRAME + 1];
            expected[QFMT_MAX_FRAME] = 0xA5;
            std::uint32_t length = 0;
            const std::int32_t rc = QfmtCreateCommBytes(&twin, &length, expected);
            Check(expected[QFMT_MAX_FRAME] == 0xA5);
            Bytes got;
            Check(FormatCode([&] { got = frame.GetBytes(); }) == rc);
            Check(Same(record, twin));
            if (rc == QFMT_None) {
                Check(got == Bytes(expected, expected + length));
                Check(got.size() == record.Length + 4u && got.back() == record.Sum);
            }
            break;
        }
        }
        // The getters read the record as it stands; Data cuts a Length above 8.
        Check(frame.State() == record.State && frame.Index() == record.Index && frame.ID() == record.ID);
        const std::uint8_t length = record.Length;
        const std::optional<Bytes> bytes = frame.Data();
        if (length == 0) {
            Check(!bytes);
        } else {
            Check(bytes && bytes->size() == std::min<std::size_t>(length, QFMT_MAX_DATA));
            Check(std::equal(bytes->begin(), bytes->end(), record.Data));
        }
        twin.Length = record.Length;
        Check(Same(record, twin));
    }
    // A borrowed record outlives Dispose(), and the object goes on over it.
    frame.Dispose();
    Check(frame.State() == record.State && frame.ID() == record.ID);
    return 0;
}
