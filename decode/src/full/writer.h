// The text writer of the full decoder: register names, size words and
// numbers, each written with fixed-size stores (the record has room behind
// the longest text for them); the write position then advances by the real
// length. Shared by the formatter and the fast path.
#ifndef VREX_FULL_WRITER_H
#define VREX_FULL_WRITER_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "forms.h"

namespace vrex::full {

// A register name in four bytes.
struct reg4 {
    char s[4];
    uint8_t n;
};

inline constexpr reg4 reg8[8] = {{"al", 2}, {"cl", 2}, {"dl", 2}, {"bl", 2}, {"ah", 2}, {"ch", 2}, {"dh", 2}, {"bh", 2}};
inline constexpr reg4 reg16[8] = {{"ax", 2}, {"cx", 2}, {"dx", 2}, {"bx", 2}, {"sp", 2}, {"bp", 2}, {"si", 2}, {"di", 2}};
inline constexpr reg4 reg32[8] = {{"eax", 3}, {"ecx", 3}, {"edx", 3}, {"ebx", 3},
                           {"esp", 3}, {"ebp", 3}, {"esi", 3}, {"edi", 3}};
inline constexpr reg4 sreg[6] = {{"es", 2}, {"cs", 2}, {"ss", 2}, {"ds", 2}, {"fs", 2}, {"gs", 2}};
inline constexpr reg4 eiz = {"eiz", 3};

// "0x0" to "0xff".
inline constexpr auto small_numbers = [] {
    std::array<reg4, 256> t{};
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned v = 0; v < 256; ++v) {
        t[v].s[0] = '0';
        t[v].s[1] = 'x';
        if (v < 16) {
            t[v].s[2] = digits[v];
            t[v].n = 3;
        } else {
            t[v].s[2] = digits[v >> 4];
            t[v].s[3] = digits[v & 15];
            t[v].n = 4;
        }
    }
    return t;
}();

// Size words of memory operands.
enum size_word_index : uint8_t { sw_none, sw_byte, sw_word, sw_dword, sw_qword, sw_tbyte, sw_fword };
inline constexpr name size_words[] = {name(""), name("BYTE PTR "), name("WORD PTR "), name("DWORD PTR "),
                               name("QWORD PTR "), name("TBYTE PTR "), name("FWORD PTR ")};

struct writer {
    char *p;

    [[gnu::always_inline]] void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    [[gnu::always_inline]] void put(const reg4 &r) {
        std::memcpy(p, r.s, 4);
        p += r.n;
    }
    [[gnu::always_inline]] void put(const name &n) {
        std::memcpy(p, n.s, sizeof n.s);
        p += n.n;
    }
    [[gnu::always_inline]] void ch(char c) { *p++ = c; }
    // "0x%x": the eight digits are made at once in a 64-bit word, and the
    // leading zeros skipped by a shift (no branch per digit).
    [[gnu::always_inline]] void num(uint32_t v) {
        if (v < 0x100) { // most displacements and immediates: one copy
            std::memcpy(p, small_numbers[v].s, 4);
            p += small_numbers[v].n;
            return;
        }
        p[0] = '0';
        p[1] = 'x';
        const int n = v == 0 ? 1 : (35 - __builtin_clz(v)) / 4;
        uint64_t x = v;
        x = ((x & 0xffff0000u) << 16) | (x & 0xffffu);
        x = ((x & 0x0000ff000000ff00u) << 8) | (x & 0x000000ff000000ffu);
        x = ((x & 0x00f000f000f000f0u) << 4) | (x & 0x000f000f000f000fu);
        const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
        x += 0x3030303030303030u + letters * ('a' - '0' - 10);
        x = __builtin_bswap64(x) >> (8 * (8 - n));
        std::memcpy(p + 2, &x, 8);
        p += 2 + n;
    }
    // "+0x%x" or "-0x%x"
    [[gnu::always_inline]] void signed_num(int32_t v) {
        if (v < 0) {
            ch('-');
            num(0u - static_cast<uint32_t>(v));
        } else {
            ch('+');
            num(static_cast<uint32_t>(v));
        }
    }
};

} // namespace vrex::full

#endif
