// Damaged copies of a real i386 object, each with the words its error
// message must contain; shared by the reader's tests and the tool's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sections.h"

namespace vrextest {

// Turns one good i386 object into many damaged ones, each paired with a part of the error text it
// must cause. ReadBytes loads a file or throws if it cannot be opened. ObjectEditor parses the
// good bytes once to learn where the sections lie and hands out altered copies, and CorruptCases
// uses it to build the list. Fields are patched at their raw offsets in the little-endian 32-bit
// ELF layout, so the input must be a sound object with the sections the cases name.
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CorruptCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string message; // a part of the expected error text
    // One corrupt relocation: the reader rejects it, the tool skips it.
    bool relocation = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CorruptCase. It prints the name instead of a dump of the bytes.
inline void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }

// The good bytes are never changed: each editing method returns a new copy, so cases cannot affect
// each other.
class ObjectEditor {
public:
    explicit ObjectEditor(const std::vector<uint8_t> &good) : good_(good), elf_(good_) {}

    // Reads a little-endian word. Offsets are not checked, so at + 3 must lie inside the file. The
    // casts come before the shifts so that the top byte is not shifted into the sign of an int.
    uint32_t U32(size_t at) const {
        return static_cast<uint32_t>(good_[at]) | static_cast<uint32_t>(good_[at + 1]) << 8 |
               static_cast<uint32_t>(good_[at + 2]) << 16 | static_cast<uint32_t>(good_[at + 3]) << 24;
    }
    // Throws when the section is missing, so a differently compiled test object stops the tests
    // instead of damaging the wrong place.
    size_t SectionIndex(const std::string &name) const {
        const auto i = elf_.FindSection(name);
        if (!i) {
            throw std::runtime_error("test object has no section " + name);
        }
        return *i;
    }
    // File offset of field `field` (byte offset in the header) of a section header.
    size_t SectionField(const std::string &name, size_t field) const {
        // The word at 32 of the ELF header is the offset of the section headers, and each of them
        // is 40 bytes long. Field 16 of section 3 thus lies 136 bytes behind the start of the
        // table.
        return U32(32) + 40 * SectionIndex(name) + field;
    }
    const vrextool::ElfSection &Section(const std::string &name) const { return elf_.Sections()[SectionIndex(name)]; }

    // Takes pairs of file offset and new value and writes each value as four little-endian bytes.
    // The offsets must lie inside the file.
    std::vector<uint8_t> With(std::initializer_list<std::pair<size_t, uint32_t>> words32) const {
        std::vector<uint8_t> b = good_;
        for (const auto &[at, v] : words32) {
            for (int k = 0; k < 4; ++k) {
                b[at + k] = static_cast<uint8_t>(v >> (8 * k));
            }
        }
        return b;
    }
    std::vector<uint8_t> WithByte(size_t at, uint8_t v) const {
        std::vector<uint8_t> b = good_;
        b[at] = v;
        return b;
    }
    // For the two-byte fields of the ELF header, such as type, machine and section count; a 32-bit
    // write would also change the field behind.
    std::vector<uint8_t> With16(size_t at, uint16_t v) const {
        std::vector<uint8_t> b = good_;
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
        return b;
    }
    // n must not exceed the size of the object.
    std::vector<uint8_t> Prefix(size_t n) const { return std::vector<uint8_t>(good_.begin(), good_.begin() + n); }

private:
    // Must stay declared before elf_, which is built from this member and not from the
    // constructor's argument.
    std::vector<uint8_t> good_;
    vrextool::ElfFile elf_;
};

// good: an object compiled from data/calls.c (sections .text, .rel.text,
// .symtab, .strtab, .shstrtab).
inline std::vector<CorruptCase> CorruptCases(const std::vector<uint8_t> &good) {
    const ObjectEditor e(good);
    const size_t symtab = e.Section(".symtab").offset;
    const size_t rel = e.Section(".rel.text").offset;
    // Symbols are 16 bytes each, so the last one starts 16 before the end of the table. Its first
    // word is the offset of its name.
    const size_t last_symbol = symtab + e.Section(".symtab").size - 16;
    const std::string hello = "hello, world\n";
    // Each case changes one field, so that only the check for that field can give the message. In
    // section headers 0 is the name, 16 the file offset, 20 the size, 24 the link and 36 the entry
    // size. In RelSymbolOutOfRange the word 0x00ffff02 means symbol 0xffff with type 2.
    // SectionNameUnterminated shortens the name table by one byte, which cuts off its last
    // terminator.
    std::vector<CorruptCase> c = {
        {"Empty", {}, "not an ELF file"},
        {"Text", std::vector<uint8_t>(hello.begin(), hello.end()), "not an ELF file"},
        {"MagicOnly", e.Prefix(4), "truncated ELF header"},
        {"TruncatedHeader", e.Prefix(30), "truncated ELF header"},
        {"Class64", e.WithByte(4, 2), "ELFCLASS64"},
        {"ClassUnknown", e.WithByte(4, 7), "unknown ELF class 7"},
        {"BigEndian", e.WithByte(5, 2), "big-endian"},
        {"MachineX8664", e.With16(18, 62), "machine 62"},
        {"CoreFile", e.With16(16, 4), "type 4"},
        {"NoSectionHeaders", e.With({{32, 0}}), "without section headers"},
        {"SectionHeadersPastEnd", e.With({{32, 0xfffffff0u}}), "past end of file"},
        {"SectionHeadersTruncated", e.Prefix(good.size() - 20), "past end of file"},
        {"SectionCountTooBig", e.With16(48, 0xfff0), "reach past end of file"},
        {"SectionHeaderSize", e.With16(46, 64), "section header size 64"},
        {"NameTableIndex", e.With16(50, 200), "out of range"},
        {"NameTableNotStrings", e.With16(50, static_cast<uint16_t>(e.SectionIndex(".text"))), "not a string table"},
        {"TextOffsetPastEnd", e.With({{e.SectionField(".text", 16), 0xffffff00u}}), "past end of file"},
        {"TextSizeWraps", e.With({{e.SectionField(".text", 20), 0xffffffffu}}), "past end of file"},
        {"SectionNameOutside", e.With({{e.SectionField(".text", 0), 0x7fffffffu}}), "outside its string table"},
        {"SectionNameUnterminated", e.With({{e.SectionField(".shstrtab", 20), e.Section(".shstrtab").size - 1}}),
         "off the end"},
        {"SymtabLinkOutOfRange", e.With({{e.SectionField(".symtab", 24), 99}}), "linked section 99 out of range"},
        {"SymtabLinksNonStrings",
         e.With({{e.SectionField(".symtab", 24), static_cast<uint32_t>(e.SectionIndex(".text"))}}),
         "not a string table"},
        {"SymtabEntrySize", e.With({{e.SectionField(".symtab", 36), 20}}), "entries of 16 bytes"},
        {"SymtabSizeRagged", e.With({{e.SectionField(".symtab", 20), e.Section(".symtab").size - 3}}),
         "entries of 16 bytes"},
        {"SymbolNameOutside", e.With({{last_symbol, 0x00ffffffu}}), "outside its string table"},
        {"RelSymbolOutOfRange", e.With({{rel + 4, 0x00ffff02u}}), "names symbol", true},
        {"RelOffsetOutside", e.With({{rel, 0x00100000u}}), "outside section .text", true},
        {"RelLinksNonSymbols",
         e.With({{e.SectionField(".rel.text", 24), static_cast<uint32_t>(e.SectionIndex(".strtab"))}}),
         "not a symbol table"},
        {"RelEntrySize", e.With({{e.SectionField(".rel.text", 20), 7}}), "entries of 8 bytes"},
        {"RelOffsetPastEnd", e.With({{e.SectionField(".rel.text", 16), 0xfffffff8u}}), "past end of file"},
        {"NoTextName", e.With({{e.SectionField(".text", 0), 0}}), "no section named .text"},
    };
    // A function symbol placed beyond the end of its section.
    for (size_t s = symtab + 16; s < symtab + e.Section(".symtab").size; s += 16) {
        // The low four bits of byte 12 are the symbol's type, and bytes 14 and 15 its section. The
        // loop begins at the second entry because the first one of a symbol table is always empty.
        if ((good[s + 12] & 0xf) == vrextool::elf::STT_FUNC &&
            static_cast<size_t>(good[s + 14] | good[s + 15] << 8) == e.SectionIndex(".text")) {
            // The word at 4 is the symbol's value, here moved to 2 MiB, far behind the small .text
            // of the test object.
            c.push_back({"FunctionOutsideSection", e.With({{s + 4, 0x00200000u}}), "lies outside section .text"});
            // The message quotes the name; a line break in it stays out of the line.
            std::vector<uint8_t> b = e.With({{s + 4, 0x00200000u}});
            // The first word of the symbol is its name's offset in .strtab, so this overwrites the
            // first letter of the name.
            b[e.Section(".strtab").offset + e.U32(s)] = '\n';
            c.push_back({"FunctionNameWithLineBreak", std::move(b), "lies outside section .text"});
            // One function is enough; another would only repeat both cases under the same names.
            break;
        }
    }
    return c;
}

} // namespace vrextest
