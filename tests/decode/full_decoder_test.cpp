// The full decoder's interface: fields, branch targets, names from the
// symbolizer, the listing call, the buffer's end and the 16-bit mode.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vrex_full.h"
#include "vrex_test_util.h"

namespace {

vrex_insn decode(const char *hex, uint32_t address = 0, const vrex_options *options = nullptr) {
    const std::vector<unsigned char> code = vrex_test::code(hex, 0);
    vrex_insn in;
    const unsigned n = vrex_decode(code.data(), code.size(), address, options, &in);
    EXPECT_EQ(n, in.length);
    return in;
}

struct field_case {
    const char *bytes;
    const char *text;
    vrex_field disp, imm, imm2;
};

TEST(FullDecoder, FieldsArePlacedWithinTheInstruction) {
    const field_case cases[] = {
        {"8b 84 8e 78 56 34 12", "mov    eax,DWORD PTR [esi+ecx*4+0x12345678]", {3, 4}, {0, 0}, {0, 0}},
        {"c7 44 24 08 78 56 34 12", "mov    DWORD PTR [esp+0x8],0x12345678", {3, 1}, {4, 4}, {0, 0}},
        {"66 c7 05 00 10 00 00 34 12", "mov    WORD PTR ds:0x1000,0x1234", {3, 4}, {7, 2}, {0, 0}},
        {"c8 10 00 01", "enter  0x10,0x1", {0, 0}, {1, 2}, {3, 1}},
        {"ea 78 56 34 12 cd ab", "jmp    0xabcd:0x12345678", {0, 0}, {1, 4}, {5, 2}},
        {"a1 44 33 22 11", "mov    eax,ds:0x11223344", {1, 4}, {0, 0}, {0, 0}},
        {"67 8b 46 fe", "mov    eax,DWORD PTR [bp-0x2]", {3, 1}, {0, 0}, {0, 0}},
        {"f0 81 80 00 01 00 00 ff ff ff ff", "lock add DWORD PTR [eax+0x100],0xffffffff", {3, 4}, {7, 4}, {0, 0}},
        {"83 c4 f0", "add    esp,0xfffffff0", {0, 0}, {2, 1}, {0, 0}},
        {"dd 9c 24 00 02 00 00", "fstp   QWORD PTR [esp+0x200]", {3, 4}, {0, 0}, {0, 0}},
        {"9b dd 7d fc", "fstsw  WORD PTR [ebp-0x4]", {3, 1}, {0, 0}, {0, 0}},
    };
    for (const field_case &c : cases) {
        const vrex_insn in = decode(c.bytes);
        EXPECT_STREQ(in.text, c.text);
        EXPECT_EQ(in.kind, VREX_KIND_INSN);
        EXPECT_EQ(in.disp.offset, c.disp.offset) << c.bytes;
        EXPECT_EQ(in.disp.size, c.disp.size) << c.bytes;
        EXPECT_EQ(in.imm.offset, c.imm.offset) << c.bytes;
        EXPECT_EQ(in.imm.size, c.imm.size) << c.bytes;
        EXPECT_EQ(in.imm2.offset, c.imm2.offset) << c.bytes;
        EXPECT_EQ(in.imm2.size, c.imm2.size) << c.bytes;
        EXPECT_EQ(in.relative, 0);
    }
    EXPECT_EQ(decode("f0 81 80 00 01 00 00 ff ff ff ff").prefix_count, 1);
    EXPECT_EQ(std::string(decode("f3 a5").text, decode("f3 a5").mnemonic_length), "rep movs");
}

struct branch_case {
    const char *bytes;
    uint32_t address;
    int relative;
    uint32_t target;
    const char *text;
};

TEST(FullDecoder, RelativeBranchesGiveTheirTarget) {
    const branch_case cases[] = {
        {"e8 fb ff ff ff", 0x1000, 1, 0x1000, "call   0x1000"},
        {"eb fe", 0x10, 1, 0x10, "jmp    0x10"},
        {"0f 84 00 01 00 00", 0x8048000, 1, 0x8048106, "je     0x8048106"},
        {"e2 f0", 0x100, 1, 0xf2, "loop   0xf2"},
        {"e3 02", 0x100, 1, 0x104, "jecxz  0x104"},
        // 16-bit operands wrap the target at 64 KiB
        {"66 e9 fd ff", 0x12340, 1, 0x2341, "jmpw   0x2341"},
        {"ff d0", 0x100, 0, 0, "call   eax"},
        {"9a 00 00 00 00 08 00", 0x100, 0, 0, "call   0x8:0x0"},
    };
    for (const branch_case &c : cases) {
        const vrex_insn in = decode(c.bytes, c.address);
        EXPECT_STREQ(in.text, c.text);
        EXPECT_EQ(in.relative, c.relative) << c.bytes;
        EXPECT_EQ(in.target, c.target) << c.bytes;
    }
}

// Names fields whose address is in its table; records every call.
struct naming {
    struct call {
        uint32_t address;
        unsigned offset, size;
        uint32_t value;
        int is_target;
    };
    std::vector<call> calls;
    std::vector<std::pair<uint32_t, std::string>> names; // field address -> name

    static int fn(void *context, uint32_t address, unsigned offset, unsigned size, uint32_t value, int is_target,
                  char *name, size_t name_size) {
        auto *self = static_cast<naming *>(context);
        self->calls.push_back({address, offset, size, value, is_target});
        for (const auto &[at, text] : self->names) {
            if (at == address + offset) {
                EXPECT_EQ(name_size, static_cast<size_t>(VREX_NAME_SIZE));
                std::snprintf(name, name_size, "%s", text.c_str());
                return 1;
            }
        }
        return 0;
    }
};

TEST(FullDecoder, SymbolizerNamesStandInPlaceOfNumbers) {
    struct name_case {
        const char *bytes;
        uint32_t field_address;
        const char *name;
        const char *text;
    };
    const name_case cases[] = {
        {"e8 fc ff ff ff", 0x101, "puts", "call   puts"},
        {"a1 00 00 00 00", 0x101, "counter", "mov    eax,ds:counter"},
        {"8b 83 10 00 00 00", 0x102, "table+0x10", "mov    eax,DWORD PTR [ebx+table+0x10]"},
        {"68 08 00 00 00", 0x101, ".rodata+0x8", "push   .rodata+0x8"},
        {"0f 85 00 00 00 00", 0x102, ".text.unlikely+0x4", "jne    .text.unlikely+0x4"},
        {"ff 24 85 00 00 00 00", 0x103, ".rodata", "jmp    DWORD PTR [eax*4+.rodata]"},
        {"8b 45 f8", 0x500, "unused", "mov    eax,DWORD PTR [ebp-0x8]"},
    };
    for (const name_case &c : cases) {
        naming n;
        n.names = {{c.field_address, c.name}};
        const vrex_options options{VREX_MODE_32, &naming::fn, &n};
        const vrex_insn in = decode(c.bytes, 0x100, &options);
        EXPECT_STREQ(in.text, c.text);
        EXPECT_EQ(n.calls.size(), 1u) << c.bytes;
    }

    // Both fields of one instruction, in the order of the text, with their values.
    naming n;
    n.names = {{0x1002, "flag"}};
    const vrex_options options{VREX_MODE_32, &naming::fn, &n};
    const vrex_insn in = decode("c7 05 00 20 00 00 ff ff ff ff", 0x1000, &options);
    EXPECT_STREQ(in.text, "mov    DWORD PTR ds:flag,0xffffffff");
    ASSERT_EQ(n.calls.size(), 2u);
    EXPECT_EQ(n.calls[0].address, 0x1000u);
    EXPECT_EQ(n.calls[0].offset, 2u);
    EXPECT_EQ(n.calls[0].size, 4u);
    EXPECT_EQ(n.calls[0].value, 0x2000u);
    EXPECT_EQ(n.calls[0].is_target, 0);
    EXPECT_EQ(n.calls[1].offset, 6u);
    EXPECT_EQ(n.calls[1].value, 0xffffffffu);

    // A branch field reports its target.
    n.calls.clear();
    decode("e8 10 00 00 00", 0x1000, &options);
    ASSERT_EQ(n.calls.size(), 1u);
    EXPECT_EQ(n.calls[0].value, 0x1015u);
    EXPECT_EQ(n.calls[0].is_target, 1);
}

// A name that fills its room is cut at the terminator and never spills.
TEST(FullDecoder, OverlongNamesAreCut) {
    const auto fill = [](void *, uint32_t, unsigned, unsigned, uint32_t, int, char *name, size_t size) {
        std::memset(name, 'x', size); // no terminator at all
        return 1;
    };
    const vrex_options options{VREX_MODE_32, fill, nullptr};
    const vrex_insn in = decode("c7 84 88 00 20 00 00 ff ff ff ff", 0, &options);
    const std::string names(VREX_NAME_SIZE - 1, 'x');
    EXPECT_EQ(std::string(in.text), "mov    DWORD PTR [eax+ecx*4+" + names + "]," + names);
}

TEST(FullDecoder, ListingGivesTheSameInstructionsAsSingleCalls) {
    const std::vector<unsigned char> code = vrex_test::code(
        "55 89 e5 66 b8 34 12 0f 0b 9b df e0 d9 c9 f3 a5 26 8b 03 0f 6f c1 67 8b 47 02 e8 00 00 00 00 "
        "d6 0f 04 c3 b8 01",
        0);
    std::vector<std::pair<uint32_t, std::string>> listed;
    const auto sink = [](void *context, const vrex_insn *in) {
        static_cast<std::vector<std::pair<uint32_t, std::string>> *>(context)->emplace_back(in->address, in->text);
        return 0;
    };
    EXPECT_EQ(vrex_decode_all(code.data(), code.size(), 0x400, nullptr, sink, &listed), code.size());
    std::vector<std::pair<uint32_t, std::string>> single;
    for (size_t pos = 0; pos < code.size();) {
        vrex_insn in;
        pos += vrex_decode(code.data() + pos, code.size() - pos, static_cast<uint32_t>(0x400 + pos), nullptr, &in);
        single.emplace_back(in.address, in.text);
    }
    EXPECT_EQ(listed, single);
    std::vector<std::string> texts;
    for (const auto &line : single) {
        texts.push_back(line.second);
    }
    const std::vector<std::string> expected = {
        "push   ebp", "mov    ebp,esp", "mov    ax,0x1234", "ud2",
        "fstsw  ax", // fwait and fnstsw
        "fxch   st(1)", "rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]", "mov    eax,DWORD PTR es:[ebx]",
        "(other)", // movq mm0,mm1
        "mov    eax,DWORD PTR [bx+0x2]", "call   0x41f",
        "(bad)", "(bad)", "add    al,0xc3", // d6; 0f 04 takes one byte, then 04 c3
        "(bad)", "(bad)",                   // b8 and 01 cut off by the end
    };
    EXPECT_EQ(texts, expected);
    // The sink stops the walk; the bytes walked include the last instruction.
    int calls = 0;
    const auto stop = [](void *context, const vrex_insn *) { return ++*static_cast<int *>(context) == 2 ? 1 : 0; };
    EXPECT_EQ(vrex_decode_all(code.data(), code.size(), 0, nullptr, stop, &calls), 3u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(vrex_decode_all(code.data(), 0, 0, nullptr, stop, &calls), 0u);
    EXPECT_EQ(calls, 2);
}

TEST(FullDecoder, EmptyBufferDecodesNothing) {
    vrex_insn in;
    std::memset(&in, 0x55, sizeof in);
    const unsigned char byte = 0x90;
    EXPECT_EQ(vrex_decode(&byte, 0, 0x10, nullptr, &in), 0u);
    EXPECT_EQ(in.length, 0);
    EXPECT_STREQ(in.text, "");
}

// Code that ends right before an unreadable page: every tail decodes
// without a fault and within its bytes.
TEST(FullDecoder, NeverReadsPastTheBuffer) {
    const long page = sysconf(_SC_PAGESIZE);
    auto *map = static_cast<unsigned char *>(
        mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, static_cast<size_t>(page), PROT_NONE), 0);
    const char *streams[] = {
        "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 66",
        "9b 66 f2 2e 26 64 65 36 3e 67 f0 f3 9b 9b 9b d9",
        "c4 e3 79 0f 84 8e 78 56 34 12 12 c5 f8 77 8f e9",
        "0f 3a 0f 84 8e 78 56 34 12 12 0f 38 00 04 25 00",
        "c7 84 8e 78 56 34 12 78 56 34 12 ea 78 56 34 12",
    };
    for (const char *hex : streams) {
        const std::vector<unsigned char> bytes = vrex_test::code(hex, 0);
        for (size_t start = 0; start < bytes.size(); ++start) {
            const size_t n = bytes.size() - start;
            unsigned char *at = map + page - n;
            std::memcpy(at, bytes.data() + start, n);
            for (int mode = 0; mode < 2; ++mode) {
                const vrex_options options{mode != 0 ? VREX_MODE_16 : VREX_MODE_32, nullptr, nullptr};
                vrex_insn in;
                const unsigned len = vrex_decode(at, n, 0, &options, &in);
                EXPECT_GE(len, 1u);
                EXPECT_LE(len, n) << hex << " from " << start;
                EXPECT_LE(len, static_cast<unsigned>(VREX_MAX_LENGTH));
            }
        }
    }
    munmap(map, static_cast<size_t>(2 * page));
}

// Fifteen bytes at most: a sixteenth byte makes the instruction undefined.
TEST(FullDecoder, LongestInstructionIsFifteenBytes) {
    const vrex_insn fifteen = decode("66 66 66 66 66 66 66 66 66 66 66 66 66 66 90");
    EXPECT_EQ(fifteen.length, 15);
    EXPECT_EQ(fifteen.kind, VREX_KIND_INSN);
    const vrex_insn sixteen = decode("66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90");
    EXPECT_EQ(sixteen.length, 1);
    EXPECT_EQ(sixteen.kind, VREX_KIND_BAD);
    EXPECT_STREQ(sixteen.text, "(bad)");
}

TEST(FullDecoder, SixteenBitCodeSwapsTheDefaultSizes) {
    const vrex_options mode16{VREX_MODE_16, nullptr, nullptr};
    struct mode_case {
        const char *bytes;
        const char *text;
        unsigned length;
    };
    const mode_case cases[] = {
        {"b8 34 12", "mov    ax,0x1234", 3},
        {"66 b8 78 56 34 12", "mov    eax,0x12345678", 6},
        {"8b 46 fe", "mov    ax,WORD PTR [bp-0x2]", 3},
        {"8b 06 34 12", "mov    ax,WORD PTR ds:0x1234", 4},
        {"67 8b 04 8d 10 00 00 00", "mov    ax,WORD PTR [ecx*4+0x10]", 8},
        {"e8 fd ff", "call   0x100", 3},
        {"60", "pusha", 1},
        {"66 60", "pushad", 2},
        {"e3 00", "jcxz   0x102", 2},
    };
    for (const mode_case &c : cases) {
        const vrex_insn in = decode(c.bytes, 0x100, &mode16);
        EXPECT_STREQ(in.text, c.text);
        EXPECT_EQ(in.length, c.length) << c.bytes;
    }
}

} // namespace
