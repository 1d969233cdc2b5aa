// The listing on standard output: offset field, byte column, instruction
// text, label lines, data lines, and one flush per instruction line.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "vrex.h"
#include "vrex_test_util.h"

namespace {

using vrex_test::capture_stdout;
using vrex_test::captured;
using vrex_test::code;

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        vrex_test::reset_library();
        cursor_ = sync_cursor();
    }
    void TearDown() override { vrex_test::reset_library(); }

    // The label cursor only grows and survives every listing. A probe table
    // of labels at offset 0 moves it to the probe's end; whether the probe
    // printed any label tells that it stood before that end. Returns its new
    // place.
    static uint32_t sync_cursor() {
        static std::vector<sFUNCTIONS> probe;
        static const unsigned char nop[16] = {0x90};
        static uint32_t known = 0; // where the last probe left it
        for (uint32_t size = known + 16;; size *= 2) {
            probe.assign(size, sFUNCTIONS{0, "probe"});
            probe.push_back(sFUNCTIONS{0, nullptr});
            FUNCTIONS = probe.data();
            const captured out = capture_stdout([] { VREX(nop, 1); });
            FUNCTIONS = nullptr;
            if (out.text.find("probe\n") != std::string::npos) {
                known = size;
                return size;
            }
        }
    }

    // A FUNCTIONS table whose elements start at the cursor; the elements
    // before it are never read again.
    const sFUNCTIONS *labels(std::initializer_list<sFUNCTIONS> entries) {
        table_.assign(cursor_, sFUNCTIONS{0, "already printed"});
        table_.insert(table_.end(), entries);
        table_.push_back(sFUNCTIONS{0, nullptr});
        return table_.data();
    }

    static captured list(const std::vector<unsigned char> &bytes, int32_t l) {
        return capture_stdout([&] { VREX(bytes.data(), l); });
    }

    uint32_t cursor_ = 0;
    std::vector<sFUNCTIONS> table_;
};

// The documented example: labels, a data line for a stored address, and a
// seven-byte instruction on two lines; the byte column is 20 characters wide.
TEST_F(Listing, LabelsDataLinesAndByteColumns) {
    const auto bytes = code("55 8B EC E8 00 00 00 00 C3 00 10 40 00 90 C7 45 F8 05 00 00 00");
    std::vector<uint32_t> fixups(bytes.size(), 0);
    fixups[9] = 1;
    FIXUPS = fixups.data();
    FUNCTIONS = labels({{0, "start"}, {9, "table"}});
    const captured out = list(bytes, 21);
    EXPECT_EQ(out.text, "\n"
                        " 0000  start\n"
                        " 0000  55                          push    ebp\n"
                        " 0001  8b ec                       mov     ebp,esp\n"
                        " 0003  e8 00 00 00 00              call    00000008H\n"
                        " 0008  c3                          ret     \n"
                        " 0009  table\n"
                        " 0009                                    DD 00401000\n"
                        "\n"
                        " 000d  90                          nop     \n"
                        " 000e  c7 45 f8 05 00 00\n"
                        "       00                             mov     ptr ss:[ebp+f8H],00000005H\n");
    // one flush per instruction line, and the closing line break
    EXPECT_EQ(out.writes, 6 + 1);
}

TEST_F(Listing, EveryByteColumnWidth) {
    const auto bytes = code("8B EC 83 EC 08 83 7D FC 01 81 EC 08 00 00 00 "
                            "9A 78 56 34 12 08 00 C7 44 24 08 05 00 00 00 "
                            "F7 05 00 10 40 00 01 00 00 00 "
                            "C7 84 24 10 00 00 00 05 00 00 00");
    const captured out = list(bytes, 51);
    EXPECT_EQ(out.text, "\n"
                        " 0000  8b ec                       mov     ebp,esp\n"
                        " 0002  83 ec 08                    sub     esp,08H\n"
                        " 0005  83 7d fc 01                 cmp     ss:[ebp+fcH],01H\n"
                        " 0009  81 ec 08 00 00 00           sub     esp,00000008H\n"
                        " 000f  9a 78 56 34 12 08\n"
                        "       00                             call    0008H:12345678H\n"
                        " 0016  c7 44 24 08 05 00\n"
                        "       00 00                          mov     ptr 08H[esp + esp],00000005H\n"
                        " 001e  f7 05 00 10 40 00\n"
                        "       01 00 00 00                    test    [00401000H],00000001H\n"
                        " 0028  ????? 11        mov     ptr 00000010H[esp + esp],00000005H\n");
    EXPECT_EQ(out.writes, 8 + 1);
}

TEST_F(Listing, NothingToListIsOneLineBreak) {
    const auto bytes = code("55");
    for (int32_t l : {0, -1, -100000}) {
        const captured out = list(bytes, l);
        EXPECT_EQ(out.text, "\n") << l;
    }
}

// The last instruction and the last data line are shown whole even where
// they reach past the range.
TEST_F(Listing, LastLineMayReachPastTheRange) {
    const auto call = code("55 E8 00 00 00 00");
    EXPECT_EQ(list(call, 3).text, "\n"
                                  " 0000  55                          push    ebp\n"
                                  " 0001  e8 00 00 00 00              call    00000006H\n");

    const auto data = code("90 78 56 34 12");
    std::vector<uint32_t> fixups(data.size(), 0);
    fixups[1] = 7;
    FIXUPS = fixups.data();
    EXPECT_EQ(list(data, 4).text, "\n"
                                  " 0000  90                          nop     \n"
                                  " 0001                                    DD 12345678\n"
                                  "\n");
}

// The data line replaces decoding; the call operand looks one byte further.
TEST_F(Listing, ExternalNamesAndStoredAddresses) {
    const auto bytes = code("E8 00 00 00 00 78 56 34 12 E8 00 00 00 00 C3");
    std::vector<uint32_t> fixups(bytes.size(), 0);
    const char *names[] = {nullptr, "_exit", "table"};
    fixups[1] = 1;
    fixups[5] = 2;
    FIXUPS = fixups.data();
    EXTDEFS = names;
    EXPECT_EQ(list(bytes, 15).text, "\n"
                                    " 0000  e8 00 00 00 00              call    _exit\n"
                                    " 0005                                    DD 12345678\n"
                                    "\n"
                                    " 0009  e8 00 00 00 00              call    ??nofix\n"
                                    " 000e  c3                          ret     \n");
}

TEST_F(Listing, OffsetFieldGrowsPastFourDigits) {
    std::vector<unsigned char> bytes;
    const auto insn = code("C7 84 24 10 00 00 00 05 00 00 00", 0);
    while (bytes.size() < 0x10010) {
        bytes.insert(bytes.end(), insn.begin(), insn.end());
    }
    bytes.resize(bytes.size() + 16, 0);
    const captured out = list(bytes, 0x10003);
    EXPECT_NE(out.text.find("\n fff7  ????? 11        mov     ptr 00000010H[esp + esp],00000005H\n"
                            " 10002  ????? 11        mov     ptr 00000010H[esp + esp],00000005H\n"),
              std::string::npos);
    EXPECT_EQ(out.writes, 5959 + 1);
}

// A prefix decoded by any call flips the size inside a listing too.
TEST_F(Listing, OperandSizePrefixInsideAndBeforeAListing) {
    const auto bytes = code("66 B8 34 12 B8 34 12 00 00");
    EXPECT_EQ(list(bytes, 9).text, "\n"
                                   " 0000  66                          opsiz   \n"
                                   " 0001  b8 34 12                    mov     eax,1234H\n"
                                   " 0004  b8 34 12 00 00              mov     eax,00001234H\n");

    const auto prefix = code("66");
    const auto mov = code("B8 34 12");
    int32_t n = 0;
    VREXWORK(prefix.data(), &n, 0);
    EXPECT_EQ(list(mov, 3).text, "\n 0000  b8 34 12                    mov     eax,1234H\n");
}

TEST_F(Listing, SeveralLabelsAtOneOffsetEachGetALine) {
    const auto bytes = code("55 C3");
    FUNCTIONS = labels({{0, "a"}, {0, "b"}, {1, "c"}});
    EXPECT_EQ(list(bytes, 2).text, "\n"
                                   " 0000  a\n"
                                   " 0000  b\n"
                                   " 0000  55                          push    ebp\n"
                                   " 0001  c\n"
                                   " 0001  c3                          ret     \n");
}

// The cursor goes on where the last listing stopped: a second listing of
// the same range with the same table shows no labels.
TEST_F(Listing, LabelsArePrintedOnceAcrossListings) {
    const auto bytes = code("C3");
    const std::string ret = " 0000  c3                          ret     \n";
    // the second element waits for a later line at offset 0
    FUNCTIONS = labels({{0, "main"}, {5, "later"}});
    EXPECT_EQ(list(bytes, 1).text, "\n 0000  main\n" + ret);
    EXPECT_EQ(list(bytes, 1).text, "\n" + ret);
    // a range of its own, offsets from 0 again, reaches the waiting element
    const auto second = code("90 90 90 90 90 C3");
    EXPECT_EQ(list(second, 6).text, "\n"
                                    " 0000  90                          nop     \n"
                                    " 0001  90                          nop     \n"
                                    " 0002  90                          nop     \n"
                                    " 0003  90                          nop     \n"
                                    " 0004  90                          nop     \n"
                                    " 0005  later\n"
                                    " 0005  c3                          ret     \n");
}

// An element that is not the start of any listed line stops the labels,
// in this listing and in the next.
TEST_F(Listing, LabelInsideAnInstructionBlocksLaterLabels) {
    const auto bytes = code("8B EC C3");
    const std::string plain = "\n"
                              " 0000  8b ec                       mov     ebp,esp\n"
                              " 0002  c3                          ret     \n";
    FUNCTIONS = labels({{1, "inside"}, {2, "after"}});
    EXPECT_EQ(list(bytes, 3).text, plain);
    EXPECT_EQ(list(bytes, 3).text, plain);
    // the cursor still stands at "inside"
    FUNCTIONS = labels({{0, "fresh"}});
    EXPECT_EQ(list(bytes, 3).text.substr(0, 14), "\n 0000  fresh\n");
}

TEST_F(Listing, EmptyTableLeavesTheCursor) {
    const auto bytes = code("C3");
    FUNCTIONS = labels({});
    EXPECT_EQ(list(bytes, 1).text, "\n 0000  c3                          ret     \n");
    FUNCTIONS = labels({{0, "first"}});
    EXPECT_EQ(list(bytes, 1).text, "\n 0000  first\n 0000  c3                          ret     \n");
}

TEST_F(Listing, NoTablesNoLabelsNoDataLines) {
    const auto bytes = code("00 10 40 00 E8 00 00 00 00");
    EXPECT_EQ(list(bytes, 9).text, "\n"
                                   " 0000  00 10                       add     [eax],dl\n"
                                   " 0002  40                          inc     eax\n"
                                   " 0003  00 e8                       add     eax,ch\n"
                                   " 0005  00 00                       add     [eax],al\n"
                                   " 0007  00 00                       add     [eax],al\n");
}

} // namespace
