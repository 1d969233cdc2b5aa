// The full decoder's fast path (32-bit code without names, more than fifteen
// bytes readable) against objdump's texts and against the general decoder,
// which a symbolizer that names nothing selects: both must give the same
// record to the byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vrex_full.h"
#include "vrex_test_util.h"

namespace {

struct golden {
    int mode;
    uint32_t address;
    const char *bytes;
    unsigned length;
    const char *text;
};

constexpr golden kForms[] = {
#include "full_forms.inc"
};

int names_nothing(void *, uint32_t, unsigned, unsigned, uint32_t, int, char *, size_t) { return 0; }

std::string shown(const vrex_insn &in) {
    std::string s = in.text;
    s += " len=" + std::to_string(in.length) + " kind=" + std::to_string(in.kind) +
         " mn=" + std::to_string(in.mnemonic_length) + " pfx=" + std::to_string(in.prefix_count) +
         " rel=" + std::to_string(in.relative) + " target=" + std::to_string(in.target) +
         " disp=" + std::to_string(in.disp.offset) + "/" + std::to_string(in.disp.size) +
         " imm=" + std::to_string(in.imm.offset) + "/" + std::to_string(in.imm.size) +
         " imm2=" + std::to_string(in.imm2.offset) + "/" + std::to_string(in.imm2.size) +
         " tlen=" + std::to_string(in.text_length) + " addr=" + std::to_string(in.address);
    return s;
}

std::string hex(const unsigned char *p, size_t n) {
    std::string s;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
        s += ' ';
    }
    return s;
}

// Decodes code both ways; a mismatch is reported with the bytes. Returns the length.
unsigned same_both_ways(const unsigned char *code, size_t size, uint32_t address) {
    vrex_insn fast, general;
    const unsigned n = vrex_decode(code, size, address, nullptr, &fast);
    vrex_options asking{};
    asking.symbolizer = names_nothing;
    const unsigned g = vrex_decode(code, size, address, &asking, &general);
    EXPECT_EQ(n, g);
    const std::string a = shown(fast), b = shown(general);
    EXPECT_EQ(a, b) << hex(code, size < 16 ? size : 16);
    return n;
}

TEST(FullFastPath, GoldenFormsWithBytesBehind) {
    for (const golden &g : kForms) {
        const std::vector<unsigned char> code = vrex_test::code(g.bytes, 16);
        vrex_options options{};
        options.mode = g.mode == 16 ? VREX_MODE_16 : VREX_MODE_32;
        vrex_insn in;
        const unsigned n = vrex_decode(code.data(), code.size(), g.address,
                                       g.mode == 16 ? &options : nullptr, &in);
        EXPECT_EQ(n, g.length) << g.mode << "-bit " << g.bytes;
        EXPECT_STREQ(in.text, g.text) << g.mode << "-bit " << g.bytes;
        if (g.mode == 32) {
            same_both_ways(code.data(), code.size(), g.address);
        }
    }
}

// Every opcode (and 0f opcode) with every ModRM byte, SIB and displacement
// bytes that vary, at an address where a branch target wraps.
TEST(FullFastPath, EveryOpcodeAndModrmMatchesTheGeneralDecoder) {
    std::mt19937 random(22);
    unsigned char code[32];
    for (unsigned escape = 0; escape < 2; ++escape) {
        for (unsigned op = 0; op < 256; ++op) {
            for (unsigned m = 0; m < 256; ++m) {
                unsigned at = 0;
                if (escape != 0) {
                    code[at++] = 0x0f;
                }
                code[at++] = static_cast<unsigned char>(op);
                code[at++] = static_cast<unsigned char>(m);
                for (unsigned i = at; i < sizeof code; ++i) {
                    code[i] = static_cast<unsigned char>(random());
                }
                const uint32_t address = (m & 1) != 0 ? 0xfffffff0u : 0x8048000u + m;
                same_both_ways(code, sizeof code, address);
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// A random stream walked both ways.
TEST(FullFastPath, RandomStreamMatchesTheGeneralDecoder) {
    std::mt19937 random(486);
    std::vector<unsigned char> code(1 << 16);
    for (unsigned char &b : code) {
        b = static_cast<unsigned char>(random());
    }
    size_t pos = 0;
    while (pos < code.size() && !HasFailure()) {
        pos += same_both_ways(code.data() + pos, code.size() - pos, static_cast<uint32_t>(pos));
    }
}

} // namespace
