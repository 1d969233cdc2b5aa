// The formatter of trace lines. glibc's vsnprintf sets up a stream for every
// line; the conversions trace lines use are written here directly, to the
// same bytes, and any other format goes to vsnprintf whole.
#include "text_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace velt {
namespace {

// Wider fields and longer precisions go to vsnprintf, so that its own limits
// (and its overflow of int) stay its own.
constexpr int kLargestField = 4096;

// The text as far as it fits, and the length of all of it.
class Output {
public:
    Output(char *buffer, size_t cbBuffer)
        : at_(buffer), room_(cbBuffer == 0 ? 0 : cbBuffer - 1), ends_(cbBuffer != 0) {}

    // Pieces shorter than kShort are copied here: a call costs more.
    void Put(const char *text, size_t cb) {
        size_t n = cb < room_ ? cb : room_;
        if (n < kShort) {
            for (size_t i = 0; i < n; ++i) {
                at_[i] = text[i];
            }
        } else {
            std::memcpy(at_, text, n);
        }
        at_ += n;
        room_ -= n;
        length_ += cb;
    }

    void Repeat(char c, size_t count) {
        size_t n = count < room_ ? count : room_;
        if (n < kShort) {
            for (size_t i = 0; i < n; ++i) {
                at_[i] = c;
            }
        } else {
            std::memset(at_, c, n);
        }
        at_ += n;
        room_ -= n;
        length_ += count;
    }

    void Terminate() {
        if (ends_) {
            *at_ = '\0';
        }
    }

    size_t Length() const { return length_; }

private:
    static constexpr size_t kShort = 16;

    char *at_;    // where the next byte goes
    size_t room_; // bytes that still fit before the terminator
    bool ends_;   // there is room for the terminator
    size_t length_ = 0;
};

enum class Size { kInt, kChar, kShort, kLong, kLongLong, kSizeT, kIntmaxT, kPtrdiffT };

struct Spec {
    bool left = false;  // '-'
    bool plus = false;  // '+'
    bool space = false; // ' '
    bool alt = false;   // '#'
    bool zero = false;  // '0'
    int width = 0;
    int precision = -1; // none
    Size size = Size::kInt;
};

// Digits of a width or precision; false for one above the largest field.
bool ReadNumber(const char *&p, int &value) {
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > kLargestField) {
            return false;
        }
        ++p;
    }
    return true;
}

// hh and h take the int the argument was promoted to and convert it back.
long long ReadSigned(va_list &ap, Size size) {
    switch (size) {
        case Size::kChar: return static_cast<signed char>(va_arg(ap, int));
        case Size::kShort: return static_cast<short>(va_arg(ap, int));
        case Size::kLong: return va_arg(ap, long);
        case Size::kLongLong: return va_arg(ap, long long);
        case Size::kSizeT: return va_arg(ap, std::make_signed_t<size_t>);
        case Size::kIntmaxT: return va_arg(ap, intmax_t);
        case Size::kPtrdiffT: return va_arg(ap, ptrdiff_t);
        case Size::kInt: break;
    }
    return va_arg(ap, int);
}

unsigned long long ReadUnsigned(va_list &ap, Size size) {
    switch (size) {
        case Size::kChar: return static_cast<unsigned char>(va_arg(ap, unsigned));
        case Size::kShort: return static_cast<unsigned short>(va_arg(ap, unsigned));
        case Size::kLong: return va_arg(ap, unsigned long);
        case Size::kLongLong: return va_arg(ap, unsigned long long);
        case Size::kSizeT: return va_arg(ap, size_t);
        case Size::kIntmaxT: return va_arg(ap, uintmax_t);
        case Size::kPtrdiffT: return va_arg(ap, std::make_unsigned_t<ptrdiff_t>);
        case Size::kInt: break;
    }
    return va_arg(ap, unsigned);
}

// The spaces that bring a field of cb bytes to its width: before it, or
// after it with '-'.
void Pad(Output &out, const Spec &spec, size_t cb, bool after) {
    if (spec.left == after && cb < static_cast<size_t>(spec.width)) {
        out.Repeat(' ', static_cast<size_t>(spec.width) - cb);
    }
}

void WriteField(Output &out, const Spec &spec, const char *text, size_t cb) {
    Pad(out, spec, cb, false);
    out.Put(text, cb);
    Pad(out, spec, cb, true);
}

constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// The decimal digits of v, ending at end. Two at a time, and in 32 bits
// where the value allows: each step waits for the division before it.
template <typename Unsigned>
char *Decimal(char *end, Unsigned v) {
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * v, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// sign is '-', '+', ' ' or 0 for none.
void WriteInteger(Output &out, const Spec &spec, unsigned long long value, char sign, char conversion) {
    char digits[24]; // 22 octal digits of 64 bits
    char *end = digits + sizeof digits;
    char *first = end;
    size_t precision = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
    // Precision 0 writes no digits for the value 0.
    if (value != 0 || precision != 0) {
        unsigned long long v = value;
        if (conversion == 'x' || conversion == 'X') {
            const char *symbols = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            do {
                *--first = symbols[v & 15];
                v >>= 4;
            } while (v != 0);
        } else if (conversion == 'o') {
            do {
                *--first = static_cast<char>('0' + (v & 7));
                v >>= 3;
            } while (v != 0);
        } else if (v <= UINT32_MAX) {
            first = Decimal(end, static_cast<uint32_t>(v));
        } else {
            first = Decimal(end, v);
        }
    }
    size_t cbDigits = static_cast<size_t>(end - first);
    size_t zeros = precision > cbDigits ? precision - cbDigits : 0;
    // '#' with o raises the precision just so far that the first digit is a 0;
    // so %#.0o of 0 writes "0".
    if (spec.alt && conversion == 'o' && zeros == 0 && (cbDigits == 0 || *first != '0')) {
        zeros = 1;
    }
    char prefix[2];
    size_t cbPrefix = 0;
    if (sign != 0) {
        prefix[cbPrefix++] = sign;
    }
    // '#' with x or X: 0x or 0X before a value other than 0 only.
    if (spec.alt && value != 0 && (conversion == 'x' || conversion == 'X')) {
        prefix[cbPrefix++] = '0';
        prefix[cbPrefix++] = conversion;
    }
    size_t cb = cbPrefix + zeros + cbDigits;
    // '0' fills the width with zeros behind the sign or 0x, unless '-' or a
    // precision is given (a negative '*' precision is none).
    if (spec.zero && !spec.left && spec.precision < 0 && cb < static_cast<size_t>(spec.width)) {
        zeros += static_cast<size_t>(spec.width) - cb;
        cb = static_cast<size_t>(spec.width);
    }
    Pad(out, spec, cb, false);
    out.Put(prefix, cbPrefix);
    out.Repeat('0', zeros);
    out.Put(first, cbDigits);
    Pad(out, spec, cb, true);
}

// Writes the whole text, or returns false at the first thing it leaves to vsnprintf.
bool Format(Output &out, const char *p, va_list &ap) {
    for (;;) {
        const char *percent = strchrnul(p, '%');
        out.Put(p, static_cast<size_t>(percent - p));
        if (*percent == '\0') {
            return true;
        }
        p = percent + 1;
        if (*p == '%') {
            out.Put("%", 1);
            ++p;
            continue;
        }

        Spec spec;
        for (;; ++p) {
            if (*p == '-') {
                spec.left = true;
            } else if (*p == '+') {
                spec.plus = true;
            } else if (*p == ' ') {
                spec.space = true;
            } else if (*p == '#') {
                spec.alt = true;
            } else if (*p == '0') {
                spec.zero = true;
            } else {
                break;
            }
        }

        if (*p == '*') {
            ++p;
            int width = va_arg(ap, int);
            if (width < -kLargestField || width > kLargestField) {
                return false;
            }
            // A negative width is the '-' flag and the width.
            if (width < 0) {
                spec.left = true;
                width = -width;
            }
            spec.width = width;
        } else if (!ReadNumber(p, spec.width)) {
            return false;
        }

        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int precision = va_arg(ap, int);
                if (precision > kLargestField) {
                    return false;
                }
                spec.precision = precision < 0 ? -1 : precision;
            } else {
                spec.precision = 0; // '.' alone is precision 0
                if (!ReadNumber(p, spec.precision)) {
                    return false;
                }
            }
        }

        switch (*p) {
            case 'h':
                ++p;
                spec.size = Size::kShort;
                if (*p == 'h') {
                    ++p;
                    spec.size = Size::kChar;
                }
                break;
            case 'l':
                ++p;
                spec.size = Size::kLong;
                if (*p == 'l') {
                    ++p;
                    spec.size = Size::kLongLong;
                }
                break;
            case 'z':
                ++p;
                spec.size = Size::kSizeT;
                break;
            case 'j':
                ++p;
                spec.size = Size::kIntmaxT;
                break;
            case 't':
                ++p;
                spec.size = Size::kPtrdiffT;
                break;
            default: break;
        }

        char conversion = *p++;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long value;
                char sign = 0;
                if (conversion == 'd' || conversion == 'i') {
                    long long signedValue = ReadSigned(ap, spec.size);
                    value = static_cast<unsigned long long>(signedValue);
                    if (signedValue < 0) {
                        value = 0 - value; // right for LLONG_MIN too
                        sign = '-';
                    } else if (spec.plus) {
                        sign = '+'; // '+' wins over ' '
                    } else if (spec.space) {
                        sign = ' ';
                    }
                } else {
                    value = ReadUnsigned(ap, spec.size);
                }
                WriteInteger(out, spec, value, sign, conversion);
                break;
            }
            // The C standard leaves '0' and '#' with c and s undefined, and a
            // precision with c; C libraries differ on them. l makes them wide,
            // and glibc reads the other length modifiers each its own way.
            case 'c': {
                if (spec.size != Size::kInt || spec.zero || spec.alt || spec.precision >= 0) {
                    return false;
                }
                char c = static_cast<char>(va_arg(ap, int));
                WriteField(out, spec, &c, 1); // a NUL too, which counts
                break;
            }
            case 's': {
                if (spec.size != Size::kInt || spec.zero || spec.alt) {
                    return false;
                }
                const char *text = va_arg(ap, const char *);
                if (text == nullptr) {
                    return false; // glibc's "(null)", and its rule for a short precision
                }
                // With a precision the string may end unterminated at that length.
                size_t cb = spec.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(spec.precision));
                WriteField(out, spec, text, cb);
                break;
            }
            default: return false;
        }
    }
}

} // namespace

int FormatText(char *buffer, size_t cbBuffer, const char *format, va_list args) {
    Output out(buffer, cbBuffer);
    va_list ap;
    va_copy(ap, args);
    bool written = Format(out, format, ap);
    va_end(ap);
    // Past INT_MAX glibc reports an overflow; let it.
    if (written && out.Length() <= INT_MAX) {
        out.Terminate();
        return static_cast<int>(out.Length());
    }
    va_list again;
    va_copy(again, args);
    int result = std::vsnprintf(buffer, cbBuffer, format, again);
    va_end(again);
    return result;
}

} // namespace velt
