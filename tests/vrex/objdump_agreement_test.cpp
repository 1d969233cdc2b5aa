// The default listing held against objdump -d -r -M intel on code that gcc
// made for the 486 with the 387, and on an assembler file with every form:
// the same instruction starts and lengths, the same mnemonics, and the
// symbol of every relocation in the text of the instruction that holds it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing_parse.h"
#include "support/program.h"
#include "tool_run.h"

namespace {

using vrextest::IsHex;
using vrextest::Lines;
using vrextest::Listing;
using vrextest::ParseVrex;
using vrextest::Relocation;
using vrextest::Section;
using vrextest::Insn;
using vrextest::Split;

// objdump -d -r -w -z -M intel: "  addr:\tbytes\ttext[\traddr: R_386_X\tsymbol]...".
Listing ParseObjdump(const std::string &out) {
    Listing l;
    Section *sec = nullptr;
    for (const std::string &line : Lines(out)) {
        // The prefix is 23 characters long and the line ends in a colon, so substr(23, size - 24)
        // leaves the bare name: "Disassembly of section .text:" has 29 characters and gives the 5
        // of ".text".
        if (line.rfind("Disassembly of section ", 0) == 0) {
            sec = &l[line.substr(23, line.size() - 24)];
            continue;
        }
        const std::vector<std::string> f = Split(line, '\t');
        // Skips text ahead of the first section header, blank lines, and symbol lines such as
        // "00000000 <main>:", which end in a colon but hold no tab and so split into fewer than
        // two fields.
        if (sec == nullptr || f.size() < 2 || f[0].empty() || f[0].back() != ':') {
            continue;
        }
        Insn in;
        in.off = std::stoull(f[0].substr(0, f[0].size() - 1), nullptr, 16);
        std::istringstream bytes(f[1]);
        // The length is the number of byte tokens, so "8b 45 f8" gives 3. This relies on -w, which
        // keeps a long instruction on one line.
        for (std::string b; bytes >> b;) {
            ++in.length;
        }
        in.text = f.size() > 2 ? f[2] : "";
        // From field 3 on, relocations come in pairs: "1: R_386_PC32" followed by "puts" gives
        // offset 1, that type and that symbol. Testing i + 1 keeps a half pair at the end of the
        // line from being read past.
        for (size_t i = 3; i + 1 < f.size(); i += 2) {
            const size_t colon = f[i].find(": ");
            if (colon != std::string::npos) {
                sec->relocations.push_back(
                    {std::stoull(f[i].substr(0, colon), nullptr, 16), f[i].substr(colon + 2), f[i + 1]});
            }
        }
        sec->insns.push_back(in);
    }
    return l;
}

// The mnemonic with the prefix words in front of it.
std::string Mnemonic(const std::string &text) {
    // Words are collected up to and including the first that is not a prefix: "rep movs DWORD PTR
    // ..." gives "rep movs", "mov eax,ebx" gives "mov". Text made of prefixes alone comes back
    // whole, so a lone prefix still compares.
    static const std::set<std::string> kPrefixes = {"lock", "rep",  "repz", "repnz", "repe", "repne", "data16",
                                                    "addr16", "cs", "ds", "es",  "fs",   "gs",   "ss"};
    std::istringstream in(text);
    std::string out;
    for (std::string w; in >> w;) {
        out += out.empty() ? w : " " + w;
        if (kPrefixes.count(w) == 0) {
            break;
        }
    }
    return out;
}

// Counts for one file, or for the whole run once added up. same_mnemonic is counted among the
// instructions in same_start_and_length, so the two are compared with each other and not with
// instructions.
struct Agreement {
    size_t instructions = 0; // objdump's
    size_t same_start_and_length = 0;
    size_t same_mnemonic = 0;
    size_t relocations = 0;
    size_t relocations_named = 0;
    std::vector<std::string> differences;

    // Leaves differences out, since the test prints them per file before it adds the counts.
    void Add(const Agreement &a) {
        instructions += a.instructions;
        same_start_and_length += a.same_start_and_length;
        same_mnemonic += a.same_mnemonic;
        relocations += a.relocations;
        relocations_named += a.relocations_named;
    }
};

// Walks want and looks its entries up in got, so a section or instruction that stands in got alone
// adds to no count.
Agreement Compare(const Listing &want, const Listing &got) {
    Agreement a;
    auto note = [&](const std::string &what) {
        // Keeps the first twelve notes so that a broad mismatch stays readable; the counters go on
        // past that.
        if (a.differences.size() < 12) {
            a.differences.push_back(what);
        }
    };
    for (const auto &[name, ws] : want) {
        const auto it = got.find(name);
        if (it == got.end()) {
            note("section " + name + " not listed");
            // A section that vrex did not list still adds to the totals, so its instructions and
            // relocations count as mismatches instead of dropping out.
            a.instructions += ws.insns.size();
            a.relocations += ws.relocations.size();
            continue;
        }
        const Section &gs = it->second;
        std::map<uint64_t, const Insn *> by_start;
        for (const Insn &in : gs.insns) {
            by_start[in.off] = &in;
        }
        char where[64];
        for (const Insn &w : ws.insns) {
            ++a.instructions;
            std::snprintf(where, sizeof where, "%s+0x%llx: ", name.c_str(), static_cast<unsigned long long>(w.off));
            const auto g = by_start.find(w.off);
            if (g == by_start.end() || g->second->length != w.length) {
                note(std::string(where) + "objdump " + std::to_string(w.length) + " bytes '" + w.text + "', vrex " +
                     (g == by_start.end() ? std::string("no instruction starts here")
                                          : std::to_string(g->second->length) + " bytes '" + g->second->text + "'"));
                // With a different length the two texts describe different bytes, so the mnemonics
                // are not compared.
                continue;
            }
            ++a.same_start_and_length;
            if (Mnemonic(w.text) == Mnemonic(g->second->text)) {
                ++a.same_mnemonic;
            } else {
                note(std::string(where) + "objdump '" + w.text + "', vrex '" + g->second->text + "'");
            }
        }
        for (const Relocation &r : ws.relocations) {
            ++a.relocations;
            // upper_bound finds the first instruction that starts after the field, and one step
            // back gives the last that starts at or before it. For a call at 0x10 of length 5 and
            // a field at 0x11 it finds 0x15, steps back to 0x10, and 0x15 > 0x11 makes the call
            // the holder. The begin() test must come first, because stepping back from begin() is
            // undefined.
            auto g = by_start.upper_bound(r.off);
            const Insn *holder = nullptr;
            if (g != by_start.begin() && (--g)->second->off + g->second->length > r.off) {
                holder = g->second;
            }
            // In the operand that the field stands for; only the marker
            // types, which have no field, may be named after the text.
            const bool marker = r.type == "R_386_TLS_DESC_CALL" || r.type.find("_CALL") != std::string::npos ||
                                r.type.find("_PUSH") != std::string::npos || r.type.find("_POP") != std::string::npos;
            // Cuts the text at the "    ; " note. Without a note, find gives npos and substr keeps
            // the whole text.
            const std::string text =
                holder == nullptr ? std::string() : marker ? holder->text : holder->text.substr(0, holder->text.find("    ; "));
            if (holder != nullptr && text.find(r.symbol) != std::string::npos) {
                ++a.relocations_named;
            } else {
                std::snprintf(where, sizeof where, "%s+0x%llx: ", name.c_str(), static_cast<unsigned long long>(r.off));
                note(std::string(where) + r.type + " " + r.symbol + " not in '" +
                     (holder != nullptr ? holder->text : std::string("(no instruction)")) + "'");
            }
        }
    }
    return a;
}

std::string Output(const std::string &program, const std::vector<std::string> &args) {
    support::Program p(program, args);
    p.timeoutMs = 60000;
    const support::ProgramRun r = support::RunProgram(p);
    // A failed program does not stop the test here: whatever it printed is still parsed and
    // compared.
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    return r.out;
}

TEST(ObjdumpAgreement, CompiledCodeAndEveryForm) {
    const std::string objdump = VREX_TEST_OBJDUMP;
    if (objdump.empty()) {
        GTEST_SKIP() << "no objdump here (Debian: binutils)";
    }
    std::vector<std::string> files = {VREX_TEST_CORPUS_OBJECTS};
    files.emplace_back(VREX_TEST_FORMS_OBJECT);
    Agreement total;
    for (const std::string &file : files) {
        if (!std::filesystem::exists(file)) {
            // A file that was not built fails the test, yet the remaining files are still
            // compared.
            ADD_FAILURE() << file << " was not made";
            continue;
        }
        const Listing want = ParseObjdump(Output(objdump, {"-d", "-r", "-w", "-z", "-M", "intel", file}));
        const Listing got = ParseVrex(Output(VREX_TOOL, {file}));
        // Without this, an objdump output that parsed to nothing would give zero on both sides of
        // the equalities below and agree.
        ASSERT_FALSE(want.empty()) << file;
        const Agreement a = Compare(want, got);
        std::printf("%s: %zu instructions, %zu with the same start and length, %zu with the same mnemonic; "
                    "%zu relocations, %zu named\n",
                    std::filesystem::path(file).filename().c_str(), a.instructions, a.same_start_and_length,
                    a.same_mnemonic, a.relocations, a.relocations_named);
        std::string shown;
        for (const std::string &d : a.differences) {
            shown += "\n  " + d;
        }
        EXPECT_EQ(a.same_start_and_length, a.instructions) << file << shown;
        // Measured against the instructions whose start and length agree, so one decoding slip is
        // not reported again as a wrong mnemonic.
        EXPECT_EQ(a.same_mnemonic, a.same_start_and_length) << file << shown;
        EXPECT_EQ(a.relocations_named, a.relocations) << file << shown;
        // Guards against a nearly empty object, which would agree without showing much.
        EXPECT_GT(a.instructions, 100u) << file;
        total.Add(a);
    }
    std::printf("all: %zu instructions, %zu with the same start and length, %zu with the same mnemonic; "
                "%zu relocations, %zu named\n",
                total.instructions, total.same_start_and_length, total.same_mnemonic, total.relocations,
                total.relocations_named);
}

} // namespace
