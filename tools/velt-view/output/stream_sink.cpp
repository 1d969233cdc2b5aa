#include "output/stream_sink.h"

#include <cerrno>
#include <unistd.h>

#include "output/format.h"

namespace veltview {

// Bytes gathered before a write, so that a long backlog goes out in pieces
// that a pipe takes as they come.
constexpr size_t kWriteBytes = 64 * 1024;

bool StreamSink::PutAll(const std::vector<HeldMessage> &messages) {
    out_.clear();
    for (const HeldMessage &m : messages) {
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
