// Single-instruction decoding of arbitrary bytes. Every instruction start of
// the input is decoded from an eleven-byte window that ends exactly at the
// end of a readable page, with an inaccessible page behind it: a decoder
// that reads past its reach faults at once.
//
// Input: a control byte (mode, tables, export), two bytes of the shown
// offset, then the code.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vrex.h"

namespace {

struct guarded_window {
    unsigned char *end = nullptr; // first byte of the protected page

    guarded_window() {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::abort();
        }
        auto *base = static_cast<unsigned char *>(p);
        if (mprotect(base + page, page, PROT_NONE) != 0) {
            std::abort();
        }
        end = base + page;
    }
};

const char *names[] = {nullptr, "_exit", "DosWrite",
                       "a_rather_long_external_name_that_goes_on_and_on_"
                       "and_on_beyond_the_room_of_one_instruction_text_x"};
constexpr uint32_t name_count = 4;

void check(const char *text, int32_t n) {
    if (n < 1 || n > VREX_INPUT_REACH || std::strlen(text) >= VREX_TEXT_SIZE) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static guarded_window window;
    static std::vector<uint32_t> fixups(0x10002);
    if (size < 3) {
        return 0;
    }
    const uint8_t control = data[0];
    const auto offs = static_cast<int32_t>(data[1] | data[2] << 8);
    const uint8_t *code = data + 3;
    const std::size_t length = size - 3;

    // a known start: no pending operand-size prefix
    static const unsigned char nop[VREX_INPUT_REACH] = {0x90};
    int32_t n = 0;
    VREXWORK(nop, &n, 0);
    VREXWORK(nop, &n, 0);

    // modes 32, 16, and values that are neither
    const eopsize modes[] = {opsize_32, opsize_16, 2, -1};
    VREX_CONFIG(modes[control & 3]);
    if ((control & 4) != 0) {
        // symbol numbers at the offsets this input shows, and one further
        for (std::size_t i = 0; i < length; ++i) {
            fixups[(static_cast<std::size_t>(offs) + i + 1) & 0xFFFF] = code[i] % name_count;
        }
        FIXUPS = fixups.data();
        EXTDEFS = (control & 8) != 0 ? names : nullptr;
    } else {
        FIXUPS = nullptr;
        EXTDEFS = nullptr;
    }

    unsigned char *start = window.end - VREX_INPUT_REACH;
    char rc[VREX_TEXT_SIZE];
    for (std::size_t i = 0; i < length; ++i) {
        // the bytes from i on, zeros once the input ends
        const std::size_t have = length - i < VREX_INPUT_REACH ? length - i : VREX_INPUT_REACH;
        std::memset(start, 0, VREX_INPUT_REACH);
        std::memcpy(start, code + i, have);
        const auto at = static_cast<int32_t>((offs + static_cast<int32_t>(i)) & 0xFFFF);
        int32_t len = 0;
        switch ((control >> 4) & 3) {
            case 0: check(VREXWORK(start, &len, at), len); break;
            case 1: check(VREXSINGLE(start, &len, at, rc), len); break;
            default: {
                // a buffer position apart from the shown offset
                const int32_t foffs = static_cast<int32_t>(i % 5);
                check(VREXJMPS(start - foffs, &len, at, foffs), len);
                break;
            }
        }
    }
    if (FIXUPS != nullptr) {
        for (std::size_t i = 0; i < length; ++i) {
            fixups[(static_cast<std::size_t>(offs) + i + 1) & 0xFFFF] = 0;
        }
    }
    FIXUPS = nullptr;
    EXTDEFS = nullptr;
    return 0;
}
