// Opening the tool's inputs: what is not a regular file or is larger than
// its kind can be is refused before anything is read, an ELF file's header
// is checked before the file is read whole, and an archive is read member by
// member.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vrextool {

// The most bytes a FILE given as "-" may bring through a pipe: plain code is
// listed from memory, and a pipe that never ends must not fill it.
inline constexpr uint64_t kMostPipedBytes = 256u << 20;
// An ELF32 file addresses its contents with 32-bit offsets.
inline constexpr uint64_t kMostElfBytes = uint64_t{1} << 32;

enum class InputKind { Elf, Archive };

// One opened FILE; closes it when done. Throws InputError.
class InputFile {
public:
    explicit InputFile(const std::string &path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    uint64_t Size() const { return size_; }
    // n bytes at offset, all of them or InputError.
    std::vector<uint8_t> Read(uint64_t offset, uint64_t n) const;
    // The whole file, mapped (read where it cannot be mapped); valid while
    // the InputFile lives.
    std::span<const uint8_t> Contents();
    // Looks at the first bytes: an archive, or an ELF file whose header is
    // sound (ElfFile::CheckHeader); anything else raises InputError.
    InputKind Kind() const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    void *map_ = nullptr;
    std::vector<uint8_t> read_; // when the file could not be mapped
};

// Plain code from standard input: skips offset bytes, then reads length
// bytes or up to the end, at most kMostPipedBytes. Throws InputError.
std::vector<uint8_t> ReadStandardInput(uint64_t offset, const uint64_t *length);

} // namespace vrextool
