// The listing of arbitrary bytes, with fixups, external names and labels
// taken from the input; the code is followed by exactly eleven readable
// bytes and then an inaccessible page. The listing goes to /dev/null.
//
// Input: a control byte (mode, tables), a byte of label offsets, then the
// code.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vrex.h"

namespace {

constexpr std::size_t max_code = 8192;

struct guarded_buffer {
    unsigned char *end = nullptr; // first byte of the protected page

    guarded_buffer() {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t room = (max_code + VREX_INPUT_REACH + page - 1) / page * page;
        void *p = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::abort();
        }
        auto *base = static_cast<unsigned char *>(p);
        if (mprotect(base + room, page, PROT_NONE) != 0) {
            std::abort();
        }
        end = base + room;
    }
};

const char *names[] = {nullptr, "_exit", "DosWrite", "memcpy"};
constexpr uint32_t name_count = 4;

// The label cursor only grows. Every table starts with labels at offset 0
// up to the furthest place the cursor can have reached, so the input's own
// labels always come next; the table stops growing at a bound.
std::vector<sFUNCTIONS> functions;
std::size_t cursor_bound = 0;
constexpr std::size_t label_budget = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static guarded_buffer buffer;
    if (size < 2 || size - 2 > max_code) {
        return 0;
    }
    const uint8_t control = data[0];
    const uint8_t label_step = data[1];
    const std::size_t length = size - 2;
    unsigned char *code = buffer.end - VREX_INPUT_REACH - length;
    std::memcpy(code, data + 2, length);
    std::memset(code + length, 0x0F, VREX_INPUT_REACH);

    const eopsize modes[] = {opsize_32, opsize_16, 2, opsize_32};
    VREX_CONFIG(modes[control & 3]);

    // fixups from every eighth input byte, so that data lines stay rare
    std::vector<uint32_t> fixups(length + 1, 0);
    for (std::size_t i = 0; i < length; ++i) {
        if ((code[i] & 7) == 7 && (control & 4) != 0) {
            fixups[i] = (code[i] >> 3) % name_count;
        }
    }
    FIXUPS = (control & 4) != 0 ? fixups.data() : nullptr;
    EXTDEFS = (control & 8) != 0 ? names : nullptr;
    if ((control & 16) != 0) {
        EXTDEFS = names;
        FIXUPS = fixups.data();
    }

    FUNCTIONS = nullptr;
    if ((control & 32) != 0 && cursor_bound < label_budget) {
        functions.assign(cursor_bound, sFUNCTIONS{0, "p"});
        const std::size_t count = 1 + (control >> 6);
        uint32_t off = 0;
        for (std::size_t i = 0; i < count; ++i) {
            functions.push_back(sFUNCTIONS{off, "label"});
            off += label_step;
        }
        functions.push_back(sFUNCTIONS{0, nullptr});
        cursor_bound += count;
        FUNCTIONS = functions.data();
    }

    VREX(code, static_cast<int32_t>(length));

    FUNCTIONS = nullptr;
    FIXUPS = nullptr;
    EXTDEFS = nullptr;
    return 0;
}
