// One input: a control byte (demangling options and which accessors to
// call), a byte choosing the output buffer size, then the mangled text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KERV0003.h"
#include "kerv/demangle.h"
#include "kerv/names.hpp"
#include "parser.hpp"

using namespace kerv;

namespace {

// Ends the process with abort, so a fuzzer run stops on the input that broke a rule; the message
// names the rule.
[[noreturn]] void Broken(const char *what) {
    __builtin_printf("fuzz_demangle: %s\n", what);
    std::abort();
}

void Check(bool ok, const char *what) {
    if (!ok) Broken(what);
}

// Reads every part the name hands out, through the accessors its kind accepts.
void Inspect(const KervName *name) {
    const char *t = text(name);
    Check(t != nullptr, "a name without text");
    // Being volatile, the sink keeps the compiler from dropping the strlen calls, so each string
    // really is read up to its terminator.
    volatile std::size_t sink = std::strlen(t);
    switch (kind(name)) {
        // Only a member variable has a varName; the class checks below apply to both kinds, hence
        // the fall through.
        case MemberVar: sink = sink + std::strlen(varName(name)); [[fallthrough]];
        case Class: {
            sink = sink + std::strlen(qualifier(name));
            int32_t n = nQualifiers(name);
            Check(n >= (kind(name) == Class ? 1 : 1), "a member or class without classes");
            // The loop goes one past the count on purpose: index n must give null, not a stale or
            // stray class.
            for (int32_t i = 0; i <= n; ++i) {
                const char *q = qualifierText(name, static_cast<uint32_t>(i));
                const char *p = qualifierNameText(name, static_cast<uint32_t>(i));
                Check((q == nullptr) == (p == nullptr), "class text without class name");
                // This holds one way only: a text needs kept class data, but kept data does not
                // promise a text at each index.
                Check(q == nullptr || classDataKept(name), "class data without QualifierText");
                if (i == n) Check(q == nullptr, "a class beyond the count");
                if (q != nullptr) sink = sink + std::strlen(q) + std::strlen(p);
            }
            if (kind(name) == MemberVar) sink = sink + isConstant(name) + isStatic(name) + isVolatile(name);
            break;
        }
        case MemberFunction:
            sink = sink + std::strlen(qualifier(name)) + isConstant(name) + isStatic(name) + isVolatile(name) +
                   isContravariant(name) + static_cast<std::size_t>(nQualifiers(name));
            [[fallthrough]];
        case Function: {
            sink = sink + std::strlen(functionName(name));
            // A negative count stands for parameter data that was not kept, and zero for a known
            // empty list. With -1 the loop below does not run; with 0 it runs once and expects
            // null.
            int32_t n = nArguments(name);
            Check(paramDataKept(name) == (n >= 0), "argument count without parameter data");
            Check((argumentsText(name) != nullptr) == paramDataKept(name), "argument text without parameter data");
            for (int32_t i = 0; i <= n; ++i) {
                const char *a = argumentText(name, static_cast<uint32_t>(i));
                // With n = 2, indexes 0 and 1 must give a text and index 2 must give null.
                Check((a != nullptr) == (i < n), "argument texts do not match the count");
                if (a != nullptr) sink = sink + std::strlen(a);
            }
            break;
        }
        case Long: Check(probableKind(name) <= Long, "probable kind out of range"); break;
        case Special: break;
        default: Broken("kind out of range");
    }
    (void)sink;
}

// The buffer-length protocol of one export, with a small and a large buffer.
void Export(int32_t (*call)(const char *, char *, uint32_t *), const char *mangled, uint32_t small) {
    // The extra byte keeps out[0] readable when small is 0. The '#' fill means that a zero found
    // there later was written by the call.
    std::vector<char> out(small + 1u, '#');
    uint32_t len = small;
    int32_t r = call(mangled, out.data(), &len);
    // On success len comes back as the text's length without its terminator, so it must be below
    // the size passed in.
    if (r == 1) {
        Check(len < small && std::strlen(out.data()) == len, "copied length");
    } else {
        // On refusal the text is empty and len is the size to ask for, terminator included. A text
        // of 5 characters with small = 3 gives len = 6; the second call, given 6, must return 1
        // and set need to 5.
        Check(r == 0 && out[0] == 0 && len > small, "refusal protocol");
        std::vector<char> again(len, '#');
        uint32_t need = len;
        Check(call(mangled, again.data(), &need) == 1 && need + 1 == len, "the asked-for size does not do");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const uint32_t options = data[0] & 31u;
    const uint32_t small = data[1];
    std::string mangled(reinterpret_cast<const char *>(data + 2), size - 2);
    // Cuts the string where C string functions stop, so that mangled.size() marks the true end in
    // the checks on rest below.
    mangled.resize(std::strlen(mangled.c_str())); // up to the first zero byte
    const std::string original = mangled;

    const char *rest = nullptr;
    KervName *name = demangle(mangled.c_str(), &rest, options);
    Check(rest >= mangled.c_str() && rest <= mangled.c_str() + mangled.size(), "rest outside the text");
    {
        // The text alone is the text of the name object.
        std::vector<char> buffer(mangled.size() * 4 + 64);
        // The buffer may still be too small for a long result. DemangleText then returns false
        // with the needed size, terminator included, in found.length, which the last branch below
        // checks.
        TextResult found;
        const bool written = DemangleText(mangled.c_str(), options, buffer.data(), buffer.size(), found);
        Check(found.rest == rest, "DemangleText stops elsewhere");
        if (name == nullptr) {
            Check(!written && found.kind == VirtualName, "DemangleText finds a name that demangle does not");
        } else if (written) {
            Check(std::strcmp(buffer.data(), text(name)) == 0, "DemangleText differs from the name's text");
        } else {
            Check(found.length == std::strlen(text(name)) + 1, "DemangleText asks for the wrong size");
        }
    }
    if (name != nullptr) {
        Inspect(name);
        // A second parse rewinds the arena; the first name must be unaffected.
        std::string before = text(name);
        // Flipping all five option bits makes the second parse differ from the first as much as it
        // can. The text was copied beforehand, since comparing the name with itself would show
        // nothing.
        KervName *other = demangle(mangled.c_str(), nullptr, options ^ 31u);
        Check(before == text(name), "a name changed by a later parse");
        if (other != nullptr) Inspect(other);
        erase(other);
    } else {
        Check(rest == mangled.c_str() + mangled.size(), "no name, yet rest not at the end");
    }
    erase(name);

    // A name object's block holds exactly what its composer counted.
    {
        Draft d;
        uint32_t restOffset = 0;
        if (Parser::Top(ScratchSpace(), mangled.c_str(), options, d, restOffset, true)) {
            // Starts at -1 so that a name made without slack being set fails the check too; only
            // an exact 0 passes.
            std::ptrdiff_t slack = -1;
            Name *made = NameBuilder::Make(d, options, &slack);
            Check(made == nullptr || slack == 0, "a counted size differs from what was written");
            delete made;
        }
    }

    // The input as one type: the texts that are written directly for the
    // commonest types are what the general builder writes.
    {
        Space space;
        space.Reset();
        Parser parser(space);
        const Str all{mangled.c_str(), static_cast<uint32_t>(mangled.size())};
        uint32_t directEnd = 0, builtEnd = 0;
        CommonType *direct = parser.ParseType(all, directEnd, nullptr);
        // Parsed a second time so that MakeText and BuildText below each start from the result of
        // their own parse.
        CommonType *built = parser.ParseType(all, builtEnd, nullptr);
        Check((direct == nullptr) == (built == nullptr) && directEnd == builtEnd, "a type parses twice alike");
        if (direct != nullptr && !direct->made && !space.Exhausted()) {
            const Str fast = parser.MakeText(direct);
            const Str general = parser.BuildText(built);
            // Building the texts can itself use up the space, so exhaustion is tested again here
            // and excuses a difference.
            Check(space.Exhausted() ||
                      (fast.n == general.n && std::memcmp(fast.p, general.p, fast.n) == 0),
                  "a type's direct text differs from the builder's");
        }
    }

    // The exports hand out the part that demangle() finds with RegularNames.
    if (KervName *regular = demangle(mangled.c_str(), nullptr, RegularNames)) {
        std::vector<char> out(mangled.size() + 4096, '#');
        uint32_t len = static_cast<uint32_t>(out.size());
        NameKind k = kind(regular);
        if (k == Function || k == MemberFunction) {
            Check(dmglCsetFunctionName(mangled.c_str(), out.data(), &len) == 1 &&
                      std::strcmp(out.data(), functionName(regular)) == 0,
                  "dmglCsetFunctionName differs from functionName");
        } else if (k == MemberVar) {
            Check(dmglCsetStaticName(mangled.c_str(), out.data(), &len) == 1 &&
                      std::strcmp(out.data(), varName(regular)) == 0,
                  "dmglCsetStaticName differs from varName");
        } else {
            // For the remaining kinds the export still reports success, but copies out the mangled
            // text unchanged.
            Check(dmglCsetFunctionName(mangled.c_str(), out.data(), &len) == 1 && mangled == out.data(),
                  "a name of another kind not handed back");
        }
        erase(regular);
    }

    Export(dmglCsetFunctionName, mangled.c_str(), small);
    Export(dmglCsetStaticName, mangled.c_str(), small);
    Export(dmglCsetFunctionName, mangled.c_str(), 4096);
    Export(dmglCsetStaticName, mangled.c_str(), 4096);
    Check(mangled == original, "the input was changed");

    // The raw input as a file-name table, counted so that it stays in bounds.
    uint32_t entries = 0;
    // Each entry is a length byte and that many bytes; counting stops at the first that would pass
    // the end. After the two leading bytes, 3 a b c 5 x gives one entry, as the second claims 5
    // bytes and has 1.
    for (std::size_t at = 2; at < size && at + 1 + data[at] <= size; at += 1u + data[at]) ++entries;
    // One slot more than the entries, because element 0 must stay null, as checked after the call.
    std::vector<const char *> names(entries + 1u, nullptr);
    CsetIncludes(names.data(), reinterpret_cast<const char *>(data + 2), entries);
    Check(names[0] == nullptr, "element 0 written");
    return 0;
}
