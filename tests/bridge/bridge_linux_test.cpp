// The shipped library's Linux bridge backend on a machine without a bridge:
// the listing is empty and writes nothing, and every function that needs a
// bridge gives -104 at once, without the pin sequences' wait.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "qacs.h"

namespace {

TEST(BridgeLinux, NoBridgeAttached) {
    std::vector<char> entries(256 * QACS_SERIAL_SIZE, '\x5A');
    uint32_t count = 77;
    ASSERT_EQ(QacsGetSerialNumbers(&count, entries.data()), QACS_None);
    if (count != 0) GTEST_SKIP() << "a bridge is attached to this machine";
    for (char c : entries) ASSERT_EQ(c, '\x5A');

    char name[8] = "keep";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QacsGetVcpPortName("NO-SUCH-BRIDGE", name), QACS_UsbOpenFailed);
    EXPECT_EQ(QacsHardwareReset("NO-SUCH-BRIDGE"), QACS_UsbOpenFailed);
    EXPECT_EQ(QacsDeafultBoot("NO-SUCH-BRIDGE"), QACS_UsbOpenFailed);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 500);
    EXPECT_STREQ(name, "keep");
}

}  // namespace
