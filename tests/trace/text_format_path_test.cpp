// Which formats the trace line formatter writes itself and which it hands to
// the C library: every format gives vsnprintf's bytes either way, so only a
// count of the hand-offs shows a formatter that quietly hands off everything.
// This program's own vsnprintf takes the C library's place and counts.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "text_format.h"

namespace {

std::atomic<int> g_handOffs{0};

using VsnprintfFn = int (*)(char *, size_t, const char *, va_list);

VsnprintfFn Real() {
    static VsnprintfFn real = reinterpret_cast<VsnprintfFn>(dlsym(RTLD_NEXT, "vsnprintf"));
    return real;
}

// The hand-offs of one call of the formatter.
int HandOffs(const char *format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int before = g_handOffs.load();
    velt::FormatText(buffer, sizeof buffer, format, args);
    int after = g_handOffs.load();
    va_end(args);
    return after - before;
}

} // namespace

extern "C" int vsnprintf(char *s, size_t n, const char *format, va_list args) noexcept {
    g_handOffs.fetch_add(1);
    VsnprintfFn real = Real();
    return real ? real(s, n, format, args) : -1;
}

TEST(TextFormatPath, TraceLineConversionsAreWrittenWithoutTheCLibrary) {
    EXPECT_EQ(HandOffs("Tracef level 5: value %d in module C:\\APP\\MAIN.EXE done...", 1234), 0);
    EXPECT_EQ(HandOffs("open %s: handle %08x", "C:\\APP\\MAIN.EXE", 0x3cu), 0);
    EXPECT_EQ(HandOffs("%-5d|%+d|% i|%#o|%#X|%.3s|%c|%%", 7, 8, 9, 8u, 255u, "abcdef", 'z'), 0);
    EXPECT_EQ(HandOffs("%hhu %hd %ld %llu %zu %jd %td %*.*d", 300u, -2, 3L, 4ULL, size_t{5}, intmax_t{6},
                       ptrdiff_t{7}, 6, 3, 8),
              0);
}

TEST(TextFormatPath, OtherConversionsGoToTheCLibraryOnce) {
    EXPECT_EQ(HandOffs("%f", 1.5), 1);
    EXPECT_EQ(HandOffs("value %d at %p", 1, static_cast<void *>(&g_handOffs)), 1);
    EXPECT_EQ(HandOffs("%s", static_cast<const char *>(nullptr)), 1);
    EXPECT_EQ(HandOffs("%1$d", 1), 1);
    EXPECT_EQ(HandOffs("cut off %"), 1);
}
