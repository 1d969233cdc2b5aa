// The dialog's texts: code page 850, mnemonics, lines that fit.
#include <gtest/gtest.h>

#include "x11/text.h"

namespace {

using namespace veltplat::x11;

TEST(DialogText, CodePage850BytesAreTheirUnicodeCharacters) {
    struct Case {
        unsigned char byte;
        char32_t ch;
    };
    // The samples above 0x7F include places where code page 850 differs from 437, such as 0x9E and
    // 0xD5, so a table of the wrong page is caught.
    for (Case c : {Case{'A', U'A'}, Case{0x7E, U'~'}, Case{0x80, U'Ç'}, Case{0x94, U'ö'}, Case{0x9B, U'ø'},
                   Case{0x9E, U'×'}, Case{0xB5, U'Á'}, Case{0xC9, U'╔'}, Case{0xD5, U'ı'}, Case{0xE1, U'ß'},
                   Case{0xF2, U'‗'}, Case{0xFF, U'\u00A0'}}) {
        EXPECT_EQ(Cp850ToUnicode(c.byte), c.ch) << int(c.byte);
    }
    // Every byte has its own character, and goes back to itself.
    for (int b = 1; b < 256; ++b) {
        // Byte 0 is left out because 0 is also the answer for a character outside the page.
        EXPECT_EQ(UnicodeToCp850(Cp850ToUnicode(static_cast<unsigned char>(b))), b) << b;
    }
    EXPECT_EQ(UnicodeToCp850(U'€'), 0) << "not in the code page";
    EXPECT_EQ(EncodeUtf8(DecodeCp850("J\x94rg \xC9\xCD")), "J\xC3\xB6rg \xE2\x95\x94\xE2\x95\x90");
}

TEST(DialogText, TheTildeMarksTheMnemonic) {
    struct Case {
        const char32_t *in;
        const char32_t *shown;
        int mnemonic;
    };
    // The mnemonic is an index into the shown text, after the marks are gone: in "~~x ~y" the
    // doubled tilde shrinks to one and y lands at 3. A tilde with nothing behind it stays as text.
    for (Case c : {Case{U"~Abort", U"Abort", 0}, Case{U"Ig~nore", U"Ignore", 2}, Case{U"No mark", U"No mark", -1},
                   Case{U"a~~b", U"a~b", -1}, Case{U"~~x ~y", U"~x y", 3}, Case{U"end~", U"end~", -1}}) {
        Label label = ParseMnemonic(c.in);
        EXPECT_EQ(label.text, c.shown);
        EXPECT_EQ(label.mnemonic, c.mnemonic);
    }
}

TEST(DialogText, LinesBreakBetweenWordsAndInsideWordsTooLongForALine) {
    auto width = [](const std::u32string &s) { return static_cast<int>(s.size()); }; // one unit a character
    auto lines = [&](const std::u32string &text, int cx) {
        std::vector<std::u32string> out;
        for (auto [b, e] : WrapLines(text, cx, width)) {
            out.push_back(text.substr(b, e - b));
        }
        return out;
    };
    using V = std::vector<std::u32string>;
    // "DosOpen(name," has 13 characters and cannot fit in 12, so it starts a line of its own and
    // is cut after the twelfth.
    EXPECT_EQ(lines(U"rc = DosOpen(name, &hf)", 12), (V{U"rc =", U"DosOpen(name", U", &hf)"}));
    EXPECT_EQ(lines(U"one two three", 7), (V{U"one two", U"three"}));
    EXPECT_EQ(lines(U"C:\\VERYLONGPATHNAME", 8), (V{U"C:\\VERYL", U"ONGPATHN", U"AME"}));
    // "\r\n" counts as one break, so the single empty line comes from the "\n" after it.
    EXPECT_EQ(lines(U"a\nb\r\n\nc", 10), (V{U"a", U"b", U"", U"c"}));
    EXPECT_EQ(lines(U"", 10), V{});
    EXPECT_EQ(lines(U"x", 0), V{U"x"}) << "at least one character a line";
}

} // namespace
