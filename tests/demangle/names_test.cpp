// Whole symbols through demangle(): kinds, texts and rest pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "kerv/demangle.h"
#include "kerv/names.hpp"
#include "parser.hpp"

using namespace kerv;

namespace {

// Each option admits its own kinds: R functions, member functions and member variables, C classes,
// S special names. A text of a kind that is not admitted gives no name, as noNames shows for 3Foo
// under R.
constexpr uint32_t R = RegularNames;
constexpr uint32_t C = ClassNames;
constexpr uint32_t S = SpecialNames;

// One symbol that yields a name under options. rest is the tail that the parse leaves unread,
// empty where the whole text is used.
struct Row {
    const char *mangled;
    uint32_t options;
    NameKind kind;
    const char *text;
    const char *rest; // what follows the parsed part
};

void PrintTo(const Row &r, std::ostream *os) { *os << '"' << r.mangled << "\" options " << r.options; }

class DemangleRows : public testing::TestWithParam<Row> {};

TEST_P(DemangleRows, KindTextAndRest) {
    const Row &row = GetParam();
    const char *rest = nullptr;
    KervName *name = demangle(row.mangled, &rest, row.options);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(kind(name), row.kind);
    EXPECT_STREQ(text(name), row.text);
    EXPECT_STREQ(rest, row.rest);
    // Equal characters could still be a copy, so the address is checked too: for foo__Fixyz it is
    // 10 - 3 = 7 characters into the input.
    EXPECT_EQ(rest, row.mangled + std::strlen(row.mangled) - std::strlen(row.rest)) << "rest must point into the input";
    erase(name);
}

// T repeats one earlier parameter, counted from 1, and N puts a repeat count before that number:
// in foo__FiN21 two more copies of parameter 1 make three ints. A two-digit number needs a closing
// underscore: T10_ is the tenth parameter, signed char, while T10 is T1, a char, with 0 left over.
// A list that has begun stops at what it cannot read and keeps what it has, so foo__FiT2 is
// foo(int) with T2 as the rest. A leading v and an e also end it.
const Row functions[] = {
    {"foo__Fi", R, Function, "foo(int)", ""},
    {"foo__Fv", R, Function, "foo()", ""},
    {"foo__Fvi", R, Function, "foo()", "i"},
    {"foo__Fiv", R, Function, "foo(int)", "v"},
    {"foo__Fixyz", R, Function, "foo(int)", "xyz"},
    {"foo__FiPcT1", R, Function, "foo(int,char*,int)", ""},
    {"foo__FiN21", R, Function, "foo(int,int,int)", ""},
    {"foo__FiT0", R, Function, "foo(int)", "T0"},
    {"foo__FiT2", R, Function, "foo(int)", "T2"},
    {"foo__FiN22", R, Function, "foo(int)", "N22"},
    {"foo__FiN0", R, Function, "foo(int)", "N0"},
    {"foo__Fie", R, Function, "foo(int,...)", ""},
    {"foo__Feix", R, Function, "foo(...)", "ix"},
    {"f__FcsilfdrwUcScT10_", R, Function,
     "f(char,short,int,long,float,double,long double,wchar_t,unsigned char,signed char,signed char)", ""},
    {"f__FcsilfdrwUcScT10", R, Function,
     "f(char,short,int,long,float,double,long double,wchar_t,unsigned char,signed char,char)", "0"},
    {"f__FiPcN22", R, Function, "f(int,char*,char*,char*)", ""},
    {"f__FcsilfdrwUcScN210_", R, Function,
     "f(char,short,int,long,float,double,long double,wchar_t,unsigned char,signed char,signed char,signed char)", ""},
    {"f__FcsilfdrwUcScN210", R, Function,
     "f(char,short,int,long,float,double,long double,wchar_t,unsigned char,signed char,char,char)", "0"},
    {"foo__F__rPci", R, Function, "foo(int)", ""},
    {"foo__FPFi_v", R, Function, "foo(void(*)(int))", ""},
    {"foo__FRFi_v", R, Function, "foo(void(&)(int))", ""},
    {"foo__FFi_v", R, Function, "foo(void(*)(int))", ""},
    {"foo__FPA10_i", R, Function, "foo(int(*)[10])", ""},
    {"foo__FA_i", R, Function, "foo(int[])", ""},
    {"foo__FM3Fooi", R, Function, "foo(int Foo::*)", ""},
    {"foo__FM3FooCi", R, Function, "foo(const int Foo::*)", ""},
    {"foo__FM3FooFi_v", R, Function, "foo(void( Foo::*)(int))", ""},
    {"foo__FM3FooCFi_v", R, Function, "foo(void( Foo::*)(int))", ""},
    {"foo__FCVv", R, Function, "foo(const volatile void)", ""},
    {"foo__FOPc", R, Function, "foo(char* _Seg16)", ""},
    {"foo__FRC3Foo", R, Function, "foo(const Foo&)", ""},
    {"foo__FPCcCPc", R, Function, "foo(const char*,char* const)", ""},
    {"foo__FPPcUlSsCVi", R, Function, "foo(char**,unsigned long,signed short,const volatile int)", ""},
    {"foo__FQ2_5Outer5Inner", R, Function, "foo(Outer::Inner)", ""},
    {"foo__F3FooXT3BarXTi__", R, Function, "foo(Foo<Bar<int> >)", ""},
    {"__tf3abcfoo__Fi", R, Function, "foo(int)", ""},
    {"L1_foo__Fi", R, Function, "L1_foo(int)", ""},
    {"__nw__FUi", R, Function, "operator new(unsigned int)", ""},
    {"__vd__FPv", R, Function, "operator delete[](void*)", ""},
    {"__ct__Fv", R, Function, "__ct()", ""},
    {"__opPc__Fv", R, Function, "operator char*()", ""},
};
INSTANTIATE_TEST_SUITE_P(Functions, DemangleRows, testing::ValuesIn(functions), support::PrintedName());

// A class carries its length in front, and Q3_ announces three of them. C and V ahead of F are
// shown behind a function's list; on a variable they come in front, together with static, which a
// function's text leaves out. If no complete template argument or parameter list follows the
// class, that part stays in the rest and the name falls back to a variable: XA5g__Fi_ spans
// exactly the five characters of g__Fi, but in XA6g__Fix_ the x is left unread, so the arguments
// fail and the text is Foo::f.
const Row members[] = {
    {"foo__3BarFi", R, MemberFunction, "Bar::foo(int)", ""},
    {"__dt__Q2_5Outer5InnerFv", R, MemberFunction, "Outer::Inner::~Inner()", ""},
    {"__ct__3FooFv", R, MemberFunction, "Foo::Foo()", ""},
    {"__dt__3FooFv", R, MemberFunction, "Foo::~Foo()", ""},
    {"__ct__3VecXTi_Fv", R, MemberFunction, "Vec<int>::Vec()", ""},
    {"__as__3FooFRC3Foo", R, MemberFunction, "Foo::operator=(const Foo&)", ""},
    {"__apl__3FooFi", R, MemberFunction, "Foo::operator+=(int)", ""},
    {"__pl__3FooFRC3Foo", R, MemberFunction, "Foo::operator+(const Foo&)", ""},
    {"__am__3FooFv", R, MemberFunction, "Foo::operator*=()", ""},
    {"__ad__3FooFv", R, MemberFunction, "Foo::operator&()", ""},
    {"__adv__3FooFi", R, MemberFunction, "Foo::operator/=(int)", ""},
    {"__ar__3FooFi", R, MemberFunction, "Foo::operator>>=(int)", ""},
    {"__aa__3FooFi", R, MemberFunction, "Foo::operator&&(int)", ""},
    {"__rm__3FooFi", R, MemberFunction, "Foo::operator->*(int)", ""},
    {"__vc__3FooFi", R, MemberFunction, "Foo::operator[](int)", ""},
    {"__cl__3FooFv", R, MemberFunction, "Foo::operator()()", ""},
    {"__xy__3FooFv", R, MemberFunction, "Foo::__xy()", ""},
    {"__pla__3FooFv", R, MemberFunction, "Foo::__pla()", ""},
    {"__op__3FooFv", R, MemberFunction, "Foo::__op()", ""},
    {"__ope__3FooFv", R, MemberFunction, "Foo::__ope()", ""},
    {"__opi__3FooFv", R, MemberFunction, "Foo::operator int()", ""},
    {"__opPc__3FooFv", R, MemberFunction, "Foo::operator char*()", ""},
    {"__opPCc__3FooCFv", R, MemberFunction, "Foo::operator const char*() const", ""},
    {"__op3Bar__3FooFv", R, MemberFunction, "Foo::operator Bar()", ""},
    {"bar__3FooCFv", R, MemberFunction, "Foo::bar() const", ""},
    {"f__3FooCVFv", R, MemberFunction, "Foo::f() const volatile", ""},
    {"f__3FooSFi", R, MemberFunction, "Foo::f(int)", ""},
    {"f__3FooF__rPci", R, MemberFunction, "Foo::f(int)", ""},
    {"f__L1A_3FooFv", R, MemberFunction, "Foo::f()", ""},
    {"f__Q3_1A1B1CFv", R, MemberFunction, "A::B::C::f()", ""},
    {"f__3FooXTiSP5_Fv", R, MemberFunction, "Foo<int,5>::f()", ""},
    {"f__3FooXSM_Fv", R, MemberFunction, "Foo<-2147483648>::f()", ""},
    {"f__3FooXSN12_Fv", R, MemberFunction, "Foo<-12>::f()", ""},
    {"f__3FooXU7_Fv", R, MemberFunction, "Foo<7>::f()", ""},
    {"f__3FooXA5g__Fi_Fv", R, MemberFunction, "Foo<&g(int)>::f()", ""},
    {"f__3FooXA3abc_Fv", R, MemberFunction, "Foo<&abc>::f()", ""},
    {"f__3FooXT3BarXTi_T3Baz_Fv", R, MemberFunction, "Foo<Bar<int>,Baz>::f()", ""},
    {"f__3FooFiT1_Fv", R, MemberFunction, "Foo::f(int,int)", "_Fv"},
    {"x__3Foo", R, MemberVar, "Foo::x", ""},
    {"x__3FooF", R, MemberVar, "Foo::x", "F"},
    {"x__3FooFk", R, MemberVar, "Foo::x", "Fk"},
    {"foo___3Bar", R, MemberVar, "Bar::foo_", ""},
    {"count__3FooS", R, MemberVar, "static Foo::count", ""},
    {"x__3FooCSV", R, MemberVar, "static const volatile Foo::x", ""},
    {"x__3FooVC", R, MemberVar, "volatile Foo::x", "C"},
    {"__opi__3Foo", R, MemberVar, "Foo::__opi", ""},
    {"x__3FooX_", R, MemberVar, "Foo::x", "X_"},
    {"f__3FooXA6g__Fix_Fv", R, MemberVar, "Foo::f", "XA6g__Fix_Fv"},
    {"___3FooFv", R, MemberFunction, "Foo::_()", ""},
};
INSTANTIATE_TEST_SUITE_P(Members, DemangleRows, testing::ValuesIn(members), support::PrintedName());

// Template arguments without their closing underscore are not taken: 3FooXTi is the class Foo with
// XTi left over. In a __vft name a class that follows directly puts the one before it in braces,
// while classes after an underscore go in brackets and change the ending, so 1A1B_1C1D becomes
// {A}B[C][D]. An L number shows in parentheses, but LA_ leaves no trace. __temp stops behind its
// digits, whereas __sinit takes the whole text.
const Row classesAndSpecials[] = {
    {"3Foo", C, Class, "Foo", ""},
    {"Q2_1A1B", C, Class, "A::B", ""},
    {"3FooX_", C, Class, "Foo", "X_"},
    {"3FooXTi", C, Class, "Foo", "XTi"},
    {"3FooXTiSP5_", C, Class, "Foo<int,5>", ""},
    {"3FooXT3BarXTi__", C, Class, "Foo<Bar<int> >", ""},
    {"3Foorest", C, Class, "Foo", "rest"},
    {"LA_3Foo", C, Class, "Foo", ""},
    {"3Foo", C | R, Class, "Foo", ""},
    {"__vft3Foo", S, Special, "Foo::virtual-fn-table-ptr", ""},
    {"__vft3Foo_3Bar", S, Special, "Foo[Bar]::cons-virtual-fn-table-ptr", ""},
    {"__vft1A1B", S, Special, "{A}B::virtual-fn-table-ptr", ""},
    {"__vft1A_1B", S, Special, "A[B]::cons-virtual-fn-table-ptr", ""},
    {"__vft1A1B_1C1D", S, Special, "{A}B[C][D]::cons-virtual-fn-table-ptr", ""},
    {"__vbaseL2_3Foo", S, Special, "Foo(2)::virtual-base-instance", ""},
    {"__vbase3Fooxyz", S, Special, "Foo::virtual-base-instance", "xyz"},
    {"__vbaseLA_3Foo", S, Special, "Foo::virtual-base-instance", ""},
    {"__vtt3Foo", S, Special, "Foo::virtual-fn-table-ptr-table", ""},
    {"__vttL3_Q2_1A1B", S, Special, "A::B(3)::virtual-fn-table-ptr-table", ""},
    {"__vbpcf1A1B", S, Special, "A::base-conversion-fn::B", ""},
    {"__vbp3Foo", S, Special, "Foo::virtual-base-ptr", ""},
    {"__base3Foo", S, Special, "Foo::base-instance", ""},
    {"__temp12", S, Special, "temp-12", ""},
    {"__temp12abc", S, Special, "temp-12", "abc"},
    {"__copy7", S, Special, "copy-region-7", ""},
    {"__sinitabc", S, Special, "static-initialization-fn", ""},
    {"__sterm1", S, Special, "static-termination-fn", ""},
    {"__vft3Foo", S | R, Special, "Foo::virtual-fn-table-ptr", ""},
};
INSTANTIATE_TEST_SUITE_P(ClassesAndSpecials, DemangleRows, testing::ValuesIn(classesAndSpecials),
                         support::PrintedName());

// No rest is stored, because it is the end of the input for every long name. probable is what the
// text counts as once the last suffix is off.
struct LongRow {
    const char *mangled;
    uint32_t options;
    const char *text;
    NameKind probable;
};
void PrintTo(const LongRow &r, std::ostream *os) { *os << '"' << r.mangled << "\" options " << r.options; }

class LongNames : public testing::TestWithParam<LongRow> {};

TEST_P(LongNames, TextProbableKindAndRestAtEnd) {
    const LongRow &row = GetParam();
    const char *rest = nullptr;
    KervName *name = demangle(row.mangled, &rest, row.options);
    ASSERT_NE(name, nullptr) << row.mangled;
    EXPECT_EQ(kind(name), Long);
    EXPECT_STREQ(text(name), row.text) << row.mangled;
    EXPECT_EQ(probableKind(name), row.probable) << row.mangled;
    // Nothing is left over, even where the text before the suffix could not be parsed and the name
    // is a VirtualName.
    EXPECT_EQ(rest, row.mangled + std::strlen(row.mangled));
    erase(name);
}

// What stands before the suffix is parsed as usual, and [long name] takes the place of the
// parameter list or, on a variable, of the class. If that parse gives no name, the text up to the
// first __ is kept and [longname] added, so abc__defg__123 becomes abc[longname]; this works with
// no option set. abcde__123 has the ten characters this needs, abcd__123 in noNames has nine. With
// two suffixes the probable kind is itself Long. In __tf2ab__tf1xfoo both prefixes are skipped by
// their counts, which leaves foo.
const LongRow longRows[] = {
    {"foo__3BarFi__123", R, "Bar::foo([long name])", MemberFunction},
    {"foo__Fi__123", R, "foo([long name])", Function},
    {"x__3Foo__999", R, "[long name]::x", MemberVar},
    {"Q2_1A1B__123", C, "A::B[long name]", Class},
    {"__vft3Foo__123", S, "Foo::virtual-fn-table-ptr[long name]", Special},
    {"abc__defg__123", R, "abc[longname]", VirtualName},
    {"abcde__123", R, "abcde[longname]", VirtualName},
    {"__abcdefg__123", R, "[longname]", VirtualName},
    {"_a__bcdefg__123", R, "_a[longname]", VirtualName},
    {"abcdefghij__123", 0, "abcdefghij[longname]", VirtualName},
    {"__tf3abcfoo__Fi__123", R, "foo([long name])", Function},
    {"__tf3abcxyz__123", R, "xyz[longname]", VirtualName},
    // The suffix comes off before the template prefix, which then finds too
    // few characters behind it and is no prefix.
    {"__tf9abcdefgh__123", R, "[longname]", VirtualName},
    {"__tf6__Fv__123", R, "__tf6([long name])", Function},
    {"__tf7x__1a__123", R, "[long name]::__tf7x", MemberVar},
    {"__tf2ab__tf1xfoo__Fi__123", R, "foo([long name])", Function},
    {"foo__Fi__123__456", R, "foo([long name])", Long},
    {"abcdefghij__123__456", R, "abcdefghij[longname]", Long},
};
INSTANTIATE_TEST_SUITE_P(All, LongNames, testing::ValuesIn(longRows), support::PrintedName());

// The rows hold no expectation, since the outcome is the same for all: no name.
struct NoNameRow {
    const char *mangled;
    uint32_t options;
};
void PrintTo(const NoNameRow &r, std::ostream *os) { *os << '"' << r.mangled << "\" options " << r.options; }

class NoName : public testing::TestWithParam<NoNameRow> {};

TEST_P(NoName, GivesNullWithRestAtEnd) {
    const NoNameRow &row = GetParam();
    const char *rest = nullptr;
    KervName *name = demangle(row.mangled, &rest, row.options);
    EXPECT_EQ(name, nullptr) << row.mangled << " gave " << (name ? text(name) : "");
    // A failure moves rest to the end, not to the start or to the place where the parse got stuck.
    EXPECT_EQ(rest, row.mangled + std::strlen(row.mangled));
    erase(name);
}

// A list whose first type fails is no list, unlike foo__FiT2, where one good parameter is enough.
// f__FT1 has no earlier parameter to repeat, and f__Q2_1AFv promises two classes but supplies one.
// In the last row 4294967299 is 2^32 + 3: cut to 32 bits it would be 3 and match abc, so a length
// that wrapped around would wrongly give a name.
const NoNameRow noNames[] = {
    {"", R | C | S},
    {"main", R | C | S},
    {"foo__F", R},
    {"foo__FMFi_v", R}, // a member pointer without a class
    {"foo__", R},
    {"__", R},
    {"a__b", R},
    {"3Foo", R},
    {"9Foo", C},
    {"0Foo", C},
    {"foo__9Foo", R},
    {"foo__Fi", C | S},
    {"foo__Fi", 0},
    {"x__3Foo", S},
    {"abcd__123", R}, // nine characters: no long name
    {"f__L_3FooFv", R},
    {"f__LZZ3FooFv", R},
    {"f__Q0_1AFv", R},
    {"f__Q2_1AFv", R},
    {"f__Q2x", R},
    {"f__Q_1A", R},
    {"__sinit", S},
    {"__temp", S},
    {"__tempx", S},
    {"__vft", S},
    {"__vft3Foo_x", S},
    {"__vbpcf1A", S},
    {"__vbaseLx_3Foo", S},
    {"Q2_1A1B", R},
    // Types that no parameter list may start with.
    {"f__FCCi", R},
    {"f__FSSi", R},
    {"f__FUf", R},
    {"f__FU3Foo", R},
    {"f__FUPc", R},
    {"f__FOc", R},
    {"f__FCA10_i", R},
    {"f__FRv", R},
    {"f__FVv", R},
    {"f__FSv", R},
    {"f__FA05_i", R},
    {"f__FPe", R},
    {"f__FCFi_v", R},
    {"f__FFv_e", R},
    {"f__FFi_", R},
    {"f__FF_v", R},
    {"f__FM3Foov", R},
    {"f__FAv", R},
    {"f__FA_v", R},
    {"f__FA10i", R},
    {"f__F_", R},
    {"f__FP", R},
    {"f__FC", R},
    {"f__Fx", R},
    {"f__FT1", R},
    // A class length beyond 4294967295 wraps to nothing.
    {"f__4294967296Fv", R},
    {"f__4294967299abcFv", R},
};
INSTANTIATE_TEST_SUITE_P(All, NoName, testing::ValuesIn(noNames), support::PrintedName());

TEST(Demangle, NullTextGivesNullRest) {
    // Starts as something other than null, so the check below proves that the call wrote it.
    const char *rest = "unchanged";
    EXPECT_EQ(demangle(nullptr, &rest, R), nullptr);
    EXPECT_EQ(rest, nullptr);
    // The rest pointer is optional, and text and erase accept the null that a failed parse
    // returns.
    EXPECT_EQ(demangle(nullptr, nullptr, R), nullptr);
    EXPECT_EQ(text(nullptr), nullptr);
    erase(nullptr);
}

TEST(Demangle, ParameterDataKeptOnlyWithParameterText) {
    KervName *kept = demangle("foo__FiPc", nullptr, R | ParameterText);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(paramDataKept(kept));
    EXPECT_EQ(nArguments(kept), 2);
    // The joined list comes without its parentheses; single arguments are numbered from 0, and an
    // index past the last gives null.
    EXPECT_STREQ(argumentsText(kept), "int,char*");
    EXPECT_STREQ(argumentText(kept, 0), "int");
    EXPECT_STREQ(argumentText(kept, 1), "char*");
    EXPECT_EQ(argumentText(kept, 2), nullptr);
    EXPECT_STREQ(functionName(kept), "foo");
    erase(kept);

    KervName *plain = demangle("foo__FiPc", nullptr, R);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(paramDataKept(plain));
    // -1 means that no parameter data was kept, which differs from 0, the count of an empty list
    // such as foo__Fv.
    EXPECT_EQ(nArguments(plain), -1);
    EXPECT_EQ(argumentsText(plain), nullptr);
    EXPECT_EQ(argumentText(plain, 0), nullptr);
    // The full text shows the parameters either way; the option governs just the separate access
    // to them.
    EXPECT_STREQ(text(plain), "foo(int,char*)");
    erase(plain);
}

TEST(Demangle, ArgumentCountsOfEmptyRepeatedAndEllipsisLists) {
    // Counts are taken after repeats are expanded: in f__3FooCFRC3FooN31 three repeats join the
    // first parameter and give 4. The ellipsis counts as an argument, the v of an empty list does
    // not.
    struct {
        const char *mangled;
        int32_t count;
        std::vector<const char *> arguments;
    } rows[] = {
        {"foo__Fv", 0, {}},
        {"foo__FiN21", 3, {"int", "int", "int"}},
        {"foo__FiPcT2e", 4, {"int", "char*", "char*", "..."}},
        {"f__3FooCFRC3FooN31", 4, {"const Foo&", "const Foo&", "const Foo&", "const Foo&"}},
    };
    for (const auto &row : rows) {
        KervName *name = demangle(row.mangled, nullptr, R | ParameterText);
        ASSERT_NE(name, nullptr) << row.mangled;
        EXPECT_EQ(nArguments(name), row.count) << row.mangled;
        for (uint32_t i = 0; i < row.arguments.size(); ++i) EXPECT_STREQ(argumentText(name, i), row.arguments[i]);
        EXPECT_EQ(argumentText(name, static_cast<uint32_t>(row.arguments.size())), nullptr);
        erase(name);
    }
}

TEST(Demangle, QualifierDataKeptOnlyWithQualifierText) {
    KervName *kept = demangle("__ct__Q2_5Outer3VecXTi_Fv", nullptr, R | QualifierText);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(text(kept), "Outer::Vec<int>::Vec()");
    // A constructor takes the name of the innermost class without its template arguments; the
    // qualifier keeps them.
    EXPECT_STREQ(functionName(kept), "Vec");
    EXPECT_STREQ(qualifier(kept), "Outer::Vec<int>");
    EXPECT_TRUE(classDataKept(kept));
    EXPECT_EQ(nQualifiers(kept), 2);
    // Classes are numbered from the outermost inward. qualifierText includes the template
    // arguments and qualifierNameText leaves them out.
    EXPECT_STREQ(qualifierText(kept, 0), "Outer");
    EXPECT_STREQ(qualifierText(kept, 1), "Vec<int>");
    EXPECT_STREQ(qualifierNameText(kept, 1), "Vec");
    EXPECT_EQ(qualifierText(kept, 2), nullptr);
    EXPECT_EQ(qualifierNameText(kept, 2), nullptr);
    erase(kept);

    KervName *plain = demangle("__ct__Q2_5Outer3VecXTi_Fv", nullptr, R);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(classDataKept(plain));
    // The number of classes and the joined qualifier need no option; the texts of the single
    // classes do.
    EXPECT_EQ(nQualifiers(plain), 2);
    EXPECT_STREQ(qualifier(plain), "Outer::Vec<int>");
    EXPECT_EQ(qualifierText(plain, 0), nullptr);
    EXPECT_EQ(qualifierNameText(plain, 0), nullptr);
    erase(plain);

    // For a class name the qualifier is the whole name, its last class included.
    KervName *cls = demangle("Q2_1A3FooXTi_", nullptr, C | QualifierText);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(kind(cls), Class);
    EXPECT_STREQ(qualifier(cls), "A::Foo<int>");
    EXPECT_STREQ(qualifierNameText(cls, 1), "Foo");
    erase(cls);
}

TEST(Demangle, MemberFlagsAndParts) {
    KervName *v = demangle("count__3FooCS", nullptr, R);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(varName(v), "count");
    EXPECT_STREQ(qualifier(v), "Foo");
    EXPECT_TRUE(isConstant(v));
    EXPECT_TRUE(isStatic(v));
    EXPECT_FALSE(isVolatile(v));
    erase(v);

    // S and V ahead of F make the function static and volatile, but the text shows volatile alone.
    // The __rPc between F and the parameters is read as a type, sets isContravariant and leaves no
    // trace in the text, so int is the first parameter.
    KervName *f = demangle("f__3FooSVF__rPci", nullptr, R);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kind(f), MemberFunction);
    EXPECT_STREQ(text(f), "Foo::f(int) volatile");
    EXPECT_FALSE(isConstant(f));
    EXPECT_TRUE(isStatic(f));
    EXPECT_TRUE(isVolatile(f));
    EXPECT_TRUE(isContravariant(f));
    erase(f);

    KervName *g = demangle("g__3FooFi", nullptr, R);
    EXPECT_FALSE(isContravariant(g));
    erase(g);
}

// Name objects never point into the arena: their texts survive any number of
// later parses that rewind and overwrite it.
TEST(Demangle, NamesOutliveLaterParses) {
    // N22 repeats parameter 2 twice, so there are four arguments and index 3 is the last copy of
    // the function pointer.
    KervName *kept = demangle("__ct__Q2_5Outer3VecXTi_FRC3FooPFi_vN22", nullptr, R | ParameterText | QualifierText);
    ASSERT_NE(kept, nullptr);
    // A copy outside the name object, since comparing its text with itself would prove nothing.
    const std::string before = text(kept);
    for (int i = 0; i < 200; ++i) {
        // These names differ from the first in letters and lengths, so a text still lying in
        // reused arena memory would come out altered.
        KervName *other =
            demangle("zzzzzzzz__Q2_9Qqqqqqqqq9WwwwwwwwwFPCcPUcRC3Bar", nullptr, R | ParameterText | QualifierText);
        erase(other);
    }
    EXPECT_EQ(text(kept), before);
    EXPECT_STREQ(text(kept), "Outer::Vec<int>::Vec(const Foo&,void(*)(int),void(*)(int),void(*)(int))");
    EXPECT_STREQ(argumentText(kept, 3), "void(*)(int)");
    EXPECT_STREQ(qualifierText(kept, 1), "Vec<int>");
    erase(kept);
}

TEST(Demangle, CxxInterfaceGivesTheSameParts) {
    const char *rest = nullptr;
    Name *name = Demangle("__opPc__3FooCFv", rest, R);
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->Kind(), MemberFunction);
    // The downcast is valid for this kind only, hence the ASSERT before it: going on with another
    // kind would be undefined behaviour.
    auto *f = static_cast<MemberFunctionName *>(name);
    EXPECT_STREQ(f->RootName(), "operator char*");
    // FunctionText is the root name with its parameter list; the class and the trailing const are
    // left to the full text.
    EXPECT_STREQ(f->FunctionText(), "operator char*()");
    EXPECT_STREQ(f->Scope().Text(), "Foo");
    EXPECT_TRUE(f->IsConstant());
    EXPECT_EQ(f->nArguments(), -1);
    // This interface hands out the object itself, to be released with delete where the C calls use
    // erase.
    delete name;
}

// The block of a name object is sized by the code that writes its texts: for
// every kind and every option the two meet exactly.
TEST(NameBlock, CountedSizeIsWhatIsWritten) {
    const char *names[] = {"foo__3BarFi",      "bar__3FooCVFPCcN21",      "x__3FooCSV",  "foo__FiPcT1",
                           "__ct__3VecXTi_Fv", "__dt__Q2_5Outer5InnerFv", "Q2_1A3BXTi_", "__vft3Foo_3Bar",
                           "foo__3BarFi__123", "__opPc__3FooFv",          "f__Fv",       "f__Fie"};
    for (const char *mangled : names) {
        // Runs through every combination of the five lowest option bits, 0 to 31.
        for (uint32_t options = 0; options < 32; ++options) {
            Draft d;
            uint32_t rest = 0;
            // Where the options do not admit the name, there is no draft to build from.
            if (!Parser::Top(ScratchSpace(), mangled, options, d, rest, true)) continue;
            // Starts at a value that fails the check, so Make has to fill it in. Zero means that
            // no counted byte stayed unused and none was written beyond the count.
            std::ptrdiff_t slack = -1;
            Name *made = NameBuilder::Make(d, options, &slack);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(slack, 0) << mangled << " with options " << options;
            delete made;
        }
    }
}

// The text alone, without a name object, is the text of the name object; a
// buffer too small gets nothing and is told the size it needs.
TEST(DemangleText, IsTheTextOfTheNameObject) {
    // main and the empty text give no name, so the failing path is compared as well.
    const char *names[] = {"foo__3BarFi",
                           "bar__3FooCVFPCcN21",
                           "x__3FooCSV",
                           "foo__FiPcT1",
                           "__ct__3VecXTi_Fv",
                           "Q2_1A3BXTi_",
                           "__vft3Foo_3Bar",
                           "foo__3BarFi__123",
                           "abc__defg__123",
                           "__opPc__3FooFv",
                           "f__Fie",
                           "foo__FiT2",
                           "main",
                           "",
                           "3Foo",
                           "__sinitabc"};
    for (const char *mangled : names) {
        for (uint32_t options = 0; options < 32; ++options) {
            const char *rest = nullptr;
            KervName *name = demangle(mangled, &rest, options);
            char buffer[256];
            TextResult r;
            const bool written = DemangleText(mangled, options, buffer, sizeof buffer, r);
            // demangle serves as the reference: a text must be written exactly when it returns a
            // name.
            EXPECT_EQ(written, name != nullptr) << mangled << " with options " << options;
            EXPECT_EQ(r.rest, rest) << mangled;
            if (name != nullptr) {
                EXPECT_STREQ(buffer, text(name)) << mangled << " with options " << options;
                // After a success length leaves out the terminator.
                EXPECT_EQ(r.length, std::strlen(text(name)));
                EXPECT_EQ(r.kind, kind(name));
                if (kind(name) == Long) {
                    EXPECT_EQ(r.probableKind, probableKind(name));
                }
                // One byte short: nothing written, the size asked for.
                std::string small(r.length, '#');
                // For f__Fie the text f(int,...) has 10 characters. A buffer of 10 lacks room for
                // the terminator, so the call fails and reports 11, the size to allocate.
                TextResult s;
                EXPECT_FALSE(DemangleText(mangled, options, small.data(), small.size(), s));
                // Not even the first byte changes, unlike in the dmglCset calls, which clear it.
                EXPECT_EQ(small, std::string(r.length, '#'));
                // The kind is reported although nothing was written, which tells a short buffer
                // from a text without a name, where it is VirtualName.
                EXPECT_EQ(s.kind, r.kind);
                EXPECT_EQ(s.length, r.length + 1);
            } else {
                EXPECT_EQ(r.kind, VirtualName);
            }
            erase(name);
        }
    }
}

} // namespace
