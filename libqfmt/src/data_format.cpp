// Data records and the payload codec: command code, then nothing, one byte,
// a four-byte value, or an index byte followed by the indexed value.
// Multi-byte numbers travel least significant byte first.

#include "qfmt.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tables/parameters.def"

namespace {

// ---------------------------------------------------------------------------
// Indexed fields

enum class Kind : std::uint8_t {
    Number,  // integer of 1, 2 or 4 bytes, least significant byte first
    Bytes,   // byte array carried in record order
};

// One indexed field of a nested record: its payload size and where it lives.
struct Field {
    std::uint8_t size;  // 0: the index is not defined
    Kind kind;
    std::uint16_t offset;
};

// clang-format off
#define QFMT_FIELD(type, member) \
    Field{static_cast<std::uint8_t>(sizeof(type::member)), Kind::Number, \
          static_cast<std::uint16_t>(offsetof(type, member))}
#define QFMT_BYTES(type, member) \
    Field{static_cast<std::uint8_t>(sizeof(type::member)), Kind::Bytes, \
          static_cast<std::uint16_t>(offsetof(type, member))}
// clang-format on

// Field of every index of a nested record; size 0 where the index is undefined.
// The configuration and control tables come from the parameter rows.
using FieldTable = std::array<Field, 256>;

#define QFMT_CONFIG_ENTRY(index, name, ...) t[index] = QFMT_FIELD(QFMT_PARA_CONFIG_PARAM, name);
#define QFMT_CONTROL_ENTRY(index, name, ...) t[index] = QFMT_FIELD(QFMT_PARA_CONTROL_PARAM, name);
constexpr FieldTable kConfigFields = [] {
    FieldTable t{};
    MODELQ_CONFIG_PARAMETERS(QFMT_CONFIG_ENTRY)
    return t;
}();
constexpr FieldTable kControlFields = [] {
    FieldTable t{};
    MODELQ_CONTROL_PARAMETERS(QFMT_CONTROL_ENTRY)
    return t;
}();
#undef QFMT_CONFIG_ENTRY
#undef QFMT_CONTROL_ENTRY

constexpr FieldTable kProductFields = [] {
    using P = QFMT_PARA_PRODUCT_INFO;
    FieldTable t{};
    t[0x00] = QFMT_FIELD(P, HardwareVersion);
    t[0x01] = QFMT_FIELD(P, FirmwareVersion);
    t[0x02] = QFMT_BYTES(P, TypeName);
    t[0x03] = QFMT_BYTES(P, SerialNumber);
    return t;
}();

#undef QFMT_FIELD
#undef QFMT_BYTES

// Little-endian value of `size` payload bytes.
std::uint32_t LoadLe(const std::uint8_t* src, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t k = size; k-- > 0;) {
        v = (v << 8) | src[k];
    }
    return v;
}

void StoreLe(std::uint8_t* dst, std::uint32_t v, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        dst[k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// Copies payload bytes into the field (decoder side).
void PutField(void* base, const Field& f, const std::uint8_t* src) {
    auto* p = static_cast<std::uint8_t*>(base) + f.offset;
    if (f.kind == Kind::Bytes) {
        std::memcpy(p, src, f.size);
        return;
    }
    const std::uint32_t v = LoadLe(src, f.size);
    switch (f.size) {
    case 1: *p = static_cast<std::uint8_t>(v); break;
    case 2: {
        const auto v16 = static_cast<std::uint16_t>(v);
        std::memcpy(p, &v16, sizeof v16);
        break;
    }
    default: std::memcpy(p, &v, sizeof v); break;
    }
}

// Copies the field into payload bytes (encoder side).
void GetField(const void* base, const Field& f, std::uint8_t* dst) {
    const auto* p = static_cast<const std::uint8_t*>(base) + f.offset;
    if (f.kind == Kind::Bytes) {
        std::memcpy(dst, p, f.size);
        return;
    }
    std::uint32_t v = 0;
    switch (f.size) {
    case 1: v = *p; break;
    case 2: {
        std::uint16_t v16 = 0;
        std::memcpy(&v16, p, sizeof v16);
        v = v16;
        break;
    }
    default: std::memcpy(&v, p, sizeof v); break;
    }
    StoreLe(dst, v, f.size);
}

// ---------------------------------------------------------------------------
// Payload layouts by full command code (reply bit included)

enum class Layout : std::uint8_t {
    Unknown,
    Bare,           // command code only
    ModeByte,       // + Mode
    ErrorByte,      // + Error
    MotorStopByte,  // + MotorStop
    ControlValue,   // + signed 32-bit ControlValue
    Test,           // + index, test value
    ProductGet,     // + index
    ProductReply,   // + index, 4-byte product value
    ConfigGet,      // + index
    ConfigValue,    // + index, configuration value
    ControlGet,     // + index
    ControlReply,   // + index, control value
    ReplyStart,     // + index, 0 or 1
};

Layout LayoutOf(std::uint8_t command) {
    switch (command) {
    case 0x01:
    case 0x81: return Layout::Test;
    case 0x03: return Layout::ProductGet;
    case 0x83: return Layout::ProductReply;
    case 0x05:
    case 0x06: return Layout::Bare;
    case 0x85:
    case 0xFF: return Layout::ErrorByte;
    case 0x86:
    case 0x07:
    case 0x87: return Layout::ModeByte;
    case 0x10:
    case 0x90:
    case 0x13:
    case 0x93:
    case 0x14:
    case 0x94:
    case 0x15:
    case 0x95: return Layout::Bare;
    case 0x11: return Layout::ConfigGet;
    case 0x91:
    case 0x12:
    case 0x92: return Layout::ConfigValue;
    case 0x20:
    case 0xA0: return Layout::MotorStopByte;
    case 0x21:
    case 0xA1: return Layout::ControlValue;
    case 0x22: return Layout::ControlGet;
    case 0xA2: return Layout::ControlReply;
    case 0x23:
    case 0xA3: return Layout::ReplyStart;
    default: return Layout::Unknown;
    }
}

constexpr std::uint8_t kTestEcho = 0x00;
constexpr std::uint8_t kTestBlink = 0x01;
constexpr std::uint8_t kEchoMax = sizeof(QFMT_PARA_TEST_ITEM::EchoData);
constexpr std::uint8_t kReplyStartIndexMax = 0x05;

// The byte carried by a one-byte command without index.
std::uint8_t* ByteField(QFMT_PARA_DATA_FORMAT& r, Layout layout) {
    switch (layout) {
    case Layout::ModeByte: return &r.Mode;
    case Layout::ErrorByte: return &r.Error;
    default: return &r.MotorStop;
    }
}

// Index and, with `value`, the indexed field of a nested record from the
// payload: the index is checked before the length.
std::int32_t DecodeIndexed(QFMT_PARA_DATA_FORMAT& r, std::uint8_t c, std::uint32_t length, const std::uint8_t* bytes,
                           const FieldTable& fields, void* part, bool value) {
    const std::uint8_t i = bytes[1];
    const Field f = fields[i];
    if (f.size == 0) return QFMT_Index;
    if (length != (value ? 2u + f.size : 2u)) return QFMT_Length;
    r.Command = c;
    r.Index = i;
    if (value) PutField(part, f, bytes + 2);
    return QFMT_None;
}

// Command code, index and, with `value`, the indexed field into the payload.
std::int32_t EncodeIndexed(std::uint8_t c, std::uint8_t i, const FieldTable& fields, const void* part, bool value,
                           std::uint32_t* length, std::uint8_t* buffer) {
    const Field f = fields[i];
    if (f.size == 0) return QFMT_Index;
    *length = value ? 2u + f.size : 2u;
    buffer[0] = c;
    buffer[1] = i;
    if (value) GetField(part, f, buffer + 2);
    return QFMT_None;
}

}  // namespace

extern "C" {

QFMT_API void QfmtInitDataFormat(QFMT_PARA_DATA_FORMAT* record) {
    QFMT_PARA_DATA_FORMAT& r = *record;
    r.Command = 0;
    r.Mode = 0;
    r.Error = 0;
    r.MotorStop = 0;
    r.ControlValue = 0;
    r.ReplyStart = 0;
    r.Index = QFMT_INDEX_NONE;

    r.Test.EchoCount = 0;
    std::memset(r.Test.EchoData, 0, sizeof r.Test.EchoData);
    r.Test.BlinkPeriod = 0;

    r.Product.HardwareVersion = 0;
    r.Product.FirmwareVersion = 0;
    std::memcpy(r.Product.TypeName, "KR/T", 4);
    std::memcpy(r.Product.SerialNumber, "0000", 4);

    QFMT_PARA_CONFIG_PARAM& c = r.Config;
    c.SystemClock = 0;
    c.ErrorMode = 1;
    c.ErrorPeriod = 0;
    c.MasterInterface = 1;
    c.MasterID = 0;
    c.MasterBaudRate = 115200;
    c.Timeout = 10;
    c.BusOffCount = 10;
    c.SlaveInterface = 0;
    c.SlaveBaudRate = 115200;
    c.Frequency = 20000;
    c.ZeroState = 0;
    c.PositiveMax = 0;
    c.NegativeMax = 0;
    c.ControlMethod = 0;
    c.ControlPeriod = 1;
    c.ProportionalGain = 1024;
    c.IntegralGain = 102;
    c.DerivativeGain = 1;
    c.ReplyMode = 1;
    c.ReplyPeriod = 1000;

    r.Control.State = 0;
    r.Control.Output = 0;
    r.Control.Temperature = 0;
    r.Control.Current = 0;
    r.Control.Absolute = 0;
    r.Control.Relative = 0;
}

// Reads byte 0 first; byte 1 only once the length allows it or, for commands
// with an index, to check the index before the length (callers pass a buffer
// of at least 2 bytes); beyond that never more than `length` bytes.
QFMT_API std::int32_t QfmtBytesToDataFormat(std::uint32_t length, const std::uint8_t* bytes,
                                            QFMT_PARA_DATA_FORMAT* record) {
    QFMT_PARA_DATA_FORMAT& r = *record;
    const std::uint8_t c = bytes[0];
    const Layout layout = LayoutOf(c);

    switch (layout) {
    case Layout::Unknown: return QFMT_Command;

    case Layout::Bare:
        if (length != 1) return QFMT_Length;
        r.Command = c;
        return QFMT_None;

    case Layout::ModeByte:
    case Layout::ErrorByte:
    case Layout::MotorStopByte:
        if (length != 2) return QFMT_Length;
        r.Command = c;
        *ByteField(r, layout) = bytes[1];
        return QFMT_None;

    case Layout::ControlValue:
        if (length != 5) return QFMT_Length;
        r.Command = c;
        r.ControlValue = static_cast<std::int32_t>(LoadLe(bytes + 1, 4));
        return QFMT_None;

    case Layout::Test: {
        if (length < 2 || length > QFMT_MAX_DATA) return QFMT_Length;
        const std::uint8_t i = bytes[1];
        if (i == kTestEcho) {
            const auto n = static_cast<std::uint8_t>(length - 2);
            r.Command = c;
            r.Index = i;
            r.Test.EchoCount = n;
            std::memcpy(r.Test.EchoData, bytes + 2, n);
            return QFMT_None;
        }
        if (i == kTestBlink) {
            if (length != 4) return QFMT_Length;
            r.Command = c;
            r.Index = i;
            r.Test.BlinkPeriod = static_cast<std::uint16_t>(LoadLe(bytes + 2, 2));
            return QFMT_None;
        }
        return QFMT_Index;
    }

    case Layout::ProductGet:
    case Layout::ProductReply:
        return DecodeIndexed(r, c, length, bytes, kProductFields, &r.Product, layout == Layout::ProductReply);

    case Layout::ConfigGet:
    case Layout::ConfigValue:
        return DecodeIndexed(r, c, length, bytes, kConfigFields, &r.Config, layout == Layout::ConfigValue);

    case Layout::ControlGet:
    case Layout::ControlReply:
        return DecodeIndexed(r, c, length, bytes, kControlFields, &r.Control, layout == Layout::ControlReply);

    case Layout::ReplyStart: {
        const std::uint8_t i = bytes[1];
        if (i > kReplyStartIndexMax) return QFMT_Index;
        if (length != 3) return QFMT_Length;
        r.Command = c;
        r.Index = i;
        if (bytes[2] > 1) return QFMT_Value;
        r.ReplyStart = bytes[2];
        return QFMT_None;
    }
    }
    return QFMT_Command;
}

QFMT_API std::int32_t QfmtDataFormatToBytes(QFMT_PARA_DATA_FORMAT record, std::uint32_t* length, std::uint8_t* buffer) {
    const QFMT_PARA_DATA_FORMAT& r = record;
    const std::uint8_t c = r.Command;
    const std::uint8_t i = r.Index;
    const Layout layout = LayoutOf(c);

    switch (layout) {
    case Layout::Unknown: return QFMT_Command;

    case Layout::Bare:
        *length = 1;
        buffer[0] = c;
        return QFMT_None;

    case Layout::ModeByte:
    case Layout::ErrorByte:
    case Layout::MotorStopByte:
        *length = 2;
        buffer[0] = c;
        buffer[1] = *ByteField(record, layout);
        return QFMT_None;

    case Layout::ControlValue:
        *length = 5;
        buffer[0] = c;
        StoreLe(buffer + 1, static_cast<std::uint32_t>(r.ControlValue), 4);
        return QFMT_None;

    case Layout::Test:
        if (i == kTestEcho) {
            const std::int32_t n = r.Test.EchoCount;
            if (n < 0 || n > kEchoMax) return QFMT_Length;
            *length = static_cast<std::uint32_t>(n) + 2u;
            buffer[0] = c;
            buffer[1] = i;
            std::memcpy(buffer + 2, r.Test.EchoData, static_cast<std::size_t>(n));
            return QFMT_None;
        }
        if (i == kTestBlink) {
            *length = 4;
            buffer[0] = c;
            buffer[1] = i;
            StoreLe(buffer + 2, r.Test.BlinkPeriod, 2);
            return QFMT_None;
        }
        return QFMT_Index;

    case Layout::ProductGet:
    case Layout::ProductReply:
        return EncodeIndexed(c, i, kProductFields, &r.Product, layout == Layout::ProductReply, length, buffer);

    case Layout::ConfigGet:
    case Layout::ConfigValue:
        return EncodeIndexed(c, i, kConfigFields, &r.Config, layout == Layout::ConfigValue, length, buffer);

    case Layout::ControlGet:
    case Layout::ControlReply:
        return EncodeIndexed(c, i, kControlFields, &r.Control, layout == Layout::ControlReply, length, buffer);

    case Layout::ReplyStart:
        if (i > kReplyStartIndexMax) return QFMT_Index;
        *length = 3;
        buffer[0] = c;
        buffer[1] = i;
        if (r.ReplyStart > 1) return QFMT_Value;
        buffer[2] = r.ReplyStart;
        return QFMT_None;
    }
    return QFMT_Command;
}

}  // extern "C"
