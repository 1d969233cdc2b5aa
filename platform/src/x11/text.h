// Dialog texts: code page 850 bytes as Unicode characters, the mnemonic of a
// button's text, and the breaking of a text into lines that fit a width.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veltplat::x11 {

// The Unicode character that a code page 850 byte stands for. Control bytes
// stay controls.
char32_t Cp850ToUnicode(unsigned char byte);

// The code page 850 byte of a character, or 0 when the code page has none.
unsigned char UnicodeToCp850(char32_t ch);

std::u32string DecodeCp850(const char *psz);
std::string EncodeUtf8(const std::u32string &text);

// A text in which a tilde marks the mnemonic letter behind it ("~~" is a
// tilde of its own): what is shown, and the index of the mnemonic in it.
struct Label {
    std::u32string text;
    int mnemonic = -1; // -1: none
};
Label ParseMnemonic(const std::u32string &text);

// The lines of text, as [begin, end) ranges, broken between words so that
// each fits cxMax as width() measures it; a word wider than a line is broken
// between characters. Line feeds break; carriage returns are dropped.
using MeasureText = std::function<int(const std::u32string &)>;
std::vector<std::pair<size_t, size_t>> WrapLines(const std::u32string &text, int cxMax, const MeasureText &width);

// Case-insensitive comparison of two characters, for mnemonics.
bool SameLetter(char32_t a, char32_t b);

} // namespace veltplat::x11
