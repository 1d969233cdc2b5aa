// Block I/O and word splitting for the name filter.
//
// The filter sees its input as words: runs of the bytes that can stand in a
// mangled name (letters, digits, "_" and "$"). Every other byte, and every
// word the replacer does not take, comes out again unchanged; a word the
// replacer takes is written as the replacer's text instead. So punctuation
// around a name, "(foo__3BarFv)" or "foo__3BarFv+0x12", stays as it is.
#pragma once

#include <cstddef>
#include <memory>

namespace kervfilt {

// Buffered writer on a file descriptor. Writes go out in blocks of the size
// that a pipe holds, so that the reader can take one while the next is made;
// the first failed write is remembered and everything after it is dropped.
class Output {
public:
    explicit Output(int fd, std::size_t capacity = 64 * 1024);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void Put(const char *data, std::size_t n) {
        // Between names come a few bytes, mostly one line end: copied here.
        if (n <= 8 && n <= capacity_ - used_) {
            for (std::size_t i = 0; i < n; ++i) buf_[used_ + i] = data[i];
            used_ += n;
            return;
        }
        PutMore(data, n);
    }
    void Put(char c) {
        if (used_ == capacity_) Drain();
        buf_[used_++] = c;
    }
    // Room for at least n bytes at the returned place; Commit tells how many
    // of them were filled.
    char *Reserve(std::size_t n) { return n <= capacity_ - used_ ? buf_.get() + used_ : Make(n); }
    void Commit(std::size_t n) { used_ += n; }
    std::size_t Free() const { return capacity_ - used_; }

    // Writes out everything buffered; false after any failed write.
    bool Flush();
    int Error() const { return error_; } // errno of the failed write, or 0

private:
    void PutMore(const char *data, std::size_t n);
    char *Make(std::size_t n);
    void Drain();
    void WriteAll(const char *data, std::size_t n);

    int fd_;
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    int error_ = 0;
};

// Decides about one word: writes its replacement to out and returns true, or
// returns false to have the word copied through unchanged. The word is
// terminated by a zero byte that is not part of it.
class Replacer {
public:
    virtual ~Replacer() = default;
    virtual bool Replace(const char *word, std::size_t length, Output &out) = 0;
};

// The bytes that make up words: those that can stand in a mangled name.
bool IsNameByte(unsigned char c);

// Splits a byte stream that arrives in blocks of any size into words. A word
// may run across blocks; it is gathered into a buffer of its own before it is
// offered. A word longer than kMaxWord bytes is no name: it passes through
// without being gathered, so memory stays bounded on any input.
class WordFilter {
public:
    static constexpr std::size_t kMaxWord = 64 * 1024;

    WordFilter(Replacer &replacer, Output &out);
    ~WordFilter();
    WordFilter(const WordFilter &) = delete;
    WordFilter &operator=(const WordFilter &) = delete;

    void Feed(const char *data, std::size_t n);
    // The same on a block that may be written to while it is filtered: a
    // word that ends inside it is offered where it stands, with no copy.
    // The block is as it was when the call returns.
    void Feed(char *data, std::size_t n);
    // End of input: offers a last word that had no separator behind it.
    void Finish();
    // Writes out what is done so far; a word still being gathered waits.
    void Flush();

    // One whole word (a command-line argument), with the same rules.
    void Word(const char *data, std::size_t n);

    // The output failed; there is no point in reading on.
    bool Failed() const { return out_.Error() != 0; }

private:
    void Scan(const char *data, std::size_t n, char *writable);
    void Offer();

    Replacer &replacer_;
    Output &out_;
    std::unique_ptr<char[]> word_; // kMaxWord bytes and the terminator
    std::size_t length_ = 0;       // bytes gathered of the current word
    bool overlong_ = false;        // inside a word that passes through raw
};

// Reads the descriptor to its end in large blocks and filters it, writing
// out what is done whenever the input has nothing more ready. Returns 0, or
// the errno of a failed read.
int FilterDescriptor(int fd, WordFilter &filter, std::size_t block = 256 * 1024);

} // namespace kervfilt
