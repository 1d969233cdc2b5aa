// What the tool takes as input: files that are refused before anything is
// read, archives member by member, and the window of --start-address and
// --stop-address.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_cases.h"
#include "listing_parse.h"
#include "tool_run.h"

namespace {

using vrextest::ExpectOneLineError;
using vrextest::Lines;
using vrextest::RunTool;
using vrextest::ToolRun;

// A file of size bytes that starts with head; the rest is a hole, so that
// the test costs no disk and a tool that read it all would take long.
std::string SparseFile(const std::vector<uint8_t> &head, uint64_t size, const std::string &tag) {
    const std::string path = vrextest::WriteTemp(head, tag);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

TEST(Refused, WhatIsNoRegularFileOrTooLargeWithoutReadingIt) {
    // A FIFO without a writer: opening or reading it would wait for ever.
    const std::string fifo = vrextest::TempPath("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ExpectOneLineError(RunTool({fifo}), 1, fifo + ": not a regular file");
    ExpectOneLineError(RunTool({"--raw", fifo}), 1, "not a regular file");
    std::remove(fifo.c_str());

    ExpectOneLineError(RunTool({"-"}, "", "/dev/zero"), 1, "standard input: not a regular file or a pipe");

    // The header decides before the file is read: 8 GiB of something else,
    // and an ELF32 header on more bytes than 32-bit offsets reach.
    const std::string other = SparseFile({'n', 'o', 't', ' ', 'e', 'l', 'f'}, uint64_t{8} << 30, "big-other");
    ExpectOneLineError(RunTool({other}), 1, "not an ELF file");
    std::remove(other.c_str());
    std::vector<uint8_t> head = vrextest::ReadBytes(VREX_TEST_OBJECT);
    head.resize(52);
    const std::string huge = SparseFile(head, (uint64_t{4} << 30) + 1, "big-elf");
    ExpectOneLineError(RunTool({huge}), 1, "larger than 4 GiB");
    // Plain code is read only in the range asked for.
    const ToolRun part = RunTool({"--classic", "--raw", "--offset", "0x34", "--length", "4", huge});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(Lines(part.out).size(), 3u) << part.out; // the line break, four zero bytes as two instructions
    std::remove(huge.c_str());
}

// Each member under "ARCHIVE(MEMBER):", listed as the object alone would be;
// a member that is no object is reported and the others are still listed.
TEST(Archive, ListsEachMemberUnderItsName) {
    const std::string a = VREX_TEST_ARCHIVE;
    const ToolRun r = RunTool({a});
    EXPECT_EQ(r.status, 1);
    const std::string one = RunTool({VREX_TEST_OBJECT}).out;
    const std::string two = RunTool({VREX_TEST_LONG_MEMBER_OBJECT}).out;
    EXPECT_EQ(r.out, a + "(calls.o):\n" + one + "\n" + a + "(a-member-with-a-long-name.o):\n" + two);
    EXPECT_EQ(r.err, "vrex: " + a + "(notes.txt): not an ELF file\n");
    // Beside other files, with --classic as with the default listing.
    const ToolRun both = RunTool({"--classic", "--section", ".text", VREX_TEST_OBJECT, a});
    const std::string classic = RunTool({"--classic", "--section", ".text", VREX_TEST_OBJECT}).out;
    EXPECT_EQ(both.out.rfind(std::string(VREX_TEST_OBJECT) + ":\n" + classic + "\n" + a + "(calls.o):\n" + classic, 0),
              0u)
        << both.out;
}

TEST(Archive, DamagedOnesAreRefused) {
    const std::vector<uint8_t> good = vrextest::ReadBytes(VREX_TEST_ARCHIVE);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *message;
    };
    std::vector<uint8_t> cut(good.begin(), good.begin() + 8 + 30);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[8 + 58] = 'x';
    std::vector<uint8_t> too_long = good;
    std::memcpy(&too_long[8 + 48], "9999999999", 10);
    std::vector<uint8_t> thin = good;
    std::memcpy(thin.data(), "!<thin>\n", 8);
    for (const Case &c : {Case{"cut", cut, "ends inside a member header"},
                          Case{"magic", bad_magic, "is damaged"},
                          Case{"size", too_long, "reaches past end of file"},
                          Case{"thin", thin, "thin archive"}}) {
        const std::string path = vrextest::WriteTemp(c.bytes, c.name);
        ExpectOneLineError(RunTool({path}), 1, c.message);
        std::remove(path.c_str());
    }
}

// The lines at and after the start, before the stop, in the numbers of the
// offset column; decoding begins at the start.
TEST(AddressWindow, ListsTheLinesBetweenStartAndStop) {
    for (const char *mode : {"--classic", ""}) {
        std::vector<std::string> args = {"--start-address", "0x10", "--stop-address", "0x20", VREX_TEST_OBJECT};
        if (*mode != 0) {
            args.insert(args.begin(), mode);
        }
        const ToolRun r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const vrextest::Listing l = vrextest::ParseVrex(r.out);
        ASSERT_EQ(l.count(".text"), 1u) << r.out;
        if (*mode == 0) {
            ASSERT_FALSE(l.at(".text").insns.empty());
            EXPECT_EQ(l.at(".text").insns.front().off, 0x10u);
        }
        for (const std::string &line : Lines(r.out)) {
            if (line.size() > 6 && line[0] == ' ' && vrextest::IsHex(line, 1, 4)) {
                const unsigned long off = std::stoul(line.substr(1, 4), nullptr, 16);
                EXPECT_GE(off, 0x10u) << mode << line;
                EXPECT_LT(off, 0x20u) << mode << line;
            }
        }
        EXPECT_NE(r.out.find("\n 0010  pick\n"), std::string::npos) << r.out;
    }
}

TEST(AddressWindow, LinkedFileByAddressListsOnlyTheSectionsInside) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_EXECUTABLE);
    const vrextool::ElfFile elf(bytes);
    uint32_t main_at = 0;
    uint32_t main_size = 0;
    for (const auto &sym : elf.Symbols(*elf.FindSection(".symtab"))) {
        if (sym.name == "main") {
            main_at = sym.value;
            main_size = sym.size;
        }
    }
    ASSERT_NE(main_at, 0u);
    char start[16];
    char stop[16];
    std::snprintf(start, sizeof start, "0x%x", main_at);
    std::snprintf(stop, sizeof stop, "0x%x", main_at + main_size);
    const ToolRun r = RunTool({"--address", "--start-address", start, "--stop-address", stop, VREX_TEST_EXECUTABLE});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("section ", 0), 0u);
    EXPECT_EQ(lines[1], " " + std::string(start + 2) + "  main");
    size_t sections = 0;
    for (const std::string &line : lines) {
        sections += line.rfind("section ", 0) == 0;
    }
    EXPECT_EQ(sections, 1u) << r.out;
}

} // namespace
