// What the listing of one ELF section needs, gathered from the file: its
// bytes, its function starts, its relocations as symbol numbers with names,
// and in linked files the linkage stubs that its calls reach.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "elf32.h"

namespace vrextool {

struct ListedFunction {
    uint32_t off = 0; // from the section's first byte
    std::string name;
};

struct ListedFixup {
    uint32_t off = 0;    // from the section's first byte
    uint32_t number = 0; // index into SectionListing::names, never 0
};

// A relocation of the section with what naming it takes.
struct ListedRelocation {
    uint32_t off = 0;  // of the relocated field, from the section's first byte
    uint8_t type = 0;  // R_386_*
    std::string name;  // the symbol's, or its section's; empty when it has none
    bool section_symbol = false;
    int64_t addend = 0; // RELA's own, or the field's stored value (REL), sign-extended
};

struct SectionListing {
    std::string section;
    uint32_t address = 0; // the section's address in a linked file, else 0
    std::vector<uint8_t> code;
    std::vector<ListedFunction> functions; // ascending by offset
    std::vector<ListedFixup> fixups;       // ascending by offset, at most one per offset
    // External names by symbol number; entry 0 stands for "no fixup" and is
    // empty, as is the name of a relocation without a named symbol.
    std::vector<std::string> names;
    // Linked files: the stubs through which calls reach other modules
    // ("puts@plt"), at their offsets from the section's first byte, modulo
    // 2^32 like a call's target; ascending by offset.
    std::vector<ListedFunction> stubs;
    // Every relocation of the section that applies to a field, ascending by
    // offset, the first at each offset (as fixups).
    std::vector<ListedRelocation> relocations;
    // Linked files: the functions of every section and the linkage stubs at
    // their addresses, ascending, shared by all sections of the file.
    std::shared_ptr<const std::vector<ListedFunction>> targets;
};

// Gathers sections of one file. The symbol and relocation tables are read
// once, however many sections are listed.
class SectionExtractor {
public:
    // The file must outlive the extractor. A strict extractor raises
    // InputError for a corrupt relocation instead of skipping it.
    explicit SectionExtractor(const ElfFile &file, bool strict = false);

    // The sections that hold code (SHF_EXECINSTR) and have bytes, in file order.
    std::vector<size_t> CodeSections() const;
    // The first section called name; throws InputError when there is none.
    size_t Find(std::string_view name) const;
    // Function symbols defined in the section, the relocations of every
    // REL/RELA section that applies to it and, in a linked file, the dynamic
    // relocations that fall into it. A corrupt relocation is skipped and
    // described in Skipped(); anything else wrong raises InputError.
    SectionListing Extract(size_t index);
    // One line for each corrupt relocation met so far, each once.
    const std::vector<std::string> &Skipped() const { return skipped_; }

private:
    const std::vector<ElfSymbol> &SymbolTable(size_t index);
    const std::vector<ElfRelocation> &RelocationTable(size_t index);
    const std::vector<ListedFunction> &StubsByAddress();
    std::shared_ptr<const std::vector<ListedFunction>> TargetsByAddress();
    void Skip(const std::string &line);

    const ElfFile &file_;
    bool strict_;
    std::optional<size_t> symtab_; // the table the labels come from
    // Code symbols of symtab_ by the index of their section, built on first use.
    std::optional<std::map<uint32_t, std::vector<size_t>>> labels_;
    std::map<uint32_t, std::vector<size_t>> relocating_; // section -> REL/RELA sections for it
    std::vector<size_t> image_wide_;                     // dynamic relocations of a linked file
    std::map<size_t, std::vector<ElfSymbol>> symbols_;
    std::map<size_t, std::vector<ElfRelocation>> relocations_;
    std::optional<std::vector<ListedFunction>> stubs_; // at their addresses
    std::shared_ptr<const std::vector<ListedFunction>> targets_;
    std::vector<std::string> skipped_;
    std::set<std::string> skipped_seen_;
};

// The section called name, through a SectionExtractor of its own. A corrupt
// relocation raises InputError here.
SectionListing ExtractSection(const ElfFile &file, std::string_view name);

} // namespace vrextool
