#include "output_buffer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrextool {

OutputBuffer::OutputBuffer(int fd, size_t size)
    : fd_(fd), buffer_(std::max(size, kMinSize)), pos_(buffer_.data()), end_(buffer_.data() + buffer_.size()) {
    // A deeper pipe lets the listing run ahead of its reader; where the
    // system refuses, the pipe stays as it is.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
        (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    }
}

OutputBuffer::OutputBuffer(std::string *memory, size_t size)
    : fd_(-1), memory_(memory), buffer_(std::max(size, kMinSize)), pos_(buffer_.data()),
      end_(buffer_.data() + buffer_.size()) {}

void OutputBuffer::Write(const char *p, size_t n) {
    if (memory_ != nullptr) {
        memory_->append(p, n);
        return;
    }
    while (n > 0 && error_ == 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
}

bool OutputBuffer::Flush() {
    Write(buffer_.data(), static_cast<size_t>(pos_ - buffer_.data()));
    pos_ = buffer_.data();
    return error_ == 0;
}

} // namespace vrextool
