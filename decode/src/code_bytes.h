// Little-endian values read from the code bytes, which have no alignment.
#ifndef VREX_CODE_BYTES_H
#define VREX_CODE_BYTES_H

#include <cstdint>
#include <cstring>

namespace vrex {

inline uint32_t load16(const unsigned char *s) {
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8;
}

inline uint32_t load32(const unsigned char *s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

} // namespace vrex

#endif
