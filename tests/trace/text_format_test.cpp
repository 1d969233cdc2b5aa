// The trace line formatter against the C library's own vsnprintf: for every
// case, the same bytes in buffers of every size and the same result, on the
// formatter's own path and on the way to vsnprintf alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "text_format.h"

// AddressSanitizer's vsnprintf checks the arguments against the format
// itself and reads a %.0s string whole; the C library reads none of it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() { return "check_printf=0"; }
#endif

namespace {

constexpr size_t kAmple = 8192;
const size_t kSizes[] = {0, 1, 2, 5, 11, 40, kAmple};
constexpr char kUntouched = '\x5a';

std::string Escaped(const std::vector<char> &bytes, size_t cb) {
    std::string s;
    for (size_t i = 0; i < cb && i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

// Formats one list both ways into buffers of cb bytes, compared whole, past
// the terminator too. FormatText works on copies of the list, so vsnprintf
// after it still finds the list at its start.
testing::AssertionResult SameAsVsnprintf(size_t cb, const char *format, ...) {
    std::vector<char> ours(kAmple + 16, kUntouched);
    std::vector<char> theirs(kAmple + 16, kUntouched);
    va_list args;
    va_start(args, format);
    errno = EDOM; // for %m
    int a = velt::FormatText(ours.data(), cb, format, args);
    // Without room no buffer is needed.
    errno = EDOM;
    int bare = cb == 0 ? velt::FormatText(nullptr, 0, format, args) : a;
    errno = EDOM;
    int b = std::vsnprintf(theirs.data(), cb, format, args);
    va_end(args);
    if (a == b && bare == b && ours == theirs) {
        return testing::AssertionSuccess();
    }
    size_t shown = std::min<size_t>(cb, 200);
    return testing::AssertionFailure() << "\"" << format << "\" into " << cb << " bytes: FormatText " << a << " \""
                                       << Escaped(ours, shown) << "\", vsnprintf " << b << " \""
                                       << Escaped(theirs, shown) << "\"";
}

// A typed argument of a case.
enum class Type {
    kInt,
    kUnsigned,
    kLong,
    kUnsignedLong,
    kLongLong,
    kUnsignedLongLong,
    kDouble,
    kString,
    kWide,
    kCount
};

struct Arg {
    Type type;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    const void *p = nullptr;
};

Arg I(int v) { return {Type::kInt, v}; }
Arg U(unsigned v) { return {Type::kUnsigned, 0, v}; }
Arg L(long v) { return {Type::kLong, v}; }
Arg UL(unsigned long v) { return {Type::kUnsignedLong, 0, v}; }
Arg LL(long long v) { return {Type::kLongLong, v}; }
Arg ULL(unsigned long long v) { return {Type::kUnsignedLongLong, 0, v}; }
Arg D(double v) { return {Type::kDouble, 0, 0, v}; }
Arg S(const char *v) { return {Type::kString, 0, 0, 0, v}; } // %s, and %p (a char pointer passes as void *)
Arg W(const wchar_t *v) { return {Type::kWide, 0, 0, 0, v}; }
Arg N(int *v) { return {Type::kCount, 0, 0, 0, v}; }

struct Case {
    const char *format;
    std::vector<Arg> args;
};

constexpr size_t kMostArgs = 3;

// Passes the case's arguments one more at a time, each as its own type.
template <typename... A>
testing::AssertionResult Run(const Case &c, size_t cb, A... a) {
    constexpr size_t have = sizeof...(A);
    if (have == c.args.size()) {
        return SameAsVsnprintf(cb, c.format, a...);
    }
    if constexpr (have < kMostArgs) {
        const Arg &x = c.args[have];
        switch (x.type) {
            case Type::kInt: return Run(c, cb, a..., static_cast<int>(x.i));
            case Type::kUnsigned: return Run(c, cb, a..., static_cast<unsigned>(x.u));
            case Type::kLong: return Run(c, cb, a..., static_cast<long>(x.i));
            case Type::kUnsignedLong: return Run(c, cb, a..., static_cast<unsigned long>(x.u));
            case Type::kLongLong: return Run(c, cb, a..., x.i);
            case Type::kUnsignedLongLong: return Run(c, cb, a..., x.u);
            case Type::kDouble: return Run(c, cb, a..., x.d);
            case Type::kString: return Run(c, cb, a..., static_cast<const char *>(x.p));
            case Type::kWide: return Run(c, cb, a..., static_cast<const wchar_t *>(x.p));
            case Type::kCount: return Run(c, cb, a..., static_cast<int *>(const_cast<void *>(x.p)));
        }
    }
    return testing::AssertionFailure() << "\"" << c.format << "\": more than " << kMostArgs << " arguments";
}

void ExpectSame(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        for (size_t cb : kSizes) {
            EXPECT_TRUE(Run(c, cb));
        }
    }
}

TEST(TraceLineFormat, PlainTextPercentAndTheTraceLine) {
    ExpectSame({
        {"", {}},
        {"plain text, longer than the short buffers", {}},
        {"%%", {}},
        {"100%% sure, %%%% twice", {}},
        {"Tracef level 5: value %d in module C:\\APP\\MAIN.EXE done...", {I(1234)}},
        {"%d%d", {I(1), I(23)}},
        {"\xc3\xa9t\xc3\xa9 %s", {S("\xff\x80")}},
    });
}

TEST(TraceLineFormat, SignsAndFlagsInAnyOrder) {
    ExpectSame({
        {"%+d|% d", {I(5), I(5)}},
        {"%+d|% d", {I(-5), I(-5)}},
        {"%+ d|% +d|%++  ++d", {I(5), I(5), I(7)}}, // '+' wins over ' '
        {"%+u|% u|%+x", {U(5), U(5), U(5)}},        // no sign for unsigned conversions
        {"% o|%+X", {U(5), U(5)}},
        {"%-5d|%-+5d|%- 5d", {I(42), I(42), I(42)}},
        {"%05d|%0-5d|%-05d", {I(-42), I(42), I(42)}}, // '0' gives way to '-'
        {"%08.3d|%08.0d", {I(-7), I(0)}},             // and to a precision
        {"%000+8d|%0 8d", {I(7), I(7)}},
        {"%#d|%#u|%#i", {I(12), U(12), I(-12)}},
    });
}

TEST(TraceLineFormat, WidthsAndPrecisions) {
    ExpectSame({
        {"%10d|%-10d|%3d", {I(-123), I(-123), I(-12345)}},
        {"%.5d|%.5d|%8.5d", {I(42), I(-42), I(-42)}},
        {"%.0d|%.d|%5.0d", {I(0), I(0), I(0)}}, // precision 0 and value 0: no digits
        {"%+.0d|% .0d|%.0u", {I(0), I(0), U(0)}},
        {"%.0x|%.0o|%.0X", {U(0), U(0), U(0)}},
        {"%*d|", {I(6), I(42)}},
        {"%-*d|", {I(6), I(42)}},
        {"%*d|", {I(-6), I(42)}}, // a negative width is '-' and the width
        {"%0*d|", {I(-6), I(42)}},
        {"%.*d|", {I(4), I(7)}},
        {"%.*d|", {I(0), I(0)}},
        {"%.*d|", {I(-1), I(0)}},         // a negative precision is none
        {"%0.*d|", {I(-3), I(5)}},        // so '0' holds
        {"%0*.*d|", {I(6), I(-3), I(5)}}, // three arguments
        {"%*.*d|", {I(-7), I(3), I(5)}},
        {"%00012.0004d", {I(9)}},
        {"%4096d", {I(1)}},
        {"%.4096d", {I(1)}},
        {"%-4096s|", {S("edge")}},
    });
}

TEST(TraceLineFormat, AlternateForms) {
    ExpectSame({
        {"%#x|%#X|%#x", {U(255), U(0xabc), U(0)}}, // 0x for a value other than 0 only
        {"%#.0x|%#5.0x|%#.3x", {U(0), U(0), U(0)}},
        {"%#08x|%0#6X|%#-8x|", {U(255), U(1), U(1)}},
        {"%#o|%#o|%#.3o", {U(0), U(8), U(8)}}, // the first digit is a 0
        {"%#.0o|%#5.0o|%#.1o", {U(0), U(0), U(0)}},
        {"%#8.3o|%#08o|%#-6o|", {U(8), U(8), U(01234)}},
        {"%#.5o|%#3o", {U(012), U(077777)}},
    });
}

TEST(TraceLineFormat, LengthsAndExtremeValues) {
    ExpectSame({
        {"%d|%i|%d", {I(INT_MIN), I(INT_MAX), I(0)}},
        {"%u|%x|%o", {U(UINT_MAX), U(UINT_MAX), U(UINT_MAX)}},
        {"%hhd|%hhi|%hhd", {I(255), I(128), I(-129)}}, // back to signed char
        {"%hhu|%hhx|%hho", {U(256), U(0x1ff), U(0777)}},
        {"%hd|%hi|%hu", {I(65535), I(32768), U(65536)}},
        {"%hx|%hX|%ho", {U(0x12345), U(0xfedcba), U(0x10007)}},
        {"%ld|%li|%lu", {L(LONG_MIN), L(LONG_MAX), UL(ULONG_MAX)}},
        {"%lld|%lli|%llu", {LL(LLONG_MIN), LL(LLONG_MAX), ULL(ULLONG_MAX)}},
        {"%llx|%llX|%llo", {ULL(ULLONG_MAX), ULL(0xDEADBEEFCAFEull), ULL(ULLONG_MAX)}},
        {"%+lld|%25lld|%-25lld|", {LL(LLONG_MIN), LL(LLONG_MIN), LL(LLONG_MIN)}},
        {"%#llo|%#llx", {ULL(ULLONG_MAX), ULL(ULLONG_MAX)}},
        {"%zd|%zu|%zx", {L(-5), UL(SIZE_MAX), UL(SIZE_MAX)}},
        {"%jd|%ju|%jX", {L(INTMAX_MIN), UL(UINTMAX_MAX), UL(UINTMAX_MAX)}},
        {"%td|%tu|%to", {L(PTRDIFF_MIN), UL(ULONG_MAX), UL(1)}},
    });
}

TEST(TraceLineFormat, CharactersAndStrings) {
    ExpectSame({
        {"%c|%5c|%-5c|", {I('a'), I('b'), I('c')}},
        {"[%c]|%3c|%-3c", {I(0), I(0), I(0)}}, // a NUL byte, which counts
        {"%c%c", {I(0x1e1), I(-1)}},           // the int's low byte
        {"%+c|% c", {I('x'), I('y')}},
        {"%s|%10s|%-10s|", {S("text"), S("text"), S("text")}},
        {"%.2s|%.0s|%.s|", {S("text"), S("text"), S("text")}},
        {"%.*s|", {I(-1), S("text")}},
        {"%.*s|", {I(2), S("text")}},
        {"%*s|", {I(-6), S("ab")}},
        {"%-*s|", {I(3), S("ab")}},
        {"%8.3s|%-8.3s|", {S("abcdef"), S("abcdef")}},
        {"%+s|% s", {S("ab"), S("cd")}},
        {"%s", {S("")}},
        {"%s", {S("%d%s%n: a value with conversions of its own")}},
    });
}

// Everything the formatter leaves to vsnprintf still gives vsnprintf's answer.
TEST(TraceLineFormat, WhatGoesToVsnprintf) {
    int count = 0;
    ExpectSame({
        {"%f|%.2e|%g", {D(2.5), D(-1e300), D(0.1)}},
        {"%5.2f|%a|%A", {D(3.14159), D(1.0), D(-0.5)}},
        {"%d then %f", {I(7), D(1.5)}},
        {"%p|%p", {S(nullptr), S("x")}},
        {"at %n", {N(&count)}},
        {"%m|%d", {I(3)}},
        {"%lc|%C", {U('a'), U('b')}},
        {"%lc", {U(0x263A)}}, // not a character of the C locale: vsnprintf gives -1
        {"%ls|%S|%5ls", {W(L"wide"), W(L"w"), W(L"ab")}},
        {"%qd|%Ld", {LL(-3), LL(4)}},
        {"%2$s %1$d", {I(5), S("five")}},
        {"%'d|%Id", {I(1234567), I(12)}},
        {"%b|%#B", {U(5), U(5)}},
        {"%hc|%05c|%#c", {I('a'), I('b'), I('c')}},
        {"%.2c|", {I('d')}},
        {"%05s|%#s|%hs", {S("ab"), S("cd"), S("ef")}},
        {"%ls", {W(nullptr)}},
        {"%s|", {S(nullptr)}},
        {"%.3s|%10s|", {S(nullptr), S(nullptr)}},
        {"abc%", {}},
        {"%", {}},
        {"%5", {}},
        {"%-", {}},
        {"%.", {}},
        {"%ll", {}},
        {"%y|%5y|%hz|%5-d|%lq", {}},
        {"%5%|%-05%", {}},
        {"%4097d|%.4097d", {I(1), I(2)}},
        {"%*d|", {I(4097), I(1)}},
        {"%*d|", {I(-4097), I(1)}},
        {"%.*d|%.5000s", {I(5000), I(1), S("s")}},
        {"%2147483648d", {I(1)}}, // glibc: an overflow, -1
        {"%.5000d", {I(1)}},
    });
}

// Bytes that end at an unreadable page, no terminator among them.
class TraceLineFormatUnterminated : public testing::Test {
protected:
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *pv = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pv, MAP_FAILED);
        base_ = static_cast<char *>(pv);
        ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        std::memcpy(base_ + page_ - 4, "abcd", 4);
    }
    void TearDown() override {
        if (base_ != nullptr) {
            munmap(base_, 2 * page_);
        }
    }
    const char *Bytes() const { return base_ + page_ - 4; }
    const char *Unreadable() const { return base_ + page_; }

private:
    size_t page_ = 0;
    char *base_ = nullptr;
};

TEST_F(TraceLineFormatUnterminated, APrecisionReadsNoFurther) {
    ExpectSame({
        {"%.4s|%.2s|%.0s|", {S(Bytes()), S(Bytes()), S(Bytes())}},
        {"%-8.4s|%8.3s|", {S(Bytes()), S(Bytes())}},
        {"%.*s|", {I(4), S(Bytes())}},
        {"%.0s|%.*s|", {S(Unreadable()), I(0), S(Unreadable())}},
        {"%.4s then %f", {S(Bytes()), D(0.5)}}, // and on the way to vsnprintf
    });
}

} // namespace
