#include "elf32.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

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
    return offset <= file_size && size <= file_size - offset;
}

bool IsSymbolTable(uint32_t type) { return type == elf::SHT_SYMTAB || type == elf::SHT_DYNSYM; }

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

} // namespace

// The stubs of the procedure linkage table jump through a slot of the global
// offset table, "jmp *slot" (ff 25 address) or, in position-independent
// code, "jmp *offset(%ebx)" (ff a3 offset from .got.plt); the dynamic
// relocation of the slot names the function. A stub may start with endbr32.
static std::vector<ListedFunction> LinkageStubs(const ElfFile &file, uint32_t base) {
    const std::vector<ElfSection> &sections = file.Sections();
    std::map<uint32_t, std::string> slots;
    for (size_t i = 1; i < sections.size(); ++i) {
        const ElfSection &rs = sections[i];
        if ((rs.type != elf::SHT_REL && rs.type != elf::SHT_RELA) || (rs.flags & elf::SHF_ALLOC) == 0 || rs.link == 0) {
            continue;
        }
        const std::vector<ElfSymbol> syms = file.Symbols(rs.link);
        for (const ElfRelocation &r : file.Relocations(i)) {
            if (r.symbol != 0 && r.symbol < syms.size() && !syms[r.symbol].name.empty()) {
                slots.emplace(r.offset, syms[r.symbol].name);
            }
        }
    }
    std::vector<ListedFunction> out;
    if (slots.empty()) {
        return out;
    }
    std::optional<size_t> got = file.FindSection(".got.plt");
    if (!got) {
        got = file.FindSection(".got");
    }
    const uint32_t got_addr = got ? sections[*got].addr : 0;
    static constexpr uint8_t kEndbr32[4] = {0xf3, 0x0f, 0x1e, 0xfb};
    for (const char *name : {".plt", ".plt.sec", ".plt.got"}) {
        const std::optional<size_t> plt = file.FindSection(name);
        if (!plt || (sections[*plt].flags & elf::SHF_EXECINSTR) == 0 || sections[*plt].type == elf::SHT_NOBITS) {
            continue;
        }
        const std::span<const uint8_t> b = file.Contents(*plt);
        for (size_t k = 0; k + 6 <= b.size(); ++k) {
            if (b[k] != 0xff || (b[k + 1] != 0x25 && b[k + 1] != 0xa3)) {
                continue;
            }
            const uint32_t slot = b[k + 1] == 0x25 ? Le32(b, k + 2) : got_addr + Le32(b, k + 2);
            const auto it = slots.find(slot);
            if (it == slots.end()) {
                continue;
            }
            const size_t start = k >= 4 && std::equal(kEndbr32, kEndbr32 + 4, b.begin() + (k - 4)) ? k - 4 : k;
            out.push_back({sections[*plt].addr + static_cast<uint32_t>(start) - base, it->second + "@plt"});
        }
    }
    std::sort(out.begin(), out.end(), [](const ListedFunction &a, const ListedFunction &b) { return a.off < b.off; });
    return out;
}

ElfFile::ElfFile(std::span<const uint8_t> image) : image_(image) {
    static constexpr uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
    if (image.size() < 4 || !std::equal(kMagic, kMagic + 4, image.begin())) {
        throw InputError("not an ELF file");
    }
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
    type_ = b.U16(16);
    const uint16_t machine = b.U16(18);
    if (machine != elf::EM_386) {
        throw InputError("ELF file for machine " + std::to_string(machine) + ", not i386 (3)");
    }
    if (type_ != elf::ET_REL && type_ != elf::ET_EXEC && type_ != elf::ET_DYN) {
        throw InputError("ELF file of type " + std::to_string(type_) +
                         "; only relocatable, executable and shared object files have code sections");
    }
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
        if (i != 0 && s.type != elf::SHT_NULL && s.type != elf::SHT_NOBITS && !Inside(s.offset, s.size, image.size())) {
            throw InputError("section " + std::to_string(i) + ": contents at " + Hex(s.offset) + " size " +
                             Hex(s.size) + " reach past end of file (" + std::to_string(image.size()) + " bytes)");
        }
        if (s.link >= shnum && (IsSymbolTable(s.type) || s.type == elf::SHT_REL || s.type == elf::SHT_RELA)) {
            throw InputError("section " + std::to_string(i) + ": linked section " + std::to_string(s.link) +
                             " out of range");
        }
    }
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
    return image_.subspan(s.offset, s.size);
}

std::vector<ElfSymbol> ElfFile::Symbols(size_t index) const {
    const ElfSection &s = Checked(index);
    if (!IsSymbolTable(s.type)) {
        throw InputError(Describe(index) + " is not a symbol table");
    }
    if (s.entsize != kSymbolSize || s.size % kSymbolSize != 0) {
        throw InputError(Describe(index) + ": symbol size " + std::to_string(s.entsize) + " / table size " +
                         std::to_string(s.size) + ", expected entries of 16 bytes");
    }
    const Bytes b(Contents(index));
    const size_t count = s.size / kSymbolSize;
    std::vector<ElfSymbol> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t e = i * kSymbolSize;
        ElfSymbol &sym = out[i];
        const uint32_t name = b.U32(e);
        sym.value = b.U32(e + 4);
        sym.size = b.U32(e + 8);
        const uint8_t info = b.U8(e + 12);
        sym.type = static_cast<uint8_t>(info & 0xf);
        sym.bind = static_cast<uint8_t>(info >> 4);
        sym.shndx = b.U16(e + 14);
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

std::vector<ElfRelocation> ElfFile::Relocations(size_t index) const {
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
    std::vector<ElfRelocation> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t e = i * entry;
        ElfRelocation &r = out[i];
        r.offset = b.U32(e);
        const uint32_t info = b.U32(e + 4);
        r.symbol = info >> 8;
        r.type = static_cast<uint8_t>(info & 0xff);
        if (rela) {
            r.addend = static_cast<int32_t>(b.U32(e + 8));
        }
        if (r.symbol != 0 && r.symbol >= symbols) {
            throw InputError(Describe(index) + ": relocation " + std::to_string(i) + " names symbol " +
                             std::to_string(r.symbol) + " of " + std::to_string(symbols));
        }
    }
    return out;
}

SectionListing ExtractSection(const ElfFile &file, std::string_view name) {
    const std::optional<size_t> found = file.FindSection(name);
    if (!found) {
        throw InputError("no section named " + std::string(name));
    }
    const size_t listed = *found;
    const ElfSection &sec = file.Sections()[listed];
    if (sec.type == elf::SHT_NOBITS) {
        throw InputError("section " + std::string(name) + " has no contents in the file (NOBITS)");
    }
    if (sec.size > 0x7fffffffu) {
        throw InputError("section " + std::string(name) + " too large to list");
    }
    SectionListing out;
    out.section = std::string(name);
    const std::span<const uint8_t> bytes = file.Contents(listed);
    out.code.assign(bytes.begin(), bytes.end());
    out.names.emplace_back();

    // Relocatable files count from the section; linked ones store addresses.
    const uint32_t base = file.Relocatable() ? 0 : sec.addr;
    auto toOffset = [&](uint32_t stored, uint32_t &off) {
        off = stored - base;
        return stored >= base && off <= sec.size;
    };

    // Labels: symbols of the linked file's .symtab, or of .dynsym when stripped.
    std::optional<size_t> symtab;
    for (uint32_t want : {elf::SHT_SYMTAB, elf::SHT_DYNSYM}) {
        for (size_t i = 1; i < file.Sections().size() && !symtab; ++i) {
            if (file.Sections()[i].type == want) {
                symtab = i;
            }
        }
    }
    if (symtab) {
        for (const ElfSymbol &sym : file.Symbols(*symtab)) {
            const bool code = sym.type == elf::STT_FUNC || sym.type == elf::STT_GNU_IFUNC ||
                              (sym.type == elf::STT_NOTYPE && sym.bind != elf::STB_LOCAL);
            if (!code || sym.name.empty() || sym.shndx != listed) {
                continue;
            }
            uint32_t off = 0;
            if (!toOffset(sym.value, off)) {
                throw InputError("symbol " + sym.name + " at " + Hex(sym.value) + " lies outside section " +
                                 std::string(name));
            }
            out.functions.push_back({off, sym.name});
        }
    }
    std::stable_sort(out.functions.begin(), out.functions.end(),
                     [](const ListedFunction &a, const ListedFunction &b) { return a.off < b.off; });
    // Aliases from two tables or a symbol listed twice give one label.
    out.functions.erase(std::unique(out.functions.begin(), out.functions.end(),
                                    [](const ListedFunction &a, const ListedFunction &b) {
                                        return a.off == b.off && a.name == b.name;
                                    }),
                        out.functions.end());

    // Fixups: one symbol number per (symbol table, symbol), first come first numbered.
    std::map<std::pair<size_t, uint32_t>, uint32_t> numbers;
    std::map<size_t, std::vector<ElfSymbol>> tables;
    std::map<uint32_t, uint32_t> at; // offset -> number; the first relocation at an offset wins
    // A linked file's dynamic relocations (info 0) apply to the whole image;
    // those that fall into the listed section are its fixups too.
    const bool loaded = !file.Relocatable() && (sec.flags & elf::SHF_ALLOC) != 0 && sec.addr != 0;
    for (size_t i = 1; i < file.Sections().size(); ++i) {
        const ElfSection &rs = file.Sections()[i];
        if (rs.type != elf::SHT_REL && rs.type != elf::SHT_RELA) {
            continue;
        }
        const bool image_wide = loaded && rs.info == 0 && (rs.flags & elf::SHF_ALLOC) != 0;
        if (rs.info != listed && !image_wide) {
            continue;
        }
        const std::vector<ElfRelocation> rels = file.Relocations(i);
        const std::vector<ElfSymbol> *syms = nullptr;
        if (rs.link != 0) {
            auto it = tables.find(rs.link);
            if (it == tables.end()) {
                it = tables.emplace(rs.link, file.Symbols(rs.link)).first;
            }
            syms = &it->second;
        }
        for (size_t k = 0; k < rels.size(); ++k) {
            const ElfRelocation &r = rels[k];
            if (r.type == elf::R_386_NONE) {
                continue;
            }
            uint32_t off = 0;
            if (!toOffset(r.offset, off) || off >= sec.size) {
                if (image_wide) {
                    continue;
                }
                throw InputError("relocation " + std::to_string(k) + " of " + rs.name + " at " + Hex(r.offset) +
                                 " lies outside section " + std::string(name));
            }
            if (at.count(off) != 0) {
                continue;
            }
            const auto key = std::make_pair(static_cast<size_t>(rs.link), r.symbol);
            auto num = numbers.find(key);
            if (num == numbers.end()) {
                const uint32_t n = static_cast<uint32_t>(out.names.size());
                out.names.push_back(syms && r.symbol < syms->size() ? (*syms)[r.symbol].name : std::string());
                num = numbers.emplace(key, n).first;
            }
            at.emplace(off, num->second);
        }
    }
    out.fixups.reserve(at.size());
    for (const auto &[off, n] : at) {
        out.fixups.push_back({off, n});
    }
    if (loaded) {
        out.stubs = LinkageStubs(file, sec.addr);
    }
    return out;
}

} // namespace vrextool
