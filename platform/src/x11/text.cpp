// Code page 850, mnemonics and word wrapping of the dialog's texts.
#include "x11/text.h"

#include <cwctype>

namespace veltplat::x11 {
namespace {

// The upper half of code page 850; the lower half is ASCII.
const char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

bool IsBlank(char32_t ch) { return ch == U' ' || ch == U'\t'; }

} // namespace

// Byte 0x84 reads kCp850High[4], which is U+00E4.
char32_t Cp850ToUnicode(unsigned char byte) { return byte < 0x80 ? byte : kCp850High[byte - 0x80]; }

// Searches the upper half in order. Character 0 also gives 0, so a caller that must tell it from
// "not in the code page" has to check for it first.
unsigned char UnicodeToCp850(char32_t ch) {
    if (ch < 0x80) {
        return static_cast<unsigned char>(ch);
    }
    for (unsigned i = 0; i < 128; ++i) {
        if (kCp850High[i] == ch) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return 0;
}

// A null pointer gives an empty text, just as "" does.
std::u32string DecodeCp850(const char *psz) {
    std::u32string out;
    for (const char *p = psz ? psz : ""; *p; ++p) {
        out += Cp850ToUnicode(static_cast<unsigned char>(*p));
    }
    return out;
}

// Writes one to three bytes for a character, which covers all that DecodeCp850 yields, its highest
// being U+25A0. U+2502 becomes E2 94 82.
std::string EncodeUtf8(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The first marked letter wins; later single tildes are dropped without marking anything. "A~bort"
// gives "Abort" with mnemonic 1, and a tilde at the very end stays as text.
Label ParseMnemonic(const std::u32string &text) {
    Label label;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'~' && i + 1 < text.size()) {
            ++i;
            if (text[i] != U'~' && label.mnemonic < 0) {
                // Taken before the letter is appended, so it is an index into the shown text,
                // where removed tildes no longer count.
                label.mnemonic = static_cast<int>(label.text.size());
            }
        }
        label.text += text[i];
    }
    return label;
}

// The ranges index the text as passed, so the caller cuts the lines out itself. An empty text
// gives no lines, and two line feeds in a row give an empty range for the line between them.
std::vector<std::pair<size_t, size_t>> WrapLines(const std::u32string &text, int cxMax, const MeasureText &width) {
    std::vector<std::pair<size_t, size_t>> lines;
    size_t begin = 0;
    const size_t n = text.size();
    while (begin < n) {
        // Needed for the loop to end: in "a\r" stop is 1, and with no line feed behind it only
        // this step moves begin past the carriage return.
        if (text[begin] == U'\r') {
            ++begin;
            continue;
        }
        size_t newline = text.find(U'\n', begin);
        if (newline == std::u32string::npos) {
            newline = n;
        }
        size_t stop = newline;
        while (stop > begin && text[stop - 1] == U'\r') {
            --stop;
        }
        // The longest run of whole words from begin that fits.
        size_t end = begin;
        size_t lastFit = begin;
        while (end < stop) {
            size_t next = end;
            while (next < stop && IsBlank(text[next])) {
                ++next;
            }
            while (next < stop && !IsBlank(text[next])) {
                ++next;
            }
            // Measured from begin each time, inner blanks included. With a width of one per
            // character and cxMax 5, "ab cd ef" accepts 2 and 5, refuses 8, and the line is [0,
            // 5).
            if (width(text.substr(begin, next - begin)) > cxMax) {
                break;
            }
            lastFit = end = next;
        }
        if (lastFit == begin && begin < stop) {
            // Not even one word fits: as many characters as do, at least one.
            size_t cut = begin + 1;
            // Starting one past begin keeps the loop moving even when cxMax is narrower than a
            // single character.
            while (cut < stop && width(text.substr(begin, cut + 1 - begin)) <= cxMax) {
                ++cut;
            }
            lastFit = cut;
        }
        lines.emplace_back(begin, lastFit);
        begin = lastFit;
        while (begin < stop && IsBlank(text[begin])) {
            ++begin; // blanks at a break are not shown
        }
        if (begin == stop && newline < n) {
            begin = newline + 1;
            // A line feed that ends the text opens no further line: "a\n" gives just [0, 1).
            if (begin == n) {
                break;
            }
        }
    }
    return lines;
}

// Folding by towlower follows the process's locale, so which letters beyond ASCII match their
// other case depends on it.
bool SameLetter(char32_t a, char32_t b) {
    return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
}

} // namespace veltplat::x11
