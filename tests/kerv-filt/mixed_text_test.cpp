// A large mixed text through every option of kerv-filt: the C headers of this
// machine, a link map and log lines with names in punctuation. The output must
// equal the input except at the names put in, and each of those must come out
// as the option makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.hpp"

namespace {

using kervfilt_test::RunResult;
using kervfilt_test::RunTool;

// Which options take a name at all.
enum class Family { Regular, Class, Special };

struct NameRow {
    const char *mangled;
    Family family;
    const char *full;     // the default text, and that of -c, -s and -a where they take it
    // Null just in the Class and Special rows, where Replaced stops at the family check. A Regular
    // row must fill it, since making a std::string from null is undefined.
    const char *noParams; // -p
    const char *function; // -f, or null: left as it is
    const char *variable; // -v, or null: left as it is
};

// Pieces refer to these rows by index and BuildMixedText goes round the table with a modulus, so a
// new row joins the text without other changes. Its full text must not be null, because -a returns
// it unchecked.
const NameRow kNames[] = {
    {"foo__3BarFv", Family::Regular, "Bar::foo()", "Bar::foo", "foo", nullptr},
    {"bar__3FooCFi", Family::Regular, "Foo::bar(int) const", "Foo::bar", "bar", nullptr},
    {"foo__Fi", Family::Regular, "foo(int)", "foo", "foo", nullptr},
    {"__ct__6StringFPCc", Family::Regular, "String::String(const char*)", "String::String", "String", nullptr},
    {"__dt__Q2_5Outer5InnerFv", Family::Regular, "Outer::Inner::~Inner()", "Outer::Inner::~Inner", "~Inner", nullptr},
    {"__pl__3FooFRC3Foo", Family::Regular, "Foo::operator+(const Foo&)", "Foo::operator+", "operator+", nullptr},
    {"__opPc__3FooFv", Family::Regular, "Foo::operator char*()", "Foo::operator char*", "operator char*", nullptr},
    {"count__3Foo", Family::Regular, "Foo::count", "Foo::count", nullptr, "count"},
    {"x__3FooS", Family::Regular, "static Foo::x", "static Foo::x", nullptr, "x"},
    {"f__3FooXTiSP5_Fv", Family::Regular, "Foo<int,5>::f()", "Foo<int,5>::f", "f", nullptr},
    {"printf__FPCce", Family::Regular, "printf(const char*,...)", "printf", "printf", nullptr},
    {"sort__FPFPCvPCv_iPvUi", Family::Regular, "sort(int(*)(const void*,const void*),void*,unsigned int)", "sort",
     "sort", nullptr},
    {"foo__3BarFi__123", Family::Regular, "Bar::foo([long name])", "Bar::foo([long name])", nullptr, nullptr},
    {"Q2_5Outer5Inner", Family::Class, "Outer::Inner", nullptr, nullptr, nullptr},
    {"3VecXTi_", Family::Class, "Vec<int>", nullptr, nullptr, nullptr},
    {"__vft3Foo", Family::Special, "Foo::virtual-fn-table-ptr", nullptr, nullptr, nullptr},
    {"__vbaseL2_3Foo", Family::Special, "Foo(2)::virtual-base-instance", nullptr, nullptr, nullptr},
};

enum class Option { Default, NoParams, Classes, Specials, All, FunctionName, VariableName };

// args drives the tool and option drives the expected text, so both must describe the same switch.
struct OptionRow {
    const char *label;
    Option option;
    std::vector<std::string> args;
};

const OptionRow kOptions[] = {
    {"default", Option::Default, {}},
    {"no_params", Option::NoParams, {"-p"}},
    {"classes", Option::Classes, {"-c"}},
    {"specials", Option::Specials, {"-s"}},
    {"all", Option::All, {"-a"}},
    {"function_name", Option::FunctionName, {"-f"}},
    {"variable_name", Option::VariableName, {"-v"}},
};

// What a name becomes under an option.
std::string Replaced(const NameRow &n, Option o) {
    const std::string same = n.mangled;
    switch (o) {
        // The family decides here: 3VecXTi_ stays as it is by default, being a Class row, while
        // Option::Classes turns it into Vec<int> and still leaves __vft3Foo alone.
        case Option::Default: return n.family == Family::Regular ? n.full : same;
        case Option::NoParams: return n.family == Family::Regular ? n.noParams : same;
        case Option::Classes: return n.family != Family::Special ? n.full : same;
        case Option::Specials: return n.family != Family::Class ? n.full : same;
        case Option::All: return n.full;
        // No family check is needed, as the Class and Special rows hold null here. So count__3Foo
        // stays under -f and becomes count under -v.
        case Option::FunctionName: return n.function != nullptr ? n.function : same;
        case Option::VariableName: return n.variable != nullptr ? n.variable : same;
    }
    return same;
}

// Punctuation as it stands around names in listings, maps and logs.
const std::pair<const char *, const char *> kContexts[] = {
    {"(", ")"}, {"", "+0x12"}, {"", ","}, {"<", ">"},  {"[", "]"}, {"\"", "\""}, {"'", "'"}, {"", ":"},
    {"*", ""},  {"&", ";"},    {"=", ""}, {"{", "}"},  {"a.", ""}, {"", "."},    {"#", "/"}, {"(", ""},
    {"@", "!"}, {"", ""},      {"-", ""}, {"", "\\n"}, {"%", "%"}, {"", "()"},   {"~", "|"}, {"`", "`"},
};

// One line of the text: literal pieces and names.
struct Piece {
    std::string literal;
    int name = -1; // index into kNames, or -1
};
using Line = std::vector<Piece>;

// Called with replaced false for the input and true for the expected output, so both come from the
// same pieces and can differ only at names.
std::string Render(const Line &line, Option o, bool replaced) {
    std::string s;
    for (const Piece &p : line)
        s += p.name < 0 ? p.literal : replaced ? Replaced(kNames[p.name], o) : kNames[p.name].mangled;
    return s;
}

// The C headers of this machine, up to a size, in a fixed order.
std::vector<std::string> HeaderLines(std::size_t limit) {
    std::vector<std::filesystem::path> files;
    for (const char *dir : {"/usr/include", "/usr/include/x86_64-linux-gnu/bits", "/usr/include/x86_64-linux-gnu/sys",
                            "/usr/include/i386-linux-gnu/bits", "/usr/include/linux"}) {
        // With an error code, a folder that is absent on this machine gives an empty range instead
        // of an exception.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(dir, ec))
            if (e.is_regular_file() && e.path().extension() == ".h") files.push_back(e.path());
    }
    // directory_iterator gives no fixed order and the limit cuts off the end of the list, so
    // without the sort the chosen headers could differ between machines with the same files.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    std::size_t size = 0;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        // The limit is tested before each read, so the last line may pass it; the remaining files
        // are then opened but not read. getline drops the line feed, which the + 1 below counts.
        for (std::string l; size < limit && std::getline(in, l);) {
            size += l.size() + 1;
            lines.push_back(l);
        }
    }
    return lines;
}

std::vector<Line> BuildMixedText() {
    std::vector<Line> text;
    const std::vector<std::string> headers = HeaderLines(3u << 20);
    EXPECT_GT(headers.size(), 10000u) << "too few C headers found";
    // The two counters advance apart, as map blocks move nameAt alone. The 17 names and 24
    // contexts share no factor, so a name meets different punctuation as the text goes on.
    std::size_t nameAt = 0;
    std::size_t contextAt = 0;
    auto name = [&](Line &line, const std::string &before, const std::string &after) {
        const auto &[open, close] = kContexts[contextAt++ % std::size(kContexts)];
        line.push_back({before + open});
        line.push_back({"", static_cast<int>(nameAt++ % std::size(kNames))});
        line.push_back({close + after});
    };
    char buf[128];
    for (std::size_t i = 0; i < headers.size(); ++i) {
        text.push_back({{headers[i]}});
        // Index 0 starts both a map block and a log line. For example, 20000 header lines give 50
        // blocks of six names and 207 log lines of three, 921 names in all.
        if (i % 400 == 0) {
            // A block of a link map.
            text.push_back({{"  Address         Publics by Value"}});
            text.push_back({{""}});
            for (int k = 0; k < 6; ++k) {
                Line l;
                // For i = 400 and k = 2 this prints 0001:00001902, as 400 * 16 + 2 is 6402. The
                // step of 16 exceeds the six values of k, so addresses do not repeat.
                std::snprintf(buf, sizeof buf, " 0001:%08zx       ", i * 16 + static_cast<std::size_t>(k));
                l.push_back({buf});
                l.push_back({"", static_cast<int>(nameAt++ % std::size(kNames))});
                text.push_back(l);
            }
            text.push_back({{" 0002:00000000 00000124H     DATA32                 DATA"}});
        }
        if (i % 97 == 0) {
            // Log lines of a traced program.
            Line l;
            std::snprintf(buf, sizeof buf, "2026-12-20 16:%02zu:%02zu [pid %zu] trap in ", i % 60, i % 59, 4000 + i);
            name(l, buf, " at ");
            name(l, "", " rc=5; caller ");
            name(l, "", "");
            text.push_back(l);
        }
    }
    return text;
}

std::vector<std::string> Split(const std::string &s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(s.substr(start, nl - start));
    // A final line feed adds no empty line: "a\n\nb\n" gives a, an empty line and b. Its loss goes
    // unseen here and is left to the comparison of the whole output.
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

std::vector<std::string> Words(const std::string &s) {
    std::istringstream in(s);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

class MixedText : public ::testing::TestWithParam<OptionRow> {};

TEST_P(MixedText, OnlyTheNamesChange) {
    // Static, so the headers are read once per process and the options run there share one text.
    static const std::vector<Line> text = BuildMixedText();
    const Option o = GetParam().option;
    std::string input, expected;
    for (const Line &l : text) {
        input += Render(l, o, false) + "\n";
        expected += Render(l, o, true) + "\n";
    }
    RunResult r = RunTool(GetParam().args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");

    const std::vector<std::string> got = Split(r.out);
    // This must be fatal, because the loop below indexes got by the lines of text.
    ASSERT_EQ(got.size(), text.size()) << "lines were added or lost";
    std::size_t changedWords = 0, wrongNames = 0, names = 0;
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string want = Render(text[i], o, true);
        std::size_t here = 0;
        for (const Piece &p : text[i]) here += p.name >= 0;
        names += here;
        if (got[i] == want) continue;
        if (here != 0) {
            // All names of the line count as wrong even if one differs, so a log line adds three.
            wrongNames += here;
        } else {
            // A line without names: count its words that changed.
            const auto a = Words(want), b = Words(got[i]);
            // With unequal counts the words cannot be paired, so the larger count is charged: 5
            // words against 4 add 5. A line that differs in spacing alone adds 0 and is left to
            // the last check.
            std::size_t differ = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
            for (std::size_t k = 0; a.size() == b.size() && k < a.size(); ++k) differ += a[k] != b[k];
            changedWords += differ;
        }
        if (shown.size() < 2000) shown += "\n  want: " + want + "\n  got:  " + got[i];
    }
    RecordProperty("changed_words", static_cast<int>(changedWords));
    RecordProperty("wrong_names", static_cast<int>(wrongNames));
    std::printf("%s: %zu lines, %zu names, %zu changed words outside names, %zu names on lines that came out wrong\n",
                GetParam().label, text.size(), names, changedWords, wrongNames);
    EXPECT_EQ(changedWords, 0u) << shown;
    EXPECT_EQ(wrongNames, 0u) << shown;
    EXPECT_GT(names, 500u);
    // Compared as a bool so that a failure prints the message and not both texts in full. It
    // catches what the counts miss, such as changed spacing or a missing final line feed.
    EXPECT_EQ(r.out.size() == expected.size() && r.out == expected, true) << "the output differs beyond its lines";
}

// The label ends the test name, as in KervFilt/MixedText.OnlyTheNamesChange/no_params, so labels
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(KervFilt, MixedText, ::testing::ValuesIn(kOptions),
                         [](const ::testing::TestParamInfo<OptionRow> &p) { return std::string(p.param.label); });

} // namespace
