// Reads of memory that may not be readable: the kernel copies the bytes and
// reports a bad address instead of faulting.
#include "common/saferead.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace veltplat::common {
namespace {

// Set when process_vm_readv is not allowed here (seccomp, old kernel).
std::atomic<bool> g_noVmRead{false};

// 0: done; 1: some byte unreadable; -1: the call is not available.
int ReadViaVm(const char *src, char *dst, size_t cb) {
    size_t done = 0;
    pid_t self = getpid();
    while (done < cb) {
        iovec local{dst + done, cb - done};
        iovec remote{const_cast<char *>(src + done), cb - done};
        ssize_t n = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSYS || errno == EPERM) {
                return -1;
            }
            return 1;
        }
        if (n == 0) {
            return 1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The same through a pipe: write() fails with EFAULT on an unreadable source.
int ReadViaPipe(const char *src, char *dst, size_t cb) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 1;
    }
    int result = 0;
    size_t done = 0;
    while (done < cb && result == 0) {
        size_t chunk = cb - done < 4096 ? cb - done : 4096;
        ssize_t w = write(fds[1], src + done, chunk);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            result = 1;
            break;
        }
        size_t got = 0;
        while (got < static_cast<size_t>(w)) {
            ssize_t r = read(fds[0], dst + done + got, static_cast<size_t>(w) - got);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                result = 1;
                break;
            }
            got += static_cast<size_t>(r);
        }
        done += got;
    }
    close(fds[0]);
    close(fds[1]);
    return result;
}

} // namespace

APIRET SafeRead(const void *pv, PVOID pbBuf, ULONG cb) {
    if (cb == 0) {
        return NO_ERROR;
    }
    if (!pv || !pbBuf) {
        return ERROR_INVALID_ADDRESS;
    }
    const char *src = static_cast<const char *>(pv);
    char *dst = static_cast<char *>(pbBuf);
    if (!g_noVmRead.load(std::memory_order_relaxed)) {
        int r = ReadViaVm(src, dst, cb);
        if (r >= 0) {
            return r == 0 ? NO_ERROR : ERROR_INVALID_ADDRESS;
        }
        g_noVmRead.store(true, std::memory_order_relaxed);
    }
    return ReadViaPipe(src, dst, cb) == 0 ? NO_ERROR : ERROR_INVALID_ADDRESS;
}

} // namespace veltplat::common
