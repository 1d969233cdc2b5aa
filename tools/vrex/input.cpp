/*
 * Opens and reads the tool's input, either a named regular file or standard input. InputFile fixes
 * the size when it opens the file, and the later range checks and the mapping use that size. Kind
 * reads just the start of the file, so a caller can tell an archive from an ELF file before asking
 * for Contents. Standard input has no such object: it is skipped and read forward into memory
 * under a fixed limit.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive.h"
#include "elf32.h"

namespace vrextool {
namespace {

// Reads up to n bytes at the descriptor's position (offset < 0) or at offset;
// fewer only at the end of the file.
size_t ReadSome(int fd, uint8_t *to, size_t n, int64_t offset) {
    size_t done = 0;
    // A pipe may return fewer bytes than asked for while more are to come, so only a read of 0
    // counts as the end.
    while (done < n) {
        const ssize_t got = offset < 0 ? ::read(fd, to + done, n - done)
                                       : ::pread(fd, to + done, n - done, static_cast<off_t>(offset) +
                                                                              static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace

InputFile::InputFile(const std::string &path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before the type
    // is known.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        throw InputError(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved first because close may change errno. Failures past this point close the
        // descriptor by hand, since the destructor does not run for an object whose constructor
        // throws.
        const int e = errno;
        ::close(fd_);
        throw InputError(std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw InputError(std::strerror(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw InputError("not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (map_ != nullptr) {
        ::munmap(map_, static_cast<size_t>(size_));
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<uint8_t> InputFile::Read(uint64_t offset, uint64_t n) const {
    // This form of the test cannot wrap, and it comes before the vector is sized, so the
    // allocation is bounded by the file's size.
    if (offset > size_ || n > size_ - offset) {
        throw InputError("read of " + std::to_string(n) + " bytes at " + std::to_string(offset) +
                         " past end of file (" + std::to_string(size_) + " bytes)");
    }
    std::vector<uint8_t> out(n);
    if (ReadSome(fd_, out.data(), out.size(), static_cast<int64_t>(offset)) != n) {
        throw InputError("file shrank while it was read");
    }
    return out;
}

std::span<const uint8_t> InputFile::Contents() {
    // Maps on the first call; later calls find map_ or read_ filled. An empty file is left out
    // because mmap refuses a length of 0, and it yields an empty span.
    if (map_ == nullptr && read_.empty() && size_ != 0) {
        // A mapping costs no copy and no zeroed buffer; the file is only read.
        void *m = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (m != MAP_FAILED) {
            map_ = m;
        } else {
            read_ = Read(0, size_);
        }
    }
    if (map_ != nullptr) {
        return {static_cast<const uint8_t *>(map_), static_cast<size_t>(size_)};
    }
    return read_;
}

InputKind InputFile::Kind() const {
    // A file shorter than the header gives fewer bytes here, and CheckHeader reports it.
    const std::vector<uint8_t> head = Read(0, std::min<uint64_t>(size_, ElfFile::kHeaderSize));
    if (IsArchive(head)) {
        return InputKind::Archive;
    }
    ElfFile::CheckHeader(head);
    if (size_ > kMostElfBytes) {
        throw InputError("ELF32 file of " + std::to_string(size_) + " bytes, larger than 4 GiB");
    }
    return InputKind::Elf;
}

std::vector<uint8_t> ReadStandardInput(uint64_t offset, const uint64_t *length) {
    // A terminal or a device such as /dev/zero would be read for ever.
    struct stat st {};
    if (::fstat(0, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
        throw InputError(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file or a pipe");
    }
    // Skip the bytes before offset, then take the range.
    uint8_t skip[1 << 16];
    // A pipe cannot seek, so the bytes are read and dropped: offset 100000 takes 65536 and then
    // 34464. An offset exactly at the end passes this loop, as left is then 0.
    for (uint64_t left = offset; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof skip));
        const size_t got = ReadSome(0, skip, n, -1);
        if (got == 0) {
            throw InputError("offset " + std::to_string(offset) + " past end of file (" +
                             std::to_string(offset - left) + " bytes)");
        }
        left -= got;
    }
    // Asking for one byte above the limit tells an input that is too long from one that ends
    // exactly at the limit.
    const uint64_t want = length ? *length : kMostPipedBytes + 1;
    if (length && *length > kMostPipedBytes) {
        throw InputError("length " + std::to_string(*length) + " is more than the " +
                         std::to_string(kMostPipedBytes) + " bytes that standard input may bring");
    }
    std::vector<uint8_t> data;
    for (;;) {
        const size_t old = data.size();
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(want - old, 1 << 20));
        if (chunk == 0) {
            break;
        }
        // The buffer grows by at most 1 MiB a round and is cut back to what arrived, so its size
        // follows the data received, not the length asked for.
        data.resize(old + chunk);
        const size_t got = ReadSome(0, data.data() + old, chunk, -1);
        data.resize(old + got);
        if (got < chunk) {
            break;
        }
    }
    if (!length && data.size() > kMostPipedBytes) {
        throw InputError("more than " + std::to_string(kMostPipedBytes) +
                         " bytes on standard input; give the file itself with --raw");
    }
    if (length && data.size() < *length) {
        throw InputError("length " + std::to_string(*length) + " at offset " + std::to_string(offset) +
                         " reaches past end of file (" + std::to_string(offset + data.size()) + " bytes)");
    }
    return data;
}

} // namespace vrextool
