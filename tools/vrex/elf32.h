// Reader of ELF32 little-endian i386 files, for the vrex listing tool.
//
// Every offset, size, count and index is checked against the file before it
// is used, so any byte sequence either parses or raises InputError with a
// one-line message; nothing here trusts the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vrextool {

// Something wrong with the input; what() is one line of printable text,
// whatever names from the file it quotes.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string &what) : std::runtime_error(Printable(what)) {}

private:
    static std::string Printable(std::string s) {
        for (char &c : s) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                c = '?';
            }
        }
        return s;
    }
};

// Values of the file format that the reader looks at.
namespace elf {
inline constexpr uint16_t ET_REL = 1;
inline constexpr uint16_t ET_EXEC = 2;
inline constexpr uint16_t ET_DYN = 3;
inline constexpr uint16_t EM_386 = 3;
inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr uint32_t SHF_ALLOC = 0x2;
inline constexpr uint32_t SHF_EXECINSTR = 0x4;
inline constexpr uint16_t SHN_LORESERVE = 0xff00;
inline constexpr uint16_t SHN_XINDEX = 0xffff;
inline constexpr uint8_t STT_NOTYPE = 0;
inline constexpr uint8_t STT_FUNC = 2;
inline constexpr uint8_t STT_SECTION = 3;
inline constexpr uint8_t STT_GNU_IFUNC = 10;
inline constexpr uint8_t STB_LOCAL = 0;
inline constexpr uint8_t R_386_NONE = 0;
} // namespace elf

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t entsize = 0;
};

struct ElfSymbol {
    std::string name; // a section symbol carries its section's name
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = 0;
    uint8_t bind = 0;
    // Index of the symbol's section, extended indices resolved. The reserved
    // values (absolute, common, ...) are kept apart from every section index.
    uint32_t shndx = 0;
};

// A reserved section index of a symbol, as ElfSymbol::shndx holds it.
inline constexpr uint32_t ReservedSectionIndex(uint16_t v) { return 0xffff0000u | v; }

struct ElfRelocation {
    uint32_t offset = 0; // r_offset as stored: section offset or address
    uint32_t symbol = 0; // index into the symbol table the section links
    uint8_t type = 0;
    int32_t addend = 0; // RELA only
};

// A parsed view of an ELF32 i386 image; the image must outlive it.
class ElfFile {
public:
    // Checks the file header and every section header; throws InputError.
    explicit ElfFile(std::span<const uint8_t> image);
    // Checks the file header alone (the first 52 bytes, or what there is of
    // them) as the constructor does; throws InputError.
    static void CheckHeader(std::span<const uint8_t> head);
    static constexpr size_t kHeaderSize = 52;

    uint16_t Type() const { return type_; }
    bool Relocatable() const { return type_ == elf::ET_REL; }
    const std::vector<ElfSection> &Sections() const { return sections_; }

    // "section 5 (.text)", for messages.
    std::string Describe(size_t index) const;
    // The first section called name.
    std::optional<size_t> FindSection(std::string_view name) const;
    // The file bytes of a section that has some (not NOBITS).
    std::span<const uint8_t> Contents(size_t index) const;
    // All entries of a SYMTAB or DYNSYM section, names resolved, section
    // indices of 0xff00 and above taken from the table's SYMTAB_SHNDX section.
    std::vector<ElfSymbol> Symbols(size_t index) const;
    // All entries of a REL or RELA section; symbol indices checked against
    // the linked symbol table. A bad entry raises InputError, or, when
    // skipped is given, is left out and described there in one line.
    std::vector<ElfRelocation> Relocations(size_t index, std::vector<std::string> *skipped = nullptr) const;

private:
    std::string StringAt(size_t strtab, uint32_t offset, const char *what) const;
    const ElfSection &Checked(size_t index) const;

    std::span<const uint8_t> image_;
    uint16_t type_ = 0;
    std::vector<ElfSection> sections_;
};

} // namespace vrextool
