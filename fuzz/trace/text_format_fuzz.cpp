// The trace line formatter against the C library's vsnprintf: the same bytes
// and the same result for any format the input makes, in a buffer of the
// size it chooses.
//
// Input: the buffer size, errno for %m, then items. An item whose first byte
// is even is a run of raw bytes (up to 32), which may hold '%' and anything
// after it; a '%' there that would start a conversion reading an argument is
// doubled, so that only the made conversions read arguments. An odd first
// byte makes a conversion: its flags, width, precision, length and
// conversion, and the value of its argument, passed with the type the
// conversion reads. At most kMostArgs arguments are passed, '*' ones included.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

#include "text_format.h"

namespace {

// The conversions below pass these types for size_t, intmax_t, ptrdiff_t and wint_t.
static_assert(std::is_same_v<size_t, unsigned long> && std::is_same_v<intmax_t, long> &&
              std::is_same_v<ptrdiff_t, long> && std::is_same_v<wint_t, unsigned>);

constexpr size_t kMostArgs = 4;
constexpr size_t kLargestBuffer = 8192;
constexpr size_t kLongestFormat = 400;

enum class Type : uint8_t {
    kNone,
    kInt,
    kUnsigned,
    kLong,
    kUnsignedLong,
    kLongLong,
    kUnsignedLongLong,
    kDouble,
    kString
};

struct Conversion {
    std::string text; // length modifier and conversion character
    Type type;
};

std::vector<Conversion> MakeConversions() {
    std::vector<Conversion> all;
    struct Length {
        const char *text;
        Type signedType;
        Type unsignedType;
    };
    const Length lengths[] = {
        {"", Type::kInt, Type::kUnsigned},
        {"hh", Type::kInt, Type::kUnsigned},
        {"h", Type::kInt, Type::kUnsigned},
        {"l", Type::kLong, Type::kUnsignedLong},
        {"ll", Type::kLongLong, Type::kUnsignedLongLong},
        {"z", Type::kLong, Type::kUnsignedLong},
        {"j", Type::kLong, Type::kUnsignedLong},
        {"t", Type::kLong, Type::kUnsignedLong},
    };
    for (const Length &l : lengths) {
        for (char c : std::string("diuxXo")) {
            all.push_back({std::string(l.text) + c, c == 'd' || c == 'i' ? l.signedType : l.unsignedType});
        }
    }
    // The formatter's own and those it leaves to vsnprintf; %p takes a char pointer as void *.
    const Conversion others[] = {
        {"c", Type::kInt},       {"c", Type::kInt},      {"s", Type::kString},    {"s", Type::kString},
        {"s", Type::kString},    {"hc", Type::kInt},     {"p", Type::kString},    {"f", Type::kDouble},
        {"e", Type::kDouble},    {"g", Type::kDouble},   {"a", Type::kDouble},    {"G", Type::kDouble},
        {"lc", Type::kUnsigned}, {"C", Type::kUnsigned}, {"qd", Type::kLongLong}, {"Lx", Type::kUnsignedLongLong},
        {"Zd", Type::kLong},     {"b", Type::kUnsigned}, {"B", Type::kUnsigned},  {"m", Type::kNone},
        {"%", Type::kNone},
    };
    all.insert(all.end(), std::begin(others), std::end(others));
    return all;
}

// Not terminated: read only under a precision of at most its size.
const char kUnterminated[16] = {'n', 'o', ' ', 't', 'e', 'r', 'm', 'i', 'n', 'a', 't', 'o', 'r', ' ', '.', '.'};

struct Value {
    Type type = Type::kNone;
    uint64_t bits = 0;
    const char *text = nullptr;
};

struct Call {
    size_t cb = 0;
    int error = 0;
    std::string format;
    Value args[kMostArgs];
    size_t count = 0;
};

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool AtEnd() const { return p_ == end_; }
    uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
    uint64_t Word() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<uint64_t>(Byte()) << (8 * i);
        }
        return v;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

bool In(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Where glibc's conversion that starts at raw[i] (a '%') ends: flags, width,
// precision and length modifier in glibc's order, then one character, which
// ends it whatever it is. True when it reads an argument: a '*', a '$', or a
// conversion character that takes one ('w' too, a length of later glibc).
// Open when the run ends first.
bool ReadsArgument(const std::string &raw, size_t i, size_t &end, bool &open) {
    auto at = [&](size_t k) { return k < raw.size() ? raw[k] : '\0'; };
    auto digits = [&](size_t &k) {
        while (at(k) >= '0' && at(k) <= '9') {
            ++k;
        }
    };
    size_t k = i + 1;
    while (In(at(k), "-+ #0'I")) {
        ++k;
    }
    digits(k);
    if (at(k) == '*' || at(k) == '$') {
        return true;
    }
    if (at(k) == '.') {
        ++k;
        if (at(k) == '*') {
            return true;
        }
        digits(k);
    }
    if ((at(k) == 'h' || at(k) == 'l') && at(k + 1) == at(k)) {
        k += 2;
    } else if (In(at(k), "hlLqjzZt")) {
        ++k;
    }
    open = k >= raw.size();
    end = open ? k : k + 1;
    return In(at(k), "diouxXcsCSpnaAeEfFgGbBmw");
}

// Appends raw bytes, doubling each '%' that would start a conversion reading
// an argument. A conversion still open at the end of the run is doubled too,
// unless the format ends there: glibc would take the next made conversion's
// '%' as its end, and read the rest of that one as text or as a start.
void AppendRaw(std::string &format, const std::string &raw, bool last) {
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] != '%') {
            format += raw[i++];
            continue;
        }
        size_t end = 0;
        bool open = false;
        if (ReadsArgument(raw, i, end, open) || (open && !last)) {
            format += "%%"; // what follows is plain text
            ++i;
        } else {
            format.append(raw, i, end - i);
            i = end;
        }
    }
}

// A width or precision of digits: mostly small, now and then about the
// formatter's limit, seldom far past it.
std::string Digits(uint8_t mode, uint8_t n) {
    if (mode == 0) {
        return std::to_string(n);
    }
    if (mode == 1) {
        return std::to_string(4090 + n % 12);
    }
    return n % 2 ? "2147483648" : "99999";
}

// A '*' value: small of either sign, or about the limit of either sign.
int Star(uint8_t n) {
    const int wide[] = {4096, 4097, -4096, -4097, 5000, -5000, 70000, -70000};
    return n & 0x80 ? wide[n % 8] : static_cast<int>(n & 0x3f) - 32;
}

uint64_t Special(uint8_t n, uint64_t bits) {
    const uint64_t values[] = {0,
                               1,
                               static_cast<uint64_t>(-1),
                               static_cast<uint64_t>(INT_MIN),
                               INT_MAX,
                               static_cast<uint64_t>(LLONG_MIN),
                               LLONG_MAX,
                               UINT_MAX,
                               0x80,
                               0x8000,
                               07,
                               010};
    return n < sizeof values / sizeof values[0] ? values[n] : bits;
}

// Makes one conversion; false when its arguments would pass the limit.
bool AppendConversion(Call &call, Reader &in, const std::vector<Conversion> &conversions, const std::string &input) {
    uint8_t flags = in.Byte();
    uint8_t shape = in.Byte();
    const Conversion &conversion = conversions[in.Byte() % conversions.size()];
    uint8_t width = in.Byte();
    uint8_t precision = in.Byte();
    uint8_t pick = in.Byte();
    uint64_t bits = Special(pick, in.Word());

    unsigned widthMode = shape & 3;            // none, digits, '*', digits about the limit or past it
    unsigned precisionMode = (shape >> 2) & 3; // none, '.', digits, '*'
    if (conversion.type == Type::kNone) {
        // %% and %m with a '*' would leave it to glibc whether the '*' reads an argument.
        widthMode = widthMode == 2 ? 1 : widthMode;
        precisionMode = precisionMode == 3 ? 2 : precisionMode;
    }
    size_t need = (widthMode == 2) + (precisionMode == 3) + (conversion.type != Type::kNone);
    if (call.count + need > kMostArgs) {
        return false;
    }

    std::string spec = "%";
    const char *flagChars = "-+ #0";
    for (int pass = 0; pass < ((shape >> 4) & 1) + 1; ++pass) {
        for (int i = 0; i < 5; ++i) {
            int at = pass == 0 ? i : 4 - i;
            if (flags & (1 << at)) {
                spec += flagChars[at];
            }
        }
    }
    if (widthMode == 1) {
        spec += Digits(0, width);
    } else if (widthMode == 3) {
        spec += Digits(width & 0x80 ? 2 : 1, width);
    } else if (widthMode == 2) {
        spec += '*';
        call.args[call.count++] = {Type::kInt, static_cast<uint64_t>(static_cast<int64_t>(Star(width))), nullptr};
    }
    int knownPrecision = -1;
    if (precisionMode == 1) {
        spec += '.';
        knownPrecision = 0;
    } else if (precisionMode == 2) {
        spec += '.' + Digits(precision & 0x80 ? 1 : 0, precision & 0x7f);
        knownPrecision = std::stoi(spec.substr(spec.rfind('.') + 1));
    } else if (precisionMode == 3) {
        int star = Star(precision);
        spec += ".*";
        call.args[call.count++] = {Type::kInt, static_cast<uint64_t>(static_cast<int64_t>(star)), nullptr};
        knownPrecision = star;
    }
    spec += conversion.text;

    if (conversion.type != Type::kNone) {
        Value value{conversion.type, bits, nullptr};
        if (conversion.type == Type::kString) {
            const char *strings[] = {"",      "a",           "hello, world", "%d %s %n", "\xff\x80\x01",
                                     nullptr, kUnterminated, input.c_str()};
            value.text = strings[pick % 8];
            bool bounded = knownPrecision >= 0 && knownPrecision <= static_cast<int>(sizeof kUnterminated);
            if (value.text == kUnterminated && !bounded) {
                value.text = "unbounded";
            }
        }
        call.args[call.count++] = value;
    }
    call.format += spec;
    return true;
}

Call MakeCall(const uint8_t *data, size_t size, std::string &input) {
    static const std::vector<Conversion> conversions = MakeConversions();
    Reader in(data, size);
    Call call;
    uint8_t cb = in.Byte();
    call.cb = cb < 192 ? cb : static_cast<size_t>(cb - 191) * 128;
    call.error = in.Byte();
    input.assign(reinterpret_cast<const char *>(data), size);
    input.erase(std::remove(input.begin(), input.end(), '\0'), input.end());

    std::string raw;
    while (!in.AtEnd() && call.format.size() < kLongestFormat) {
        uint8_t item = in.Byte();
        if ((item & 1) == 0) {
            for (int n = (item >> 1) % 32 + 1; n > 0 && !in.AtEnd(); --n) {
                char c = static_cast<char>(in.Byte());
                if (c != '\0') {
                    raw += c;
                }
            }
            continue;
        }
        AppendRaw(call.format, raw, false);
        raw.clear();
        if (!AppendConversion(call, in, conversions, input)) {
            break;
        }
    }
    AppendRaw(call.format, raw, true);
    return call;
}

void Compare(const Call *call, ...) {
    char ours[kLargestBuffer + 16];
    char theirs[kLargestBuffer + 16];
    std::memset(ours, 0x5a, sizeof ours);
    std::memset(theirs, 0x5a, sizeof theirs);
    va_list args;
    va_start(args, call);
    errno = call->error;
    int a = velt::FormatText(ours, call->cb, call->format.c_str(), args);
    // FormatText reads copies of the list: vsnprintf still finds it at its start.
    errno = call->error;
    int b = std::vsnprintf(theirs, call->cb, call->format.c_str(), args);
    va_end(args);
    if (a != b || std::memcmp(ours, theirs, sizeof ours) != 0) {
        __builtin_trap();
    }
}

// Passes the call's arguments one more at a time, each as its own type.
template <typename... A>
void Run(const Call &call, A... a) {
    constexpr size_t have = sizeof...(A);
    if (have == call.count) {
        Compare(&call, a...);
        return;
    }
    if constexpr (have < kMostArgs) {
        const Value &v = call.args[have];
        switch (v.type) {
            case Type::kInt: return Run(call, a..., static_cast<int>(v.bits));
            case Type::kUnsigned: return Run(call, a..., static_cast<unsigned>(v.bits));
            case Type::kLong: return Run(call, a..., static_cast<long>(v.bits));
            case Type::kUnsignedLong: return Run(call, a..., static_cast<unsigned long>(v.bits));
            case Type::kLongLong: return Run(call, a..., static_cast<long long>(v.bits));
            case Type::kUnsignedLongLong: return Run(call, a..., static_cast<unsigned long long>(v.bits));
            case Type::kDouble: {
                double d;
                std::memcpy(&d, &v.bits, sizeof d);
                return Run(call, a..., d);
            }
            case Type::kString: return Run(call, a..., v.text);
            case Type::kNone: break;
        }
    }
    __builtin_trap(); // the maker passed a type it has no argument for
}

} // namespace

// AddressSanitizer's printf interceptor parses the format itself, to check
// the arguments, and stops on formats glibc takes; glibc is what counts here.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() { return "check_printf=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input;
    Call call = MakeCall(data, size, input);
    Run(call);
    return 0;
}
