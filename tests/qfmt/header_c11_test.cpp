/*
 * Checks that C and C++ agree on the library's records and calls, by comparing sizes and offsets
 * computed in C with those computed here, and by building a frame through a C function.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "header_c11.h"
#include "qfmt.h"

TEST(HeaderC11, LayoutMatchesCxx) {
    std::array<std::size_t, QFMT_C11_LAYOUT_COUNT> c{};
    qfmt_c11_layout(c.data());
    // Entries must stay in the order used by qfmt_c11_layout, as they are compared by position.
    const std::array<std::size_t, QFMT_C11_LAYOUT_COUNT> cxx{
        sizeof(QFMT_PARA_COMM_FORMAT),
        offsetof(QFMT_PARA_COMM_FORMAT, Data),
        offsetof(QFMT_PARA_COMM_FORMAT, Sum),
        sizeof(QFMT_PARA_DATA_FORMAT),
        offsetof(QFMT_PARA_DATA_FORMAT, Test),
        offsetof(QFMT_PARA_DATA_FORMAT, Product),
        offsetof(QFMT_PARA_DATA_FORMAT, Config),
        offsetof(QFMT_PARA_DATA_FORMAT, Control),
        offsetof(QFMT_PARA_CONFIG_PARAM, ReplyPeriod),
        offsetof(QFMT_PARA_CONTROL_PARAM, Relative),
    };
    EXPECT_EQ(c, cxx);
}

TEST(HeaderC11, CallableFromC) {
    std::array<std::uint8_t, QFMT_MAX_FRAME> out{};
    std::uint32_t length = 0;
    ASSERT_EQ(qfmt_c11_frame(out.data(), &length), 0);
    ASSERT_EQ(length, 5u);
    // The checksum is 01 + 01 + 05 = 07.
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[2], 0x01);
    EXPECT_EQ(out[3], 0x05);
    EXPECT_EQ(out[4], 0x07);
}
