// Helpers shared by the disassembler tests: code bytes from hex text, a clean
// library state per test, and a capture of what the listing writes.
#ifndef VREX_TEST_UTIL_H
#define VREX_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vrex.h"

namespace vrex_test {

// "83 EC 08" -> the bytes, followed by zeros so that every decoding call has
// the eleven readable bytes it may look at.
inline std::vector<unsigned char> code(const char *hex, std::size_t pad = 16) {
    std::vector<unsigned char> out;
    const char *p = hex;
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || v > 0xFF) {
            ADD_FAILURE() << "bad hex text: " << hex;
            break;
        }
        out.push_back(static_cast<unsigned char>(v));
        p = end;
    }
    out.resize(out.size() + pad, 0);
    return out;
}

// Library state as after loading: 32-bit mode, no tables, no pending
// operand-size prefix. The label cursor cannot be reset; listing tests
// find out where it stands instead.
inline void reset_library() {
    VREX_CONFIG(opsize_32);
    EXTDEFS = nullptr;
    FIXUPS = nullptr;
    FUNCTIONS = nullptr;
    // A pending prefix lasts two calls at most.
    static const unsigned char nop[16] = {0x90};
    int32_t n = 0;
    VREXWORK(nop, &n, 0);
    VREXWORK(nop, &n, 0);
}

// Runs fn with stdout replaced by a stream that records every write it
// receives: the bytes, and how many separate writes (one per flush, since
// the stream's buffer is larger than any listing here).
struct captured {
    std::string text;
    int writes = 0;
};

inline ssize_t capture_write(void *cookie, const char *buf, size_t size) {
    auto *c = static_cast<captured *>(cookie);
    c->text.append(buf, size);
    ++c->writes;
    return static_cast<ssize_t>(size);
}

template <typename Fn>
captured capture_stdout(Fn fn) {
    captured c;
    cookie_io_functions_t io{};
    io.write = capture_write;
    FILE *f = fopencookie(&c, "w", io);
    if (f == nullptr) {
        ADD_FAILURE() << "fopencookie failed";
        return c;
    }
    static char buffer[1 << 20];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    std::fflush(stdout);
    FILE *saved = stdout;
    stdout = f;
    fn();
    std::fflush(f);
    stdout = saved;
    std::fclose(f);
    return c;
}

} // namespace vrex_test

#endif
