// The built shared libraries: what each exports, and calls through them on
// input that sits in read-only memory right in front of an unmapped page.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "KERV0003.h"
#include "kerv/demangle.h"

// These two are defined in c_caller.c, which has no header. The linker does not compare parameter
// types across C linkage, so a changed signature there must be repeated here by hand.
extern "C" int kervCallerText(const char *mangled, unsigned options, char *out, unsigned size);
extern "C" int kervCallerFunctionName(const char *mangled, char *out, uint32_t *size);

namespace {

// The defined global and weak symbols of a shared library's dynamic symbol table.
std::set<std::string> DynamicExports(const char *path) {
    // The file is read whole. One that cannot be opened gives an empty buffer and, through the
    // size check, an empty set, so the callers' expectations fail instead of the reader.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr eh;
    // Headers and symbols are copied out with memcpy because their places in a char buffer need
    // not be aligned for the structures.
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
    // Section i starts at e_shoff + i * e_shentsize; the step comes from the file, not from the
    // size of the structure.
    auto section = [&](std::size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        // The dynamic table lists what the loader can bind to and stays in a stripped library,
        // unlike the full symbol table.
        if (sh.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section that holds its strings.
        Elf64_Shdr strtab = section(sh.sh_link);
        // Entry 0 of an ELF symbol table is a reserved empty symbol, so the count starts at 1.
        for (std::size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
            int bind = ELF64_ST_BIND(sym.st_info);
            // An undefined section index marks an import, which the library needs but does not
            // provide.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.insert(file.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(Exports, KERV0003ExportsExactlyTheThreeCalls) {
    std::set<std::string> expected = {"dmglCsetStaticName", "dmglCsetFunctionName", "CsetIncludes"};
    // Comparing whole sets makes a missing export and an additional one fail alike.
    EXPECT_EQ(DynamicExports(KERV0003_PATH), expected);
}

TEST(Exports, KervnamesExportsTheCInterfaceAndTheNameClassesOnly) {
    std::set<std::string> exports = DynamicExports(KERVNAMES_PATH);
    const char *c[] = {"demangle",     "erase",         "kind",          "text",          "probableKind",
                       "qualifier",    "classDataKept", "nQualifiers",   "qualifierText", "qualifierNameText",
                       "varName",      "functionName",  "paramDataKept", "nArguments",    "argumentsText",
                       "argumentText", "isConstant",    "isStatic",      "isVolatile",    "isContravariant"};
    for (const char *name : c) EXPECT_EQ(exports.count(name), 1u) << name;
    // These are the mangled forms of the C++ function kerv::Demangle(const char*, const char*&,
    // unsigned int) and of the vtable of kerv::LongName.
    EXPECT_EQ(exports.count("_ZN4kerv8DemangleEPKcRS1_j"), 1u);
    EXPECT_EQ(exports.count("_ZTVN4kerv8LongNameE"), 1u);
    const std::set<std::string> cNames(std::begin(c), std::end(c));
    // Mangled beginnings for members of namespace kerv, its const member functions, vtables, type
    // information and type information names.
    const char *prefixes[] = {"_ZN4kerv", "_ZNK4kerv", "_ZTVN4kerv", "_ZTIN4kerv", "_ZTSN4kerv"};
    const char *internals[] = {"Parser", "NameBuilder", "Draft", "CommonType", "TypeList", "operators"};
    for (const std::string &name : exports) {
        if (cNames.count(name) != 0) continue;
        bool model = false;
        // Searching backwards from position 0 can match only there, so this asks whether the name
        // starts with the prefix.
        for (const char *p : prefixes) model = model || name.rfind(p, 0) == 0;
        EXPECT_TRUE(model) << name << " is not part of the name model";
        // An internal type may appear anywhere in a mangled name, also as a parameter type, so the
        // whole name is searched even when its prefix was accepted.
        for (const char *internal : internals) EXPECT_EQ(name.find(internal), std::string::npos) << name;
    }
}

// A text at the very end of a read-only page, followed by an unmapped page:
// writing to it or reading past its terminator faults.
class ReadOnlyText {
public:
    // The text and its terminator must fit in one page. With pages of 4096 bytes, "main" takes 5
    // bytes and starts at offset 4091, so its terminator is the last readable byte.
    explicit ReadOnlyText(const char *s) {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // After a failed mapping get() stays null, which the test checks, and the destructor has
        // nothing to unmap.
        if (m == MAP_FAILED) return;
        base = static_cast<char *>(m);
        std::size_t n = std::strlen(s) + 1;
        char *where = base + page - n;
        std::memcpy(where, s, n);
        at = where;
        // The protection can change only after the copy, which still needs to write to this page.
        mprotect(base, page, PROT_READ);
        mprotect(base + page, page, PROT_NONE);
    }
    ~ReadOnlyText() {
        if (base != nullptr) munmap(base, 2 * page);
    }
    const char *get() const { return at; }

private:
    std::size_t page = 0;
    char *base = nullptr;
    const char *at = nullptr;
};

TEST(ReadOnlyInput, IsReadToItsTerminatorAndNeverWritten) {
    const char *inputs[] = {"__dt__Q2_5Outer3VecXTi_FRC3FooPFi_vN22",
                            "x__3FooCS",
                            "foo__3BarFi__123",
                            "__vft1A1B_1C1D",
                            "3FooXT3BarXTi_",
                            "main",
                            "",
                            "f__3FooXA5g__Fi",
                            "__tf9abcdefgh__123",
                            "f__FPA10_iM3FooCFi_vT1"};
    for (const char *input : inputs) {
        ReadOnlyText ro(input);
        ASSERT_NE(ro.get(), nullptr);
        // The values 0 to 31 cover every combination of the five lowest option bits.
        for (uint32_t options = 0; options < 32; ++options) {
            const char *rest = nullptr;
            KervName *name = demangle(ro.get(), &rest, options);
            // The rest pointer may stand on the terminator but not behind it, also when no name
            // was found.
            EXPECT_TRUE(rest >= ro.get() && rest <= ro.get() + std::strlen(input));
            if (name != nullptr) {
                EXPECT_NE(text(name), nullptr);
            }
            erase(name);
        }
        char out[128];
        uint32_t len = sizeof out;
        dmglCsetFunctionName(ro.get(), out, &len);
        len = sizeof out;
        dmglCsetStaticName(ro.get(), out, &len);
        EXPECT_STREQ(ro.get(), input);
    }
}

TEST(ThroughTheLibraries, BothGiveTheSameNames) {
    char out[64];
    uint32_t len = sizeof out;
    // The result must be there before it is compared, because the other library's function name is
    // checked against this same buffer below.
    ASSERT_EQ(dmglCsetFunctionName("__dt__Q2_5Outer5InnerFv", out, &len), 1);
    EXPECT_STREQ(out, "~Inner");
    KervName *name = demangle("__dt__Q2_5Outer5InnerFv", nullptr, kerv::RegularNames);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(text(name), "Outer::Inner::~Inner()");
    EXPECT_STREQ(functionName(name), out);
    erase(name);
}

TEST(ThroughTheLibraries, CallableFromC) {
    char out[64] = "";
    // The C caller returns the kind, or -2 when the argument accessors contradict one another, so
    // this one value also covers those calls.
    EXPECT_EQ(kervCallerText("foo__3BarFPCc", kerv::RegularNames | kerv::ParameterText, out, sizeof out),
              kerv::MemberFunction);
    EXPECT_STREQ(out, "Bar::foo(const char*)");
    // Without a name the C caller does not touch the output buffer, so only the return value
    // counts here.
    EXPECT_EQ(kervCallerText("main", kerv::RegularNames, out, sizeof out), -1);
    uint32_t len = sizeof out;
    EXPECT_EQ(kervCallerFunctionName("__opPc__3FooFv", out, &len), 1);
    EXPECT_STREQ(out, "operator char*");
}

} // namespace
