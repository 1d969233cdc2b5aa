// The exported name-extraction calls and the file-name table index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_name.h"
#include "KERV0003.h"
#include "kerv/demangle.h"

namespace {

using Call = int32_t (*)(const char *, char *, uint32_t *);

// Where the call finds no part of its kind, result repeats mangled, since the input then comes
// back unchanged.
struct Row {
    const char *name;
    Call call;
    const char *mangled;
    const char *result;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing row would be
// printed as raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name << "(\"" << r.mangled << "\")"; }

class Extract : public testing::TestWithParam<Row> {};

TEST_P(Extract, CopiesThePartOrTheInputUnchanged) {
    const Row &row = GetParam();
    char out[256];
    // The filler makes a missing terminator visible, because the comparison would read on into it.
    std::memset(out, '#', sizeof out);
    // On entry len is the buffer size, terminator included; on success it comes back as the length
    // without it, so "foo" turns 256 into 3.
    uint32_t len = sizeof out;
    EXPECT_EQ(row.call(row.mangled, out, &len), 1);
    EXPECT_STREQ(out, row.result);
    EXPECT_EQ(len, std::strlen(row.result));
}

TEST_P(Extract, TooSmallABufferAsksForTheSizeNeeded) {
    const Row &row = GetParam();
    // For "foo" need is 4, so the first call gets 3, which holds the letters but not the
    // terminator.
    const uint32_t need = static_cast<uint32_t>(std::strlen(row.result)) + 1;
    std::string out(need + 4, '#');
    uint32_t len = need - 1; // no room for the terminator
    EXPECT_EQ(row.call(row.mangled, out.data(), &len), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '#') << "only the first byte is written";
    // After a failure len holds the size to ask for, and the next call passes it straight back in.
    EXPECT_EQ(len, need);
    // A repeated call with that size succeeds.
    EXPECT_EQ(row.call(row.mangled, out.data(), &len), 1);
    EXPECT_STREQ(out.c_str(), row.result);
    EXPECT_EQ(len, need - 1);

    // A stated size of zero still gets the first byte cleared, so out must point at one writable
    // byte even then.
    len = 0;
    out[0] = 'x';
    EXPECT_EQ(row.call(row.mangled, out.data(), &len), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(len, need);
}

// The closing __123 makes this a long name, which the call does not take apart; it serves as input
// and as expected result.
const char longName[] = "averyveryverylongname__3FooFi__123";

// dmglCsetFunctionName gives the root name of a function or member function, dmglCsetStaticName
// that of a member variable, and other input comes back whole. So x__3Foo yields x from the second
// call but stays as it is in the first. In x__3FooF the F starts no parameter list, so the name
// still counts as a variable.
const Row rows[] = {
    {"function", dmglCsetFunctionName, "foo__Fi", "foo"},
    {"function", dmglCsetFunctionName, "__ct__3FooFv", "Foo"},
    {"function", dmglCsetFunctionName, "__dt__3FooFv", "~Foo"},
    {"function", dmglCsetFunctionName, "__dt__Q2_5Outer3VecXTi_Fv", "~Vec"},
    {"function", dmglCsetFunctionName, "__pl__3FooFRC3Foo", "operator+"},
    {"function", dmglCsetFunctionName, "__opPc__3FooFv", "operator char*"},
    {"function", dmglCsetFunctionName, "bar__3FooCFv", "bar"},
    {"function", dmglCsetFunctionName, "__tf3abcfoo__Fi", "foo"},
    {"function", dmglCsetFunctionName, "foo__Fixyz", "foo"}, // what follows the list does not matter
    {"function", dmglCsetFunctionName, "x__3Foo", "x__3Foo"},
    {"function", dmglCsetFunctionName, "main", "main"},
    {"function", dmglCsetFunctionName, longName, longName},
    {"function", dmglCsetFunctionName, "__vft3Foo", "__vft3Foo"},
    {"function", dmglCsetFunctionName, "3Foo", "3Foo"},
    {"function", dmglCsetFunctionName, "foo__F", "foo__F"},
    {"static", dmglCsetStaticName, "x__3Foo", "x"},
    {"static", dmglCsetStaticName, "count__Q2_1A1BCS", "count"},
    {"static", dmglCsetStaticName, "x__3FooF", "x"},
    {"static", dmglCsetStaticName, "foo__Fi", "foo__Fi"},
    {"static", dmglCsetStaticName, "bar__3FooCFv", "bar__3FooCFv"},
    {"static", dmglCsetStaticName, "main", "main"},
    {"static", dmglCsetStaticName, "x__3Foo__123", "x__3Foo__123"},
};
INSTANTIATE_TEST_SUITE_P(All, Extract, testing::ValuesIn(rows), support::PrintedName());

TEST(Extract, EmptyInputComesBackEmpty) {
    for (Call call : {dmglCsetFunctionName, dmglCsetStaticName}) {
        char out[4] = "abc";
        // One byte is enough for the empty result, which is just the terminator; with 0 the call
        // fails and asks for 1.
        uint32_t len = 1;
        EXPECT_EQ(call("", out, &len), 1);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(len, 0u);
        len = 0;
        out[0] = 'x';
        EXPECT_EQ(call("", out, &len), 0);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(len, 1u);
    }
}

// The result is written over the text it is read from, so the parse must be finished before the
// first byte is stored.
TEST(Extract, InputIsUnchangedAndMayBeTheOutputBuffer) {
    char inPlace[] = "foo__3BarFi";
    uint32_t len = sizeof inPlace;
    EXPECT_EQ(dmglCsetFunctionName(inPlace, inPlace, &len), 1);
    EXPECT_STREQ(inPlace, "foo");

    // No class follows the __ here, so the copy goes onto its own bytes.
    char unchanged[] = "not_a__name";
    len = sizeof unchanged;
    EXPECT_EQ(dmglCsetStaticName(unchanged, unchanged, &len), 1);
    EXPECT_STREQ(unchanged, "not_a__name");
    EXPECT_EQ(len, 11u);
}

// The exports take their part straight from the parse; it must be the part
// that the name object of demangle() hands out.
TEST(Extract, AgreesWithTheNameObject) {
    const char *inputs[] = {"foo__Fi",
                            "__dt__Q2_5Outer3VecXTi_FRC3FooPFi_vN22",
                            "x__3FooCSV",
                            "__opPCc__3FooCFv",
                            "__am__3FooFv",
                            "f__3FooXA5g__Fi_Fv",
                            "__tf3abcfoo__Fi",
                            "count__Q2_1A1BCS",
                            "foo___3Bar",
                            "x__3FooF",
                            "foo__3BarFi__123",
                            "main",
                            "3Foo",
                            "__vft3Foo",
                            "L1_foo__Fi",
                            "___3FooFv",
                            "__ct__Fv",
                            "f__FiT2",
                            "__op3Bar__3FooFv",
                            "__opi__3Foo",
                            "f__3FooXA6g__Fix_Fv"};
    for (const char *input : inputs) {
        KervName *name = demangle(input, nullptr, kerv::RegularNames);
        // A null name is mapped to VirtualName, which is neither function nor variable, so both
        // expectations fall back to the input.
        const kerv::NameKind k = name == nullptr ? kerv::VirtualName : kind(name);
        const bool function = k == kerv::Function || k == kerv::MemberFunction;
        // The std::string copies the text before erase releases the name that owns it.
        const std::string wantFunction = function ? functionName(name) : input;
        const std::string wantStatic = k == kerv::MemberVar ? varName(name) : input;
        erase(name);
        char out[256];
        uint32_t len = sizeof out;
        EXPECT_EQ(dmglCsetFunctionName(input, out, &len), 1);
        EXPECT_EQ(out, wantFunction) << input;
        len = sizeof out;
        EXPECT_EQ(dmglCsetStaticName(input, out, &len), 1);
        EXPECT_EQ(out, wantStatic) << input;
    }
}

TEST(CsetIncludes, ZeroEntriesWriteNothing) {
    const char *names[3] = {"keep0", "keep1", "keep2"};
    const char table[] = "\003abc";
    CsetIncludes(names, table, 0);
    EXPECT_STREQ(names[0], "keep0");
    EXPECT_STREQ(names[1], "keep1");
    EXPECT_STREQ(names[2], "keep2");
}

TEST(CsetIncludes, PointsAtEachLengthByteFromElementOne) {
    // The length bytes sit at offsets 0, 4, 7 and 8: each entry takes its length plus one byte.
    const char table[] = "\003abc\002de\000\005fghij";
    const char *names[6] = {"keep0", nullptr, nullptr, nullptr, nullptr, "sentinel"};
    CsetIncludes(names, table, 2);
    EXPECT_STREQ(names[0], "keep0");
    EXPECT_EQ(names[1], table);
    EXPECT_EQ(names[2], table + 4);
    EXPECT_EQ(names[3], nullptr);

    // Four entries fill elements 1 to 4, so the array needs one element more than the count; the
    // sentinel shows where writing stops.
    CsetIncludes(names, table, 4);
    EXPECT_EQ(names[3], table + 7); // an empty string is one length byte
    EXPECT_EQ(names[4], table + 8);
    EXPECT_STREQ(names[5], "sentinel");
}

TEST(CsetIncludes, LengthBytesAreUnsigned) {
    std::string table(1 + 200 + 1 + 1, 'x');
    table[0] = static_cast<char>(200);
    table[201] = 1;
    const char *names[3] = {};
    CsetIncludes(names, table.data(), 2);
    EXPECT_EQ(names[1], table.data());
    // 1 + 200 gives offset 201. Read as a signed char, 200 would be -56 and this pointer would
    // fall before the table.
    EXPECT_EQ(names[2], table.data() + 201);
}

} // namespace
