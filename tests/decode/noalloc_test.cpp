// Decoding calls allocate nothing. This program counts every heap
// allocation the process makes while a window is open: it replaces the C
// library's allocator entry points with counting ones (or, under the address
// sanitizer, which owns the allocator, installs its allocation hook).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vrex.h"
#include "vrex_full.h"
#include "vrex_test_util.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void count_one() {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VREX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VREX_TEST_ASAN 1
#endif

#ifdef VREX_TEST_ASAN
// The sanitizer runtime's allocation hooks (its public interface; declared
// here since not every compiler ships the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
void on_malloc(const volatile void *, size_t) { count_one(); }
void on_free(const volatile void *) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
} // namespace
#else
// Exported, so that the C library and libstdc++ call these too, even though
// the program's own symbols are hidden by default.
#define VREX_TEST_EXPORT __attribute__((visibility("default")))

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

VREX_TEST_EXPORT void *malloc(size_t n) noexcept {
    count_one();
    return __libc_malloc(n);
}
VREX_TEST_EXPORT void *calloc(size_t n, size_t size) noexcept {
    count_one();
    return __libc_calloc(n, size);
}
VREX_TEST_EXPORT void *realloc(void *p, size_t n) noexcept {
    count_one();
    return __libc_realloc(p, n);
}
VREX_TEST_EXPORT void *memalign(size_t align, size_t n) noexcept {
    count_one();
    return __libc_memalign(align, n);
}
VREX_TEST_EXPORT void *aligned_alloc(size_t align, size_t n) noexcept {
    count_one();
    return __libc_memalign(align, n);
}
VREX_TEST_EXPORT int posix_memalign(void **out, size_t align, size_t n) noexcept {
    count_one();
    void *p = __libc_memalign(align, n);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
VREX_TEST_EXPORT void free(void *p) noexcept { __libc_free(p); }
} // extern "C"
#endif

namespace {

using vrex_test::code;

// Counts the allocations fn makes.
template <typename Fn>
long allocations_in(Fn fn) {
    g_allocations = 0;
    g_counting = true;
    fn();
    g_counting = false;
    return g_allocations.load();
}

// A stream that swallows what it is given, with a buffer of its own, so that
// the listing's output costs no allocation of the test's making.
ssize_t discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

class NoAllocation : public ::testing::Test {
protected:
    void SetUp() override { vrex_test::reset_library(); }
    void TearDown() override { vrex_test::reset_library(); }
};

// The counter sees allocations made by the C library's malloc and by new,
// so a zero below means something.
TEST_F(NoAllocation, CounterSeesAllocations) {
    void *(*volatile do_malloc)(size_t) = std::malloc;
    void *(*volatile do_new)(size_t) = ::operator new;
    void *a = nullptr;
    void *b = nullptr;
    const long n = allocations_in([&] {
        a = do_malloc(64);
        b = do_new(64);
    });
    std::free(a);
    ::operator delete(b);
    EXPECT_EQ(n, 2);
}

TEST_F(NoAllocation, DecodingCallsAllocateNothing) {
    const char *names[] = {nullptr, "_exit", "DosWrite"};
    std::vector<uint32_t> fixups(0x20000, 0);
    for (std::size_t i = 0; i < fixups.size(); i += 7) {
        fixups[i] = static_cast<uint32_t>(i % 3);
    }
    const unsigned char tails[] = {0x00, 0x24, 0x45, 0x84, 0x05, 0xFF};
    char rc[VREX_TEXT_SIZE];
    long decoded = 0;
    const long n = allocations_in([&] {
        for (int tables = 0; tables < 2; ++tables) {
            EXTDEFS = tables != 0 ? names : nullptr;
            FIXUPS = tables != 0 ? fixups.data() : nullptr;
            for (eopsize mode : {eopsize(opsize_32), eopsize(opsize_16), eopsize(2)}) {
                VREX_CONFIG(mode);
                for (unsigned first = 0; first < 256; ++first) {
                    for (unsigned second = 0; second < 256; second += 3) {
                        for (unsigned char tail : tails) {
                            unsigned char b[16];
                            std::memset(b, tail, sizeof b);
                            b[0] = static_cast<unsigned char>(first);
                            b[1] = static_cast<unsigned char>(second);
                            int32_t len = 0;
                            const auto offs = static_cast<int32_t>(second * 256 + first);
                            VREXWORK(b, &len, offs);
                            VREXSINGLE(b, &len, offs, rc);
                            VREXJMPS(b, &len, offs, 0);
                            decoded += 3;
                        }
                    }
                }
            }
        }
    });
    EXPECT_EQ(n, 0) << "over " << decoded << " decoding calls";
    EXPECT_GT(decoded, 1000000);
}

TEST_F(NoAllocation, ListingAllocatesNothing) {
    const auto bytes = code("55 8B EC E8 00 00 00 00 C3 00 10 40 00 90 C7 45 F8 05 00 00 00 "
                            "66 B8 34 12 0F 84 10 00 00 00 D9 E8 DB 45 F8 82 C0 01 00 00");
    std::vector<uint32_t> fixups(bytes.size(), 0);
    fixups[9] = 1;
    fixups[4] = 2;
    const char *names[] = {nullptr, "_exit", "DosWrite"};
    static const sFUNCTIONS functions[] = {{0, "start"}, {9, "table"}, {0, nullptr}};
    cookie_io_functions_t io{};
    io.write = discard;
    FILE *sink = fopencookie(nullptr, "w", io);
    ASSERT_NE(sink, nullptr);
    static char buffer[1 << 16];
    setvbuf(sink, buffer, _IOFBF, sizeof buffer);
    std::fflush(stdout);
    FILE *saved = stdout;
    stdout = sink;
    FIXUPS = fixups.data();
    EXTDEFS = names;
    FUNCTIONS = functions;
    const long n = allocations_in([&] {
        for (int i = 0; i < 100; ++i) {
            VREX(bytes.data(), static_cast<int32_t>(bytes.size() - 16));
        }
    });
    stdout = saved;
    std::fclose(sink);
    EXPECT_EQ(n, 0);
}

// The full decoder, with names and without, one call at a time and as a listing.
TEST_F(NoAllocation, FullDecoderAllocatesNothing) {
    const auto name = [](void *, uint32_t, unsigned, unsigned, uint32_t, int, char *out, size_t size) {
        std::snprintf(out, size, "sym+0x4");
        return 1;
    };
    const auto sink = [](void *context, const vrex_insn *in) {
        *static_cast<long *>(context) += in->length;
        return 0;
    };
    const unsigned char tails[] = {0x00, 0x24, 0x45, 0x84, 0x05, 0xFF};
    long decoded = 0, walked = 0;
    const long n = allocations_in([&] {
        for (int named = 0; named < 2; ++named) {
            for (vrex_mode mode : {VREX_MODE_32, VREX_MODE_16}) {
                const vrex_options options{mode, named != 0 ? +name : nullptr, nullptr};
                for (unsigned first = 0; first < 256; ++first) {
                    for (unsigned second = 0; second < 256; second += 3) {
                        for (unsigned char tail : tails) {
                            unsigned char b[16];
                            std::memset(b, tail, sizeof b);
                            b[0] = static_cast<unsigned char>(first);
                            b[1] = static_cast<unsigned char>(second);
                            vrex_insn in;
                            vrex_decode(b, sizeof b, second * 256 + first, &options, &in);
                            vrex_decode_all(b, sizeof b, 0, &options, sink, &walked);
                            ++decoded;
                        }
                    }
                }
            }
        }
    });
    EXPECT_EQ(n, 0) << "over " << decoded << " decoding calls";
    EXPECT_GT(walked, decoded);
}

} // namespace
