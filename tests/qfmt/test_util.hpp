// Helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace qfmt_test {

using Bytes = std::vector<std::uint8_t>;

// "02 01 0A" -> {0x02, 0x01, 0x0A}
inline Bytes Hex(const std::string& text) {
    // Tokens are split at any white space and read as base 16, so "0A" gives 10 and an empty text
    // gives an empty vector. A token with no leading hex digit makes std::stoul throw.
    Bytes out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        // The cast keeps the low eight bits: "1FF" becomes 0xFF.
        out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
        // The blank goes before each byte but the first, so {0x02, 0x1A} gives "02 1A" with
        // nothing trailing, and n = 0 gives an empty string without reading p.
        if (k != 0) s += ' ';
        // High four bits first, then the low four: 0x1A picks digits[1] and digits[10].
        s += digits[p[k] >> 4];
        s += digits[p[k] & 0x0F];
    }
    return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

}  // namespace qfmt_test

#include <gtest/gtest.h>

#include "qfmt.h"

namespace qfmt_test {

// Field-by-field comparison (records have padding, so no memcmp).
inline void ExpectSameFields(const QFMT_PARA_DATA_FORMAT& a, const QFMT_PARA_DATA_FORMAT& b) {
// Uses the parameters a and b by name, so it works only inside this function. EXPECT_EQ lets the
// run go on, so one call reports all fields that differ, with #f naming them.
#define QFMT_SAME(f) EXPECT_EQ(a.f, b.f) << #f
    QFMT_SAME(Command);
    QFMT_SAME(Mode);
    QFMT_SAME(Error);
    QFMT_SAME(MotorStop);
    QFMT_SAME(ControlValue);
    QFMT_SAME(ReplyStart);
    QFMT_SAME(Index);
    QFMT_SAME(Test.EchoCount);
    // The message shows the text Test.EchoData[k], with the letter k and not the element's number.
    for (int k = 0; k < 6; ++k) QFMT_SAME(Test.EchoData[k]);
    QFMT_SAME(Test.BlinkPeriod);
    QFMT_SAME(Product.HardwareVersion);
    QFMT_SAME(Product.FirmwareVersion);
    for (int k = 0; k < 4; ++k) QFMT_SAME(Product.TypeName[k]);
    for (int k = 0; k < 4; ++k) QFMT_SAME(Product.SerialNumber[k]);
    QFMT_SAME(Config.SystemClock);
    QFMT_SAME(Config.ErrorMode);
    QFMT_SAME(Config.ErrorPeriod);
    QFMT_SAME(Config.MasterInterface);
    QFMT_SAME(Config.MasterID);
    QFMT_SAME(Config.MasterBaudRate);
    QFMT_SAME(Config.Timeout);
    QFMT_SAME(Config.BusOffCount);
    QFMT_SAME(Config.SlaveInterface);
    QFMT_SAME(Config.SlaveBaudRate);
    QFMT_SAME(Config.Frequency);
    QFMT_SAME(Config.ZeroState);
    QFMT_SAME(Config.PositiveMax);
    QFMT_SAME(Config.NegativeMax);
    QFMT_SAME(Config.ControlMethod);
    QFMT_SAME(Config.ControlPeriod);
    QFMT_SAME(Config.ProportionalGain);
    QFMT_SAME(Config.IntegralGain);
    QFMT_SAME(Config.DerivativeGain);
    QFMT_SAME(Config.ReplyMode);
    QFMT_SAME(Config.ReplyPeriod);
    QFMT_SAME(Control.State);
    QFMT_SAME(Control.Output);
    QFMT_SAME(Control.Temperature);
    QFMT_SAME(Control.Current);
    QFMT_SAME(Control.Absolute);
    QFMT_SAME(Control.Relative);
#undef QFMT_SAME
}

}  // namespace qfmt_test
