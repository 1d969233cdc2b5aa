// The type decoder, parameter lists, template argument lists and the
// number reader, driven directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_name.h"
#include "parser.hpp"

using namespace kerv;

namespace {

// Feeds short type codes from tables to the parser and checks the text they give, the number of
// parameters or classes, and the position where reading stopped. A parse call takes the code and a
// position by reference: success moves the position past what was read, a refused type or class
// name leaves it alone, and a qualifier or a number can fail with it moved. The parser works on a
// Space that is reset before the first parse of each test. The number reader, the prefix skipper
// and the byte copier are called without one, and the operator table is also checked through whole
// demangled names, each given back with erase.
Str S(const char *s) { return Str{s, static_cast<uint32_t>(std::strlen(s))}; }
std::string Std(Str s) { return std::string(s.p, s.n); }

// For tests that run one or more codes through a single parser. The space is reset once per test,
// so all codes of a loop share it.
class Decoder : public testing::Test {
protected:
    void SetUp() override { space.Reset(); }
    Space space;
    // Must stay below space: members are built in the order of declaration, and this constructor
    // is handed space.
    Parser parser{space};
};

struct TypeRow {
    const char *code;
    const char *text;
};
// Each case is named by its code.
void PrintTo(const TypeRow &r, std::ostream *os) { *os << '"' << r.code << '"'; }

class Types : public testing::TestWithParam<TypeRow> {
protected:
    Space space;
};

// Each row runs as a test of its own with a new space. The null check has to be an ASSERT, because
// the lines below it use the type.
TEST_P(Types, RenderAndConsumeTheWholeCode) {
    Parser parser(space);
    space.Reset();
    Str code = S(GetParam().code);
    uint32_t pos = 0;
    CommonType *type = parser.ParseType(code, pos, nullptr);
    ASSERT_NE(type, nullptr) << GetParam().code;
    // The right text is not enough: "Fi_v" must end at 4, so a decoder that left the return type
    // unread would fail here.
    EXPECT_EQ(pos, code.n);
    EXPECT_EQ(Std(parser.Text(type)), GetParam().text);
}

// Prefixes apply from left to right, so "PCc" is a pointer to const char and "CPc" a const pointer
// to char. A function lists its parameters up to "_" and then its return type: in "PFPFc_i_v" the
// only parameter is "PFc_i", int(*)(char), and the last "v" is the outer return type. A bare
// "Fi_v" is written like "PFi_v", and a doubled O is written once.
const TypeRow rendered[] = {
    {"i", "int"},
    {"Uc", "unsigned char"},
    {"Sc", "signed char"},
    {"CVi", "const volatile int"},
    {"VCi", "const volatile int"},
    {"PCc", "const char*"},
    {"CPc", "char* const"},
    {"CVPc", "char* const volatile"},
    {"PPc", "char**"},
    {"RC3Foo", "const Foo&"},
    {"Pv", "void*"},
    {"CPv", "void* const"},
    {"PCv", "const void*"},
    {"OPc", "char* _Seg16"},
    {"OOPc", "char* _Seg16"},
    {"A10_i", "int[10]"},
    {"A_i", "int[]"},
    {"A10_Ci", "const int[10]"},
    {"PA10_i", "int(*)[10]"},
    {"PFi_v", "void(*)(int)"},
    {"Fi_v", "void(*)(int)"},
    {"RFi_v", "void(&)(int)"},
    {"PFPFc_i_v", "void(*)(int(*)(char))"},
    {"PFv_PFi_c", "char(*(*)())(int)"},
    {"Fe_v", "void(*)(...)"},
    {"A5_Pc", "char*[5]"},
    {"RA3_i", "int(&)[3]"},
    {"PCPCc", "const char* const*"},
    {"PFi_PFc_v", "void(*(*)(int))(char)"},
    {"RCPFRC3Foo_i", "int(* const&)(const Foo&)"},
    {"OPA1_i", "int(* _Seg16)[1]"},
    {"M3Fooi", "int Foo::*"},
    {"M3FooCi", "const int Foo::*"},
    {"M3FooFi_v", "void( Foo::*)(int)"},
    {"M3FooCFi_v", "void( Foo::*)(int)"},
    {"PM3Fooi", "int Foo::**"},
    {"CM3Fooi", "int Foo::* const"},
    {"PUc", "unsigned char*"},
    {"CVv", "const volatile void"},
    {"Cv", "const void"},
    {"Q2_1A1B", "A::B"},
    {"3FooXTiSP5_", "Foo<int,5>"},
    {"r", "long double"},
    {"w", "wchar_t"},
    {"e", "..."},
};
INSTANTIATE_TEST_SUITE_P(Rendered, Types, testing::ValuesIn(rendered), support::PrintedName());

TEST_F(Decoder, RejectedTypesLeaveThePositionAlone) {
    // The refusals include a repeated C, S, U or V, a sign on something other than a plain integer
    // type, const or volatile on an array or a function, references to and arrays of void, array
    // sizes with a leading zero, "..." anywhere but alone or as a parameter, and codes that break
    // off. "F_v" fails because an empty parameter list has to be written as "v".
    const char *rejected[] = {"CCi", "SSi", "UUi", "VVi", "Uf", "U3Foo", "UPc", "SPc", "Oc", "CA10_i", "VA10_i", "Rv",
                              "Av", "A_v", "M3Foov", "Vv", "Sv", "Uv", "A05_i", "A0_i", "Pe", "Ce", "Ae", "CFi_v",
                              "Fi_e", "F_v", "Fi", "P", "C", "", "_", "x", "3Fo", "PQ0_", "M3", "Mi", "P_",
                              // A member pointer needs a class: the empty qualifier in front of
                              // an "F" names none.
                              "MFi_v", "PMFi_v", "MCFi_v"};
    for (const char *code : rejected) {
        uint32_t pos = 0;
        EXPECT_EQ(parser.ParseType(S(code), pos, nullptr), nullptr) << code;
        // Holds however late the failure comes: "M3Foov" differs from the accepted "M3Fooi" only
        // in its last character, yet the position must still be 0.
        EXPECT_EQ(pos, 0u) << code;
    }
}

// Characters after a complete type are no error. In "PcXYZ" the type takes "P" and "c", and the
// position 2 points at the "X" for whoever reads on.
TEST_F(Decoder, TypeStopsAtTheEndOfItsCode) {
    uint32_t pos = 0;
    Str code = S("PcXYZ");
    CommonType *type = parser.ParseType(code, pos, nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(Std(parser.Text(type)), "char*");
}

struct ListRow {
    const char *code;
    const char *text;
    // Parameters after back references are expanded, not items written in the code.
    uint32_t count;
    uint32_t end; // where the list stops
    // True when the list began with "__r" and a readable return type, which is in neither the text
    // nor the count.
    bool returns;
};
void PrintTo(const ListRow &r, std::ostream *os) { *os << '"' << r.code << '"'; }

class Lists : public testing::TestWithParam<ListRow> {
protected:
    Space space;
};

// Even an empty or unreadable code gives a list, not null. Reading ends at the first item that
// does not fit, and what came before it is kept.
TEST_P(Lists, TextCountAndEnd) {
    const ListRow &row = GetParam();
    Parser parser(space);
    space.Reset();
    uint32_t pos = 0;
    TypeList *l = parser.ParseTypeList(S(row.code), pos);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Std(parser.ListText(l)), row.text) << row.code;
    EXPECT_EQ(l->count, row.count) << row.code;
    EXPECT_EQ(pos, row.end) << row.code;
    EXPECT_EQ(l->returns, row.returns) << row.code;
}

// "N31" repeats parameter 1 three times, so "iN31T4" has four parameters when T4 copies the
// fourth: five in all, ending at 6. A reference to a parameter not yet read, as in "iT2", stops
// the list at 1. A lone "v" counts as one parameter with empty text, and nothing is read after "v"
// or "e". In "__rPci" the return type ends at 5 and the one parameter at 6.
const ListRow lists[] = {
    {"i", "int", 1, 1, false},
    {"v", "", 1, 1, false},
    {"vi", "", 1, 1, false},
    {"iv", "int", 1, 1, false},
    {"iPcT1", "int,char*,int", 3, 5, false},
    {"iN21", "int,int,int", 3, 4, false},
    {"iT0", "int", 1, 1, false},
    {"iT2", "int", 1, 1, false},
    {"iN0", "int", 1, 1, false},
    {"iNx", "int", 1, 1, false},
    {"iN31T4", "int,int,int,int,int", 5, 6, false},
    {"ie", "int,...", 2, 2, false},
    {"eii", "...", 1, 1, false},
    {"__rPci", "int", 1, 6, true},
    {"__rxi", "", 0, 0, false},
    {"", "", 0, 0, false},
    {"_", "", 0, 0, false},
    {"Cv", "const void", 1, 2, false},
    {"iT1x", "int,int", 2, 3, false},
    {"cT1_", "char,char", 2, 3, false},
};
INSTANTIATE_TEST_SUITE_P(All, Lists, testing::ValuesIn(lists), support::PrintedName());

TEST_F(Decoder, BackReferencesBeyondNineNeedTheUnderscore) {
    // Ten parameters, then T10_ (parameter 10) and T10 (parameter 1, then "0").
    uint32_t pos = 0;
    // The ten parameters take 12 characters, since "Uc" and "Sc" have two each. "T10_" then ends
    // at 16 and gives signed char, and "T1" ends at 18 and gives char.
    TypeList *l = parser.ParseTypeList(S("csilfdrwUcScT10_T10"), pos);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Std(parser.ListText(l)),
              "char,short,int,long,float,double,long double,wchar_t,unsigned char,signed char,signed char,char");
    EXPECT_EQ(l->count, 12u);
    EXPECT_EQ(pos, 18u); // at the "0", which is no type
}

TEST_F(Decoder, BackReferencesShareTheRecordOfTheirParameter) {
    uint32_t pos = 0;
    // Three written items make four parameters: "PFi_v" is the first, "T1" the second, and "N21"
    // the third and fourth. Parameter() counts from 1 over the expanded list, while entries counts
    // from 0 over the written items.
    TypeList *l = parser.ParseTypeList(S("PFi_vT1N21"), pos);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 4u);
    EXPECT_EQ(l->Parameter(2), l->Parameter(1));
    EXPECT_EQ(l->Parameter(4), l->Parameter(1));
    ASSERT_EQ(l->entryCount, 3u);
    EXPECT_TRUE(l->entries[1].backReference);
    EXPECT_EQ(l->entries[2].repeat, 2u);
}

struct ClassRow {
    const char *code;
    const char *name;
    // The name with its template arguments; equal to name when there are none or they could not be
    // read.
    const char *text;
    uint32_t end;
};
void PrintTo(const ClassRow &r, std::ostream *os) { *os << '"' << r.code << '"'; }

class ClassNames_ : public testing::TestWithParam<ClassRow> {
protected:
    Space space;
};

// A bad argument list does not make the class name fail. The result is then the plain name, and
// the position stays in front of the "X".
TEST_P(ClassNames_, NameTextAndEnd) {
    const ClassRow &row = GetParam();
    Parser parser(space);
    space.Reset();
    uint32_t pos = 0;
    Qualifier::Class c;
    ASSERT_TRUE(parser.ParseClassName(S(row.code), pos, c)) << row.code;
    EXPECT_EQ(std::string(c.Name(), c.NameLength()), row.name);
    EXPECT_EQ(std::string(c.Text(), c.TextLength()), row.text);
    EXPECT_EQ(pos, row.end);
}

// In "3FooXTiSP5_" the name ends at 4, "X" opens the arguments, "Ti" is a type, "SP5" the number
// 5, and "_" closes at 11. SN marks a negative number and SM stands for -2147483648. The length
// after "A" covers a whole encoded name, which must decode to its end: "g__Fi" gives &g(int), but
// "g__Fix" drops the whole list. A space separates two closing brackets, so ">>" is not written.
const ClassRow classRows[] = {
    {"3Foo", "Foo", "Foo", 4},
    {"3FooXTiSP5_", "Foo", "Foo<int,5>", 11},
    {"3FooXT3BarXTi__", "Foo", "Foo<Bar<int> >", 15},
    {"3FooX_", "Foo", "Foo", 4},
    {"3FooXTi", "Foo", "Foo", 4},
    {"3FooXSM_", "Foo", "Foo<-2147483648>", 8},
    {"3FooXSN42_", "Foo", "Foo<-42>", 10},
    {"3FooXSP42U7_", "Foo", "Foo<42,7>", 12},
    {"3FooXSQ1_", "Foo", "Foo", 4},
    {"3FooXSN_", "Foo", "Foo", 4},
    {"3FooXU_", "Foo", "Foo", 4},
    {"3FooXA3abc_", "Foo", "Foo<&abc>", 11},
    {"3FooXA0_", "Foo", "Foo", 4},
    {"3FooXA9abc_", "Foo", "Foo", 4},
    {"3FooXA5g__Fi_", "Foo", "Foo<&g(int)>", 13},
    {"3FooXA6g__Fix_", "Foo", "Foo", 4},
    {"3FooXA7x__3Bar_", "Foo", "Foo<&Bar::x>", 15},
    {"3FooXT3BarXTi_T3Baz_", "Foo", "Foo<Bar<int>,Baz>", 20},
    {"3FooXT3BarXTi_T3BazXTc__", "Foo", "Foo<Bar<int>,Baz<char> >", 24},
    {"3FooXTPFi_v_", "Foo", "Foo<void(*)(int)>", 12},
    {"2__", "__", "__", 3},
};
INSTANTIATE_TEST_SUITE_P(All, ClassNames_, testing::ValuesIn(classRows), support::PrintedName());

TEST_F(Decoder, ClassNameLengthMustFit) {
    // The length must be present, above zero and no longer than what is left: "4Foo" is one
    // character short.
    for (const char *code : {"9Foo", "0Foo", "Foo", "", "4Foo"}) {
        uint32_t pos = 0;
        Qualifier::Class c;
        EXPECT_FALSE(parser.ParseClassName(S(code), pos, c)) << code;
        EXPECT_EQ(pos, 0u) << code;
    }
}

// An "F" in front succeeds with a qualifier of no classes and reads nothing, so a non-null result
// does not prove that there is a class. After a local prefix the failures differ: "L1_x" leaves
// the position at 3, behind the prefix, while the cut-off "L1_Q2_1A" leaves it at 0.
TEST_F(Decoder, QualifierFormsAndTheirFailures) {
    struct {
        const char *code;
        bool ok;
        uint32_t classes;
        uint32_t end;
        const char *text;
    } rows[] = {
        {"3Foo", true, 1, 4, "Foo"},     {"Q2_1A1B", true, 2, 7, "A::B"},    {"L1F_3Foo", true, 1, 8, "Foo"},
        {"Fi", true, 0, 0, ""},          {"L1_Fi", false, 0, 3, nullptr}, // a local prefix is skipped even when nothing follows it
        {"L1_x", false, 0, 3, nullptr},  {"L_3Foo", false, 0, 0, nullptr},   {"L13Foo", false, 0, 0, nullptr},
        {"Q2_1A", false, 0, 0, nullptr}, {"L1_Q2_1A", false, 0, 0, nullptr}, {"Q0_", false, 0, 0, nullptr},
        {"Q2", false, 0, 0, nullptr},    {"Qx", false, 0, 0, nullptr},       {"x", false, 0, 0, nullptr},
    };
    for (const auto &row : rows) {
        uint32_t pos = 0;
        Qualifier *q = parser.ParseQualifier(S(row.code), pos);
        EXPECT_EQ(q != nullptr, row.ok) << row.code;
        EXPECT_EQ(pos, row.end) << row.code;
        // The failing rows have a null text, so the text is compared only when there is a
        // qualifier.
        if (q != nullptr) {
            EXPECT_EQ(q->nQualifiers(), row.classes) << row.code;
            EXPECT_EQ(std::string(q->Text(), q->TextLength()), row.text) << row.code;
        }
    }
}

// No digits at all is a success with the number 0 and an unmoved position; only the position tells
// it from a written "0". On overflow the position stays at the digit that did not fit: in
// "4294967296" the first nine digits are taken, and 429496729 * 10 + 6 is one too large, so it
// ends at 9. In "42949672950" ten digits still fit, so it ends at 10.
TEST(GetNumber, ReadsUpToTheLargest32BitNumber) {
    struct {
        const char *text;
        bool ok;
        uint32_t number;
        uint32_t end;
    } rows[] = {
        {"", true, 0, 0},
        {"x", true, 0, 0},
        {"0", true, 0, 1},
        {"7", true, 7, 1},
        {"7x", true, 7, 1},
        {"17x", true, 17, 2},
        {"17", true, 17, 2},
        {"123x", true, 123, 3},
        {"429496729", true, 429496729u, 9},
        {"4294967290", true, 4294967290u, 10},
        {"4294967295", true, 4294967295u, 10},
        // Numbers that would wrap around to 0 to 3 fail like any larger one.
        {"4294967296", false, 0, 9},
        {"4294967299", false, 0, 9},
        {"4294967300", false, 0, 9},
        {"42949672950", false, 0, 10},
        {"99999999999", false, 0, 9},
    };
    for (const auto &row : rows) {
        uint32_t pos = 0;
        // A start value that no row expects, so the rows that expect 0 show that the number really
        // was written.
        uint32_t n = 12345;
        EXPECT_EQ(Parser::GetNumber(S(row.text), pos, n), row.ok) << row.text;
        EXPECT_EQ(pos, row.end) << row.text;
        if (row.ok) {
            EXPECT_EQ(n, row.number) << row.text;
        }
    }
}

// The texts of the commonest composed types are written directly; they must
// be what the general builder writes for every mix of modifiers, declarator
// and base that the direct path could take.
TEST(TypeText, DirectTextIsWhatTheBuilderWrites) {
    // 11 modifiers, 13 declarators and 15 bases make 2145 mixes. Many are no types, such as "CCi",
    // and are passed over.
    const char *modifiers[] = {"", "C", "S", "U", "V", "O", "CU", "CS", "CV", "UV", "OO"};
    const char *declarators[] = {"", "P", "R", "A12_", "A_", "CP", "VP", "OP", "CR", "CA3_", "PP", "PC", "RC"};
    const char *bases[] = {"c", "s", "i", "l", "v", "f", "d", "r", "w", "e", "3Foo", "Q2_1A2Bc", "3VecXTi_", "Uc", "Ci"};
    int compared = 0;
    for (const char *m : modifiers) {
        for (const char *d : declarators) {
            for (const char *b : bases) {
                const std::string code = std::string(m) + d + b;
                Space space;
                space.Reset();
                Parser parser(space);
                uint32_t directEnd = 0, builtEnd = 0;
                CommonType *direct = parser.ParseType(S(code.c_str()), directEnd, nullptr);
                // The same code is parsed a second time so that each of the two writers gets the
                // result of a parse of its own.
                CommonType *built = parser.ParseType(S(code.c_str()), builtEnd, nullptr);
                ASSERT_EQ(direct == nullptr, built == nullptr) << code;
                if (direct == nullptr || direct->made) continue; // no text to make
                EXPECT_EQ(Std(parser.MakeText(direct)), Std(parser.BuildText(built))) << code;
                ++compared;
            }
        }
    }
    // Keeps the test from passing on nothing, should the parser begin to refuse these codes or to
    // deliver them with their text already made.
    EXPECT_GT(compared, 300); // the mixes above are mostly types
}

// Pieces are copied in a few overlapping moves: every length up to past the
// library call, at every alignment, copies exactly its bytes.
TEST(CopyBytes, CopiesExactlyTheLengthAsked) {
    // The furthest copy ends at 7 + 80 = 87, which leaves 73 bytes behind it to show a write past
    // the end.
    char from[160];
    // The pattern runs from 'A' to 'r' and never holds the '#' that fills the target, so a byte
    // that was not copied cannot pass for one that was.
    for (int i = 0; i < 160; ++i) from[i] = static_cast<char>('A' + i % 50);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n <= 80; ++n) {
            char to[160];
            std::memset(to, '#', sizeof to);
            CopyBytes(to + offset, from + offset, n);
            EXPECT_EQ(std::memcmp(to + offset, from + offset, n), 0) << n;
            // Looks at the bytes on both sides of the copy; with n = 0 that is the whole array.
            for (std::size_t k = 0; k < sizeof to; ++k) {
                if (k < offset || k >= offset + n) {
                    ASSERT_EQ(to[k], '#') << "n " << n << " wrote byte " << k;
                }
            }
        }
    }
}

// The result is the number of characters to skip, 0 when there is no usable prefix. "__tf", the
// "3" and "abc" make 8, but something must follow them: "__tf3abc" alone gives 0, and so does a
// length that is zero, missing, too long or beyond 32 bits.
TEST(StripTemplatePrefix, SkipsOnlyAWellFormedPrefix) {
    struct {
        const char *text;
        uint32_t skipped;
    } rows[] = {
        {"__tf3abcfoo__Fi", 8}, {"__tf3abc", 0}, {"__tf3abcd", 8}, {"__tf0abc", 0}, {"__tfabc", 0},
        {"__tf10abc", 0},       {"_tf3abcd", 0}, {"foo__Fi", 0},   {"__tf", 0},     {"__tf4294967296abc", 0},
    };
    for (const auto &row : rows) EXPECT_EQ(Parser::StripTemplatePrefix(S(row.text)), row.skipped) << row.text;
}

// The lookup takes, for a two-character code, the first row that begins with
// it; every two-character code of the table must therefore come before the
// three-character codes that begin with it, or it could never be found.
TEST(OperatorTable, EveryCodeFindsItsOwnRow) {
    for (uint32_t i = 0; i < operatorCount; ++i) {
        const std::string code = operators[i].code;
        ASSERT_TRUE(code.size() == 2 || code.size() == 3) << code;
        for (uint32_t j = 0; j < operatorCount; ++j) {
            if (j == i) continue;
            EXPECT_STRNE(operators[j].code, code.c_str()) << "duplicate code";
            // Only earlier rows can hide a two-character code, because the first match is taken; a
            // longer code further down does no harm.
            if (code.size() == 2 && j < i) {
                EXPECT_NE(std::string(operators[j].code).substr(0, 2), code) << code << " is shadowed";
            }
        }
    }
}

// Two characters that begin several rows find the first of them: the order
// of the rows is what decides, so it is pinned here.
TEST(OperatorTable, ShortCodesFindTheFirstRowThatBeginsWithThem) {
    // A row added to or taken from the table has to be counted here too.
    EXPECT_EQ(operatorCount, 44u);
    const struct {
        const char *code;
        const char *text;
    } rows[] = {{"am", "operator*="},  {"aa", "operator&&"}, {"ad", "operator&"},   {"ap", "operator+="},
                {"ar", "operator>>="}, {"ao", "operator|="}, {"al", "operator<<="}, {"ae", "operator^="}};
    for (const auto &row : rows) {
        // For "am" this is "__am__3FooFv": the operator code as the function's name, then class
        // Foo and an empty parameter list.
        const std::string mangled = std::string("__") + row.code + "__3FooFv";
        KervName *name = demangle(mangled.c_str(), nullptr, RegularNames);
        ASSERT_NE(name, nullptr) << mangled;
        EXPECT_STREQ(functionName(name), row.text) << row.code;
        // A name from demangle is given back here. The ASSERT above leaves early only when there
        // is no name to give back.
        erase(name);
    }
}

// Goes through the whole decoder, not only the table. functionName gives just the operator, while
// text adds class and parameters: "am" gives "operator*=" and "Foo::operator*=(int)".
TEST(OperatorTable, EveryRowDecodesAsARootName) {
    for (const Operator &op : operators) {
        const std::string code = op.code;
        if (code == "ct" || code == "dt") continue; // named after the class
        const std::string mangled = "__" + code + "__3FooFi";
        KervName *name = demangle(mangled.c_str(), nullptr, RegularNames);
        ASSERT_NE(name, nullptr) << mangled;
        EXPECT_EQ(std::string(functionName(name)), op.text) << mangled;
        EXPECT_EQ(std::string(text(name)), std::string("Foo::") + op.text + "(int)") << mangled;
        erase(name);
    }
}

// Checks the same eight codes and texts as ShortCodesFindTheFirstRowThatBeginsWithThem, so a
// change in the order of the rows may need both tables changed.
TEST(OperatorTable, ShortCodesTakeTheFirstRowThatBeginsWithThem) {
    struct {
        const char *code;
        const char *text;
    } rows[] = {{"am", "operator*="},  {"ar", "operator>>="}, {"ao", "operator|="}, {"ae", "operator^="},
                {"al", "operator<<="}, {"ap", "operator+="},  {"ad", "operator&"},  {"aa", "operator&&"}};
    for (const auto &row : rows) {
        const std::string mangled = std::string("__") + row.code + "__3FooFv";
        KervName *name = demangle(mangled.c_str(), nullptr, RegularNames);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(functionName(name), row.text) << row.code;
        erase(name);
    }
}

} // namespace
