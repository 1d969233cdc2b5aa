// Reads the tool's default listing back: sections, instructions with their
// offsets, lengths and texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace vrextest {

struct Insn {
    uint64_t off = 0;
    unsigned length = 0;
    std::string text;
};

struct Relocation {
    uint64_t off = 0;
    std::string type;
    std::string symbol;
};

struct Section {
    std::vector<Insn> insns; // ascending
    std::vector<Relocation> relocations;
};

using Listing = std::map<std::string, Section>;

inline bool IsHex(const std::string &s, size_t at, size_t n) {
    if (s.size() < at + n) {
        return false;
    }
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Bytes "hh hh ..." from at: how many groups there are, up to most.
inline unsigned ByteGroups(const std::string &s, size_t at, unsigned most) {
    unsigned k = 0;
    while (k < most && IsHex(s, at + 3 * k, 2) && (s.size() == at + 3 * k + 2 || s[at + 3 * k + 2] == ' ')) {
        ++k;
    }
    return k;
}

inline std::vector<std::string> Split(const std::string &s, char by) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by)) {
        out.push_back(part);
    }
    return out;
}

// The tool's listing: "section NAME:", label lines, instruction lines with
// their byte column (six bytes a line, the text after the last), data lines.
inline Listing ParseVrex(const std::string &out) {
    Listing l;
    Section *sec = nullptr;
    Insn *open = nullptr; // an instruction whose bytes go on
    for (const std::string &line : Lines(out)) {
        if (line.rfind("section ", 0) == 0 && line.back() == ':') {
            sec = &l[line.substr(8, line.size() - 9)];
            open = nullptr;
            continue;
        }
        if (sec == nullptr || line.empty()) {
            continue;
        }
        if (open != nullptr && line.rfind("       ", 0) == 0 && ByteGroups(line, 7, 6) > 0) {
            const unsigned k = ByteGroups(line, 7, 6);
            open->length += k;
            if (line.size() > 7 + 3 * k) {
                open->text = line.substr(38);
                open = nullptr;
            }
            continue;
        }
        size_t digits = 0;
        while (IsHex(line, 1 + digits, 1)) {
            ++digits;
        }
        if (line[0] != ' ' || digits < 4 || line.compare(1 + digits, 2, "  ") != 0) {
            continue;
        }
        const size_t at = 3 + digits;
        const unsigned k = ByteGroups(line, at, 6);
        const bool whole_line = k > 0 && line.size() > at + 28;
        const bool goes_on = k == 6 && line.size() == at + 17;
        if (!whole_line && !goes_on) {
            continue; // a label
        }
        Insn in;
        in.off = std::stoull(line.substr(1, digits), nullptr, 16);
        in.length = k;
        if (whole_line) {
            in.text = line.substr(at + 28);
        }
        sec->insns.push_back(in);
        open = goes_on ? &sec->insns.back() : nullptr;
    }
    return l;
}

// The instruction of a section that starts at off, or null.
inline const Insn *At(const Listing &l, const std::string &section, uint64_t off) {
    const auto s = l.find(section);
    if (s == l.end()) {
        return nullptr;
    }
    for (const Insn &in : s->second.insns) {
        if (in.off == off) {
            return &in;
        }
    }
    return nullptr;
}

} // namespace vrextest
