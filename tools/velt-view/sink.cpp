/*
 * Formats each message into one reused buffer and writes it under a lock, so that lines from
 * different reader threads cannot mix.
 */
#include "sink.h"

#include <cerrno>
#include <unistd.h>

#include "format.h"

namespace veltview {

bool StreamSink::Put(const DecodedMessage &m) {
    std::lock_guard<std::mutex> guard(lock_);
    line_.clear();
    if (json_) {
        FormatJson(m, line_);
    } else {
        FormatText(m, line_);
    }
    const char *p = line_.data();
    size_t left = line_.size();
    while (left != 0) {
        ssize_t n = write(fd_, p, left);
        // A signal came before any byte was written: try again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace veltview
