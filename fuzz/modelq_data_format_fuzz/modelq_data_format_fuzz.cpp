// libFuzzer target: DataFormat.Create with byte sequences of any length, one
// after another on the same record, against the codec's own decoder on a
// twin record; then an arbitrary record read through the objects and
// encoded with GetBytes; and the code-to-message mapping of both exceptions.
//
// Input: byte 0 holds flags (bit 0: the bytes after the last sequence become
// the whole record for the second part), bytes 1-4 a code for the exception
// mapping, then sequences, each a length byte and that many bytes (a length
// byte of 255 takes 255 to 509 bytes: the next byte is added).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <Orvane/Kinetrix/ModelQ/AccessException.hpp>
#include <Orvane/Kinetrix/ModelQ/DataFormat.hpp>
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

// A code's message is the unknown code's text exactly when the code is not
// one of the table's.
void CheckMessages(std::int32_t code) {
    const std::string unknownFormat = FormatException::ToString(1);
    const bool formatKnown = code >= FormatException::Value && code <= FormatException::None;
    Check((FormatException::ToString(code) == unknownFormat) == !formatKnown);
    const FormatException f(code);
    Check(f.ErrorCode() == code && f.what() == FormatException::ToString(code));

    const std::string unknownAccess = AccessException::ToString(1);
    const bool accessKnown = (code >= AccessException::BufferFault && code <= AccessException::InvalidValue) ||
                             (code >= AccessException::GetPortStatus && code <= AccessException::None);
    Check((AccessException::ToString(code) == unknownAccess) == !accessKnown);
    AccessException a(code);
    Check(a.ErrorCode() == code && a.what() == AccessException::ToString(code));
    a.ErrorCode(code ^ 1);  // the message stays
    Check(a.what() == AccessException::ToString(code));
}

// Every property of an arbitrary record reads without harm, and what
// GetBytes gives is exactly what the encoder gives.
void CheckArbitrary(DataFormat& df, QFMT_PARA_DATA_FORMAT& record) {
    std::uint8_t expected[QFMT_MAX_DATA];
    std::uint32_t length = 0;
    const std::int32_t rc = QfmtDataFormatToBytes(record, &length, expected);
    Bytes got;
    QFMT_PARA_DATA_FORMAT before;
    std::memcpy(&before, &record, sizeof before);
    Check(FormatCode([&] { got = df.GetBytes(); }) == rc);
    Check(Same(record, before));
    if (rc == QFMT_None) Check(got == Bytes(expected, expected + length));

    const std::int32_t count = record.Test.EchoCount;
    std::optional<Bytes> echo;
    const std::int32_t echoRc = FormatCode([&] { echo = df.Test().EchoData(); });
    if (count < 0) {
        Check(echoRc == FormatException::Length);
    } else {
        Check(echoRc == FormatException::None && record.Test.EchoCount == std::min(count, 6));
        Check(count == 0
                  ? !echo
                  : (echo && *echo == Bytes(record.Test.EchoData, record.Test.EchoData + record.Test.EchoCount)));
    }
    // The texts read back into the same bytes.
    const QFMT_PARA_PRODUCT_INFO product = record.Product;
    df.Product().TypeName(df.Product().TypeName());
    df.Product().SerialNumber(df.Product().SerialNumber());
    Check(std::memcmp(&product, &record.Product, sizeof product) == 0);
    const std::string version = ProductInfomation::ToVersionString(record.Product.FirmwareVersion);
    Check(version.size() >= 5 && version.size() <= 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t flags = data[0];
    std::int32_t code;
    std::memcpy(&code, data + 1, sizeof code);
    CheckMessages(code);
    std::size_t at = 5;

    QFMT_PARA_DATA_FORMAT record;
    std::memset(&record, 0xCC, sizeof record);
    DataFormat df(&record);
    QFMT_PARA_DATA_FORMAT initial;  // compared byte for byte, padding included
    std::memset(&initial, 0xCC, sizeof initial);
    QfmtInitDataFormat(&initial);
    Check(Same(record, initial));  // a borrowed record starts afresh

    // The twin record follows every Create through the codec's decoder, which
    // is given all the bytes of the sequence however long it is.
    QFMT_PARA_DATA_FORMAT twin;
    std::memcpy(&twin, &record, sizeof twin);
    const bool arbitrary = (flags & 1) != 0;
    const std::size_t end = arbitrary && size - at > sizeof record ? size - sizeof record : size;
    while (at < end) {
        std::size_t n = data[at++];
        if (n == 255 && at < end) n += data[at++];
        n = std::min(n, end - at);
        const Bytes bytes(data + at, data + at + n);
        at += n;

        const std::int32_t rc = FormatCode([&] { df.Create(bytes); });
        if (bytes.empty()) {
            // No command byte: refused as a bad command, nothing touched.
            Check(rc == FormatException::Command && Same(record, twin));
            continue;
        }
        Bytes readable = bytes;
        readable.resize(std::max<std::size_t>(bytes.size(), 2));
        const std::int32_t expected = QfmtBytesToDataFormat(static_cast<std::uint32_t>(n), readable.data(), &twin);
        Check(rc == expected && Same(record, twin));
        if (rc == QFMT_None) {
            Check(n <= QFMT_MAX_DATA && df.GetBytes() == bytes);
            Check(df.Command() == bytes[0]);
        }
    }

    if (arbitrary && end < size) {
        std::memcpy(&record, data + end, sizeof record);
        CheckArbitrary(df, record);
    }
    // A borrowed record outlives Dispose(), and the object goes on over it.
    df.Dispose();
    Check(df.Command() == record.Command && df.Config().Frequency() == record.Config.Frequency);
    return 0;
}
