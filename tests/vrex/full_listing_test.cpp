// The default listing: every relocation named in the text of its
// instruction, data lines with their symbol, branches of a linked file by the
// name of their target in any section, whole names, every byte shown.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_cases.h"
#include "listing_parse.h"
#include "listing_writer.h"
#include "sections.h"
#include "tool_run.h"

namespace {

using vrextest::Lines;
using vrextest::RunTool;
using vrextest::ToolRun;

uint32_t SymbolValue(const std::string &file, const std::string &name) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(file);
    const vrextool::ElfFile elf(bytes);
    for (const auto &sym : elf.Symbols(*elf.FindSection(".symtab"))) {
        if (sym.name == name) {
            return sym.value;
        }
    }
    ADD_FAILURE() << "no symbol " << name << " in " << file;
    return 0;
}

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The function "relocated" of the forms file holds one instruction for each
// kind of relocation; each shows its symbol where the number would stand.
TEST(Relocations, EachKindNamedInItsOperand) {
    const ToolRun r = RunTool({VREX_TEST_FORMS_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const vrextest::Listing l = vrextest::ParseVrex(r.out);
    const uint32_t at = SymbolValue(VREX_TEST_FORMS_OBJECT, "relocated");
    struct Want {
        uint32_t off;
        const char *part; // in the text
        bool tail;        // the text ends with it
    };
    const Want wants[] = {
        {0x00, "ext_counter", true},              // R_386_32 in a direct address
        {0x05, "ext_counter+0x8", false},         // with an addend
        {0x0b, "ext_table]", true},               // as a displacement with an index
        {0x12, "ext_counter", true},              // an immediate
        {0x17, ".rodata+0x8", true},              // a section symbol: section and offset
        {0x1c, "ext_table+0xc", true},            //
        {0x21, ",ext_counter", true},             // the second operand
        {0x27, "call   ext_function", true},      // R_386_PC32 branches show their target
        {0x2c, "jmp    ext_function", true},      //
        {0x31, "jne    ext_function", true},      //
        {0x37, "call   ext_function@PLT", true},  // R_386_PLT32
        {0x3c, "call   __x86.get_pc_thunk.bx", true},
        {0x41, "ebx,_GLOBAL_OFFSET_TABLE_", true}, // R_386_GOTPC counts from the instruction
        {0x47, "ext_counter@GOT]", true},          // R_386_GOT32X
        {0x4d, ".rodata@GOTOFF+0x8]", true},       // R_386_GOTOFF on a section symbol
        {0x53, ".data@GOTOFF]", true},
        {0x59, "own_tls@NTPOFF", true},
        {0x5f, "own_tls@TPOFF", true},
        {0x64, "ext_tls@GOTNTPOFF]", true},
        {0x6a, "ext_tls@GOTTPOFF]", true},
        {0x70, "ext_tls@INDNTPOFF", true},
        {0x75, "ext_tls@TLSGD]", true},
        {0x7c, "own_tls@TLSLDM]", true},
        {0x82, "own_tls@DTPOFF]", true},
        {0x88, "ext_tls@TLSDESC]", true},
        {0x8e, "ext_tls@TLSCALL", true},        // a marker without a field, after the text
        {0x90, "ext_counter@SIZE", true},
        {0x95, "ax,ext_counter", true},         // R_386_16
        {0x99, "*4+.rodata]", true},            // the jump table
        {0xa0, "je     .text.unlikely", true},  // into gcc's cold section
        {0xa6, "jmp    .text.unlikely+0x4", true},
    };
    for (const Want &w : wants) {
        const vrextest::Insn *in = vrextest::At(l, ".text", at + w.off);
        if (in == nullptr) {
            ADD_FAILURE() << "no instruction at relocated+" << w.off;
            continue;
        }
        EXPECT_NE(in->text.find(w.part), std::string::npos) << "relocated+" << w.off << ": " << in->text;
        if (w.tail) {
            EXPECT_TRUE(EndsWith(in->text, w.part)) << "relocated+" << w.off << ": " << in->text;
        }
    }
}

TEST(Relocations, DataLinesNameTheirSymbol) {
    const ToolRun r = RunTool({"--section", ".rodata", VREX_TEST_FORMS_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pad(8 + 8, ' ');
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], " 0000  00 00 00 00 " + pad + "DD     relocated");
    EXPECT_EQ(lines[2], " 0004  00 00 00 00 " + pad + "DD     .text.unlikely");
    // A compiled switch's jump table holds places in .text, and the table of
    // handlers the functions' symbols.
    const ToolRun table = RunTool({"--section", ".rodata", VREX_TEST_OBJECT});
    size_t entries = 0;
    size_t handlers = 0;
    for (const std::string &line : Lines(table.out)) {
        if (line.find(" DD ") != std::string::npos) {
            entries += line.find("DD     .text+0x") != std::string::npos;
            handlers += EndsWith(line, "DD     pick");
        }
    }
    EXPECT_GE(entries, 7u) << table.out;
    EXPECT_EQ(handlers, 2u) << table.out;
}

// In a linked file no call or jump to a function, in its own section or in
// another (the linkage stubs of .plt), is left as a bare address.
TEST(LinkedFile, BranchesToFunctionsOfAnySectionByName) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_EXECUTABLE);
    const vrextool::ElfFile elf(bytes);
    std::set<uint64_t> functions;
    for (const auto &sym : elf.Symbols(*elf.FindSection(".symtab"))) {
        if (sym.type == vrextool::elf::STT_FUNC) {
            functions.insert(sym.value);
        }
    }
    const uint32_t text_at = elf.Sections()[*elf.FindSection(".text")].addr;
    for (const char *address : {"", "--address"}) {
        std::vector<std::string> args = {VREX_TEST_EXECUTABLE};
        if (*address != 0) {
            args.insert(args.begin(), address);
        }
        const ToolRun r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const vrextest::Listing l = vrextest::ParseVrex(r.out);
        ASSERT_EQ(l.count(".text"), 1u);
        size_t named = 0;
        for (const vrextest::Insn &in : l.at(".text").insns) {
            const bool branch = in.text.rfind("call   ", 0) == 0 || in.text.rfind("jmp    ", 0) == 0;
            if (!branch || in.text.find("PTR") != std::string::npos || in.text.find(',') != std::string::npos) {
                continue;
            }
            if (in.text.compare(7, 2, "0x") == 0) {
                // An address: no function starts there (a local label of the start-up code).
                const uint64_t target = std::stoull(in.text.substr(9), nullptr, 16) + (*address != 0 ? 0 : text_at);
                EXPECT_EQ(functions.count(target), 0u) << address << " " << in.text;
            } else {
                named += in.text.rfind("call   ", 0) == 0;
            }
        }
        EXPECT_GE(named, 5u);
        for (const char *call : {"call   puts@plt", "call   strlen@plt", "call   twice", "call   run"}) {
            EXPECT_NE(r.out.find(std::string(call) + "\n"), std::string::npos) << address << " " << call;
        }
    }
}

TEST(Names, ShownWholeHoweverLong) {
    if (!std::filesystem::exists(VREX_TEST_LONG_NAMES_OBJECT)) {
        GTEST_SKIP() << "no GNU as here";
    }
    const vrextool::SectionListing s =
        vrextool::ExtractSection(vrextool::ElfFile(vrextest::ReadBytes(VREX_TEST_LONG_NAMES_OBJECT)), ".text");
    const ToolRun r = RunTool({VREX_TEST_LONG_NAMES_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    const std::string column = "  e8 fc ff ff ff" + std::string(1 + 5 + 8, ' ');
    EXPECT_NE(r.out.find(" 0000" + column + "call   " + s.names.at(1) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0005  e8 01 00 00 00" + std::string(14, ' ') + "call   " + s.functions.at(1).name + "\n"),
              std::string::npos)
        << r.out;
}

// Six bytes a line, the text after the last at the classic listing's column.
TEST(ByteColumn, EveryByteOfALongInstruction) {
    const ToolRun r = RunTool({VREX_TEST_FORMS_OBJECT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    size_t seen = 0;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.size() > 7 && l.compare(7, std::string::npos, "65 3e 26 f0 66 81") == 0) {
            // 14 bytes: 6, 6 and 2.
            EXPECT_EQ(lines[i + 1], "       84 88 11 22 33 44");
            EXPECT_EQ(lines[i + 2].substr(0, 38), "       55 66" + std::string(26, ' '));
            EXPECT_NE(lines[i + 2][38], ' ') << lines[i + 2];
            ++seen;
        }
        if (l.size() > 7 && l.compare(7, std::string::npos, "67 c7 06 34 12 05") == 0) {
            // 9 bytes: 6 and 3.
            EXPECT_EQ(lines[i + 1].substr(0, 38), "       00 00 00" + std::string(23, ' '));
            EXPECT_NE(lines[i + 1].find("DWORD PTR ds:0x1234,0x5"), std::string::npos) << lines[i + 1];
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2u);
}

} // namespace

namespace {

std::string Written(const vrextool::SectionListing &s, unsigned threads, uint64_t part_bytes) {
    std::string text;
    {
        vrextool::OutputBuffer out(&text);
        vrextool::WriteOptions o;
        o.threads = threads;
        o.part_bytes = part_bytes;
        vrextool::WriteListing(s, o, out);
    }
    return text;
}

// A listing written in parts by several threads is the listing written by
// one, whatever the size of the parts; parts begin at labels.
TEST(Parts, TheSameListingWrittenByThreads) {
    std::vector<std::string> files = {VREX_TEST_EXECUTABLE, VREX_TEST_FORMS_OBJECT};
    if (std::filesystem::exists("/usr/lib32/libc.so.6")) {
        files.emplace_back("/usr/lib32/libc.so.6");
    }
    for (const std::string &file : files) {
        const std::vector<uint8_t> bytes = vrextest::ReadBytes(file);
        const vrextool::ElfFile elf(bytes);
        vrextool::SectionExtractor extractor(elf);
        const vrextool::SectionListing s = extractor.Extract(extractor.Find(".text"));
        ASSERT_GT(s.functions.size(), 2u) << file;
        const std::string one = Written(s, 1, 0);
        EXPECT_GT(Lines(one).size(), 50u);
        for (const auto &[threads, part] : {std::pair<unsigned, uint64_t>{3, 1}, {4, 64}, {2, 4096}, {0, 0}}) {
            EXPECT_EQ(Written(s, threads, part), one) << file << " threads " << threads << " part " << part;
        }
    }
}

} // namespace
