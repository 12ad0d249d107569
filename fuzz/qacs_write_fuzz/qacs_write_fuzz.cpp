// libFuzzer target: records of any content sent with QacsWrite (and raw bytes
// with QacsWriteBytes) over a scripted port whose writes may fail or fall
// short, some looped back and received with QacsRead.
//
// Input: a sequence of steps, each a control byte and its operands:
//   bits 0-1  0: a payload (length byte, bytes) decoded into a fresh data
//                part, then sent with the ID byte that follows
//             1: a whole QACS_PARA_FORMAT, byte for byte
//             2: a frame sent as filled (Command 0): ID byte, length byte,
//                data bytes
//             3: raw bytes (length byte, bytes) through QacsWriteBytes
//   bit 2     the system write fails
//   bit 3     the system write takes at most (next byte % 13) bytes
//   bit 4     the port index is out of range (bit 5: negative, else 256 up)
//   bit 6     what is written arrives back and is read with QacsRead
//
// Every result is checked against what the encoder and the frame layout say
// the port must have received: nothing on a refused record or index, a prefix
// on a short write, the whole frame otherwise; the data part is never changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/scripted_serial.h"
#include "qacs.h"
#include "check.hpp"
#include "input.hpp"
#include "scripted_port.hpp"

namespace {

namespace scripted = qacs::scripted;
using fuzz::Bytes;
using fuzz::Frame;
using fuzz::Input;

using fuzz::Check;

// What QacsWrite must send for this record, or the code that refuses it
// before anything is sent (index aside).
std::int32_t Expected(const QACS_PARA_FORMAT& record, Bytes* frame) {
    std::uint8_t payload[QFMT_MAX_DATA];
    std::uint8_t length = record.CommFormat.Length;
    const std::uint8_t* data = record.CommFormat.Data;
    if (record.DataFormat.Command != 0) {
        std::uint32_t n = 0;
        if (QfmtDataFormatToBytes(record.DataFormat, &n, payload) != QFMT_None) return QACS_ConvertFailed;
        Check(n >= 1 && n <= QFMT_MAX_DATA);
        length = static_cast<std::uint8_t>(n);
        data = payload;
    }
    if (length == 0 || length > QFMT_MAX_DATA) return QACS_CreateFailed;
    *frame = Frame(record.CommFormat.ID, data, length);
    return QACS_None;
}

// A frame that came back over the loop is received whole and unchanged.
void CheckLoopedBack(std::int32_t index, const Bytes& sent) {
    QACS_PARA_FORMAT in;
    QacsInitFormat(&in);
    std::int32_t rc = QACS_None;
    for (int i = 0; i < 2 && in.CommFormat.State != QFMT_STATE_COMPLETE; ++i) rc = QacsRead(index, &in);
    const QFMT_PARA_COMM_FORMAT& frame = in.CommFormat;
    Check(frame.State == QFMT_STATE_COMPLETE);
    Check(Frame(frame.ID, frame.Data, frame.Length) == sent);
    if (rc == QACS_None) {
        // A payload that decodes encodes back to the very same bytes.
        std::uint8_t again[QFMT_MAX_DATA];
        std::uint32_t n = 0;
        Check(QfmtDataFormatToBytes(in.DataFormat, &n, again) == QFMT_None);
        Check(n == frame.Length && std::memcmp(again, frame.Data, n) == 0);
    } else {
        Check(rc == QACS_ConvertFailed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int32_t index = fuzz::OpenScriptedPort();

    Input input(data, size);
    for (int steps = 0; steps < 64 && !input.Empty(); ++steps) {
        const std::uint8_t control = input.Byte();
        const int source = control & 3;
        const bool fails = (control & 0x04) != 0;
        const std::uint32_t limit = (control & 0x08) ? input.Byte() % 13u : scripted::kNoLimit;
        const std::int32_t target = (control & 0x10) ? ((control & 0x20) ? -1 - (control >> 7) : 256 + control) : index;
        const bool loop = (control & 0x40) != 0;

        QACS_PARA_FORMAT record;
        QacsInitFormat(&record);
        Bytes raw;
        if (source == 0) {
            record.CommFormat.ID = input.Byte();
            const Bytes payload = input.Take(input.Byte());
            std::uint8_t buffer[QFMT_MAX_DATA] = {};
            std::copy_n(payload.begin(), std::min(payload.size(), sizeof buffer), buffer);
            QfmtBytesToDataFormat(static_cast<std::uint32_t>(payload.size()), buffer, &record.DataFormat);
        } else if (source == 1) {
            const Bytes bytes = input.Take(sizeof record);
            if (!bytes.empty()) std::memcpy(&record, bytes.data(), bytes.size());
        } else if (source == 2) {
            record.DataFormat.Command = 0;
            record.CommFormat.ID = input.Byte();
            record.CommFormat.Length = input.Byte();
            const Bytes bytes = input.Take(QFMT_MAX_DATA);
            std::copy(bytes.begin(), bytes.end(), record.CommFormat.Data);
        } else {
            raw = input.Take(input.Byte());
        }

        scripted::WriteLimit(limit);
        scripted::Fail(scripted::Op::Write, fails ? 1 : 0);
        scripted::SetResponder(fuzz::kPort, loop ? scripted::Responder([](const Bytes& b) { return b; }) : nullptr);
        const bool indexOk = target == index;

        if (source == 3) {
            std::uint32_t written = 0xFFFFFFFFu;
            const std::int32_t rc =
                QacsWriteBytes(target, static_cast<std::uint32_t>(raw.size()), raw.data(), &written);
            const Bytes sent = scripted::TakeWritten(fuzz::kPort);
            if (!indexOk) {
                Check(rc == QACS_PortIndexInvalid && sent.empty());
            } else if (fails) {
                Check(rc == QACS_WriteFault && sent.empty());
            } else {
                // A short write is no error here: the count tells it.
                const std::size_t n = std::min<std::size_t>(raw.size(), limit);
                Check(rc == QACS_None && written == n && sent == Bytes(raw.begin(), raw.begin() + n));
            }
        } else {
            Bytes frame;
            const std::int32_t refused = Expected(record, &frame);
            QACS_PARA_FORMAT before;
            std::memcpy(&before, &record, sizeof before);
            const std::int32_t rc = QacsWrite(target, &record);
            const Bytes sent = scripted::TakeWritten(fuzz::kPort);

            // The data part is the encoder's input only; the frame part keeps
            // its receiver fields and ID.
            Check(fuzz::Same(record.DataFormat, before.DataFormat));
            Check(record.CommFormat.State == before.CommFormat.State);
            Check(record.CommFormat.Index == before.CommFormat.Index);
            Check(record.CommFormat.ID == before.CommFormat.ID);
            if (refused != QACS_None) {
                Check(rc == refused && sent.empty());
                continue;
            }
            // Encoded and serialised before the index is judged.
            Check(record.CommFormat.Length == frame[2] && record.CommFormat.Sum == frame.back());
            Check(std::memcmp(record.CommFormat.Data, frame.data() + 3, frame[2]) == 0);
            if (!indexOk) {
                Check(rc == QACS_PortIndexInvalid && sent.empty());
            } else if (fails) {
                Check(rc == QACS_WriteFault && sent.empty());
            } else if (limit < frame.size()) {
                Check(rc == QACS_WriteLength && sent == Bytes(frame.begin(), frame.begin() + limit));
            } else {
                Check(rc == QACS_None && sent == frame);
                if (loop) CheckLoopedBack(index, frame);
            }
        }
        // Bytes looped back from a short write, or never read, do not carry over.
        Check(QacsPurgeRx(index) == QACS_None);
        QACS_PARA_FORMAT drain;
        QacsInitFormat(&drain);
        while (QacsRead(index, &drain) != QACS_None || drain.CommFormat.State == QFMT_STATE_COMPLETE) {
        }
    }
    scripted::SetResponder(fuzz::kPort, nullptr);
    fuzz::CloseScriptedPort(index);
    return 0;
}
