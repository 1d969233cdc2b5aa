#include "stream.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kervfilt {

namespace {

constexpr std::array<bool, 256> MakeNameBytes() {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    table['_'] = true;
    table['$'] = true;
    return table;
}

constexpr std::array<bool, 256> kNameBytes = MakeNameBytes();

inline bool InName(char c) { return kNameBytes[static_cast<unsigned char>(c)]; }

const char *SkipOther(const char *p, const char *end) {
    while (p < end && !InName(*p)) ++p;
    return p;
}

#if defined(__SSE2__)
// The name bytes among sixteen, as a bit mask. Each range is one add and one
// signed compare: the add moves the range's first byte to -128, so that the
// range is what lies below -128 plus its width.
inline unsigned NameBytes16(__m128i x) {
    auto below = [](__m128i v, char first, int width) {
        const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - first)));
        return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + width)));
    };
    const __m128i digit = below(x, '0', 10);
    const __m128i letter = below(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('_')), _mm_cmpeq_epi8(x, _mm_set1_epi8('$')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, letter), other)));
}
#endif

// Names are long runs of name bytes, so with SSE2 they are scanned 32 bytes
// at a time, then sixteen.
const char *SkipWord(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 32) {
        const unsigned low = NameBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const unsigned high = NameBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
        const unsigned other = ~(low | (high << 16));
        if (other != 0) return p + __builtin_ctz(other);
        p += 32;
    }
    if (end - p >= 16) {
        const unsigned other = NameBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) ^ 0xffffu;
        if (other != 0) return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end && InName(*p)) ++p;
    return p;
}

// Whether a read would find more input at once.
bool InputReady(int fd) {
    struct pollfd p {
        fd, POLLIN, 0
    };
    for (;;) {
        int n = ::poll(&p, 1, 0);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return true; // cannot tell: keep the blocks large
    }
}

} // namespace

bool IsNameByte(unsigned char c) { return kNameBytes[c]; }

Output::Output(int fd, std::size_t capacity) : fd_(fd), buf_(new char[capacity]), capacity_(capacity) {
    // A deeper pipe lets the filter run ahead of its reader instead of
    // switching to it every 64 KiB; where the system refuses, nothing changes.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
}

Output::~Output() { Flush(); }

void Output::WriteAll(const char *data, std::size_t n) {
    while (n > 0 && error_ == 0) {
        ssize_t done = ::write(fd_, data, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
}

void Output::Drain() {
    WriteAll(buf_.get(), used_);
    used_ = 0;
}

void Output::PutMore(const char *data, std::size_t n) {
    if (n <= capacity_ - used_) {
        std::memcpy(buf_.get() + used_, data, n);
        used_ += n;
        return;
    }
    Drain();
    if (n >= capacity_) {
        WriteAll(data, n);
        return;
    }
    std::memcpy(buf_.get(), data, n);
    used_ = n;
}

// Room that the buffer lacks: what it holds goes out first, and a request
// larger than the whole buffer gets a buffer of its size.
char *Output::Make(std::size_t n) {
    Drain();
    if (n > capacity_) {
        std::unique_ptr<char[]> bigger(new char[n]);
        buf_ = std::move(bigger);
        capacity_ = n;
    }
    return buf_.get() + used_;
}

bool Output::Flush() {
    Drain();
    return error_ == 0;
}

WordFilter::WordFilter(Replacer &replacer, Output &out)
    : replacer_(replacer), out_(out), word_(new char[kMaxWord + 1]) {}

WordFilter::~WordFilter() = default;

void WordFilter::Offer() {
    word_[length_] = '\0';
    if (!replacer_.Replace(word_.get(), length_, out_)) out_.Put(word_.get(), length_);
    length_ = 0;
}

void WordFilter::Feed(const char *data, std::size_t n) { Scan(data, n, nullptr); }

void WordFilter::Feed(char *data, std::size_t n) { Scan(data, n, data); }

void WordFilter::Scan(const char *data, std::size_t n, char *writable) {
    const char *p = data;
    const char *const end = data + n;
    while (p < end) {
        if (overlong_) {
            const char *q = SkipWord(p, end);
            out_.Put(p, static_cast<std::size_t>(q - p));
            p = q;
            if (p < end) overlong_ = false;
            continue;
        }
        if (length_ == 0) {
            const char *q = SkipOther(p, end);
            out_.Put(p, static_cast<std::size_t>(q - p));
            p = q;
            if (p == end) break;
        }
        const char *q = SkipWord(p, end);
        std::size_t more = static_cast<std::size_t>(q - p);
        if (writable != nullptr && length_ == 0 && q < end && more <= kMaxWord) {
            // A whole word with a byte behind it in a block of our own: that
            // byte stands in as its terminator for the time of the call.
            char *stop = writable + (q - data);
            const char kept = *stop;
            *stop = '\0';
            if (!replacer_.Replace(p, more, out_)) out_.Put(p, more);
            *stop = kept;
            p = q;
            continue;
        }
        if (more > kMaxWord - length_) {
            // Too long for a name: what was gathered goes out as it stands.
            out_.Put(word_.get(), length_);
            out_.Put(p, more);
            length_ = 0;
            overlong_ = q == end;
            p = q;
            continue;
        }
        std::memcpy(word_.get() + length_, p, more);
        length_ += more;
        p = q;
        if (p < end) Offer();
    }
}

void WordFilter::Flush() { out_.Flush(); }

void WordFilter::Finish() {
    if (length_ > 0) Offer();
    overlong_ = false;
}

void WordFilter::Word(const char *data, std::size_t n) {
    if (n == 0 || n > kMaxWord) {
        out_.Put(data, n);
        return;
    }
    std::memcpy(word_.get(), data, n);
    length_ = n;
    Offer();
}

int FilterDescriptor(int fd, WordFilter &filter, std::size_t block) {
    std::unique_ptr<char[]> buf(new char[block]);
    for (;;) {
        ssize_t got = ::read(fd, buf.get(), block);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) break;
        filter.Feed(buf.get(), static_cast<std::size_t>(got));
        // A short read from a terminal or a pipe may be all there is for a
        // while: what is done goes out now, so that a reader sees each line
        // answered. A file, or a writer ahead of us, keeps the blocks large.
        if (static_cast<std::size_t>(got) < block && !InputReady(fd)) filter.Flush();
        if (filter.Failed()) return 0;
    }
    filter.Finish();
    return 0;
}

} // namespace kervfilt
