// The error-name tables: their shape, their order, and the lookup with its early stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "errnames.h"

namespace {

using velt::ErrorEntry;

struct TableShape {
    const char *name;
    const ErrorEntry *table;
    ULONG count;
    ULONG rows;
    ULONG first;
    ULONG last;
};

const TableShape kShapes[] = {
    {"PM", velt::kPmErrorTable, velt::kPmErrorCount, 586, 0x1001, 0x5010},
    {"class", velt::kClassErrorTable, velt::kClassErrorCount, 27, 0x1700, 0x1720},
    {"kernel", velt::kKernelErrorTable, velt::kKernelErrorCount, 708, 0, 65079},
};

TEST(ErrorTables, RowCountsAndBounds) {
    for (const TableShape &s : kShapes) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.count, s.rows);
        EXPECT_EQ(s.table[0].ulCode, s.first);
        EXPECT_EQ(s.table[s.count - 1].ulCode, s.last);
    }
}

// The scan stops at the first greater code, so the order is what makes it right.
TEST(ErrorTables, CodesStrictlyAscendAndNamesFitTheBuffer) {
    for (const TableShape &s : kShapes) {
        SCOPED_TRACE(s.name);
        size_t longest = 0;
        for (ULONG i = 0; i < s.count; ++i) {
            if (i > 0) {
                EXPECT_LT(s.table[i - 1].ulCode, s.table[i].ulCode) << "row " << i;
            }
            ASSERT_NE(s.table[i].pszName, nullptr);
            size_t n = std::strlen(s.table[i].pszName);
            EXPECT_GT(n, 0u) << "row " << i;
            longest = std::max(longest, n);
        }
        EXPECT_LT(longest, velt::kErrorNameSize);
    }
}

TEST(ErrorTables, KernelCodesRepeatTenNames) {
    char a[velt::kErrorNameSize];
    char b[velt::kErrorNameSize];
    for (ULONG code = 22; code <= 31; ++code) {
        ASSERT_EQ(velt::LookupErrorName(code, velt::kKernelGroup, a), 1u);
        ASSERT_EQ(velt::LookupErrorName(code + 18, velt::kKernelGroup, b), 1u);
        EXPECT_STREQ(a, b) << code;
    }
}

struct LookupCase {
    ULONG code;
    ULONG group;
    ULONG found;
    const char *name;
};

const LookupCase kLookups[] = {
    {0, velt::kKernelGroup, 1, "NO_ERROR"},
    {2, velt::kKernelGroup, 1, "FILE_NOT_FOUND"},
    {20, velt::kKernelGroup, 1, "BAD_UNIT"},
    {23, velt::kKernelGroup, 1, "CRC"},
    {41, velt::kKernelGroup, 1, "CRC"},
    {14, velt::kKernelGroup, 0, ""}, // a gap between runs
    {65079, velt::kKernelGroup, 1, "ENTRY_IS_CALLGATE"},
    {65080, velt::kKernelGroup, 0, ""},
    {0xFFFFFFFFu, velt::kKernelGroup, 0, ""}, // a return code of -1 taken as unsigned
    {0x1001, velt::kPmGroup, 1, "INVALID_HWND"},
    {0x1106, velt::kPmGroup, 1, "INVALID_TARGET_HANDLE"},
    {0x1107, velt::kPmGroup, 1, "HANDLE_NOT_IN_GROUP"},
    {0x1056, velt::kPmGroup, 0, ""},
    {0x1700, velt::kPmGroup, 1, "PROTECTED_CLASS"}, // only in the class table
    {0x1720, velt::kPmGroup, 1, "INVALID_OBJECTID"},
    {0x171A, velt::kPmGroup, 0, ""},
    {0x401E, velt::kPmGroup, 1, "SPL_INV_PROCESSOR_DATTYPE"},
    {0x5010, velt::kPmGroup, 1, "PIC_DUP_FILENAME"},
    {0x0000, velt::kPmGroup, 0, ""},
    {0x1001, velt::kKernelGroup, 0, ""}, // PM codes are not kernel codes
    {2, velt::kPmGroup, 0, ""},
    {2, 7, 0, ""}, // no such group
};

TEST(ErrorTables, Lookup) {
    for (const LookupCase &c : kLookups) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " group " << c.group);
        char name[velt::kErrorNameSize];
        std::memset(name, 'x', sizeof name);
        name[sizeof name - 1] = '\0';
        EXPECT_EQ(velt::LookupErrorName(c.code, c.group, name), c.found);
        EXPECT_STREQ(name, c.name);
    }
}

// A table out of order shows where the scan stops: it never looks behind the
// first greater code, and never beyond the count it is given.
TEST(ErrorTables, ScanStopsAtTheFirstGreaterCodeAndAtTheCount) {
    const ErrorEntry table[] = {{1, "ONE"}, {5, "FIVE"}, {3, "THREE"}, {7, "SEVEN"}};
    char name[velt::kErrorNameSize];
    EXPECT_EQ(velt::ScanErrorTable(5, table, 4, name), 1u);
    EXPECT_STREQ(name, "FIVE");
    EXPECT_EQ(velt::ScanErrorTable(3, table, 4, name), 0u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(velt::ScanErrorTable(7, table, 3, name), 0u);
    EXPECT_EQ(velt::ScanErrorTable(1, table, 0, name), 0u);
    EXPECT_STREQ(name, "");
}

} // namespace
