// The full decoder held against objdump (binutils, -M intel), run by the
// test: random instructions with random prefixes in 32- and 16-bit code, and
// the code of the 32-bit C library. Instruction starts, lengths and texts
// agree; only instructions outside the set (placeholders) keep objdump's
// length without its text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.h"
#include "vrex_full.h"

namespace {

struct line {
    unsigned length;
    std::string text;
};

class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/vrex-full-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path = name;
        }
    }
    ~TempFile() {
        if (!path.empty()) {
            std::remove(path.c_str());
        }
    }
    std::string path;
};

// objdump's lines by address.
std::map<uint32_t, line> objdump(const std::vector<unsigned char> &code, bool mode16) {
    std::map<uint32_t, line> out;
    TempFile file;
    EXPECT_FALSE(file.path.empty());
    std::ofstream(file.path, std::ios::binary).write(reinterpret_cast<const char *>(code.data()),
                                                      static_cast<std::streamsize>(code.size()));
    support::Program p(VREX_TEST_OBJDUMP, {"-D", "-b", "binary", "-m", mode16 ? "i8086" : "i386", "-M", "intel",
                                           "--insn-width=16", file.path});
    p.timeoutMs = 60000;
    const support::ProgramRun run = support::RunProgram(p);
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream in(run.out);
    std::string s;
    while (std::getline(in, s)) {
        // "  1a:\t66 e9 10 00          \tjmpw   0x2e"
        const auto colon = s.find(":\t");
        if (colon == std::string::npos) {
            continue;
        }
        char *end = nullptr;
        const unsigned long address = std::strtoul(s.c_str(), &end, 16);
        if (end != s.c_str() + colon) {
            continue;
        }
        const auto tab = s.find('\t', colon + 2);
        std::istringstream bytes(s.substr(colon + 2, tab - colon - 2));
        unsigned n = 0;
        std::string b;
        while (bytes >> b) {
            ++n;
        }
        std::string text = tab == std::string::npos ? std::string() : s.substr(tab + 1);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out[static_cast<uint32_t>(address)] = line{n, text};
    }
    return out;
}

struct tally {
    unsigned compared = 0, placeholders = 0, undefined = 0;
};

// Compares one of our instructions with objdump's line at its address.
void compare(const vrex_insn &in, const std::map<uint32_t, line> &ref, const unsigned char *bytes, tally &t) {
    const auto it = ref.find(in.address);
    ASSERT_NE(it, ref.end()) << "objdump has no instruction at " << std::hex << in.address;
    const line &r = it->second;
    if (r.text.find("(bad)") != std::string::npos) {
        ++t.undefined; // objdump's lengths for undefined bytes are its own
        return;
    }
    std::ostringstream hex;
    for (unsigned i = 0; i < std::max(r.length, unsigned(in.length)); ++i) {
        hex << std::hex << (bytes[i] < 16 ? "0" : "") << unsigned(bytes[i]) << ' ';
    }
    ASSERT_NE(in.kind, VREX_KIND_BAD) << hex.str() << "is " << r.text;
    EXPECT_EQ(in.length, r.length) << hex.str() << r.text;
    if (in.kind == VREX_KIND_OTHER) {
        ++t.placeholders;
    } else {
        EXPECT_EQ(std::string(in.text), r.text) << hex.str();
        ++t.compared;
    }
}

constexpr size_t kStride = 32;

// Random instructions, each at a stride of its own: prefixes (sometimes),
// opcode, ModRM and whatever bytes follow, padded with nops so that each
// start is an instruction start for objdump too.
std::vector<unsigned char> random_instructions(unsigned seed, size_t count) {
    static const unsigned char prefixes[] = {0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3, 0x9b};
    std::mt19937 rng(seed);
    std::vector<unsigned char> out;
    for (size_t i = 0; i < count; ++i) {
        std::vector<unsigned char> c;
        if (rng() % 4 == 0) {
            for (auto n = 1 + rng() % 3; n > 0; --n) {
                c.push_back(prefixes[rng() % sizeof prefixes]);
            }
        }
        const auto kind = rng() % 8;
        if (kind < 2) {
            c.push_back(0x0f);
        } else if (kind == 2) {
            c.push_back(static_cast<unsigned char>(0xd8 + rng() % 8));
        }
        while (c.size() < 15) {
            c.push_back(static_cast<unsigned char>(rng()));
        }
        c.resize(kStride, 0x90);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

TEST(FullObjdump, RandomInstructionsAgree) {
    for (const vrex_mode mode : {VREX_MODE_32, VREX_MODE_16}) {
        const std::vector<unsigned char> code = random_instructions(mode == VREX_MODE_32 ? 22 : 23, 40000);
        const std::map<uint32_t, line> ref = objdump(code, mode == VREX_MODE_16);
        const vrex_options options{mode, nullptr, nullptr};
        tally t;
        for (size_t at = 0; at < code.size(); at += kStride) {
            vrex_insn in;
            vrex_decode(code.data() + at, VREX_MAX_LENGTH, static_cast<uint32_t>(at), &options, &in);
            compare(in, ref, code.data() + at, t);
            if (HasFatalFailure() || testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_GT(t.compared, 30000u);
        std::printf("%s-bit: %u texts the same, %u placeholders of objdump's length, %u undefined\n",
                    mode == VREX_MODE_32 ? "32" : "16", t.compared, t.placeholders, t.undefined);
    }
}

// A whole code section, listed from its first byte: the same instruction
// starts throughout, so no line goes out of step.
TEST(FullObjdump, CLibraryCodeAgrees) {
    const char *libc = "/usr/lib32/libc.so.6";
    if (access(libc, R_OK) != 0) {
        GTEST_SKIP() << libc << " is not installed (gcc-multilib)";
    }
    TempFile text;
    support::Program copy(VREX_TEST_OBJCOPY, {"-O", "binary", "--only-section=.text", libc, text.path});
    ASSERT_EQ(support::RunProgram(copy).status, 0);
    std::ifstream in(text.path, std::ios::binary);
    const std::vector<unsigned char> code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(code.size(), 100000u);
    const std::map<uint32_t, line> ref = objdump(code, false);
    struct walk {
        const std::map<uint32_t, line> *ref;
        const unsigned char *code;
        tally t;
        size_t count = 0;
    } w{&ref, code.data(), {}};
    const auto sink = [](void *context, const vrex_insn *insn) {
        auto *self = static_cast<walk *>(context);
        compare(*insn, *self->ref, self->code + insn->address, self->t);
        ++self->count;
        return testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EQ(vrex_decode_all(code.data(), code.size(), 0, nullptr, sink, &w), code.size());
    EXPECT_EQ(w.count, ref.size()); // and none of objdump's starts is missing
    std::printf("libc .text: %zu instructions, %u texts the same, %u placeholders of objdump's length\n", w.count,
                w.t.compared, w.t.placeholders);
}

} // namespace
