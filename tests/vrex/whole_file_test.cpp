// The tool on whole files: every code section, function starts, addresses,
// long names, extended section indices, skipped relocations, several files,
// standard input, and the same bytes as the library's own listing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_cases.h"
#include "listing.h"
#include "listing_writer.h"
#include "sections.h"
#include "tool_run.h"

namespace {

using vrextest::Lines;
using vrextest::RunTool;
using vrextest::ToolRun;

// Matches whole lines, so a label is not mistaken for a call operand that contains the same name.
bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The section headers of a listing, in order.
std::vector<std::string> Headers(const std::string &out) {
    std::vector<std::string> h;
    for (const std::string &line : Lines(out)) {
        if (line.rfind("section ", 0) == 0) {
            h.push_back(line);
        }
    }
    return h;
}

void SkipWithoutFile(const char *path) {
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " was not made (no GNU as here)";
    }
}

// The buffer holds the offset part alone and the name is added as a string, so a long name is not
// cut. Label(0x1f, "f") gives " 001f  f".
std::string Label(uint32_t off, const std::string &name) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %04x  ", off);
    return buf + name;
}

TEST(AllCode, EveryCodeSectionUnderItsHeader) {
    const ToolRun r = RunTool({VREX_TEST_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Headers(r.out), (std::vector<std::string>{"section .text:", "section .text.unlikely:"}));
    // Matching from position 0 through the newline also shows that no blank line stands before the
    // header or between it and the first line.
    EXPECT_EQ(r.out.rfind("section .text:\n 0000  ", 0), 0u) << "the listing starts with its header";
    EXPECT_TRUE(Has(Lines(r.out), " 0000  pick.cold"));
}

TEST(AllCode, CxxObjectListsMainAndTemplateFunctions) {
    const ToolRun r = RunTool({"--classic", VREX_TEST_CXX_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> headers = Headers(r.out);
    for (const char *h : {"section .text.startup:", "section .text._Z7biggestIiET_PKS0_i:",
                          "section .text._Z7biggestIsET_PKS0_i:", "section .text._ZN7Counter3AddEi:"}) {
        EXPECT_TRUE(Has(headers, h)) << h;
    }
    EXPECT_FALSE(Has(headers, "section .text:")) << "the empty .text is left out";
    const std::vector<std::string> lines = Lines(r.out);
    // Each of these functions has a section of its own, so its label stands at offset 0.
    for (const char *f : {"main", "_Z7biggestIiET_PKS0_i", "_Z7biggestIsET_PKS0_i", "_ZN7Counter3AddEi"}) {
        EXPECT_TRUE(Has(lines, Label(0, f))) << f;
    }
    EXPECT_NE(r.out.find("call    _Z7biggestIiET_PKS0_i\n"), std::string::npos);
}

TEST(AllCode, FunctionSectionsWithoutEmptyLines) {
    const ToolRun r = RunTool({VREX_TEST_SECTIONS_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    // In this object each function sits in a separate section, and offsets begin again at 0 under
    // each header.
    for (const char *f : {"twice", "greet", "pick", "run", "pick.cold"}) {
        EXPECT_TRUE(Has(Lines(r.out), Label(0, f))) << f;
    }
    // The default format puts no blank line between sections or after a header, unlike the classic
    // one, whose listing begins with an empty line.
    EXPECT_EQ(r.out.find("\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("section .text:"), std::string::npos) << "the empty .text is left out";
}

TEST(AllCode, SectionsAsNamedAndInThatOrder) {
    // The order asked for is the reverse of one sorted by name, and .rodata holds data: a section
    // named outright is listed even if it is not code.
    const ToolRun r = RunTool({"--section", ".text.unlikely", "--section", ".rodata", VREX_TEST_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Headers(r.out), (std::vector<std::string>{"section .text.unlikely:", "section .rodata:"}));
}

TEST(AllCode, NoCodeIsAnError) {
    // An object with sections but none that holds code: its .text flags cleared.
    const vrextest::ObjectEditor e(vrextest::ReadBytes(VREX_TEST_OBJECT));
    std::vector<uint8_t> b = vrextest::ReadBytes(VREX_TEST_OBJECT);
    const vrextool::ElfFile elf(b);
    // Starts at 1 because entry 0 of an ELF section table is the reserved null entry.
    for (size_t i = 1; i < elf.Sections().size(); ++i) {
        if (elf.Sections()[i].flags & vrextool::elf::SHF_EXECINSTR) {
            // Byte 32 of a 32-bit ELF header holds the file offset of the section table, whose
            // entries are 40 bytes long with the flags at byte 8. The flags of section 1 are
            // therefore at table + 48.
            const size_t at = e.U32(32) + 40 * i + 8;
            // The execute flag lies in the low byte and the file is little-endian, so changing the
            // first byte of the field is enough and the other flags stay.
            b[at] = static_cast<uint8_t>(b[at] & ~vrextool::elf::SHF_EXECINSTR);
        }
    }
    const std::string path = vrextest::WriteTemp(b, "nocode");
    vrextest::ExpectOneLineError(RunTool({path}), 1, "no section holds code");
    std::remove(path.c_str());
}

TEST(Resync, DecodingStartsAgainAtEveryFunction) {
    SkipWithoutFile(VREX_TEST_RESYNC_OBJECT);
    // The line at offset 0 takes bytes 0 to 4, but second starts at 3. The lister has to go back
    // there, so bytes 55 and 89 appear twice: inside the first line, and again as push ebp and the
    // start of mov ebp,esp. Without the restart, second would have no label and the lines after it
    // would be out of step.
    const ToolRun r = RunTool({"--classic", VREX_TEST_RESYNC_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // The five-byte placeholder of "fld st(0)" runs over the start of second.
    EXPECT_TRUE(Has(lines, " 0000  d9 c0 c3 55 89              ESC     ??NDPd9 c0 c3 55 89 ??")) << r.out;
    EXPECT_TRUE(Has(lines, " 0003  second")) << r.out;
    EXPECT_TRUE(Has(lines, " 0003  55                          push    ebp")) << r.out;
    EXPECT_TRUE(Has(lines, " 0004  89 e5                       mov     ebp,esp")) << r.out;
}

TEST(Addresses, LinkedFilesShowSectionAddressPlusOffset) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_EXECUTABLE);
    const vrextool::ElfFile elf(bytes);
    const vrextool::ElfSection &text_section = elf.Sections()[*elf.FindSection(".text")];
    uint32_t main_at = 0;
    // In a linked file a symbol's value is its address, so it can be compared with the --address
    // listing as it stands.
    for (const auto &sym : elf.Symbols(*elf.FindSection(".symtab"))) {
        if (sym.name == "main") {
            main_at = sym.value;
        }
    }
    // Zero means that main was not found, and the label checks below would then look for the wrong
    // line.
    ASSERT_NE(main_at, 0u);
    const ToolRun r = RunTool({"--classic", "--address", "--section", ".text", VREX_TEST_EXECUTABLE});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_TRUE(Has(lines, Label(main_at, "main"))) << "the symbol's own value";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 10), Label(text_section.addr, "")) << "first line at the section's address";
    // Named calls keep their names; the default stays the offset.
    EXPECT_NE(r.out.find("call    puts@plt\n"), std::string::npos);
    const ToolRun plain = RunTool({"--classic", "--section", ".text", VREX_TEST_EXECUTABLE});
    // Without --address the same label moves down by the section's address: main at 0x8049150 in a
    // section at 0x8049050 is shown at 0100.
    EXPECT_TRUE(Has(Lines(plain.out), Label(main_at - text_section.addr, "main")));
    // Branch targets are addresses too: every short jump lands inside .text.
    size_t jumps = 0;
    for (const std::string &line : lines) {
        const size_t column = line.find("  eb ");
        const size_t text = line.find("jmp     ");
        // Picks short jumps with a numeric target. With seven-digit addresses the byte column
        // begins at 10, so the two spaces before "eb" stand at column 8. The length test asks for
        // "jmp     " (8), eight hex digits and the final H, 17 in total, and so passes over jumps
        // that show a name.
        if (column == 8 && text != std::string::npos && line.size() == text + 17) {
            const auto target = static_cast<uint32_t>(std::stoul(line.substr(text + 8, 8), nullptr, 16));
            EXPECT_GE(target, text_section.addr) << line;
            EXPECT_LT(target, text_section.addr + text_section.size) << line;
            ++jumps;
        }
    }
    // Makes sure the loop checked something, since a change in the layout could make its filter
    // match no line at all.
    EXPECT_GT(jumps, 0u);
}

TEST(LongNames, CallsShowWholeNames) {
    SkipWithoutFile(VREX_TEST_LONG_NAMES_OBJECT);
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_LONG_NAMES_OBJECT);
    const vrextool::SectionListing s = vrextool::ExtractSection(vrextool::ElfFile(bytes), ".text");
    // Entry 0 of names stands for "no name", so two entries mean exactly one external symbol, at
    // index 1.
    ASSERT_EQ(s.names.size(), 2u);
    const std::string external = s.names[1];
    // Both names have to be longer than 200 characters, or the test would pass without trying a
    // long name.
    ASSERT_GT(external.size(), 200u);
    const std::string local = s.functions.at(1).name;
    ASSERT_GT(local.size(), 200u);
    const ToolRun r = RunTool({"--classic", VREX_TEST_LONG_NAMES_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // This call has a relocation, so it takes the external name and its stored -4 is not followed
    // as a target.
    EXPECT_TRUE(Has(lines, " 0000  e8 fc ff ff ff              call    " + external)) << r.out;
    // This call has no relocation: it starts at 5, is 5 bytes long and has displacement 1, so the
    // target is 11, where the local function starts.
    EXPECT_TRUE(Has(lines, " 0005  e8 01 00 00 00              call    " + local)) << r.out;
}

TEST(ExtendedIndices, LabelsOfHighSectionNumbers) {
    SkipWithoutFile(VREX_TEST_MANY_SECTIONS_OBJECT);
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_MANY_SECTIONS_OBJECT);
    const vrextool::ElfFile elf(bytes);
    const size_t last = *elf.FindSection(".text.f65299");
    // Section numbers from 0xff00 up are reserved in a symbol's 16-bit index field, so a symbol in
    // such a section keeps its real index in the separate .symtab_shndx table. A lower number
    // would not exercise that table.
    ASSERT_GE(last, 0xff00u) << "the object must need extended section indices";
    const vrextool::SectionListing s = vrextool::ExtractSection(elf, ".text.f65299");
    ASSERT_EQ(s.functions.size(), 1u);
    EXPECT_EQ(s.functions[0].name, "f65299");

    const ToolRun r = RunTool({VREX_TEST_MANY_SECTIONS_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // Every one of the sections: header, label, ret.
    ASSERT_EQ(lines.size(), 3u * 65300u);
    // Takes the first and last function and the pair on either side of 65280, which is 0xff00.
    // These are function numbers; the section indices are not smaller, so the last two surely need
    // the extended table.
    for (const int i : {0, 65279, 65280, 65299}) {
        const std::string f = std::string("f").append(std::to_string(i));
        const std::string header = std::string("section .text.").append(f).append(":");
        const auto at = std::find(lines.begin(), lines.end(), header);
        ASSERT_NE(at, lines.end()) << f;
        // The label has to be the line right after the header, so a label printed under a
        // neighbouring section does not pass.
        EXPECT_EQ(at[1], Label(0, f));
    }
}

TEST(ExtendedIndices, ADamagedIndexTableIsAnError) {
    SkipWithoutFile(VREX_TEST_MANY_SECTIONS_OBJECT);
    const std::vector<uint8_t> good = vrextest::ReadBytes(VREX_TEST_MANY_SECTIONS_OBJECT);
    const vrextool::ElfFile elf(good);
    const size_t table = *elf.FindSection(".symtab_shndx");
    // Finds the table's own section header: the start of the section table from byte 32 of the
    // file header, plus 40 bytes for each entry before it.
    const size_t header = vrextest::ObjectEditor(good).U32(32) + 40 * table;
    // One overwritten 32-bit header field. Field 4 is the section's type, so changing it hides the
    // table from a search by type. Field 20 is its size: 64 bytes hold 16 indices of 4 bytes, far
    // fewer than the symbols need.
    struct Damage {
        size_t field; // in the section header
        uint32_t value;
        const char *message;
    };
    for (const Damage &d : {Damage{4, vrextool::elf::SHT_PROGBITS, "no SYMTAB_SHNDX section holds it"},
                            Damage{20, 64, "holds 16 section indices for"}}) {
        // Starts from the good bytes on each round, so the two kinds of damage are tested apart.
        std::vector<uint8_t> b = good;
        for (int k = 0; k < 4; ++k) {
            // Stores the value low byte first, as the file has it: 64 becomes 40 00 00 00.
            b[header + d.field + k] = static_cast<uint8_t>(d.value >> (8 * k));
        }
        // Calls the extraction in this process so that the exception type is checked too. An
        // exception that is not an InputError passes this handler and fails the test.
        try {
            (void)vrextool::ExtractSection(vrextool::ElfFile(b), ".text.f0");
            ADD_FAILURE() << d.message;
        } catch (const vrextool::InputError &e) {
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
        }
    }
}

// One relocation damaged: one line on standard error, the rest listed.
class SkippedRelocation : public ::testing::TestWithParam<vrextest::CorruptCase> {};

TEST_P(SkippedRelocation, IsReportedInOneLine) {
    const std::string path = vrextest::WriteTemp(GetParam().bytes, "badrel");
    const ToolRun r = RunTool({"--classic", path});
    // Unlike damage to the file's structure, a bad relocation costs one name and not the listing,
    // so the exit status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vrex: " + path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped"), std::string::npos) << r.err;
    // The listing is the good file's, but for the call that lost its name.
    const ToolRun good = RunTool({"--classic", VREX_TEST_OBJECT});
    const std::vector<std::string> a = Lines(r.out);
    const std::vector<std::string> b = Lines(good.out);
    // Losing a name changes the text of a line but not how the bytes divide into lines, so the two
    // listings can be compared line by line.
    ASSERT_EQ(a.size(), b.size());
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The comparison counts as 0 or 1, so differ is the number of changed lines. None is
        // allowed as well, because not every lost name has to show in the sections listed.
        differ += a[i] != b[i];
    }
    EXPECT_LE(differ, 1);
    std::remove(path.c_str());
}

// Keeps the cases marked as relocation damage, for which the tool should report one line and go
// on.
std::vector<vrextest::CorruptCase> RelocationCases() {
    std::vector<vrextest::CorruptCase> out;
    for (auto &c : vrextest::CorruptCases(vrextest::ReadBytes(VREX_TEST_OBJECT))) {
        if (c.relocation) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Tool, SkippedRelocation, ::testing::ValuesIn(RelocationCases()),
                         [](const auto &param_info) { return param_info.param.name; });

TEST(SkippedRelocations, ManyGetABoundedReport) {
    // Every relocation of the object names a symbol that does not exist; the
    // sections they apply to are listed.
    const std::vector<uint8_t> good = vrextest::ReadBytes(VREX_TEST_OBJECT);
    const vrextool::ElfFile elf(good);
    std::vector<uint8_t> b = good;
    // The arguments name each section that has relocations, data sections included, because by
    // default just the code sections would be listed and the other relocations might not be read.
    std::vector<std::string> args;
    size_t count = 0;
    for (const vrextool::ElfSection &rel : elf.Sections()) {
        if (rel.type != vrextool::elf::SHT_REL) {
            continue;
        }
        // A relocation entry here is 8 bytes: the offset, then a word with the type in its lowest
        // byte and the symbol index above it. Setting byte 5 to 0xff makes the index at least 255,
        // more than this small object has symbols. The bound takes whole entries only.
        for (size_t at = rel.offset; at + 8 <= rel.offset + rel.size; at += 8) {
            b[at + 5] = 0xff; // the symbol index's middle byte
            ++count;
        }
        // A relocation section's info field is the index of the section it applies to, and that is
        // the one to ask for.
        args.insert(args.end(), {"--section", elf.Sections()[rel.info].name});
    }
    // With more than 21 bad relocations the report has to be cut: the first 20 get a line each and
    // the summary covers at least two.
    ASSERT_GT(count, 21u);
    const std::string path = vrextest::WriteTemp(b, "badrels");
    args.push_back(path);
    const ToolRun r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    // 20 single reports and one summary. With 25 relocations the last line would say "5 more
    // corrupt relocations skipped".
    ASSERT_EQ(lines.size(), 21u) << r.err;
    EXPECT_EQ(lines.back(), "vrex: " + path + ": " + std::to_string(count - 20) + " more corrupt relocations skipped");
    EXPECT_TRUE(Has(Lines(r.out), " 0000  twice")) << "the listing goes on";
    std::remove(path.c_str());
}

TEST(SeveralFiles, EachUnderItsNameAndAFailureDoesNotStopTheOthers) {
    const std::string missing = "/nonexistent/vrex-input";
    const ToolRun r = RunTool({VREX_TEST_OBJECT, missing, VREX_TEST_EXECUTABLE});
    // One failed file decides the exit status even though the files before and after it are
    // listed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vrex: " + missing + ": No such file or directory\n");
    const ToolRun one = RunTool({VREX_TEST_OBJECT});
    const ToolRun two = RunTool({VREX_TEST_EXECUTABLE});
    // The missing file leaves no trace on standard output, neither its name nor a second blank
    // line. Each listing is the same as in a run of its own, with the name in front and one empty
    // line between files.
    EXPECT_EQ(r.out, std::string(VREX_TEST_OBJECT) + ":\n" + one.out + "\n" + VREX_TEST_EXECUTABLE + ":\n" + two.out);
}

TEST(StandardInput, DashReadsPlainCode) {
    const std::string path = vrextest::WriteTemp({0x55, 0x8b, 0xec, 0xe8, 0x00, 0x00, 0x00, 0x00, 0xc3}, "stdin");
    // No --raw is given: standard input is taken as plain code, so the output equals that of --raw
    // on the same bytes.
    const ToolRun from_stdin = RunTool({"--classic", "-"}, "", path);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, RunTool({"--classic", "--raw", path}).out);
    EXPECT_NE(from_stdin.out.find(" 0003  e8 00 00 00 00              call    00000008H"), std::string::npos);
    // --offset is accepted with "-" although it is refused for an ELF file. Three bytes are
    // dropped, so the call starts at 0 with target 5, and ret follows at 5.
    const ToolRun part = RunTool({"--classic", "--offset", "3", "-"}, "", path);
    EXPECT_EQ(part.out,
              "\n 0000  e8 00 00 00 00              call    00000005H\n 0005  c3                          ret     \n");
    std::remove(path.c_str());
}

TEST(Version, NamesTheProject) {
    const ToolRun r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vrex (veltdiag) ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// What the library's VREX writes to standard output for the listing. Its
// label cursor only grows, so each listing is made by a fresh process.
std::string ThroughVrex(const vrextool::SectionListing &s, bool opsize16) {
    const std::string path = vrextest::TempPath("vrex-out");
    // Text still waiting in the stdout buffer would be copied into the child by fork and end up in
    // its output file as well as in the parent's output.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        FILE *f = std::fopen(path.c_str(), "w");
        // The library prints to standard output, so descriptor 1 is pointed at the file before the
        // listing is made.
        if (f == nullptr || ::dup2(::fileno(f), 1) < 0) {
            ::_exit(1);
        }
        vrextool::Listing listing(s, opsize16);
        listing.Print();
        // Needed because _exit does not flush stdio buffers, and the end of the listing would be
        // lost. _exit itself keeps the child from running the exit handlers it inherited from the
        // test program.
        std::fflush(stdout);
        ::_exit(0);
    }
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    const std::string out = vrextest::Slurp(path);
    std::remove(path.c_str());
    return out;
}

std::string ThroughWriter(const vrextool::SectionListing &s, bool opsize16) {
    const std::string path = vrextest::TempPath("writer-out");
    FILE *f = std::fopen(path.c_str(), "w");
    {
        // The inner block ends the life of the OutputBuffer before fclose, as it works on the
        // descriptor that fclose closes.
        vrextool::OutputBuffer out(::fileno(f), 4096);
        vrextool::WriteOptions options;
        options.opsize16 = opsize16;
        // The library has just the classic format, so the writer has to be set to it for the bytes
        // to be comparable.
        options.classic = true;
        vrextool::WriteListing(s, options, out);
    }
    std::fclose(f);
    const std::string out = vrextest::Slurp(path);
    std::remove(path.c_str());
    return out;
}

// Where every label starts a line and no name is long, the tool's listing is
// the library's, byte for byte: code and data sections, objects and linked files.
TEST(SameBytesAsTheLibrary, WhereNeitherResyncNorLongNamesComeIn) {
    int compared = 0;
    for (const char *file : {VREX_TEST_OBJECT, VREX_TEST_EXECUTABLE, VREX_TEST_STRIPPED_SO, VREX_TEST_TEXTREL_SO}) {
        const std::vector<uint8_t> bytes = vrextest::ReadBytes(file);
        const vrextool::ElfFile elf(bytes);
        vrextool::SectionExtractor extractor(elf);
        std::vector<size_t> sections = extractor.CodeSections();
        // Adds a data section, so that data lines are compared as well as code.
        sections.push_back(extractor.Find(".rodata"));
        for (size_t i : sections) {
            const vrextool::SectionListing s = extractor.Extract(i);
            for (const bool opsize16 : {false, true}) {
                // In 16-bit code with relocations, a call without one shows
                // its target, where the library shows "??nofix".
                if (opsize16 && !s.fixups.empty()) {
                    continue;
                }
                const vrextool::Listing tables(s, opsize16);
                // Listing keeps just the labels that fall on a line start. Fewer functions in it
                // than in the section means that a label lies inside an instruction, where the
                // writer starts decoding again and the library does not.
                if (tables.Functions().size() != s.functions.size()) {
                    continue; // a label inside an instruction: resync comes in
                }
                const std::string want = ThroughVrex(s, opsize16);
                EXPECT_EQ(ThroughWriter(s, opsize16), want) << file << " " << s.section << " 16-bit " << opsize16;
                ++compared;
            }
        }
        // The tool itself: the header line, then the same bytes.
        const vrextool::SectionListing text = extractor.Extract(extractor.Find(".text"));
        // The library's output begins with an empty line, and its first newline is the one that
        // ends the header here, so none is added after the colon.
        EXPECT_EQ(RunTool({"--classic", "--section", ".text", file}).out, "section .text:" + ThroughVrex(text, false)) << file;
    }
    // Sections that meet one of the conditions above are passed over, so this keeps the test from
    // passing with hardly a comparison made.
    EXPECT_GE(compared, 20);
}

// A large body of real code, listed as plain bytes: no labels, no names.
TEST(SameBytesAsTheLibrary, PlainCodeOfTheCLibrary) {
    const char *libc = "/usr/lib32/libc.so.6";
    if (!std::filesystem::exists(libc)) {
        GTEST_SKIP() << "no 32-bit C library here (Debian: libc6-i386)";
    }
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(libc);
    vrextool::SectionListing s;
    // Takes the code bytes alone and leaves functions and fixups empty, so calls are shown with
    // numeric targets in both outputs.
    s.code = vrextool::ExtractSection(vrextool::ElfFile(bytes), ".text").code;
    // The library flushes once per line: half a megabyte keeps the test short.
    s.code.resize(std::min<size_t>(s.code.size(), 512 * 1024));
    // Adds the empty entry 0 that stands for "no name", as the section listings made by hand in
    // the tests have it.
    s.names.emplace_back();
    EXPECT_EQ(ThroughWriter(s, false), ThroughVrex(s, false));
}

} // namespace
