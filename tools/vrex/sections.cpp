#include "sections.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "relocation_text.h"

namespace vrextool {
namespace {

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The caller makes sure that four bytes exist from at on. The bytes 10 20 04 08 give 0x08042010.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool IsRelocations(uint32_t type) { return type == elf::SHT_REL || type == elf::SHT_RELA; }

// Untyped symbols count unless they are local, which keeps global entry points of assembly code
// that carry no function type. A symbol without a name could not serve as a label.
bool IsCodeSymbol(const ElfSymbol &sym) {
    return !sym.name.empty() && (sym.type == elf::STT_FUNC || sym.type == elf::STT_GNU_IFUNC ||
                                 (sym.type == elf::STT_NOTYPE && sym.bind != elf::STB_LOCAL));
}

} // namespace

SectionExtractor::SectionExtractor(const ElfFile &file, bool strict) : file_(file), strict_(strict) {
    const std::vector<ElfSection> &sections = file.Sections();
    // Labels: symbols of the linked file's .symtab, or of .dynsym when stripped.
    for (uint32_t want : {elf::SHT_SYMTAB, elf::SHT_DYNSYM}) {
        // Starts at 1 because section 0 is the reserved null entry. The test on symtab_ makes the
        // first match final: once a .symtab is found, the pass for .dynsym ends at once.
        for (size_t i = 1; i < sections.size() && !symtab_; ++i) {
            if (sections[i].type == want) {
                symtab_ = i;
            }
        }
    }
    for (size_t i = 1; i < sections.size(); ++i) {
        const ElfSection &rs = sections[i];
        if (!IsRelocations(rs.type)) {
            continue;
        }
        // The info field gives the index of the section that the relocations change. Indices are
        // added in ascending order, which Extract relies on for file order.
        relocating_[rs.info].push_back(i);
        if (rs.info == 0 && (rs.flags & elf::SHF_ALLOC) != 0) {
            image_wide_.push_back(i);
        }
    }
}

// A section qualifies if it is executable, has bytes in the file and is not empty.
std::vector<size_t> SectionExtractor::CodeSections() const {
    std::vector<size_t> out;
    const std::vector<ElfSection> &sections = file_.Sections();
    for (size_t i = 1; i < sections.size(); ++i) {
        const ElfSection &s = sections[i];
        if ((s.flags & elf::SHF_EXECINSTR) != 0 && s.type != elf::SHT_NOBITS && s.type != elf::SHT_NULL &&
            s.size != 0) {
            out.push_back(i);
        }
    }
    return out;
}

size_t SectionExtractor::Find(std::string_view name) const {
    const std::optional<size_t> found = file_.FindSection(name);
    if (!found) {
        throw InputError("no section named " + std::string(name));
    }
    return *found;
}

void SectionExtractor::Skip(const std::string &line) {
    if (strict_) {
        throw InputError(line);
    }
    // The text goes through InputError so that a report reads like the error strict mode would
    // throw. The set drops repeats, such as those from a section extracted twice, while the vector
    // keeps the order of discovery.
    const std::string text = InputError(line + "; skipped").what();
    if (skipped_seen_.insert(text).second) {
        skipped_.push_back(text);
    }
}

const std::vector<ElfSymbol> &SectionExtractor::SymbolTable(size_t index) {
    auto it = symbols_.find(index);
    if (it == symbols_.end()) {
        it = symbols_.emplace(index, file_.Symbols(index)).first;
    }
    return it->second;
}

const std::vector<ElfRelocation> &SectionExtractor::RelocationTable(size_t index) {
    auto it = relocations_.find(index);
    if (it == relocations_.end()) {
        std::vector<std::string> bad;
        // Strict mode passes no list for bad entries. Otherwise they are reported before the table
        // is cached, and so once per table, however many sections use it.
        std::vector<ElfRelocation> rels = file_.Relocations(index, strict_ ? nullptr : &bad);
        for (const std::string &line : bad) {
            Skip(line);
        }
        it = relocations_.emplace(index, std::move(rels)).first;
    }
    return it->second;
}

// The stubs of the procedure linkage table jump through a slot of the global
// offset table, "jmp *slot" (ff 25 address) or, in position-independent
// code, "jmp *offset(%ebx)" (ff a3 offset from .got.plt); the dynamic
// relocation of the slot names the function. A stub may start with endbr32.
const std::vector<ListedFunction> &SectionExtractor::StubsByAddress() {
    // An empty result is stored too, so a file without stubs is not searched again for each
    // section.
    if (stubs_) {
        return *stubs_;
    }
    const ElfFile &file = file_;
    const std::vector<ElfSection> &sections = file.Sections();
    std::map<uint32_t, std::string> slots;
    for (size_t i = 1; i < sections.size(); ++i) {
        const ElfSection &rs = sections[i];
        // All loaded relocation tables are read, not just image_wide_, because a table for the
        // slots may name a section in its info field.
        if ((rs.type != elf::SHT_REL && rs.type != elf::SHT_RELA) || (rs.flags & elf::SHF_ALLOC) == 0 || rs.link == 0) {
            continue;
        }
        const std::vector<ElfSymbol> &syms = SymbolTable(rs.link);
        for (const ElfRelocation &r : RelocationTable(i)) {
            if (r.symbol != 0 && r.symbol < syms.size() && !syms[r.symbol].name.empty()) {
                slots.emplace(r.offset, syms[r.symbol].name);
            }
        }
    }
    std::vector<ListedFunction> &out = stubs_.emplace();
    if (slots.empty()) {
        return out;
    }
    std::optional<size_t> got = file.FindSection(".got.plt");
    if (!got) {
        got = file.FindSection(".got");
    }
    // In position-independent code %ebx holds this address when a stub runs, so it is the base of
    // the ff a3 form.
    const uint32_t got_addr = got ? sections[*got].addr : 0;
    static constexpr uint8_t kEndbr32[4] = {0xf3, 0x0f, 0x1e, 0xfb};
    for (const char *name : {".plt", ".plt.sec", ".plt.got"}) {
        const std::optional<size_t> plt = file.FindSection(name);
        if (!plt || (sections[*plt].flags & elf::SHF_EXECINSTR) == 0 || sections[*plt].type == elf::SHT_NOBITS) {
            continue;
        }
        const std::span<const uint8_t> b = file.Contents(*plt);
        // Tries every byte position instead of decoding, so it needs no fixed stub size. A chance
        // match inside another instruction is dropped unless its operand is the address of a known
        // slot. The jump takes six bytes, two of opcode and four of operand.
        for (size_t k = 0; k + 6 <= b.size(); ++k) {
            if (b[k] != 0xff || (b[k + 1] != 0x25 && b[k + 1] != 0xa3)) {
                continue;
            }
            // The sum wraps at 32 bits, so negative offsets work: a base of 0x4000 and an operand
            // of 0xfffffff8 give slot 0x3ff8.
            const uint32_t slot = b[k + 1] == 0x25 ? Le32(b, k + 2) : got_addr + Le32(b, k + 2);
            const auto it = slots.find(slot);
            if (it == slots.end()) {
                continue;
            }
            // Calls land on the endbr32, so the stub's label must stand there: a jump at 0x14 with
            // the marker before it starts its stub at 0x10.
            const size_t start = k >= 4 && std::equal(kEndbr32, kEndbr32 + 4, b.begin() + (k - 4)) ? k - 4 : k;
            out.push_back({sections[*plt].addr + static_cast<uint32_t>(start), it->second + "@plt"});
        }
    }
    return out;
}

// Every function of the linked file and every linkage stub, by address: the
// targets that a branch into any section can be named after.
std::shared_ptr<const std::vector<ListedFunction>> SectionExtractor::TargetsByAddress() {
    if (targets_) {
        return targets_;
    }
    auto all = std::make_shared<std::vector<ListedFunction>>();
    if (symtab_) {
        const std::vector<ElfSymbol> &syms = SymbolTable(*symtab_);
        const std::vector<ElfSection> &sections = file_.Sections();
        for (const ElfSymbol &sym : syms) {
            if (IsCodeSymbol(sym) && sym.shndx < sections.size() &&
                (sections[sym.shndx].flags & elf::SHF_EXECINSTR) != 0) {
                all->push_back({sym.value, sym.name});
            }
        }
    }
    const std::vector<ListedFunction> &stubs = StubsByAddress();
    all->insert(all->end(), stubs.begin(), stubs.end());
    // A function's first name in the table wins over its aliases.
    std::stable_sort(all->begin(), all->end(),
                     [](const ListedFunction &a, const ListedFunction &b) { return a.off < b.off; });
    targets_ = std::move(all);
    return targets_;
}

SectionListing SectionExtractor::Extract(size_t listed) {
    const ElfSection &sec = file_.Sections().at(listed);
    const std::string &name = sec.name;
    if (sec.type == elf::SHT_NOBITS) {
        throw InputError("section " + name + " has no contents in the file (NOBITS)");
    }
    if (sec.size > 0x7fffffffu) {
        throw InputError("section " + name + " too large to list");
    }
    SectionListing out;
    out.section = name;
    const std::span<const uint8_t> bytes = file_.Contents(listed);
    out.code.assign(bytes.begin(), bytes.end());
    out.names.emplace_back();

    // Relocatable files count from the section; linked ones store addresses.
    const uint32_t base = file_.Relocatable() ? 0 : sec.addr;
    out.address = base;
    auto toOffset = [&](uint32_t stored, uint32_t &off) {
        off = stored - base;
        return stored >= base && off <= sec.size;
    };

    if (symtab_) {
        if (!labels_) {
            auto &by_section = labels_.emplace();
            const std::vector<ElfSymbol> &syms = SymbolTable(*symtab_);
            for (size_t i = 0; i < syms.size(); ++i) {
                if (IsCodeSymbol(syms[i])) {
                    by_section[syms[i].shndx].push_back(i);
                }
            }
        }
        const std::vector<ElfSymbol> &syms = SymbolTable(*symtab_);
        if (const auto it = labels_->find(static_cast<uint32_t>(listed)); it != labels_->end()) {
            for (size_t i : it->second) {
                const ElfSymbol &sym = syms[i];
                uint32_t off = 0;
                if (!toOffset(sym.value, off)) {
                    throw InputError("symbol " + sym.name + " at " + Hex(sym.value) + " lies outside section " + name);
                }
                out.functions.push_back({off, sym.name});
            }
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

    // A linked file's dynamic relocations (info 0) apply to the whole image;
    // those that fall into the listed section are its fixups too. Relocation
    // sections are taken in file order: the first relocation at an offset wins.
    const bool loaded = !file_.Relocatable() && (sec.flags & elf::SHF_ALLOC) != 0 && sec.addr != 0;
    std::vector<size_t> sources;
    if (const auto it = relocating_.find(static_cast<uint32_t>(listed)); it != relocating_.end()) {
        sources = it->second;
    }
    if (loaded) {
        sources.insert(sources.end(), image_wide_.begin(), image_wide_.end());
        std::sort(sources.begin(), sources.end());
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    }
    // One symbol number per (symbol table, symbol), first come first numbered.
    std::map<std::pair<size_t, uint32_t>, uint32_t> numbers;
    std::map<uint32_t, uint32_t> at; // offset -> number
    for (size_t i : sources) {
        const ElfSection &rs = file_.Sections()[i];
        const bool image_wide = rs.info != listed;
        const std::vector<ElfRelocation> &rels = RelocationTable(i);
        const std::vector<ElfSymbol> *syms = rs.link != 0 ? &SymbolTable(rs.link) : nullptr;
        for (size_t k = 0; k < rels.size(); ++k) {
            const ElfRelocation &r = rels[k];
            if (r.type == elf::R_386_NONE) {
                continue;
            }
            uint32_t off = 0;
            if (!toOffset(r.offset, off) || off >= sec.size) {
                if (!image_wide) {
                    Skip("relocation " + std::to_string(k) + " of " + rs.name + " at " + Hex(r.offset) +
                         " lies outside section " + name);
                }
                continue;
            }
            if (at.count(off) != 0) {
                continue;
            }
            const auto key = std::make_pair(static_cast<size_t>(rs.link), r.symbol);
            auto num = numbers.find(key);
            if (num == numbers.end()) {
                const auto n = static_cast<uint32_t>(out.names.size());
                out.names.push_back(syms && r.symbol < syms->size() ? (*syms)[r.symbol].name : std::string());
                num = numbers.emplace(key, n).first;
            }
            at.emplace(off, num->second);
            ListedRelocation lr;
            lr.off = off;
            lr.type = r.type;
            if (syms && r.symbol != 0 && r.symbol < syms->size()) {
                const ElfSymbol &sym = (*syms)[r.symbol];
                lr.name = sym.name;
                lr.section_symbol = sym.type == elf::STT_SECTION;
            }
            const unsigned field = RelocationFieldSize(r.type);
            if (rs.type == elf::SHT_RELA || field == 0 || off + field > sec.size) {
                lr.addend = r.addend;
            } else {
                uint32_t v = 0;
                for (unsigned b = 0; b < field; ++b) {
                    v |= static_cast<uint32_t>(bytes[off + b]) << (8 * b);
                }
                const unsigned shift = 32 - 8 * field;
                lr.addend = static_cast<int32_t>(v << shift) >> shift;
            }
            out.relocations.push_back(std::move(lr));
        }
    }
    std::sort(out.relocations.begin(), out.relocations.end(),
              [](const ListedRelocation &a, const ListedRelocation &b) { return a.off < b.off; });
    out.fixups.reserve(at.size());
    for (const auto &[off, n] : at) {
        out.fixups.push_back({off, n});
    }
    if (loaded) {
        for (const ListedFunction &stub : StubsByAddress()) {
            out.stubs.push_back({stub.off - sec.addr, stub.name});
        }
        std::sort(out.stubs.begin(), out.stubs.end(),
                  [](const ListedFunction &a, const ListedFunction &b) { return a.off < b.off; });
        out.targets = TargetsByAddress();
    }
    return out;
}

// For a single section in strict mode: a relocation that Skip would otherwise report ends the
// extraction with InputError. The cached tables go away with the extractor.
SectionListing ExtractSection(const ElfFile &file, std::string_view name) {
    SectionExtractor extractor(file, true);
    return extractor.Extract(extractor.Find(name));
}

} // namespace vrextool
