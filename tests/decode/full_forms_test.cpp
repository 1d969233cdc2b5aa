// Golden pairs of the full decoder: every form of its maps (each opcode, each
// group member, each x87 form), a register and a memory form of each, the
// operand- and address-size prefixes wherever they change a length, in 32-
// and in 16-bit code, the addressing forms and the fwait pairs. Texts and
// lengths are objdump's (golden/make_full_forms.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vrex_full.h"
#include "vrex_test_util.h"

namespace {

struct golden {
    int mode; // 32 or 16
    uint32_t address;
    const char *bytes;
    unsigned length;
    const char *text;
};

constexpr golden kForms[] = {
#include "full_forms.inc"
};

TEST(FullForms, EveryFormDecodesAsObjdumpShowsIt) {
    unsigned checked = 0;
    for (const golden &g : kForms) {
        const std::vector<unsigned char> code = vrex_test::code(g.bytes, 0);
        ASSERT_EQ(code.size(), g.length) << g.bytes;
        vrex_options options{};
        options.mode = g.mode == 16 ? VREX_MODE_16 : VREX_MODE_32;
        vrex_insn in;
        // Exactly the instruction's bytes: no decoding may need more.
        const unsigned n = vrex_decode(code.data(), code.size(), g.address, &options, &in);
        EXPECT_EQ(n, g.length) << g.mode << "-bit " << g.bytes << " (" << g.text << ")";
        EXPECT_STREQ(in.text, g.text) << g.mode << "-bit " << g.bytes;
        const bool placeholder = std::strcmp(g.text, "(other)") == 0;
        EXPECT_EQ(in.kind, placeholder ? VREX_KIND_OTHER : VREX_KIND_INSN) << g.bytes;
        // The mnemonic ends where the text ends or its operands begin.
        EXPECT_GT(in.mnemonic_length, 0u);
        EXPECT_TRUE(in.text[in.mnemonic_length] == '\0' || in.text[in.mnemonic_length] == ' ') << g.bytes;
        ++checked;
    }
    EXPECT_GT(checked, 7000u);
}

// One byte short of each instruction: never a length past the buffer.
TEST(FullForms, CutOffInstructionsAreOneByteUndefined) {
    for (const golden &g : kForms) {
        if (g.length < 2) {
            continue;
        }
        const std::vector<unsigned char> code = vrex_test::code(g.bytes, 0);
        vrex_options options{};
        options.mode = g.mode == 16 ? VREX_MODE_16 : VREX_MODE_32;
        vrex_insn in;
        const unsigned n = vrex_decode(code.data(), code.size() - 1, g.address, &options, &in);
        ASSERT_GE(n, 1u);
        EXPECT_LE(n, code.size() - 1) << g.bytes;
        if (in.kind == VREX_KIND_BAD) {
            EXPECT_EQ(n, 1u);
            EXPECT_STREQ(in.text, "(bad)");
        }
    }
}

} // namespace
