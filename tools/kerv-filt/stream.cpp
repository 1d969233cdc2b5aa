#include "stream.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kervfilt {

namespace {

constexpr std::array<bool, 256> MakeSeparators() {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\0', ' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
    return table;
}

constexpr std::array<bool, 256> kSeparators = MakeSeparators();

inline bool Sep(char c) { return kSeparators[static_cast<unsigned char>(c)]; }

const char *SkipSeparators(const char *p, const char *end) {
    while (p < end && Sep(*p)) ++p;
    return p;
}

// Names are long runs without white space, so with SSE2 they are scanned
// sixteen bytes at a time. A block is flagged when it holds a blank or a byte
// below 14; flagged bytes that are no separator (1 to 8) are skipped.
const char *SkipWord(const char *p, const char *end) {
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i thirteen = _mm_set1_epi8(13);
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, thirteen), x);
        auto flagged = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(x, blank))));
        while (flagged != 0) {
            const char *q = p + __builtin_ctz(flagged);
            if (Sep(*q)) return q;
            flagged &= flagged - 1;
        }
        p += 16;
    }
#endif
    while (p < end && !Sep(*p)) ++p;
    return p;
}

} // namespace

bool IsSeparator(unsigned char c) { return kSeparators[c]; }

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

void Output::Put(const char *data, std::size_t n) {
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

char *Output::Reserve(std::size_t n) {
    if (n > capacity_ - used_) {
        Drain();
        if (n > capacity_) {
            std::unique_ptr<char[]> bigger(new char[n]);
            buf_ = std::move(bigger);
            capacity_ = n;
        }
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

void WordFilter::Feed(const char *data, std::size_t n) {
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
            const char *q = SkipSeparators(p, end);
            out_.Put(p, static_cast<std::size_t>(q - p));
            p = q;
            if (p == end) break;
        }
        const char *q = SkipWord(p, end);
        std::size_t more = static_cast<std::size_t>(q - p);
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
        if (filter.Failed()) return 0;
    }
    filter.Finish();
    return 0;
}

} // namespace kervfilt
