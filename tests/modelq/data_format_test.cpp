/*
 * Exercises DataFormat, which encodes a record into command bytes with GetBytes and fills it from
 * received bytes with Create. Its Test, Product, Config and Control objects work on parts of the
 * same record, so a value set through one of them is what the encoder reads, and a decoded value
 * shows through them at once. The other theme is ownership: an object built without an argument
 * owns its record and refuses use after Dispose, while one built on a given record borrows it and
 * goes on. A replaced operator new lets the last test make the record allocations fail.
 */
#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>
#include <Orvane/Kinetrix/ModelQ/CommunicationFormat.hpp>
#include <Orvane/Kinetrix/ModelQ/DataFormat.hpp>
#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include <gtest/gtest.h>

#include "format_error.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using namespace Orvane::Kinetrix::ModelQ;
using Bytes = std::vector<std::uint8_t>;
using Cmd = CommandCodeList;

namespace {

// Little-endian bytes of value, size bytes long.
Bytes Le(std::uint32_t value, int size) {
    Bytes out;
    for (int i = 0; i < size; ++i) {
        // Shifts by 0, 8, 16 and 24 bits pick the bytes from the lowest up, whatever the byte
        // order of the host: Le(0x4E20, 2) gives 20 4E.
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

// Takes a by value, so the caller's header bytes are not changed and a braced list can be passed
// directly.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// While set, the nothrow form of operator new fails; the record objects
// allocate their records with it.
bool failNothrowNew = false;
// Counts the refused requests, so a test can tell that an allocation was really attempted.
int failedNothrowNews = 0;

}  // namespace

// Replaces the global nothrow form for the whole executable. With the flag clear it behaves as
// usual; the ordinary throwing form is not affected by the flag, so strings and vectors still work
// while records fail.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowNew) {
        ++failedNothrowNews;
        return nullptr;
    }
    try {
        // Memory from the ordinary form can be released by the ordinary operator delete, so no
        // matching replacement is needed.
        return ::operator new(size);
    } catch (...) {
        // The function is noexcept: a std::bad_alloc that got out would terminate the program, so
        // it becomes the null that nothrow callers expect.
        return nullptr;
    }
}

// Pins the values that a record gets without any setter call. Several are not zero, among them the
// baud rates, the gains and the index, so clearing a record to zero is no substitute for building
// an object.
TEST(DataFormat, NewObjectHoldsTheInitialValues) {
    DataFormat df;
    const auto& cfg = df.Config();
    struct Row {
        const char* what;
        // 64 bits hold the signed as well as the unsigned fields without changing a value, so one
        // row type serves all of them.
        std::int64_t got;
        std::int64_t expected;
    };
    const Row rows[] = {
        {"Command", df.Command(), 0},
        {"Mode", df.Mode(), 0},
        {"Error", df.Error(), 0},
        {"MotorStop", df.MotorStop(), 0},
        {"ControlValue", df.ControlValue(), 0},
        {"ReplyStart", df.ReplyStart(), 0},
        {"Index", df.Index(), DataFormat::ParameterIndexNone},
        {"BlinkPeriod", df.Test().BlinkPeriod(), 0},
        {"HardwareVersion", df.Product().HardwareVersion(), 0},
        {"FirmwareVersion", df.Product().FirmwareVersion(), 0},
        {"SystemClock", cfg.SystemClock(), SystemClockCodeList::F64_0000MHz},
        {"ErrorMode", cfg.ErrorMode(), ErrorReplyCodeList::Periodic},
        {"ErrorPeriod", cfg.ErrorPeriod(), 0},
        {"MasterInterface", cfg.MasterInterface(), CommInterfaceCodeList::USB},
        {"MasterID", cfg.MasterID(), 0},
        {"MasterBaudRate", cfg.MasterBaudRate(), 115200},
        {"Timeout", cfg.Timeout(), 10},
        {"BusOffCount", cfg.BusOffCount(), 10},
        {"SlaveInterface", cfg.SlaveInterface(), CommInterfaceCodeList::None},
        {"SlaveBaudRate", cfg.SlaveBaudRate(), 115200},
        {"Frequency", cfg.Frequency(), 20000},
        {"ZeroState", cfg.ZeroState(), ZeroStateCodeList::MotorFree},
        {"PositiveMax", cfg.PositiveMax(), 0},
        {"NegativeMax", cfg.NegativeMax(), 0},
        {"ControlMethod", cfg.ControlMethod(), ControlMethodCodeList::OpenLoop},
        {"ControlPeriod", cfg.ControlPeriod(), 1},
        {"ProportionalGain", cfg.ProportionalGain(), 1024},
        {"IntegralGain", cfg.IntegralGain(), 102},
        {"DerivativeGain", cfg.DerivativeGain(), 1},
        {"ReplyMode", cfg.ReplyMode(), ControlReplyCodeList::Echo},
        {"ReplyPeriod", cfg.ReplyPeriod(), 1000},
        {"State", df.Control().State(), 0},
        {"Output", df.Control().Output(), 0},
        {"Temperature", df.Control().Temperature(), 0},
        {"Current", df.Control().Current(), 0},
        {"Absolute", df.Control().Absolute(), 0},
        {"Relative", df.Control().Relative(), 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, row.expected) << row.what;
    }
    // No echo bytes read as nullopt and not as an empty vector.
    EXPECT_EQ(df.Test().EchoData(), std::nullopt);
    EXPECT_EQ(df.Product().SerialNumber(), "0000");
    // The record holds 'K','R','/','T'; the text shows the bytes last first.
    EXPECT_EQ(df.Product().TypeName(), "T/RK");
    EXPECT_EQ(DataFormat::IndexCommand, 0);
    EXPECT_EQ(DataFormat::IndexCommandData1, 1);
    EXPECT_EQ(DataFormat::IndexParameterIndex, 1);
    EXPECT_EQ(DataFormat::IndexParameterValue, 2);
}

// Decodes one payload per row into a new object. Rows with a code show which check fails: an
// unknown command or an empty payload gives Command, an index the command does not know gives
// Index, and a wrong size gives Length.
TEST(DataFormat, CreateDecodesPayloadsAndReportsTheDecodersCode) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::int32_t code;
        // May be null when only the code matters. It also runs after a failure, to see what the
        // decoder has left in the record.
        std::function<void(const DataFormat&)> check;
    };
    const Row rows[] = {
        {"error get", {0x05}, 0, [](const DataFormat& d) { EXPECT_EQ(d.Command(), Cmd::ErrorGet); }},
        {"unknown command", {0x08}, FormatException::Command, nullptr},
        {"empty", {}, FormatException::Command, nullptr},
        {"error get with data", {0x05, 0x00}, FormatException::Length, nullptr},
        {"nine bytes", {0x05, 0, 0, 0, 0, 0, 0, 0, 0}, FormatException::Length, nullptr},
        {"nine echo bytes", {0x01, 0x00, 1, 2, 3, 4, 5, 6, 7}, FormatException::Length, nullptr},
        {"config reply",
         {0x91, 0x12, 0x00, 0xC2, 0x01, 0x00},
         0,
         [](const DataFormat& d) {
             // The reply bit stays in the stored command: 0x91 is not reduced to the request 0x11.
             EXPECT_EQ(d.Command(), 0x91);
             EXPECT_EQ(d.Index(), ConfigParameterIndexList::MasterBaudRate);
             // The value bytes 00 C2 01 00 are little-endian: 0x0001C200 is 115200.
             EXPECT_EQ(d.Config().MasterBaudRate(), 115200u);
             EXPECT_EQ(d.Config().SlaveBaudRate(), 115200u);
         }},
        {"current -1", {0xA2, 0x03, 0xFF, 0xFF}, 0, [](const DataFormat& d) { EXPECT_EQ(d.Control().Current(), -1); }},
        {"control index 6", {0xA2, 0x06, 0x00, 0x00}, FormatException::Index, nullptr},
        {"absolute too short", {0xA2, 0x04, 0x01, 0x00}, FormatException::Length, nullptr},
        {"type name",
         {0x83, 0x02, 0x41, 0x42, 0x43, 0x44},
         0,
         [](const DataFormat& d) { EXPECT_EQ(d.Product().TypeName(), "DCBA"); }},
        {"product index 4", {0x03, 0x04}, FormatException::Index, nullptr},
        {"reply start 2",
         {0x23, 0x00, 0x02},
         FormatException::Value,
         [](const DataFormat& d) {
             // A failed decode is not rolled back: command and index are already stored when the
             // value 2 is refused, and only the value keeps its old 0. After an exception the
             // record must not be taken for the previous message.
             EXPECT_EQ(d.Command(), Cmd::ReplyStart);
             EXPECT_EQ(d.Index(), 0x00);
             EXPECT_EQ(d.ReplyStart(), 0);
         }},
        {"echo",
         {0x01, 0x00, 0xAA, 0xBB},
         0,
         [](const DataFormat& d) {
             EXPECT_EQ(d.Test().EchoData(), (Bytes{0xAA, 0xBB}));
         }},
        {"blink", {0x01, 0x01, 0x34, 0x12}, 0, [](const DataFormat& d) { EXPECT_EQ(d.Test().BlinkPeriod(), 0x1234); }},
        {"error reply", {0xFF, 0x26}, 0, [](const DataFormat& d) { EXPECT_EQ(d.Error(), ErrorCodeList::UsartSum); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new object per row, so that no field from an earlier payload can satisfy a check.
        DataFormat df;
        std::string message;
        const auto code = CodeOf([&] { df.Create(row.bytes); }, &message);
        if (row.code == 0) {
            EXPECT_EQ(code, std::nullopt);
        } else {
            EXPECT_EQ(code, row.code);
            EXPECT_EQ(message, FormatException::ToString(row.code));
        }
        if (row.check) {
            row.check(df);
        }
    }
}

// Fills a record through the setters and compares the encoded payload. The setters take values
// that cannot be sent; it is GetBytes that refuses them. That is why the fill step runs outside
// CodeOf.
TEST(DataFormat, GetBytesEncodesTheRecordOrReportsTheEncodersCode) {
    struct Row {
        const char* what;
        std::function<void(DataFormat&)> fill;
        std::optional<Bytes> bytes;
        std::int32_t code;
    };
    const Row rows[] = {
        {"new record", [](DataFormat&) {}, std::nullopt, FormatException::Command},
        {"frequency",
         [](DataFormat& d) {
             d.Command(Cmd::ConfigSet);
             d.Index(0x20);
             // 20000 is 0x4E20 and goes out low byte first, as 20 4E, behind command and index.
             d.Config().Frequency(20000);
         },
         Bytes{0x12, 0x20, 0x20, 0x4E}, 0},
        {"config get",
         [](DataFormat& d) {
             d.Command(Cmd::ConfigGet);
             // A get request ends after the index; the frequency in the record is not sent.
             d.Index(0x20);
         },
         Bytes{0x11, 0x20}, 0},
        {"config set without index", [](DataFormat& d) { d.Command(Cmd::ConfigSet); }, std::nullopt,
         FormatException::Index},
        {"motor -1",
         [](DataFormat& d) {
             d.Command(Cmd::MotorControl);
             // MotorControl has no index byte: the 32-bit value follows the command directly, and
             // -1 fills it with FF.
             d.ControlValue(-1);
         },
         Bytes{0x21, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"motor 1000",
         [](DataFormat& d) {
             d.Command(Cmd::MotorControl);
             d.ControlValue(1000);
         },
         Bytes{0x21, 0xE8, 0x03, 0x00, 0x00}, 0},
        {"six echo bytes",
         [](DataFormat& d) {
             d.Command(Cmd::Test);
             d.Index(0);
             // Seven bytes are given and six are kept; with command and index that makes the
             // payload limit of 8 bytes.
             d.Test().EchoData(Bytes{1, 2, 3, 4, 5, 6, 7});
         },
         Bytes{0x01, 0x00, 1, 2, 3, 4, 5, 6}, 0},
        {"reserved", [](DataFormat& d) { d.Command(Cmd::Reserve1); }, std::nullopt, FormatException::Command},
        {"reply mask", [](DataFormat& d) { d.Command(Cmd::ReplyMask); }, std::nullopt, FormatException::Command},
        {"reply start 2",
         [](DataFormat& d) {
             d.Command(Cmd::ReplyStart);
             d.Index(0);
             // The setter stores the 2 without complaint, and the encoder then reports Value.
             d.ReplyStart(2);
         },
         std::nullopt, FormatException::Value},
        {"mode set",
         [](DataFormat& d) {
             d.Command(Cmd::ModeSet);
             d.Mode(ModeCodeList::Control);
         },
         Bytes{0x07, 0x03}, 0},
        {"motor stop",
         [](DataFormat& d) {
             d.Command(Cmd::MotorStop);
             // The one value byte follows the command directly; no index is set for this command.
             d.MotorStop(1);
         },
         Bytes{0x20, 0x01}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DataFormat df;
        row.fill(df);
        if (row.bytes) {
            EXPECT_EQ(df.GetBytes(), *row.bytes);
        } else {
            std::string message;
            EXPECT_EQ(CodeOf([&] { df.GetBytes(); }, &message), row.code);
            EXPECT_EQ(message, FormatException::ToString(row.code));
        }
    }
}

// Catches a property wired to the wrong index, width or field, in the encoder as well as in the
// decoder.
TEST(DataFormat, ConfigAndControlPropertiesMeetTheirIndexes) {
    // Each property, written with a value that fills its width, must come out
    // of the encoder under its own index (and back in through the decoder).
    using Cfg = ConfigParameterIndexList;
    struct Row {
        std::uint8_t index;
        // Width of the value in the payload, in bytes: 1, 2 or 4.
        int size;
        std::function<void(ConfigParameter&, std::uint32_t)> set;
        std::function<std::uint32_t(const ConfigParameter&)> get;
    };
// The same name is used for the index constant and for the accessor, so a row cannot pair the two
// wrongly. The getter goes through the unsigned type of equal width to stop sign extension: an
// int16_t holding 0xFEDC is -292 and would widen to 0xFFFFFEDC, but by way of uint16_t it stays
// 0x0000FEDC.
#define MODELQ_CFG(name, size, type)                                                                              \
  Row {                                                                                                           \
    Cfg::name, size, [](ConfigParameter& c, std::uint32_t v) { c.name(static_cast<type>(v)); },                   \
        [](const ConfigParameter& c) { return std::uint32_t{static_cast<std::make_unsigned_t<type>>(c.name())}; } \
  }
    const Row rows[] = {
        MODELQ_CFG(SystemClock, 1, std::uint8_t),       MODELQ_CFG(ErrorMode, 1, std::uint8_t),
        MODELQ_CFG(ErrorPeriod, 2, std::uint16_t),      MODELQ_CFG(MasterInterface, 1, std::uint8_t),
        MODELQ_CFG(MasterID, 4, std::uint32_t),         MODELQ_CFG(MasterBaudRate, 4, std::uint32_t),
        MODELQ_CFG(Timeout, 2, std::uint16_t),          MODELQ_CFG(BusOffCount, 2, std::uint16_t),
        MODELQ_CFG(SlaveInterface, 1, std::uint8_t),    MODELQ_CFG(SlaveBaudRate, 4, std::uint32_t),
        MODELQ_CFG(Frequency, 2, std::uint16_t),        MODELQ_CFG(ZeroState, 1, std::uint8_t),
        MODELQ_CFG(PositiveMax, 2, std::int16_t),       MODELQ_CFG(NegativeMax, 2, std::int16_t),
        MODELQ_CFG(ControlMethod, 1, std::uint8_t),     MODELQ_CFG(ControlPeriod, 2, std::uint16_t),
        MODELQ_CFG(ProportionalGain, 2, std::uint16_t), MODELQ_CFG(IntegralGain, 2, std::uint16_t),
        MODELQ_CFG(DerivativeGain, 2, std::uint16_t),   MODELQ_CFG(ReplyMode, 1, std::uint8_t),
        MODELQ_CFG(ReplyPeriod, 2, std::uint16_t),
    };
#undef MODELQ_CFG
    // One row per entry of the index list; a parameter added there fails here until it is covered.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(Cfg::Count()));
    for (const Row& row : rows) {
        SCOPED_TRACE(Cfg::FindText(row.index));
        // Keeps the top bytes of the pattern: size 1 gives 0xFE, size 2 gives 0xFEDC and size 4
        // all of it. The highest bit is set in each case, which exposes sign errors, and the bytes
        // differ, which exposes a swapped order. The shift is at most 24 and so stays defined.
        const std::uint32_t value = static_cast<std::uint32_t>(0xFEDCBA98u >> (8 * (4 - row.size)));
        DataFormat df;
        df.Command(Cmd::ConfigSet);
        df.Index(row.index);
        row.set(df.Config(), value);
        EXPECT_EQ(row.get(df.Config()), value);
        // For a two-byte property this is 12, index, DC FE. Even 0xFE passes for one-byte
        // settings, so the encoder does not check configuration values against their code lists.
        const Bytes expected = Cat({0x12, row.index}, Le(value, row.size));
        EXPECT_EQ(df.GetBytes(), expected);
        DataFormat back;
        // 0x92 is the reply form of 0x12. Decoding into a second object makes sure that the value
        // comes from the payload and not from the setter above.
        back.Create(Cat({0x92, row.index}, Le(value, row.size)));
        EXPECT_EQ(row.get(back.Config()), value);
    }

    struct Ctl {
        std::uint8_t index;
        int size;
        std::function<std::int64_t(const ControlParameter&)> get;
        std::int64_t expected;
    };
    // The same bits read differently by type: 0xFEDC is -292 in a signed 16-bit field but stays
    // 65244 for the temperature, and 0xFEDCBA98 is -19088744 in a signed 32-bit field.
    const Ctl controls[] = {
        {ControlParameterIndexList::State, 1, [](const ControlParameter& c) { return c.State(); }, 0xFE},
        {ControlParameterIndexList::Output, 2, [](const ControlParameter& c) { return c.Output(); }, -292},
        {ControlParameterIndexList::Temperature, 2, [](const ControlParameter& c) { return c.Temperature(); }, 0xFEDC},
        {ControlParameterIndexList::Current, 2, [](const ControlParameter& c) { return c.Current(); }, -292},
        {ControlParameterIndexList::Absolute, 4, [](const ControlParameter& c) { return c.Absolute(); }, -19088744},
        {ControlParameterIndexList::Relative, 4, [](const ControlParameter& c) { return c.Relative(); }, -19088744},
    };
    for (const Ctl& row : controls) {
        SCOPED_TRACE(ControlParameterIndexList::FindText(row.index));
        DataFormat df;
        // The control parameters are checked from received replies only: 0xA2 is 0x22 with the
        // reply bit set.
        df.Create(Cat({0xA2, row.index}, Le(0xFEDCBA98u >> (8 * (4 - row.size)), row.size)));
        EXPECT_EQ(row.get(df.Control()), row.expected);
    }
}

TEST(DataFormat, SubObjectsShareTheRecord) {
    QFMT_PARA_DATA_FORMAT record;
    // Fills the record with a pattern that is neither zero nor an initial value, so a field the
    // constructor failed to set would show.
    std::memset(&record, 0xAB, sizeof record);
    DataFormat df(&record);
    // Building over a borrowed record resets it.
    EXPECT_EQ(record.Index, 255);
    EXPECT_EQ(record.Config.MasterBaudRate, 115200u);
    EXPECT_EQ(record.Test.EchoCount, 0);

    // Wraps the nested part in place. From here on two objects work on the same Config fields, and
    // neither keeps a copy.
    ConfigParameter other(&record.Config);
    df.Config().ProportionalGain(2048);
    EXPECT_EQ(other.ProportionalGain(), 2048);
    EXPECT_EQ(record.Config.ProportionalGain, 2048);
    other.Frequency(1234);
    df.Command(Cmd::ConfigSet);
    df.Index(ConfigParameterIndexList::Frequency);
    // 1234 is 0x04D2. It was written through the other object, so the encoder must be reading the
    // shared record.
    EXPECT_EQ(df.GetBytes(), (Bytes{0x12, 0x20, 0xD2, 0x04}));

    // A decoded payload shows through the sub-objects and keeps other fields.
    df.Create({0x83, 0x00, 0x03, 0x02, 0x01, 0x00});
    // 03 02 01 00 is 0x00010203, the leading byte being zero.
    EXPECT_EQ(df.Product().HardwareVersion(), 0x010203u);
    EXPECT_EQ(ProductInfomation::ToVersionString(df.Product().HardwareVersion()), "1.2.3");
    // Decoding a product reply has not touched the configuration set earlier.
    EXPECT_EQ(other.ProportionalGain(), 2048);
    ControlParameter control(&record.Control);
    TestItem test(&record.Test);
    ProductInfomation product(&record.Product);
    df.Create({0xA2, 0x04, 0x10, 0x00, 0x00, 0x00});
    EXPECT_EQ(control.Absolute(), 16);
    df.Test().BlinkPeriod(-1);
    // The record field is unsigned and the accessor signed, so the same 16 bits are 0xFFFF here
    // and -1 there.
    EXPECT_EQ(record.Test.BlinkPeriod, 0xFFFF);
    EXPECT_EQ(test.BlinkPeriod(), -1);
    product.SerialNumber("ABCD");
    EXPECT_EQ(df.Product().SerialNumber(), "ABCD");
    // The parameter objects leave a borrowed record as they find it.
    EXPECT_EQ(record.Control.Absolute, 16);
    EXPECT_EQ(record.Config.ProportionalGain, 2048);
}

// Values at the edge of each type go through setter and getter: 65535 would come back as -1 from a
// signed 16-bit field, and -100 as 65436 from an unsigned one.
TEST(DataFormat, SignedAndUnsignedFieldsKeepTheirBits) {
    DataFormat df;
    df.Test().BlinkPeriod(-1);
    EXPECT_EQ(df.Test().BlinkPeriod(), -1);
    df.Config().PositiveMax(-100);
    EXPECT_EQ(df.Config().PositiveMax(), -100);
    df.Config().Frequency(65535);
    EXPECT_EQ(df.Config().Frequency(), 65535);
    df.Command(Cmd::Test);
    df.Index(TestItemIndexList::BlinkPeriod);
    EXPECT_EQ(df.GetBytes(), (Bytes{0x01, 0x01, 0xFF, 0xFF}));
}

// Covers both ends of the echo count, which is stored in the record and can therefore be out of
// range when read. Too many bytes are cut off silently, but a negative count is an error.
TEST(TestItem, EchoDataKeepsAtMostSixBytes) {
    QFMT_PARA_TEST_ITEM record{};
    TestItem test(&record);
    test.EchoData(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(test.EchoData(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(record.EchoCount, 6);
    test.EchoData(Bytes{9, 9});
    EXPECT_EQ(test.EchoData(), (Bytes{9, 9}));
    // The shorter write replaced only the first two bytes; the count alone hides the old 3, 4, 5,
    // 6.
    EXPECT_EQ(Bytes(record.EchoData + 2, record.EchoData + 6), (Bytes{3, 4, 5, 6}));
    test.EchoData(Bytes{});
    EXPECT_EQ(test.EchoData(), std::nullopt);

    // A count above 6 in the record is cut to 6 when read.
    record.EchoCount = 100;
    // Reading cuts the count to 6 and also writes the 6 back, so this line has to come before the
    // check of the record.
    EXPECT_EQ(test.EchoData()->size(), 6u);
    EXPECT_EQ(record.EchoCount, 6);
    // A negative count names no bytes and is refused, not read.
    record.EchoCount = -1;
    EXPECT_EQ(CodeOf([&] { test.EchoData(); }), FormatException::Length);
    // A null sequence is refused and leaves the record alone.
    EXPECT_EQ(CodeOf([&] { test.EchoData(std::nullopt); }), FormatException::Invalid);
    // The count is still the -1 from above: the null sequence was refused before anything was
    // stored. The next valid write replaces it.
    EXPECT_EQ(record.EchoCount, -1);
    test.EchoData(std::optional<Bytes>(Bytes{4}));
    EXPECT_EQ(test.EchoData(), (Bytes{4}));
}

// The texts are UTF-8 strings of four characters, one per record byte and in reverse order. Bytes
// from 0x80 up are widened with their sign: 0xB1 becomes U+FFB1, while 0x7F stays as it is. Zero
// bytes are characters too, so the text can contain NUL.
TEST(ProductInfomation, TextsAreFourCharactersLastByteFirst) {
    struct Read {
        std::uint8_t bytes[4];
        std::string text;
    };
    const Read reads[] = {
        {{0x31, 0x32, 0x33, 0x34}, "4321"},
        {{0x30, 0x30, 0x30, 0xB1},
         "\uFFB1"
         "000"},
        {{0x80, 0xFF, 0x7F, 0x41}, "A\x7F\uFFFF\uFF80"},
        {{0x00, 0x41, 0x00, 0x42}, std::string("B\0A\0", 4)},
    };
    for (const Read& read : reads) {
        QFMT_PARA_PRODUCT_INFO record{};
        std::memcpy(record.TypeName, read.bytes, 4);
        std::memcpy(record.SerialNumber, read.bytes, 4);
        ProductInfomation product(&record);
        EXPECT_EQ(product.TypeName(), read.text);
        EXPECT_EQ(product.SerialNumber(), read.text);
    }

    struct Write {
        std::string text;
        std::int32_t code;  // 0 and a message: refused for being short
        std::uint8_t bytes[4];
    };
    // Writing reverses the first four characters and keeps the low 8 bits of each, so the fifth
    // and sixth are dropped, and U+FFB1 goes back to 0xB1.
    const Write writes[] = {
        {"WXYZ", 0, {'Z', 'Y', 'X', 'W'}},
        {"WXYZAB", 0, {'Z', 'Y', 'X', 'W'}},
        {"\uFFB1"
         "123",
         0,
         {'3', '2', '1', 0xB1}},
        {"あいうえ", 0, {0x48, 0x46, 0x44, 0x42}},  // low 8 bits of U+3042, U+3044, ...
        {std::string("a\0bc", 4), 0, {'c', 'b', 0x00, 'a'}},
    };
    for (const Write& write : writes) {
        QFMT_PARA_PRODUCT_INFO record{};
        ProductInfomation product(&record);
        product.TypeName(write.text);
        EXPECT_EQ(Bytes(record.TypeName, record.TypeName + 4), Bytes(write.bytes, write.bytes + 4)) << write.text;
    }

    // Too short or malformed: refused, field unchanged.
    struct Refused {
        std::string text;
        std::int32_t code;
        const char* message;
    };
    // Length counts characters and not bytes: "あいう" takes nine bytes in UTF-8 but is one character
    // short. Text that is too short gives its own message with code 0; broken UTF-8, such as a
    // sequence cut off after two of three bytes, gives Invalid.
    const Refused refused[] = {
        {"WXY", 0, "文字列が足りません。"},
        {"", 0, "文字列が足りません。"},
        {"あいう", 0, "文字列が足りません。"},
        {"\xFF\xFF\xFF\xFF", FormatException::Invalid, "無効な値です。"},
        {"ABC\xE3\x81", FormatException::Invalid, "無効な値です。"},
    };
    for (const Refused& r : refused) {
        QFMT_PARA_PRODUCT_INFO record{};
        ProductInfomation product(&record);
        // A valid text goes in first, so that the last check can tell a refused write from a
        // partial one.
        product.SerialNumber("WXYZ");
        std::string message;
        EXPECT_EQ(CodeOf([&] { product.SerialNumber(r.text); }, &message), r.code) << r.text;
        EXPECT_EQ(message, r.message);
        EXPECT_EQ(product.SerialNumber(), "WXYZ");
    }

    // Every byte value reads and writes back unchanged.
    QFMT_PARA_PRODUCT_INFO record{};
    ProductInfomation product(&record);
    for (int b = 0; b < 256; ++b) {
        const auto v = static_cast<std::uint8_t>(b);
        // The tested byte sits at positions 0 and 2, between two fixed ones, so it becomes the
        // last and the second character of the text. A wrong order or a wrongly split UTF-8
        // sequence would move its neighbours.
        const std::uint8_t bytes[4] = {v, 0x20, v, 0x7E};
        std::memcpy(record.TypeName, bytes, 4);
        const std::string text = product.TypeName();
        // Cleared in between, so the comparison sees only what the setter wrote.
        std::memset(record.TypeName, 0, 4);
        product.TypeName(text);
        EXPECT_EQ(std::memcmp(record.TypeName, bytes, 4), 0) << b;
    }
}

// The version is made of the three low bytes, in decimal and highest first: 0x12345678 gives 0x34,
// 0x56, 0x78 and so "52.86.120". The top byte is ignored.
TEST(ProductInfomation, VersionStrings) {
    struct Row {
        std::uint32_t version;
        const char* text;
    };
    const Row rows[] = {
        {0x00010203u, "1.2.3"},       {0x12345678u, "52.86.120"}, {0u, "0.0.0"},
        {0xFFFFFFFFu, "255.255.255"}, {0xFF000A00u, "0.10.0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ProductInfomation::ToVersionString(row.version), row.text);
    }
}

// Each parameter object also works alone, on a record of its own with the same initial values that
// it shows inside a DataFormat.
TEST(ParameterObjects, BuiltWithoutArgumentStartWithInitialValues) {
    TestItem test;
    EXPECT_EQ(test.EchoData(), std::nullopt);
    EXPECT_EQ(test.BlinkPeriod(), 0);
    ProductInfomation product;
    EXPECT_EQ(product.SerialNumber(), "0000");
    EXPECT_EQ(product.TypeName(), "T/RK");
    ConfigParameter config;
    EXPECT_EQ(config.MasterBaudRate(), 115200u);
    EXPECT_EQ(config.ReplyPeriod(), 1000);
    EXPECT_EQ(config.ErrorMode(), ErrorReplyCodeList::Periodic);
    ControlParameter control;
    EXPECT_EQ(control.Absolute(), 0);
    control.Relative(-5);
    EXPECT_EQ(control.Relative(), -5);
}

// Setters, getters and the calls through the sub-objects must all refuse, because the sub-objects
// work on memory that belonged to the freed record.
TEST(DataFormat, DisposeOfAnOwnedRecordFreesItOnceAndDetachesEverything) {
    {
        auto df = std::make_unique<DataFormat>();
        df->Config().Timeout(77);
        df->Dispose();
        df->Dispose();
        // The arguments are valid in themselves, such as the payload 0x05 or a four-character
        // text, so the missing record is the only reason left for Invalid.
        const std::function<void()> calls[] = {
            [&] { df->Command(); },
            [&] { df->Command(1); },
            [&] { df->Index(); },
            [&] { df->ControlValue(5); },
            [&] { df->Create({0x05}); },
            [&] { df->GetBytes(); },
            [&] { df->Test().EchoData(); },
            [&] { df->Test().BlinkPeriod(1); },
            [&] { df->Product().TypeName(); },
            [&] { df->Product().SerialNumber("ABCD"); },
            [&] { df->Config().Timeout(); },
            [&] { df->Control().Relative(); },
        };
        for (const auto& call : calls) {
            EXPECT_EQ(CodeOf(call), FormatException::Invalid);
        }
    }

    // Owned parameter objects free their records once, and refuse use after.
    ConfigParameter config;
    config.Dispose();
    config.Dispose();
    EXPECT_EQ(CodeOf([&] { config.MasterID(); }), FormatException::Invalid);
    ProductInfomation product;
    product.Dispose();
    EXPECT_EQ(CodeOf([&] { product.FirmwareVersion(); }), FormatException::Invalid);
    // A static function that works on its argument alone, so it is still usable after Dispose.
    EXPECT_EQ(ProductInfomation::ToVersionString(0x0102), "0.1.2");
}

// An object that borrows its record frees nothing on Dispose() and goes on
// working on the record; so do the sub-objects, which always borrow.
TEST(DataFormat, BorrowingObjectsKeepWorkingAfterDispose) {
    QFMT_PARA_DATA_FORMAT record{};
    DataFormat df(&record);
    df.Config().Timeout(77);
    df.Dispose();
    df.Dispose();
    EXPECT_EQ(df.Config().Timeout(), 77);
    df.Create({Cmd::ErrorGet});
    EXPECT_EQ(record.Command, Cmd::ErrorGet);
    EXPECT_EQ(df.GetBytes(), (Bytes{0x05}));

    DataFormat owner;
    // Disposing the sub-objects of an owner must not release parts of the owner's record; the
    // writes and reads that follow prove that it is still whole.
    owner.Test().Dispose();
    owner.Product().Dispose();
    owner.Config().Dispose();
    owner.Control().Dispose();
    owner.Config().ProportionalGain(300);
    owner.Control().Relative(-7);
    owner.Test().BlinkPeriod(-1);
    owner.Product().SerialNumber("WXYZ");
    EXPECT_EQ(owner.Config().ProportionalGain(), 300);
    EXPECT_EQ(owner.Control().Relative(), -7);
    EXPECT_EQ(owner.Test().BlinkPeriod(), -1);
    EXPECT_EQ(owner.Product().SerialNumber(), "WXYZ");
    // The owner frees its record once; then none of them reaches it.
    owner.Dispose();
    // Now the record itself is gone, and the same sub-object calls that worked a few lines above
    // are refused.
    EXPECT_EQ(CodeOf([&] { owner.Config().ProportionalGain(); }), FormatException::Invalid);
    EXPECT_EQ(CodeOf([&] { owner.Product().SerialNumber(); }), FormatException::Invalid);

    ControlParameter control(&record.Control);
    control.Dispose();
    control.Absolute(12345);
    // Read from the record directly, to show that the write after Dispose arrived there and not in
    // a copy.
    EXPECT_EQ(record.Control.Absolute, 12345);
}

// A null record is refused at construction, so no object comes into being that would fail only on
// first use.
TEST(DataFormat, NullRecordsAreRefused) {
    EXPECT_EQ(CodeOf([] { DataFormat d(nullptr); }), FormatException::Invalid);
    EXPECT_EQ(CodeOf([] { TestItem t(nullptr); }), FormatException::Invalid);
    EXPECT_EQ(CodeOf([] { ProductInfomation p(nullptr); }), FormatException::Invalid);
    EXPECT_EQ(CodeOf([] { ConfigParameter c(nullptr); }), FormatException::Invalid);
    EXPECT_EQ(CodeOf([] { ControlParameter c(nullptr); }), FormatException::Invalid);
}

// Lets the nothrow operator new fail once for every class that can own a record. Failure must
// arrive as the usual exception with a fixed text, and not as an object without a record.
TEST(RecordObjects, FailedAllocationThrowsTheFixedTextWithCodeZero) {
#if defined(_WIN32)
    GTEST_SKIP() << "a DLL does not call the executable's operator new";
#endif
    const std::function<void()> constructors[] = {
        [] { CommunicationFormat frame; }, [] { DataFormat df; },          [] { TestItem test; },
        [] { ProductInfomation product; }, [] { ConfigParameter config; }, [] { ControlParameter control; },
    };
    for (std::size_t i = 0; i < std::size(constructors); ++i) {
        SCOPED_TRACE(i);
        std::string message;
        // Reset in each round, since the check below expects one refused request per constructor.
        failedNothrowNews = 0;
        failNothrowNew = true;
        const auto code = CodeOf(constructors[i], &message);
        // Cleared right after the call and before the checks, so that nothing but the constructor
        // runs with failing allocations.
        failNothrowNew = false;
        // One request holds for DataFormat as well: its four sub-objects borrow from its record
        // and allocate none of their own.
        EXPECT_EQ(failedNothrowNews, 1);
        // An optional holding 0 is not nullopt: an exception was thrown, and its code is 0 because
        // it was built from a text.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(message, "メモリの確保ができません。");
    }
}
