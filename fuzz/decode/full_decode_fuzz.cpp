// The full decoder on arbitrary bytes. The code is placed so that it ends
// exactly at the end of a readable page, with an inaccessible page behind
// it: a decoder that reads past the bytes it was given faults at once. Every
// instruction of a walk with the one-instruction call keeps within 15 bytes
// and within the buffer, its record is consistent, and the listing call
// gives the same instructions.
//
// Input: a control byte (mode, names, shown address), then the code.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vrex_full.h"

namespace {

struct guarded_page {
    unsigned char *end = nullptr; // first byte of the protected page
    size_t size = 0;

    guarded_page() {
        size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::abort();
        }
        auto *base = static_cast<unsigned char *>(p);
        if (mprotect(base + size, size, PROT_NONE) != 0) {
            std::abort();
        }
        end = base + size;
    }
};

// Names some fields (long names, cut by the library), keeps the number for others.
int name_some(void *, uint32_t address, unsigned offset, unsigned size, uint32_t value, int, char *name,
              size_t name_size) {
    if (size == 0 || offset >= VREX_MAX_LENGTH || name_size != VREX_NAME_SIZE) {
        std::abort();
    }
    switch ((address + offset + value) % 3) {
    case 0:
        return 0;
    case 1:
        std::memcpy(name, "sym+0x10", 9);
        return 1;
    default:
        std::memset(name, 'n', name_size); // no terminator: the library cuts it
        return 1;
    }
}

void check(const vrex_insn &in, size_t left) {
    if (in.length < 1 || in.length > VREX_MAX_LENGTH || in.length > left || in.kind > VREX_KIND_BAD) {
        std::abort();
    }
    if (in.kind == VREX_KIND_BAD && in.length != 1) {
        std::abort();
    }
    if (in.text_length >= VREX_FULL_TEXT_SIZE || std::strlen(in.text) != in.text_length ||
        in.mnemonic_length == 0 || in.mnemonic_length > in.text_length) {
        std::abort();
    }
    for (const vrex_field &f : {in.disp, in.imm, in.imm2}) {
        if (f.size != 0 && f.offset + f.size > in.length) {
            std::abort();
        }
    }
    if (in.relative && in.imm.size == 0) {
        std::abort();
    }
}

struct listed {
    std::vector<vrex_insn> *single;
    size_t next;
};

int compare(void *context, const vrex_insn *in) {
    auto *l = static_cast<listed *>(context);
    if (l->next >= l->single->size()) {
        std::abort();
    }
    const vrex_insn &s = (*l->single)[l->next++];
    if (in->address != s.address || in->length != s.length || in->kind != s.kind ||
        std::strcmp(in->text, s.text) != 0) {
        std::abort();
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static guarded_page page;
    if (size < 1) {
        return 0;
    }
    const uint8_t control = data[0];
    ++data;
    --size;
    if (size > page.size) {
        size = page.size;
    }
    unsigned char *code = page.end - size;
    std::memcpy(code, data, size);

    vrex_options options{};
    options.mode = (control & 1) != 0 ? VREX_MODE_16 : VREX_MODE_32;
    if ((control & 2) != 0) {
        options.symbolizer = name_some;
    }
    const uint32_t address = (control & 4) != 0 ? 0xfffffff0u : 0x8048000u;

    static std::vector<vrex_insn> single;
    single.clear();
    size_t pos = 0;
    while (pos < size) {
        vrex_insn in;
        const unsigned n = vrex_decode(code + pos, size - pos, address + static_cast<uint32_t>(pos), &options, &in);
        if (n != in.length) {
            std::abort();
        }
        check(in, size - pos);
        single.push_back(in);
        pos += n;
    }
    listed l{&single, 0};
    if (vrex_decode_all(code, size, address, &options, compare, &l) != size || l.next != single.size()) {
        std::abort();
    }
    return 0;
}
