// The vrex tool as a program: bad input and bad command lines, and listings
// of real objects made from data/calls.c.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_cases.h"
#include "sections.h"
#include "tool_run.h"

namespace {

using vrextest::ExpectOneLineError;
using vrextest::Lines;
using vrextest::RunTool;
using vrextest::ToolRun;
using vrextest::WriteTemp;

class DamagedFile : public ::testing::TestWithParam<vrextest::CorruptCase> {};

TEST_P(DamagedFile, ExitsWithOneLine) {
    const std::string path = WriteTemp(GetParam().bytes, "damaged");
    // Naming .text makes the tool look the section up by name, so damage to the names themselves
    // is met as well.
    const ToolRun r = RunTool({"--section", ".text", path});
    ExpectOneLineError(r, 1, path + ": ");
    // Two checks of the same run: the line has to name the file and also give the reason that
    // belongs to this kind of damage.
    ExpectOneLineError(r, 1, GetParam().message);
    // Without --section every code section is listed; the one case that only
    // takes the name of .text away then lists a section without a name.
    if (GetParam().name != "NoTextName") {
        ExpectOneLineError(RunTool({path}), 1, GetParam().message);
    }
    std::remove(path.c_str());
}

// Keeps the cases not marked as relocation damage. A damaged relocation is skipped with exit
// status 0, so it would fail the test above. The object is read while the tests are being
// registered, before a test body runs.
std::vector<vrextest::CorruptCase> FatalCases() {
    std::vector<vrextest::CorruptCase> out;
    for (auto &c : vrextest::CorruptCases(vrextest::ReadBytes(VREX_TEST_OBJECT))) {
        if (!c.relocation) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Tool, DamagedFile, ::testing::ValuesIn(FatalCases()),
                         [](const auto &param_info) { return param_info.param.name; });

// In the table below, status 1 stands for input that cannot be read or used and status 2 for a
// command line that is wrong in itself. message has to be a part of the single error line.
struct BadRun {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
};

// Found by googletest through the argument's namespace. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const BadRun &r, std::ostream *os) { *os << r.name; }

class BadCommand : public ::testing::TestWithParam<BadRun> {};

TEST_P(BadCommand, ExitsWithOneLine) {
    ExpectOneLineError(RunTool(GetParam().args), GetParam().status, GetParam().message);
}

const std::string kObject = VREX_TEST_OBJECT;
const std::string kMissing = "/nonexistent/vrex-test-input";

// LengthPastEnd passes a number that fits in 64 bits, so it is parsed and then fails against the
// file with status 1; NumberTooBig and DecimalTooBig do not fit and end as usage errors with
// status 2. Elf64 works because /proc/self/exe, opened by the tool, is the tool's own program, so
// the case needs a 64-bit build. StopNotAfterStart uses equal addresses to show that an empty
// range is refused, not just a reversed one.
INSTANTIATE_TEST_SUITE_P(
    Tool, BadCommand,
    ::testing::Values(BadRun{"MissingFile", {kMissing}, 1, "No such file or directory"},
                      BadRun{"Directory", {"--raw", "/"}, 1, "Is a directory"},
                      BadRun{"OffsetPastEnd", {"--raw", "--offset", "0x7fffffff", kObject}, 1, "past end of file"},
                      BadRun{"LengthPastEnd",
                             {"--raw", "--offset", "16", "--length", "0xffffffffffff", kObject},
                             1,
                             "reaches past end of file"},
                      BadRun{"NoSuchSection", {"--section", ".nothing", kObject}, 1, "no section named .nothing"},
                      BadRun{"NobitsSection", {"--section", ".bss", kObject}, 1, "NOBITS"},
                      BadRun{"Elf64", {"/proc/self/exe"}, 1, "ELFCLASS64"}, BadRun{"NoFile", {}, 2, "no FILE"},
                      BadRun{"Device", {"/dev/zero"}, 1, "/dev/zero: not a regular file"},
                      BadRun{"RawDevice", {"--raw", "/dev/zero"}, 1, "not a regular file"},
                      BadRun{"StopNotAfterStart",
                             {"--start-address", "0x20", "--stop-address", "0x20", kObject},
                             2,
                             "--stop-address must be greater than --start-address"},
                      BadRun{"StartNotANumber", {"--start-address", "main", kObject}, 2, "needs a number"},
                      BadRun{"StdinTwice", {"-", "-"}, 2, "more than once"},
                      BadRun{"UnknownOption", {"--intel", kObject}, 2, "unknown option --intel"},
                      BadRun{"OffsetWithoutValue", {"--raw", kObject, "--offset"}, 2, "--offset needs a value"},
                      BadRun{"OffsetNotANumber", {"--raw", "--offset", "12ab", kObject}, 2, "needs a number"},
                      BadRun{"NegativeLength", {"--raw", "--length", "-4", kObject}, 2, "needs a number"},
                      BadRun{"NumberTooBig", {"--raw", "--offset", "0x1ffffffffffffffff", kObject}, 2, "is too large"},
                      BadRun{
                          "DecimalTooBig", {"--raw", "--length", "99999999999999999999", kObject}, 2, "is too large"},
                      BadRun{"AddressOnRaw", {"--raw", "--address", kObject}, 2, "not to --raw"},
                      BadRun{"OffsetOnElf", {"--offset", "4", kObject}, 2, "--raw input only"},
                      BadRun{"SectionOnRaw", {"--raw", "--section", ".text", kObject}, 2, "not to --raw"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(ToolOutput, AFailedWriteIsAnError) {
    // /dev/full can be opened, but writes to it fail with "no space left", so the error can first
    // show when the listing is written out. Nothing is read back from it, which keeps the check
    // for empty output true.
    ExpectOneLineError(RunTool({kObject}, "/dev/full"), 1, "writing the listing failed");
    // A listing long enough to be written in parts by threads, too.
    if (std::ifstream("/usr/lib32/libc.so.6").good()) {
        ExpectOneLineError(RunTool({"/usr/lib32/libc.so.6"}, "/dev/full"), 1, "writing the listing failed");
    }
}

TEST(ToolHelp, ExplainsTheOptions) {
    const ToolRun r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char *word : {"usage: vrex", "--raw", "--offset", "--length", "--section", "--address", "--16",
                             "--version", "DD", "ss:[ebp+f8H]", "esp", "16-bit", "??NDP", "????? 9", "Exit status",
                             "--classic", "--start-address", "--stop-address", "FILE(MEMBER):", "DWORD PTR [ebp-0x8]",
                             "@GOTOFF", "(other)", "(bad)"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

// The example in the help text is what the tool prints for those bytes.
TEST(ToolHelp, ExampleLinesAreRealOutput) {
    // The bytes are push ebp (55) and mov eax,[ebp-8] (8b 45 f8).
    const std::string path = WriteTemp({0x55, 0x8b, 0x45, 0xf8}, "help-example");
    const ToolRun listing = RunTool({"--raw", path});
    const std::string help = RunTool({"--help"}).out;
    for (const std::string &line : Lines(listing.out)) {
        if (!line.empty()) {
            // The two spaces are the indent of the help text, and the newline makes the match run
            // to the end of the help line, so extra text after the example fails too.
            EXPECT_NE(help.find("  " + line + "\n"), std::string::npos) << line;
        }
    }
    std::remove(path.c_str());
}

// The listing of a real object: labels where its functions start, external
// names on the calls that carry relocations, data lines for stored addresses.
class ObjectListing : public ::testing::Test {
protected:
    // The object is read once and shared by the tests of this suite, which do not change it.
    // TearDownTestSuite frees it and clears the pointer.
    static void SetUpTestSuite() { bytes_ = new std::vector<uint8_t>(vrextest::ReadBytes(VREX_TEST_OBJECT)); }
    static void TearDownTestSuite() {
        delete bytes_;
        bytes_ = nullptr;
    }
    // Takes the expected labels and fixups from the extraction code directly, without the tool's
    // printed output, so the tests can hold one against the other.
    static vrextool::SectionListing Section(const std::string &name) {
        return vrextool::ExtractSection(vrextool::ElfFile(*bytes_), name);
    }
    static std::vector<uint8_t> *bytes_;
};
std::vector<uint8_t> *ObjectListing::bytes_ = nullptr;

// Four digits are the minimum, not a limit: 0x1f gives "001f" and 0x12345 gives "12345".
std::string Hex4(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

bool IsHex(const std::string &s, size_t at, size_t n) {
    // The size test comes first, so a short line gives false before an iterator can pass its end.
    // Upper-case digits do not count, since the listing prints offsets and bytes in lower case.
    return s.size() >= at + n && std::all_of(s.begin() + at, s.begin() + at + n,
                                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// " oooo  e8 b1 b2 b3 b4" padded to the 20-character byte column, eight
// spaces, "call    " and the operand.
bool CallOperand(const std::string &line, std::string &operand) {
    // The operand begins at column 43: 7 for the offset and its spaces, 20 for the bytes, 8
    // spaces, 8 for "call    ". A line of 43 characters or fewer has no operand and is refused,
    // which also keeps the fixed positions below in range.
    if (line.size() <= 43 || line[0] != ' ' || !IsHex(line, 1, 4) || line.compare(5, 5, "  e8 ") != 0) {
        return false;
    }
    // The four displacement bytes stand at columns 10, 13, 16 and 19, each followed by a space.
    for (size_t b = 10; b < 22; b += 3) {
        if (!IsHex(line, b, 2) || line[b + 2] != ' ') {
            return false;
        }
    }
    // The last byte ends at column 20, so 6 columns of padding and the 8 spaces make the 14 blanks
    // from column 21 up to the mnemonic at 35.
    if (line.compare(21, 14, std::string(14, ' ')) != 0 || line.compare(35, 8, "call    ") != 0) {
        return false;
    }
    operand = line.substr(43);
    return true;
}

TEST_F(ObjectListing, TextShowsLabelsAndExternalNames) {
    const ToolRun r = RunTool({"--classic", kObject});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    // Compares whole lines, so a label with something after it does not count.
    auto has = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    for (const auto &f : Section(".text").functions) {
        EXPECT_TRUE(has(std::string(" ").append(Hex4(f.off)).append("  ").append(f.name))) << "label of " << f.name;
    }
    // A call with a fixup: opcode in the byte column, the symbol as operand.
    std::map<std::string, int> calls;
    // Tallies calls by operand. A name that no call uses reads as 0 from the map, so a lost call
    // shows up below as a wrong count.
    for (const std::string &line : lines) {
        std::string name;
        if (CallOperand(line, name)) {
            ++calls[name];
        }
    }
    EXPECT_EQ(calls["puts"], 2);
    EXPECT_EQ(calls["strlen"], 1);
    // The local calls carry no relocation and are named after their target.
    EXPECT_EQ(calls["twice"], 2);
    EXPECT_EQ(r.out.find("??nofix"), std::string::npos);
    // No relocation of .text starts where an instruction would.
    EXPECT_EQ(r.out.find(" DD "), std::string::npos);
}

TEST_F(ObjectListing, StoredAddressesBecomeDataLines) {
    const ToolRun r = RunTool({"--classic", "--section", ".rodata", kObject});
    ASSERT_EQ(r.status, 0) << r.err;
    const vrextool::SectionListing s = Section(".rodata");
    std::vector<std::string> want;
    for (const auto &f : s.fixups) {
        // The stored word is read in little-endian order: bytes 10 20 00 00 become 00002010. The
        // top byte is widened to uint32_t before the shift, because a value of 0x80 or more
        // shifted by 24 would not fit in an int.
        const uint8_t *p = &s.code[f.off];
        char buf[80];
        std::snprintf(buf, sizeof buf, " %04x  %34sDD %08x", f.off, "",
                      static_cast<unsigned>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24));
        want.push_back(buf);
    }
    std::vector<std::string> got;
    // Collects the data lines in printed order, and the vectors are then compared whole: a
    // missing, extra or misplaced line fails as well as a wrong value.
    for (const std::string &line : Lines(r.out)) {
        if (line.find("DD ") != std::string::npos) {
            got.push_back(line);
        }
    }
    EXPECT_EQ(got, want);
}

// A linked program's calls already hold their final displacement, so these names come from the
// call target. Calls into the C library go through the linkage table and carry the @plt ending.
TEST_F(ObjectListing, ExecutableNamesLocalCallTargets) {
    const ToolRun r = RunTool({"--classic", VREX_TEST_EXECUTABLE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  main\n"), std::string::npos);
    EXPECT_NE(r.out.find("call    run"), std::string::npos);
    EXPECT_NE(r.out.find("call    twice"), std::string::npos);
    EXPECT_NE(r.out.find("call    puts@plt\n"), std::string::npos);
    EXPECT_NE(r.out.find("call    strlen@plt\n"), std::string::npos);
}

TEST(RawListing, OffsetsCountFromTheRangeStart) {
    const std::string path = WriteTemp({0x55, 0x8b, 0xec, 0xe8, 0x00, 0x00, 0x00, 0x00, 0xc3}, "raw");
    ToolRun r = RunTool({"--classic", "--raw", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The call starts at 3, is 5 bytes long and has displacement 0, so its target is 3 + 5 + 0 =
    // 8.
    EXPECT_NE(r.out.find(" 0003  e8 00 00 00 00              call    00000008H"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0008  c3 "), std::string::npos) << r.out;

    // The same call cut out on its own now starts at 0, so its target is 5. The length is given in
    // hexadecimal to cover that form too.
    r = RunTool({"--classic", "--raw", "--offset", "3", "--length", "0x5", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n 0000  e8 00 00 00 00              call    00000005H\n");

    // The file has 9 bytes, so offset 9 is exactly its end: an empty range that succeeds, unlike
    // an offset beyond the end, which is an error.
    r = RunTool({"--classic", "--raw", "--offset", "9", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n") << "an empty range lists nothing";
    std::remove(path.c_str());
}

TEST(RawListing, SixteenBitCode) {
    const std::string path = WriteTemp({0x8b, 0x45, 0xf8}, "raw16");
    const ToolRun r = RunTool({"--classic", "--16", "--raw", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("mov     ax,ss:[bp+f8H]"), std::string::npos) << r.out;
    // The full decoder takes 16-bit addressing too.
    const ToolRun full = RunTool({"--16", "--raw", path});
    ASSERT_EQ(full.status, 0) << full.err;
    // In 16-bit addressing the byte 45 selects di plus a signed byte, and f8 is -8. The three
    // bytes take 8 characters, so 20 - 8 fills up the byte column and the other 8 are the gap
    // before the mnemonic.
    EXPECT_EQ(full.out, "\n 0000  8b 45 f8" + std::string(20 - 8 + 8, ' ') + "mov    ax,WORD PTR [di-0x8]\n");
    std::remove(path.c_str());
}

} // namespace
