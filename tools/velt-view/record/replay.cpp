/*
 * Gathers the lines of a recording in memory and writes them out whenever 65536 bytes or more have
 * come together, and the rest at the end.
 */
#include "record/replay.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace veltview {
namespace {

bool WriteAll(int fd, const std::string &s) {
    const char *p = s.data();
    size_t left = s.size();
    while (left != 0) {
        ssize_t n = write(fd, p, left);
        // A signal that interrupts the call is no failure, and after a short write the loop goes
        // on with the remaining bytes.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool PrintRecording(RecordDb &db, int fd, bool json, std::string &error) {
    std::string out;
    bool written = true;
    bool read = db.ForEach(
        [&](const RecordedMessage &r) {
            json ? AppendPlainJson(r, out) : AppendReadable(r, out);
            if (out.size() < 65536) return true;
            written = WriteAll(fd, out);
            out.clear();
            // Returning false stops ForEach, which still reports success, so written has to carry
            // the failure.
            return written;
        },
        error);
    if (written && !out.empty()) written = WriteAll(fd, out);
    if (!written) error = std::string("cannot write the output: ") + std::strerror(errno);
    return read && written;
}

} // namespace veltview
