// Names, texts and units of the board's codes and parameters.
#include "modelq/Board.hpp"
#include "modelq/Codes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Find returns a pointer to the row, or nullptr for a code its list lacks, as for 0x27 below; the
// ASSERT stops the test before a null row is read.
TEST(Codes, EveryCodeHasItsNameAndBothTexts) {
    const modelq::Code* c = modelq::Find(modelq::ErrorCodes(), 0x26);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "UsartSum");
    EXPECT_EQ(c->japanese, "USARTフォーマットのチェックサムがあっていません。");
    EXPECT_EQ(c->english, "Serial frame checksum wrong");
    EXPECT_EQ(modelq::ErrorCodes().size(), 36u);
    EXPECT_EQ(modelq::Find(modelq::ErrorCodes(), 0x27), nullptr);
    EXPECT_EQ(modelq::Codes("ZeroStateCodeList").size(), 2u);
    // An unknown list name gives an empty list instead of an exception, so the loop below can take
    // an empty result as a listed name without its codes.
    EXPECT_TRUE(modelq::Codes("NoSuchList").empty());
    EXPECT_EQ(modelq::CodeListNames().size(), 15u);
    for (std::string_view name : modelq::CodeListNames()) EXPECT_FALSE(modelq::Codes(name).empty()) << name;
}

TEST(Codes, LookupsByNameTextAndReplyCode) {
    struct Case {
        const char* what;
        std::uint8_t expected;
    };
    // Constant names in any case; texts exactly.
    for (const Case& c :
         {Case{"control", 0x03}, Case{"CONFIG", 0x02}, Case{"制御モード", 0x03}, Case{"Configuration mode", 0x02}}) {
        // The lookup by text serves both names and texts: "CONFIG" matches a name whatever its
        // case, while "制御モード" has to equal a text exactly.
        const modelq::Code* found = modelq::Find(modelq::ModeCodes(), c.what);
        ASSERT_NE(found, nullptr) << c.what;
        EXPECT_EQ(found->code, c.expected) << c.what;
    }
    // Differs from the accepted "Configuration mode" in one capital only, which shows that case
    // counts in texts.
    EXPECT_EQ(modelq::Find(modelq::ModeCodes(), "configuration mode"), nullptr);
    // A reply carries its request's code with bit 0x80 set, so 0x87 leads to the row of 0x07.
    EXPECT_EQ(modelq::FindCommand(0x87)->name, "ModeSet");  // a reply gives its request
    // 0xFF has a row of its own. Treated as a reply it would become 0x7F, which is no command, as
    // the next line shows.
    EXPECT_EQ(modelq::FindCommand(0xFF)->name, "Error");
    EXPECT_EQ(modelq::FindCommand(0x7F), nullptr);
}

TEST(Codes, ParametersCarryWidthSignednessCodesAndUnits) {
    EXPECT_EQ(modelq::ConfigParameters().size(), 21u);
    EXPECT_EQ(modelq::ControlParameters().size(), 6u);
    // The name is found although its case differs from "NegativeMax". The limits below are the
    // full range of a signed two-byte value.
    const modelq::Parameter* p = modelq::FindParameter(modelq::ConfigParameters(), "negativemax");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->index, 0x23);
    EXPECT_EQ(p->width, 2);
    EXPECT_TRUE(p->isSigned);
    EXPECT_EQ(p->min, -32768);
    EXPECT_EQ(p->max, 32767);
    // The text may also be an index in hex; this parameter's maximum is the largest unsigned
    // four-byte value.
    EXPECT_EQ(modelq::FindParameter(modelq::ConfigParameters(), "0x12")->max, 0xFFFFFFFF);
    // The std::uint8_t argument selects the lookup by index number instead of the one by text.
    const modelq::Parameter* method = modelq::FindParameter(modelq::ConfigParameters(), std::uint8_t{0x30});
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->unit, modelq::Unit::Code);
    // Asserted, not just expected, because the next line reads element 2.
    ASSERT_EQ(method->codes.size(), 4u);
    EXPECT_EQ(method->codes[2].name, "Velocity");
    EXPECT_EQ(method->codes.data(), modelq::Codes("ControlMethodCodeList").data());  // the list itself
    // Well-formed as an index, but no configuration parameter has it, so the result is the same as
    // for an unknown name.
    EXPECT_EQ(modelq::FindParameter(modelq::ConfigParameters(), "0x03"), nullptr);
    EXPECT_EQ(modelq::FindParameter(modelq::ControlParameters(), "Absolute")->width, 4);

    // ValueOf reads the field that the parameter stands for and keeps its sign: -300 must not come
    // back as 65236, the same 16 bits read as unsigned.
    QFMT_PARA_CONFIG_PARAM config{};
    config.NegativeMax = -300;
    EXPECT_EQ(modelq::ValueOf(*p, config), -300);
}

TEST(Codes, ValuesInUnitsComeFromTheDataConverter) {
    struct Case {
        const char* name;
        bool control;
        std::int64_t raw;
        double value;
        const char* unit;
    };
    // With 1000 pulses, a revolution is 4000 counts, as the position rows show: -1000 counts are
    // -1000 / 4000 * 360 = -90 degrees. For the speed, 40 counts in 10 ms are 0.01 revolution, so
    // one revolution per second, or 60 rpm.
    const modelq::Scale scale{.pulsesPerRevolution = 1000, .intervalMs = 10};
    for (const Case& c : {Case{"Frequency", false, 20000, 20.0, "kHz"}, Case{"PositiveMax", false, -255, -25.5, "%"},
                          Case{"ProportionalGain", false, 1536, 1.5, ""}, Case{"ReplyPeriod", false, 5, 5.0, "ms"},
                          Case{"Temperature", true, 3972, 100.0, "°C"}, Case{"Current", true, 2047, 12.0, "A"},
                          Case{"Absolute", true, -1000, -90.0, "°"}, Case{"Relative", true, 40, 60.0, "rpm"}}) {
        // Each table is searched separately, so the case has to say which one holds its name.
        const modelq::Parameter* p =
            modelq::FindParameter(c.control ? modelq::ControlParameters() : modelq::ConfigParameters(), c.name);
        ASSERT_NE(p, nullptr) << c.name;
        const auto q = modelq::InUnits(*p, c.raw, scale);
        ASSERT_TRUE(q) << c.name;
        EXPECT_DOUBLE_EQ(q->value, c.value) << c.name;
        EXPECT_EQ(q->unit, c.unit) << c.name;
    }
    // A plain number such as an ID and a code such as a state have no unit, so InUnits returns
    // nothing for them.
    EXPECT_FALSE(modelq::InUnits(*modelq::FindParameter(modelq::ConfigParameters(), "MasterID"), 5));
    EXPECT_FALSE(modelq::InUnits(*modelq::FindParameter(modelq::ControlParameters(), "State"), 1));
}

TEST(Codes, AParametersScaleIsItsConversionAndItsUnitsSayWhatIsShown) {
    // A plain factor of the table is what the converter does to every raw value.
    for (modelq::ParameterList list : {modelq::ConfigParameters(), modelq::ControlParameters()}) {
        for (const modelq::Parameter& p : list) {
            SCOPED_TRACE(std::string(p.name));
            // A code has no numeric conversion: its scale is 0 and its meaning comes from its
            // list, which therefore must not be empty.
            if (p.unit == modelq::Unit::Code) {
                EXPECT_EQ(p.scale, 0.0);
                EXPECT_FALSE(p.codes.empty());
                continue;
            }
            const auto q = modelq::InUnits(p, 1000);
            // Past the codes, a scale of 0 marks a conversion that no single factor describes, so
            // only the presence of a result can be checked here.
            if (p.scale == 0) {
                EXPECT_TRUE(q.has_value());  // a reading or a count: converted, but not by a factor
                continue;
            }
            for (std::int64_t raw : {std::int64_t{1}, std::int64_t{-7}, std::int64_t{20000}}) {
                // Passes over -7 for parameters that take no negative values.
                if (raw < p.min) continue;
                const auto v = modelq::InUnits(p, raw);
                // Where InUnits returns nothing, the raw value stands for itself, which holds only
                // if the table's factor is 1. For Frequency the factor is 0.001: 20000 becomes 20.
                EXPECT_DOUBLE_EQ(v ? v->value : static_cast<double>(raw), static_cast<double>(raw) * p.scale);
            }
        }
    }
    const modelq::Parameter* f = modelq::FindParameter(modelq::ConfigParameters(), "Frequency");
    EXPECT_EQ(f->rawUnit, "Hz");
    EXPECT_EQ(f->shownUnit, "kHz");
    EXPECT_EQ(f->decimals, 3);
    // 0 means "no limit" for the duty limits and the time-out, and nowhere else.
    std::vector<std::string_view> noLimit;
    for (const modelq::Parameter& p : modelq::ConfigParameters())
        if (p.zeroIsNoLimit) noLimit.push_back(p.name);
    // The names are gathered in table order, so this comparison also fixes the order of the three
    // rows.
    EXPECT_EQ(noLimit, (std::vector<std::string_view>{"Timeout", "PositiveMax", "NegativeMax"}));
}

TEST(Codes, ValuesAsTextInEnglishAndJapanese) {
    // One row gives both languages. Most texts are numbers with units and read the same in both,
    // so ja is filled in only where words are translated.
    const struct {
        const char* name;
        bool control;
        std::int64_t raw;
        const char* en;
        const char* ja;  // nullptr: as in English
    } cases[] = {
        {"Frequency", false, 20000, "20.000 kHz", nullptr},
        {"PositiveMax", false, 300, "30.0 %", nullptr},
        {"NegativeMax", false, -300, "-30.0 %", nullptr},
        {"PositiveMax", false, 0, "no limit", "制限なし"},
        {"Timeout", false, 0, "no limit", "制限なし"},
        {"Timeout", false, 10, "10 ms", nullptr},
        {"ControlPeriod", false, 0, "0 ms", nullptr},  // a 0 like any other value
        {"ProportionalGain", false, 1536, "1.5000", nullptr},
        {"MasterBaudRate", false, 115200, "115200 bit/s", nullptr},
        {"MasterID", false, 7, "7", nullptr},
        {"ControlMethod", false, 2, "Speed control", "速度制御"},
        {"ControlMethod", false, 9, "unknown code 9", "不明なコード 9"},
        {"State", true, 3, "Motor under control", "モータ制御"},
        {"Output", true, -1, "-0.1 %", nullptr},
        {"Temperature", true, 3972, "100.0 °C", nullptr},
        {"Temperature", true, 1488, "0.0 °C", nullptr},  // -0.037 rounds to 0.0, not -0.0
        {"Current", true, 0, "0.00 A", nullptr},         // the reading of a stopped motor: 0.0029 A
        {"Current", true, 2047, "12.00 A", nullptr},
        {"Absolute", true, -1000, "-90.0°", nullptr},
        {"Relative", true, 40, "60 rpm", nullptr},
    };
    // The position and speed rows depend on this scale; with other pulses or another interval,
    // -1000 and 40 would give other texts.
    const modelq::Scale scale{.pulsesPerRevolution = 1000, .intervalMs = 10};
    for (const auto& c : cases) {
        // Several names occur more than once, so the raw value is needed to tell which row failed.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.raw));
        const modelq::Parameter* p =
            modelq::FindParameter(c.control ? modelq::ControlParameters() : modelq::ConfigParameters(), c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(modelq::FormatValue(*p, c.raw, modelq::Language::English, scale), c.en);
        EXPECT_EQ(modelq::FormatValue(*p, c.raw, modelq::Language::Japanese, scale), c.ja ? c.ja : c.en);
    }
    EXPECT_EQ(modelq::FormatCode(modelq::Mode::Control), "Control mode");
    EXPECT_EQ(modelq::FormatCode(modelq::Mode::Control, modelq::Language::Japanese), "制御モード");
    // The unit of a drive value follows the control method: 300 in open loop is in tenths of a
    // percent, while 5000 in velocity control is rpm as it stands.
    EXPECT_EQ(modelq::FormatDrive(modelq::ControlMethod::OpenLoop, 300), "30.0 %");
    EXPECT_EQ(modelq::FormatDrive(modelq::ControlMethod::Velocity, 5000), "5000 rpm");
    const modelq::Parameter& frequency = modelq::ParameterOf(modelq::ConfigParameterIndex::Frequency);
    // Both units are named where the raw and the shown one differ. ReplyPeriod has the same unit
    // for both and gives it once, and a code gives an empty text.
    EXPECT_EQ(modelq::FormatUnit(frequency), "Hz, shown in kHz");
    EXPECT_EQ(modelq::FormatUnit(frequency, modelq::Language::Japanese), "Hz、表示は kHz");
    EXPECT_EQ(modelq::FormatUnit(modelq::ParameterOf(modelq::ConfigParameterIndex::ReplyPeriod)), "ms");
    EXPECT_EQ(modelq::FormatUnit(modelq::ParameterOf(modelq::ConfigParameterIndex::ControlMethod)), "");
}

TEST(Codes, TypedNamesAreTheRowsOfTheirLists) {
    // The enum's type selects the list, so no list is passed. The rows are read without a null
    // check because these constants are expected to have one.
    EXPECT_EQ(modelq::Find(modelq::Mode::Control)->english, "Control mode");
    EXPECT_EQ(modelq::Find(modelq::ErrorCode::ModeRun)->code, 0xC2);
    EXPECT_EQ(modelq::Find(modelq::ControlParameterIndex::Relative)->name, "Relative");
    EXPECT_EQ(modelq::NameOf(modelq::Command::ConfigSet), "ConfigSet");
    // A value without a row still gets a readable name, its code in hex, so NameOf can be used on
    // whatever a board sends.
    EXPECT_EQ(modelq::NameOf(static_cast<modelq::Mode>(0x2A)), "0x2A");
    EXPECT_EQ(modelq::ModeNeeded(modelq::Command::ConfigSet), modelq::Mode::Config);
    EXPECT_EQ(modelq::ModeNeeded(modelq::Command::ReplyStart), modelq::Mode::Control);
    // No value means that the command is not tied to one mode, unlike the two commands above.
    EXPECT_EQ(modelq::ModeNeeded(modelq::Command::ControlGet), std::nullopt);
    EXPECT_EQ(modelq::SelectableModes().size(), 3u);
    // Ties the constants to the table: a control parameter added to one but not to the other fails
    // here.
    EXPECT_EQ(modelq::kControlValueCount, modelq::ControlParameters().size());
    EXPECT_EQ(modelq::kAllControlValues.Count(), modelq::kControlValueCount);
}

TEST(Codes, IntegersInDecimalAndHex) {
    EXPECT_EQ(modelq::ParseInteger("0x7f"), 127);
    // A sign comes before the 0x prefix, and the prefix and digits may be in either case.
    EXPECT_EQ(modelq::ParseInteger("-300"), -300);
    EXPECT_EQ(modelq::ParseInteger("+0X1F"), 31);
    EXPECT_EQ(modelq::ParseInteger("-0x10"), -16);
    EXPECT_EQ(modelq::ParseInteger("9223372036854775807"), INT64_MAX);
    // The negative range reaches one further than the positive, so 9223372036854775808 is accepted
    // with a minus here and refused without one below.
    EXPECT_EQ(modelq::ParseInteger("-9223372036854775808"), INT64_MIN);
    // The whole text has to be one number: blanks, exponents, a second sign, a sign after 0x,
    // missing digits and values beyond 64 bits are refused, not cut short or clamped. The last
    // entry is a full-width digit, which is not ASCII.
    for (const char* bad : {"", "-", "0x", "12a", "1e3", " 1", "1 ", "99999999999999999999", "9223372036854775808",
                            "-9223372036854775809", "--5", "+-5", "0x-5", "0x+5", "0x 5", "１"})
        EXPECT_FALSE(modelq::ParseInteger(bad)) << bad;
}

}  // namespace
