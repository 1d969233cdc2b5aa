// Lowercase hexadecimal digits written by hand: the decoder runs once per
// instruction of a listing, and formatted printing would dominate its cost.
#ifndef VREX_HEX_H
#define VREX_HEX_H

#include <array>
#include <cstdint>
#include <cstring>

namespace vrex {

inline constexpr char hex_digits[] = "0123456789abcdef";

// Two digits of every byte value.
inline constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (std::size_t i = 0; i < 256; ++i) {
        t[i][0] = hex_digits[i >> 4];
        t[i][1] = hex_digits[i & 15];
    }
    return t;
}();

// "%02x"
inline char *put_hex2(char *p, uint32_t v) {
    std::memcpy(p, hex_pairs[v & 0xFF].data(), 2);
    return p + 2;
}

// "%04x" of the low 16 bits
inline char *put_hex4(char *p, uint32_t v) {
    put_hex2(p, v >> 8);
    put_hex2(p + 2, v);
    return p + 4;
}

// "%08x"
inline char *put_hex8(char *p, uint32_t v) {
    put_hex4(p, v >> 16);
    put_hex4(p + 4, v);
    return p + 8;
}

// "%0*x": at least `min` digits, more when the value needs them.
inline char *put_hex_min(char *p, uint32_t v, int min) {
    int n = 1;
    while (n < 8 && (v >> (4 * n)) != 0) {
        ++n;
    }
    if (n < min) {
        n = min;
    }
    for (int i = n - 1; i >= 0; --i) {
        *p++ = hex_digits[(v >> (4 * i)) & 15];
    }
    return p;
}

} // namespace vrex

#endif
