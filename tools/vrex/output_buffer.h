// Buffered output to a file descriptor: the listing writes many short lines,
// and one system call per line would cost more than decoding them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vrextool {

class OutputBuffer {
public:
    // Smallest buffer: room for the longest line part that is reserved at once.
    static constexpr size_t kMinSize = 4096;

    explicit OutputBuffer(int fd, size_t size = 1 << 18);
    // Into memory: what is written is appended to *memory.
    explicit OutputBuffer(std::string *memory, size_t size = 1 << 16);
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;
    ~OutputBuffer() { Flush(); }

    // Room for n more characters at the returned position; n <= kMinSize.
    char *Reserve(size_t n) {
        if (static_cast<size_t>(end_ - pos_) < n) {
            Flush();
        }
        return pos_;
    }
    // The characters up to p, which Reserve handed out, are taken.
    void Commit(char *p) { pos_ = p; }

    void Put(std::string_view text) {
        if (static_cast<size_t>(end_ - pos_) < text.size()) {
            Flush();
            if (text.size() > buffer_.size()) {
                Write(text.data(), text.size());
                return;
            }
        }
        std::memcpy(pos_, text.data(), text.size());
        pos_ += text.size();
    }

    // Writes what is buffered; false once any write has failed.
    bool Flush();
    // errno of the first failed write, or 0.
    int Error() const { return error_; }

private:
    void Write(const char *p, size_t n);

    int fd_;
    std::string *memory_ = nullptr;
    int error_ = 0;
    std::vector<char> buffer_;
    char *pos_;
    char *end_;
};

} // namespace vrextool
