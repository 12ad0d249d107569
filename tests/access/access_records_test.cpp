// AccessFormat and AccessStatus on their own: owning and borrowing, resets,
// disposal.
#include <gtest/gtest.h>

#include <Orvane/Kinetrix/ModelQ.hpp>
#include <cstring>

namespace mq = Orvane::Kinetrix::ModelQ;
using mq::AccessException;
using mq::AccessFormat;
using mq::AccessStatus;

namespace {

// A record holding a complete frame and a decoded reply.
QACS_PARA_FORMAT FilledRecord() {
    // Gives the borrowed-record test a record that is in use, so that a constructor which skips
    // its reset is noticed.
    QACS_PARA_FORMAT r;
    // The fill leaves no byte at zero or 0xFF, so a field that later reads as either was written
    // by the reset; Index, for one, must go from 0x5A to 0xFF.
    std::memset(&r, 0x5A, sizeof r);
    r.CommFormat.State = mq::FormatState::Complete;
    r.CommFormat.ID = 9;
    r.CommFormat.Length = 1;
    r.DataFormat.Command = 0x86;
    r.DataFormat.Mode = 3;
    return r;
}

TEST(AccessFormat, OwnedRecordStartsEmpty) {
    AccessFormat f;
    EXPECT_EQ(f.State(), mq::FormatState::Empty);
    EXPECT_EQ(f.ID(), 0);
    EXPECT_EQ(f.Data().Command(), 0);
    // The index resets to its own "none" value instead of zero; the next test sees it in the raw
    // record as 0xFF.
    EXPECT_EQ(f.Data().Index(), mq::DataFormat::ParameterIndexNone);
    f.ID(0x42);
    EXPECT_EQ(f.ID(), 0x42);
}

TEST(AccessFormat, BorrowedRecordIsResetAndSharedButNeverFreed) {
    QACS_PARA_FORMAT record = FilledRecord();
    {
        // Wrapping a record resets both of its parts in place, so whatever the caller had stored
        // there is lost: ID 9 and command 0x86 both become 0.
        AccessFormat f(&record);
        EXPECT_EQ(record.CommFormat.State, mq::FormatState::Empty);
        EXPECT_EQ(record.CommFormat.ID, 0);
        EXPECT_EQ(record.DataFormat.Command, 0);
        EXPECT_EQ(record.DataFormat.Index, 0xFF);

        // Setters write straight through to the caller's struct, which is why the raw fields show
        // the new values at once.
        f.ID(7);
        f.Data().Command(0x06);
        EXPECT_EQ(record.CommFormat.ID, 7);
        EXPECT_EQ(record.DataFormat.Command, 0x06);
        // Disposing frees nothing, and the object goes on working on the record.
        f.Dispose();
        f.Dispose();
        f.ID(8);
        f.Data().Config().Timeout(500);
        EXPECT_EQ(record.CommFormat.ID, 8);
        EXPECT_EQ(record.DataFormat.Config.Timeout, 500);
        EXPECT_EQ(f.State(), mq::FormatState::Empty);
        f.Clear();
    }
    // Neither Clear, which leaves the data part alone, nor the wrapper's destructor has changed
    // the command set above.
    EXPECT_EQ(record.DataFormat.Command, 0x06);  // still the caller's, still readable
}

TEST(AccessFormat, ClearResetsTheFramePartOnly) {
    // No initialiser is needed, because the constructor on the next line resets the record.
    QACS_PARA_FORMAT record;
    AccessFormat f(&record);
    record.CommFormat.State = mq::FormatState::Complete;
    record.CommFormat.ID = 5;
    f.Data().Command(0x86);
    f.Data().Mode(2);
    f.Clear();
    EXPECT_EQ(f.State(), mq::FormatState::Empty);
    EXPECT_EQ(f.ID(), 0);
    EXPECT_EQ(f.Data().Command(), 0x86);
    EXPECT_EQ(f.Data().Mode(), 2);
}

TEST(AccessFormat, DisposedObjectReachesNoRecord) {
    AccessFormat f;
    // Here the object owns its record, so disposal leaves it nothing to work on, and a second call
    // must be harmless.
    f.Dispose();
    f.Dispose();
    EXPECT_THROW((void)f.State(), AccessException);
    EXPECT_THROW(f.ID(1), AccessException);
    EXPECT_THROW(f.Clear(), AccessException);
    // The data part reports the missing record with its own exception type, not with
    // AccessException.
    EXPECT_THROW((void)f.Data().Command(), mq::FormatException);
}

TEST(AccessFormat, NullRecordIsRefused) {
    try {
        AccessFormat f(nullptr);
        // Without this line a constructor that accepted null would let the test pass.
        FAIL() << "no exception";
    } catch (const AccessException& e) {
        EXPECT_EQ(e.ErrorCode(), AccessException::InvalidValue);
    }
}

TEST(AccessStatus, ConstructorsClearTheRecordAndFlagsReadAnyNonZeroByte) {
    AccessStatus owned;
    EXPECT_FALSE(owned.Break());
    EXPECT_EQ(owned.RxBytes(), 0u);
    EXPECT_EQ(owned.TxBytes(), 0u);

    QACS_PARA_STATUS record;
    std::memset(&record, 0xFF, sizeof record);
    AccessStatus s(&record);
    // One flag left at 0xFF is enough to make the sum non-zero.
    EXPECT_EQ(record.Break + record.Frame + record.RxOver + record.TxFull + record.Overrun + record.RxParity, 0);
    EXPECT_EQ(record.RxBytes, 0u);
    EXPECT_EQ(record.TxBytes, 0u);

    // The values follow the field order. The 2 in RxOver has its lowest bit clear, so a getter
    // that tested only that bit or compared with 1 would fail.
    record = {1, 0, 2, 0, 1, 0xFF, 1234, 0xFFFFFFFFu};
    EXPECT_TRUE(s.Break());
    EXPECT_FALSE(s.Frame());
    EXPECT_TRUE(s.RxOver());
    EXPECT_FALSE(s.TxFull());
    EXPECT_TRUE(s.Overrun());
    EXPECT_TRUE(s.RxParity());
    EXPECT_EQ(s.RxBytes(), 1234u);
    EXPECT_EQ(s.TxBytes(), 0xFFFFFFFFu);
}

TEST(AccessStatus, DisposedObjectReachesNoRecordOnceItsOwnIsFreed) {
    AccessStatus s;
    s.Dispose();
    s.Dispose();
    EXPECT_THROW((void)s.RxBytes(), AccessException);
    EXPECT_THROW((void)s.Break(), AccessException);
    EXPECT_THROW(AccessStatus(nullptr), AccessException);

    QACS_PARA_STATUS record{};
    AccessStatus borrowed(&record);
    borrowed.Dispose();
    // Written after Dispose, so the getters below must read the caller's record live.
    record.RxBytes = 3;
    record.Frame = 1;
    EXPECT_EQ(borrowed.RxBytes(), 3u);
    EXPECT_TRUE(borrowed.Frame());
}

}  // namespace
