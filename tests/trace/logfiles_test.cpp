// The log rotation and the log entry, over the test implementation.
#include <gtest/gtest.h>

#include <string>

#include "logfiles.h"
#include "trace_test_data.h"
#include "veltplat_fake.hpp"

namespace {

using veltplat::fake::Entry;
using veltplat::fake::FakePlatform;

// Checks how log names are chosen and how one entry is written, on a test platform whose files and
// call counts can be read back and whose calls can be made to fail. The rotation tests lay out old
// logs, set index_ by hand or from the probe, then call Next(), which hands out a name, deletes
// the log after it and moves the index on. The entry tests fix the clock and compare whole file
// contents.
std::string LogName(ULONG i) {
    char name[velt::kLogNameSize];
    velt::FormatLogFileName(name, i);
    return name;
}

class LogFiles : public testing::Test {
protected:
    void AddLogs(ULONG first, ULONG last) {
        for (ULONG i = first; i <= last; ++i) {
            fake_.SetFile(LogName(i), "old entry");
        }
    }
    // One step of the rotation: the name handed out.
    std::string Next() {
        // Filled with junk so that a call which left the buffer alone would fail the name
        // comparison.
        char name[velt::kLogNameSize] = "junk";
        velt::RotateLogIndex(&index_, name);
        return name;
    }

    FakePlatform fake_;
    volatile ULONG index_ = 0;
};

TEST_F(LogFiles, NamesHaveThreeDigits) {
    EXPECT_EQ(LogName(1), "C:\\VELT_001.LOG");
    EXPECT_EQ(LogName(50), "C:\\VELT_050.LOG");
}

TEST_F(LogFiles, ProbeFindsTheGapBehindTheNewestFile) {
    AddLogs(1, 7);
    AddLogs(9, 9);
    // Logs 1 to 7 and 9 exist, so the probe stops at 8. Handing out 8 deletes 9, which leaves a
    // gap for a later probe to find.
    index_ = velt::ProbeLogIndex();
    EXPECT_EQ(index_, 8u);
    EXPECT_EQ(Next(), "C:\\VELT_008.LOG");
    EXPECT_EQ(index_, 9u);
    EXPECT_FALSE(fake_.File(LogName(9)).has_value()) << "the next file is deleted";
    EXPECT_TRUE(fake_.File(LogName(7)).has_value());
}

TEST_F(LogFiles, ProbeWithAllFiftyPresentStartsAtOne) {
    AddLogs(1, 50);
    index_ = velt::ProbeLogIndex();
    EXPECT_EQ(index_, 1u);
    EXPECT_EQ(Next(), "C:\\VELT_001.LOG");
    EXPECT_FALSE(fake_.File(LogName(2)).has_value());
    // Log 1 is handed out but not written here, so its old file stays and 50 - 1 = 49 are left.
    EXPECT_EQ(fake_.Files().size(), 49u);
}

TEST_F(LogFiles, RotationWrapsAfterFifty) {
    AddLogs(1, 1);
    index_ = 50;
    EXPECT_EQ(Next(), "C:\\VELT_050.LOG");
    EXPECT_FALSE(fake_.File(LogName(1)).has_value());
    EXPECT_EQ(Next(), "C:\\VELT_001.LOG");
    EXPECT_EQ(index_, 2u);
}

// The index lives in shared memory that any process can spoil.
TEST_F(LogFiles, IndexOutsideTheRotationIsProbedAnew) {
    AddLogs(1, 3);
    // Just below the range, just above it, and the largest value. No log 5 exists to be deleted,
    // so logs 1 to 3 stay and each pass starts alike.
    for (ULONG bad : {0u, 51u, 0xFFFFFFFFu}) {
        index_ = bad;
        EXPECT_EQ(Next(), "C:\\VELT_004.LOG") << bad;
        EXPECT_EQ(index_, 5u);
    }
}

TEST_F(LogFiles, TimeStamp) {
    const struct {
        DATETIME dt;
        const char *stamp;
    } cases[] = {
        {{14, 16, 50, 57, 19, 6, 1995, 0, 0}, "19Jun95  14:16:50.05  "},
        {{0, 0, 0, 0, 1, 1, 2005, 0, 0}, "01Jan05  00:00:00.00  "},
        {{23, 59, 59, 99, 31, 12, 2099, 0, 0}, "31Dec99  23:59:59.09  "},
        {{9, 5, 7, 9, 9, 2, 2000, 0, 0}, "09Feb00  09:05:07.00  "},
    };
    for (const auto &c : cases) {
        char stamp[velt::kLogTimeStampSize];
        velt::FormatLogTimeStamp(stamp, c.dt);
        EXPECT_STREQ(stamp, c.stamp);
    }
}

class LogEntry : public testing::Test {
protected:
    void SetUp() override {
        fake_.SetDateTime(DATETIME{14, 16, 50, 57, 19, 6, 1995, 0, 0});
        report_ = ExpectedFile("report_text.txt");
        ASSERT_FALSE(report_.empty());
    }
    FakePlatform fake_;
    std::string report_;
};

TEST_F(LogEntry, MatchesTheExpectedBytesInSixWrites) {
    EXPECT_EQ(velt::WriteLogEntry("C:\\VELT_007.LOG", report_.c_str()), NO_ERROR);
    std::string expected = ExpectedFile("log_entry.txt");
    // A missing log reads as "" below, so an empty expected text would match it.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(fake_.File("C:\\VELT_007.LOG").value_or(""), expected);
    EXPECT_EQ(fake_.Calls(Entry::DosWrite), 6u);
    EXPECT_EQ(fake_.OpenFiles(), 0u);
}

TEST_F(LogEntry, ASecondEntryReplacesTheFirst) {
    // Longer than either entry, so bytes left over from the old file would show in the comparison.
    fake_.SetFile("C:\\VELT_007.LOG", std::string(5000, 'x'));
    velt::WriteLogEntry("C:\\VELT_007.LOG", "first");
    velt::WriteLogEntry("C:\\VELT_007.LOG", "second");
    EXPECT_EQ(fake_.File("C:\\VELT_007.LOG").value_or(""),
              "C:\\VELT_007.LOG-Entry written at 19Jun95  14:16:50.05  \r\n\r\nsecond\r\n\r\n");
}

TEST_F(LogEntry, FailedOpenWritesNothing) {
    fake_.Fail(Entry::DosOpen, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(velt::WriteLogEntry("C:\\VELT_007.LOG", report_.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fake_.File("C:\\VELT_007.LOG").has_value());
    EXPECT_EQ(fake_.Calls(Entry::DosWrite), 0u);
}

TEST_F(LogEntry, FailedWriteDoesNotStopTheOthers) {
    // The second write carries "-Entry written at ", so just that text is absent below.
    fake_.Fail(Entry::DosWrite, 2, 112);
    EXPECT_EQ(velt::WriteLogEntry("C:\\VELT_007.LOG", "text"), NO_ERROR);
    EXPECT_EQ(fake_.File("C:\\VELT_007.LOG").value_or(""),
              "C:\\VELT_007.LOG19Jun95  14:16:50.05  \r\n\r\ntext\r\n\r\n");
    EXPECT_EQ(fake_.OpenFiles(), 0u);
}

} // namespace
