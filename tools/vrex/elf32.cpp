/*
 * Parses an i386 ELF32 image into section headers, and on request into symbols and relocations.
 * The constructor does the checks that the rest relies on: it validates the file header, finds the
 * true section count, bounds the sections' file ranges, and only then resolves names. Symbols and
 * Relocations decode one section at a time from the bytes that Contents returns, and keep nothing
 * between calls. Bad section indices and ranges end in InputError, with Describe naming the
 * section in most messages.
 */
#include "elf32.h"

#include <algorithm>
#include <cstdio>

namespace vrextool {
namespace {

constexpr size_t kFileHeaderSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;
constexpr size_t kRelSize = 8;
constexpr size_t kRelaSize = 12;

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Little-endian reads that check their own bounds; the callers check ranges
// first and give the better message, this is the last line of defence.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> b) : b_(b) {}
    uint8_t U8(uint64_t at) const {
        Need(at, 1);
        return b_[at];
    }
    uint16_t U16(uint64_t at) const {
        Need(at, 2);
        return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8);
    }
    uint32_t U32(uint64_t at) const {
        Need(at, 4);
        // Each byte is widened before the shift: as an int, a byte of 0x80 or more shifted by 24
        // would not fit.
        return static_cast<uint32_t>(b_[at]) | static_cast<uint32_t>(b_[at + 1]) << 8 |
               static_cast<uint32_t>(b_[at + 2]) << 16 | static_cast<uint32_t>(b_[at + 3]) << 24;
    }

private:
    void Need(uint64_t at, uint64_t n) const {
        if (at > b_.size() || n > b_.size() - at) {
            throw InputError("read of " + std::to_string(n) + " bytes at " + Hex(at) + " past end of file");
        }
    }
    std::span<const uint8_t> b_;
};

// True when [offset, offset + size) lies inside a file of file_size bytes;
// 64-bit sums of 32-bit values cannot wrap.
bool Inside(uint64_t offset, uint64_t size, uint64_t file_size) {
    // In a file of 100 bytes, offset 100 with size 0 is inside; offset 90 with size 11 is not.
    return offset <= file_size && size <= file_size - offset;
}

bool IsSymbolTable(uint32_t type) { return type == elf::SHT_SYMTAB || type == elf::SHT_DYNSYM; }

} // namespace

void ElfFile::CheckHeader(std::span<const uint8_t> image) {
    static constexpr uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
    if (image.size() < 4 || !std::equal(kMagic, kMagic + 4, image.begin())) {
        throw InputError("not an ELF file");
    }
    // The 16 identification bytes are judged before the full 52 are asked for, so a short file of
    // another class or byte order gets the message that fits it.
    if (image.size() < 16) {
        throw InputError("truncated ELF header");
    }
    if (image[4] == 2) {
        throw InputError("64-bit ELF file (ELFCLASS64); only ELF32 i386 is supported");
    }
    if (image[4] != 1) {
        throw InputError("unknown ELF class " + std::to_string(image[4]));
    }
    if (image[5] != 1) {
        throw InputError("big-endian or unknown ELF data encoding; only little-endian i386 is supported");
    }
    if (image.size() < kFileHeaderSize) {
        throw InputError("truncated ELF header (" + std::to_string(image.size()) + " bytes)");
    }
    const Bytes b(image);
    const uint16_t type = b.U16(16);
    const uint16_t machine = b.U16(18);
    if (machine != elf::EM_386) {
        throw InputError("ELF file for machine " + std::to_string(machine) + ", not i386 (3)");
    }
    if (type != elf::ET_REL && type != elf::ET_EXEC && type != elf::ET_DYN) {
        throw InputError("ELF file of type " + std::to_string(type) +
                         "; only relocatable, executable and shared object files have code sections");
    }
}

ElfFile::ElfFile(std::span<const uint8_t> image) : image_(image) {
    CheckHeader(image);
    const Bytes b(image);
    type_ = b.U16(16);
    const uint32_t shoff = b.U32(32);
    const uint16_t shentsize = b.U16(46);
    uint64_t shnum = b.U16(48);
    uint32_t shstrndx = b.U16(50);
    if (shoff == 0) {
        throw InputError("ELF file without section headers");
    }
    if (shentsize != kSectionHeaderSize) {
        throw InputError("section header size " + std::to_string(shentsize) + ", expected 40");
    }
    // Section 0 must be readable by itself first, since the real counts may have to come from it.
    if (!Inside(shoff, kSectionHeaderSize, image.size())) {
        throw InputError("section headers at " + Hex(shoff) + " past end of file");
    }
    // Counts too big for the file header live in section 0.
    if (shnum == 0) {
        shnum = b.U32(shoff + 20);
    }
    if (shstrndx == elf::SHN_XINDEX) {
        shstrndx = b.U32(shoff + 24);
    }
    if (shnum == 0) {
        throw InputError("ELF file without section headers");
    }
    // The product is 64-bit and cannot wrap. Passing this test also bounds the resize below by the
    // file's own size, because each section needs its 40 header bytes.
    if (!Inside(shoff, shnum * kSectionHeaderSize, image.size())) {
        throw InputError(std::to_string(shnum) + " section headers at " + Hex(shoff) + " reach past end of file (" +
                         std::to_string(image.size()) + " bytes)");
    }
    if (shstrndx >= shnum) {
        throw InputError("section name table index " + std::to_string(shstrndx) + " out of range (" +
                         std::to_string(shnum) + " sections)");
    }

    sections_.resize(shnum);
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t h = shoff + i * kSectionHeaderSize;
        ElfSection &s = sections_[i];
        s.type = b.U32(h + 4);
        s.flags = b.U32(h + 8);
        s.addr = b.U32(h + 12);
        s.offset = b.U32(h + 16);
        s.size = b.U32(h + 20);
        s.link = b.U32(h + 24);
        s.info = b.U32(h + 28);
        s.entsize = b.U32(h + 36);
        // Section 0 is exempt because its size field may hold the section count, and NOBITS
        // because it takes no space in the file. Contents refuses the same sections, so no
        // unchecked range is handed out.
        if (i != 0 && s.type != elf::SHT_NULL && s.type != elf::SHT_NOBITS && !Inside(s.offset, s.size, image.size())) {
            throw InputError("section " + std::to_string(i) + ": contents at " + Hex(s.offset) + " size " +
                             Hex(s.size) + " reach past end of file (" + std::to_string(image.size()) + " bytes)");
        }
        // Checked for the types whose link Symbols or Relocations follows; Symbols merely compares
        // the link of a SYMTAB_SHNDX section with its own index.
        if (s.link >= shnum && (IsSymbolTable(s.type) || s.type == elf::SHT_REL || s.type == elf::SHT_RELA)) {
            throw InputError("section " + std::to_string(i) + ": linked section " + std::to_string(s.link) +
                             " out of range");
        }
    }
    // Names need a second pass: StringAt uses the string table's own entry, which may stand after
    // the sections it names. Index 0 means there is no name table, and the names stay empty.
    if (shstrndx != 0) {
        if (sections_[shstrndx].type != elf::SHT_STRTAB) {
            throw InputError("section name table " + std::to_string(shstrndx) + " is not a string table");
        }
        for (uint64_t i = 0; i < shnum; ++i) {
            sections_[i].name = StringAt(shstrndx, b.U32(shoff + i * kSectionHeaderSize), "section name");
        }
    }
}

const ElfSection &ElfFile::Checked(size_t index) const {
    if (index >= sections_.size()) {
        throw InputError("section index " + std::to_string(index) + " out of range (" +
                         std::to_string(sections_.size()) + " sections)");
    }
    return sections_[index];
}

std::string ElfFile::Describe(size_t index) const {
    // Throws for a bad index as Checked does, so code that builds a message must pass an index
    // already known to exist.
    const std::string &name = Checked(index).name;
    return "section " + std::to_string(index) + (name.empty() ? std::string() : " (" + name + ")");
}

std::string ElfFile::StringAt(size_t strtab, uint32_t offset, const char *what) const {
    const ElfSection &s = Checked(strtab);
    if (s.type != elf::SHT_STRTAB) {
        throw InputError(Describe(strtab) + " holds the " + what + "s but is not a string table");
    }
    const std::span<const uint8_t> table = Contents(strtab);
    if (offset >= table.size()) {
        throw InputError(std::string(what) + " at " + Hex(offset) + " outside its string table (" + Hex(table.size()) +
                         " bytes)");
    }
    const auto start = table.begin() + offset;
    // The terminator must lie within the table, or the string would run into whatever follows it
    // in the file. An offset may point into a longer string: in a table with a zero byte and then
    // ".rel.text", offset 5 gives ".text".
    const auto end = std::find(start, table.end(), uint8_t{0});
    if (end == table.end()) {
        throw InputError(std::string(what) + " at " + Hex(offset) + " runs off the end of its string table");
    }
    return std::string(start, end);
}

std::optional<size_t> ElfFile::FindSection(std::string_view name) const {
    for (size_t i = 1; i < sections_.size(); ++i) {
        if (sections_[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::span<const uint8_t> ElfFile::Contents(size_t index) const {
    const ElfSection &s = Checked(index);
    if (index == 0 || s.type == elf::SHT_NULL || s.type == elf::SHT_NOBITS) {
        throw InputError(Describe(index) + " has no contents in the file");
    }
    // Checked by the constructor; kept here so that no path can skip it.
    if (!Inside(s.offset, s.size, image_.size())) {
        throw InputError(Describe(index) + " reaches past end of file");
    }
    // A view into the image, not a copy, so it is valid only as long as the image is.
    return image_.subspan(s.offset, s.size);
}

std::vector<ElfSymbol> ElfFile::Symbols(size_t index) const {
    const ElfSection &s = Checked(index);
    if (!IsSymbolTable(s.type)) {
        throw InputError(Describe(index) + " is not a symbol table");
    }
    // The fixed steps of 16 bytes below depend on this; a remainder would mean a cut entry at the
    // end.
    if (s.entsize != kSymbolSize || s.size % kSymbolSize != 0) {
        throw InputError(Describe(index) + ": symbol size " + std::to_string(s.entsize) + " / table size " +
                         std::to_string(s.size) + ", expected entries of 16 bytes");
    }
    const Bytes b(Contents(index));
    const size_t count = s.size / kSymbolSize;
    // Section indices that do not fit the entry's 16 bits stand in a
    // parallel table of 32-bit words.
    std::optional<Bytes> extended;
    for (size_t i = 1; i < sections_.size(); ++i) {
        const ElfSection &x = sections_[i];
        if (x.type == elf::SHT_SYMTAB_SHNDX && x.link == index) {
            // The table has one 32-bit word per symbol, in the same order. Refusing a shorter one
            // here keeps the lookup at 4 * i in range. Only the first table linked to this section
            // is used.
            if (x.size / 4 < count) {
                throw InputError(Describe(i) + " holds " + std::to_string(x.size / 4) + " section indices for " +
                                 std::to_string(count) + " symbols");
            }
            extended.emplace(Contents(i));
            break;
        }
    }
    // Entry 0 is kept, so a position in the result is the symbol index that relocations use.
    std::vector<ElfSymbol> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t e = i * kSymbolSize;
        ElfSymbol &sym = out[i];
        const uint32_t name = b.U32(e);
        sym.value = b.U32(e + 4);
        sym.size = b.U32(e + 8);
        const uint8_t info = b.U8(e + 12);
        // The low four bits are the type and the high four the binding: 0x12 is type 2 (STT_FUNC)
        // with binding 1.
        sym.type = static_cast<uint8_t>(info & 0xf);
        sym.bind = static_cast<uint8_t>(info >> 4);
        const uint16_t shndx = b.U16(e + 14);
        // Tested before the reserved range, because 0xffff lies in that range too.
        if (shndx == elf::SHN_XINDEX) {
            if (!extended) {
                throw InputError(Describe(index) + ": symbol " + std::to_string(i) +
                                 " has an extended section index, but no SYMTAB_SHNDX section holds it");
            }
            sym.shndx = extended->U32(4 * i);
        } else if (shndx >= elf::SHN_LORESERVE) {
            // 0xfff1 becomes 0xfffffff1, so it cannot be mistaken for a real section 0xfff1
            // reached through the extended table.
            sym.shndx = ReservedSectionIndex(shndx);
        } else {
            sym.shndx = shndx;
        }
        // A section symbol without a name borrows its section's. When its index is reserved or
        // beyond the sections, the name stays empty and no error is raised.
        if (sym.type == elf::STT_SECTION && name == 0) {
            if (sym.shndx < sections_.size()) {
                sym.name = sections_[sym.shndx].name;
            }
        } else if (name != 0) {
            sym.name = StringAt(s.link, name, "symbol name");
        }
    }
    return out;
}

std::vector<ElfRelocation> ElfFile::Relocations(size_t index, std::vector<std::string> *skipped) const {
    const ElfSection &s = Checked(index);
    if (s.type != elf::SHT_REL && s.type != elf::SHT_RELA) {
        throw InputError(Describe(index) + " is not a relocation section");
    }
    const bool rela = s.type == elf::SHT_RELA;
    const size_t entry = rela ? kRelaSize : kRelSize;
    if (s.entsize != entry || s.size % entry != 0) {
        throw InputError(Describe(index) + ": entry size " + std::to_string(s.entsize) + " / section size " +
                         std::to_string(s.size) + ", expected entries of " + std::to_string(entry) + " bytes");
    }
    // Without a linked table the count stays 0, so an entry that names any symbol but 0 counts as
    // bad.
    size_t symbols = 0;
    if (s.link != 0) {
        const ElfSection &t = Checked(s.link);
        if (!IsSymbolTable(t.type)) {
            throw InputError(Describe(index) + " links " + Describe(s.link) + ", which is not a symbol table");
        }
        symbols = t.size / kSymbolSize;
    }
    const Bytes b(Contents(index));
    const size_t count = s.size / entry;
    std::vector<ElfRelocation> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t e = i * entry;
        ElfRelocation r;
        r.offset = b.U32(e);
        const uint32_t info = b.U32(e + 4);
        // The low byte is the type and the rest the symbol: 0x00000502 is symbol 5 with type 2.
        r.symbol = info >> 8;
        r.type = static_cast<uint8_t>(info & 0xff);
        if (rela) {
            // The stored word is a signed number: 0xfffffffc means -4. REL entries have no such
            // word, and their addend stays 0 here.
            r.addend = static_cast<int32_t>(b.U32(e + 8));
        }
        if (r.symbol != 0 && r.symbol >= symbols) {
            const std::string what = Describe(index) + ": relocation " + std::to_string(i) + " names symbol " +
                                     std::to_string(r.symbol) + " of " + std::to_string(symbols);
            if (skipped == nullptr) {
                throw InputError(what);
            }
            skipped->push_back(what);
            // Leaving an entry out shifts those after it, so a position in the result need not be
            // the entry's number in the section; the message carries that number.
            continue;
        }
        out.push_back(r);
    }
    return out;
}

} // namespace vrextool
