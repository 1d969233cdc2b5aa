#include "output/stream_sink.h"

#include <cerrno>
#include <unistd.h>

#include "output/format.h"

namespace veltview {

// Bytes gathered before a write, so that a long backlog goes out in pieces
// that a pipe takes as they come.
constexpr size_t kWriteBytes = 64 * 1024;
// Messages ahead of the one formatted whose lines are asked for.
constexpr size_t kReadAhead = 4;

bool StreamSink::PutAll(const std::vector<HeldMessage> &messages) {
    out_.clear();
    for (size_t i = 0; i < messages.size(); ++i) {
        // The messages were written on a reader's processor: the lines of
        // those ahead are on their way while this one is formatted.
        if (i + kReadAhead < messages.size()) {
            const DecodedMessage &next = *messages[i + kReadAhead];
            __builtin_prefetch(&next);
            __builtin_prefetch(reinterpret_cast<const char *>(&next) + 64);
            __builtin_prefetch(next.text.data());
        }
        const HeldMessage &m = messages[i];
        Append(*m);
        if (out_.size() >= kWriteBytes && !Write()) return false;
    }
    return Write();
}

void StreamSink::Append(const DecodedMessage &m) {
    if (json_) {
        FormatJson(m, out_);
    } else {
        FormatReadable(m, out_);
    }
}

bool StreamSink::Write() {
    const char *p = out_.data();
    size_t left = out_.size();
    while (left != 0) {
        ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    out_.clear();
    return true;
}

} // namespace veltview
