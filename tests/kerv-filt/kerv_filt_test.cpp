// Runs the kerv-filt binary through pipes and compares its output byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_tool.hpp"
#include "support/case_name.h"

namespace {

using namespace std::string_literals;
using kervfilt_test::RunResult;
using kervfilt_test::RunTool;

// One run of the filter: what goes in and the exact bytes that must come out. The label doubles as
// the test's name, so within one table it must be unique and use only letters, digits and
// underscores, or googletest rejects the suite.
struct Case {
    const char *label;
    std::vector<std::string> args;
    // Both texts are std::string because a case may hold NUL bytes. Such a literal needs the s
    // suffix, as a plain literal would end at the first NUL. Where a hex escape is followed by a
    // letter from a to f, the literal is split in two, or the escape would swallow that letter.
    std::string input;
    std::string expected;
};

// googletest finds this overload through the argument's type and prints the label on failure;
// without it the report would be a dump of the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

std::string CaseName(const ::testing::TestParamInfo<Case> &p) { return p.param.label; }

// Holds no state; it lets the tables below share a single test body. Each table is instantiated
// under its own prefix, which is why a label such as "specials" may occur in two of them.
class FilterCase : public ::testing::TestWithParam<Case> {};

TEST_P(FilterCase, OutputMatchesByteForByte) {
    const Case &c = GetParam();
    RunResult r = RunTool(c.args, c.input);
    // A word that is no name is not an error: the unchanged cases pass through here too and must
    // also give status 0 and an empty stderr. The stderr text is added to the message because it
    // usually tells why the status is wrong.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected);
}

// Full texts, one name per argument, each on a line of its own.
const Case kArgumentCases[] = {
    {"function", {"foo__Fi"}, "", "foo(int)\n"},
    {"member_function", {"foo__3BarFi"}, "", "Bar::foo(int)\n"},
    {"const_member", {"bar__3FooCFv"}, "", "Foo::bar() const\n"},
    {"const_volatile_member", {"bar__3FooCVFv"}, "", "Foo::bar() const volatile\n"},
    {"static_member_function_hides_static", {"make__3FooSFv"}, "", "Foo::make()\n"},
    {"nested_destructor", {"__dt__Q2_5Outer5InnerFv"}, "", "Outer::Inner::~Inner()\n"},
    {"template_constructor", {"__ct__3VecXTi_Fv"}, "", "Vec<int>::Vec()\n"},
    {"assignment", {"__as__3FooFRC3Foo"}, "", "Foo::operator=(const Foo&)\n"},
    {"two_letter_code_matches_longer_row", {"__am__3FooFv"}, "", "Foo::operator*=()\n"},
    {"conversion", {"__opi__3FooFv"}, "", "Foo::operator int()\n"},
    {"conversion_to_pointer", {"__opPc__3FooFv"}, "", "Foo::operator char*()\n"},
    {"member_variable", {"x__3Foo"}, "", "Foo::x\n"},
    {"static_member_variable", {"x__3FooS"}, "", "static Foo::x\n"},
    {"trailing_underscore_in_name", {"foo___3Bar"}, "", "Bar::foo_\n"},
    {"template_prefix", {"__tf3abcfoo__Fi"}, "", "foo(int)\n"},
    {"back_references", {"foo__FiPcT1"}, "", "foo(int,char*,int)\n"},
    {"repeated_back_reference", {"foo__FiN21"}, "", "foo(int,int,int)\n"},
    {"ellipsis", {"printf__FPCce"}, "", "printf(const char*,...)\n"},
    {"function_pointer", {"foo__FPFi_v"}, "", "foo(void(*)(int))\n"},
    {"member_function_pointer", {"foo__FM3FooFi_v"}, "", "foo(void( Foo::*)(int))\n"},
    {"array_pointer", {"foo__FPA10_i"}, "", "foo(int(*)[10])\n"},
    {"template_arguments", {"f__3FooXTiSP5_Fv"}, "", "Foo<int,5>::f()\n"},
    {"nested_template", {"f__3FooXT3BarXTi__Fv"}, "", "Foo<Bar<int> >::f()\n"},
    {"long_name", {"foo__3BarFi__123"}, "", "Bar::foo([long name])\n"},
    {"several", {"foo__Fi", "main", "x__3Foo"}, "", "foo(int)\nmain\nFoo::x\n"},
    {"options_after_names", {"foo__Fi", "-f"}, "", "foo\n"},
    {"double_dash_ends_options", {"--", "-f", "foo__Fi"}, "", "-f\nfoo(int)\n"},
    {"empty_argument", {""}, "", "\n"},
    {"dash_after_double_dash_is_a_name", {"--", "-"}, "", "-\n"},
};
// The back references show how the expected texts come about: in foo__FiPcT1, T1 repeats parameter
// 1, giving int,char*,int; in foo__FiN21, N21 repeats parameter 1 twice, giving three ints.
INSTANTIATE_TEST_SUITE_P(Arguments, FilterCase, ::testing::ValuesIn(kArgumentCases), CaseName);

// Words that are no name, or not wholly one, stay exactly as they are.
const Case kUnchangedCases[] = {
    {"plain_word", {"main"}, "", "main\n"},
    {"no_parameter_list", {"foo__F"}, "", "foo__F\n"},
    {"member_variable_before_bad_list", {"x__3FooF"}, "", "x__3FooF\n"},
    {"list_stops_at_bad_back_reference", {"foo__FiT2"}, "", "foo__FiT2\n"},
    {"junk_behind_the_name", {"foo__Fi)"}, "", "foo__Fi)\n"},
    {"class_needs_option", {"3Foo"}, "", "3Foo\n"},
    {"special_needs_option", {"__vft3Foo"}, "", "__vft3Foo\n"},
    {"class_length_too_long", {"x__9Foo"}, "", "x__9Foo\n"},
    {"long_name_with_nothing_recognised", {"abc__defg__123"}, "", "abc__defg__123\n"},
    {"high_bytes", {"foo__Fi\xff"}, "", "foo__Fi\xff\n"},
};
// Each word fails for a reason of its own. foo__FiT2 refers to a second parameter when only one
// precedes it, and x__9Foo announces nine letters but has three. The whole word must then come
// back, not the part that could be read.
INSTANTIATE_TEST_SUITE_P(Unchanged, FilterCase, ::testing::ValuesIn(kUnchangedCases), CaseName);

// The options that choose what a name becomes.
const Case kOptionCases[] = {
    {"classes", {"-c", "3Foo", "Q2_1A1B", "3FooXTi_"}, "", "Foo\nA::B\nFoo<int>\n"},
    {"classes_long_option", {"--classes", "Q2_5Outer5Inner"}, "", "Outer::Inner\n"},
    {"class_with_junk_behind", {"-c", "3Fooxyz"}, "", "3Fooxyz\n"},
    // Why class names are not taken by default: ordinary words match.
    {"classes_take_short_words", {"-c", "2nd", "3rd"}, "", "nd\n3rd\n"},
    {"classes_keep_regular_names", {"-c", "foo__Fi"}, "", "foo(int)\n"},
    {"specials",
     {"-s", "__vft3Foo", "__vft3Foo_3Bar", "__vbaseL2_3Foo", "__temp12", "__sinitabc", "__vft1A1B"},
     "",
     "Foo::virtual-fn-table-ptr\nFoo[Bar]::cons-virtual-fn-table-ptr\n"
     "Foo(2)::virtual-base-instance\ntemp-12\nstatic-initialization-fn\n"
     "{A}B::virtual-fn-table-ptr\n"},
    {"specials_long_option", {"--specials", "__vbpcf1A1B"}, "", "A::base-conversion-fn::B\n"},
    {"all", {"-a", "3Foo", "__vft3Foo"}, "", "Foo\nFoo::virtual-fn-table-ptr\n"},
    {"bundled_short_options", {"-cs", "3Foo", "__temp7"}, "", "Foo\ntemp-7\n"},
    {"function_names",
     {"-f", "foo__Fi", "__ct__3FooFv", "__dt__3FooFv", "__pl__3FooFRC3Foo", "__opPc__3FooFv", "bar__3FooCFv"},
     "",
     "foo\nFoo\n~Foo\noperator+\noperator char*\nbar\n"},
    {"function_name_of_nested_destructor", {"--function-name", "__dt__Q2_5Outer5InnerFv"}, "", "~Inner\n"},
    {"function_name_leaves_others",
     {"-f", "x__3Foo", "main", "foo__3BarFi__123"},
     "",
     "x__3Foo\nmain\nfoo__3BarFi__123\n"},
    // The call does not look behind the parsed part.
    {"function_name_ignores_rest", {"-f", "foo__FiT2"}, "", "foo\n"},
    // Needs more room than the word plus the usual margin: asked again.
    {"function_name_longer_than_first_buffer",
     {"-f", "__opPFiN91N91N91_v__3FooFv"},
     "",
     "operator void(*)(int" +
         [] {
             std::string s;
             // The name holds one i and three times N91, each repeating parameter 1 nine times: 1
             // + 3 * 9 = 28 ints. The first is in the literal before, so 27 are added here.
             for (int i = 0; i < 27; ++i) s += ",int";
             return s;
         }() +
         ")\n"},
    {"variable_names", {"-v", "x__3Foo", "x__3FooS", "foo__Fi", "main"}, "", "x\nx\nfoo__Fi\nmain\n"},
    {"variable_name_long_option", {"--variable-name", "count__Q2_1A1B"}, "", "count\n"},
    {"no_params", {"-p", "bar__3FooCVFi", "printf__FPCce", "x__3FooS"}, "", "Foo::bar\nprintf\nstatic Foo::x\n"},
    {"no_params_with_function_name", {"-pf", "bar__3FooCFi"}, "", "bar\n"},
};
// With -c an argument is taken as a class code whenever its length fits: 2nd is a length of 2
// followed by "nd" and becomes nd, while 3rd asks for three letters, has two and stays.
INSTANTIATE_TEST_SUITE_P(Options, FilterCase, ::testing::ValuesIn(kOptionCases), CaseName);

// Builds the large inputs and their expected outputs from the same count, so the two cannot drift
// apart. The 20000 words of 8 bytes make 160000 bytes on one line, and the 30000 lines of 16 bytes
// make 480000, both more than the 65536 bytes a Linux pipe holds by default.
std::string Repeat(const std::string &s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Standard input: words replaced, every other byte kept.
const Case kStdinCases[] = {
    {"empty_input", {}, "", ""},
    {"line", {}, "foo__Fi\n", "foo(int)\n"},
    {"white_space_kept",
     {},
     "  foo__Fi\t\tbar__3FooCFv \r\n\v\f x__3Foo\n",
     "  foo(int)\t\tFoo::bar() const \r\n\v\f Foo::x\n"},
    {"no_newline_at_end", {}, "a foo__Fi", "a foo(int)"},
    {"crlf_lines", {}, "foo__Fi\r\nmain\r\n", "foo(int)\r\nmain\r\n"},
    {"nul_separates_words", {}, "foo__Fi\0x__3Foo\0\0"s, "foo(int)\0Foo::x\0\0"s},
    {"invalid_utf8_kept", {}, "\xff\xfe foo__Fi \xc3( \x80\n", "\xff\xfe foo(int) \xc3( \x80\n"},
    {"binary_noise", {}, "\x01\x02\x7f\x1b[0m\xfe\xff"s, "\x01\x02\x7f\x1b[0m\xfe\xff"s},
    // Control bytes end a word like any other byte that cannot stand in a name.
    {"control_bytes_between_words",
     {},
     "abcdefg\x01hijklmnop foo__Fi\x08 \x0e\x1f\x7f"
     "bar__3FooCFv x__3Foo\x1f\n"s,
     "abcdefg\x01hijklmnop foo(int)\x08 \x0e\x1f\x7f"
     "Foo::bar() const Foo::x\x1f\n"s},
    {"every_separator_between_names",
     {},
     "foo__Fi\tfoo__Fi\nfoo__Fi\vfoo__Fi\ffoo__Fi\rfoo__Fi foo__Fi\0foo__Fi"s,
     "foo(int)\tfoo(int)\nfoo(int)\vfoo(int)\ffoo(int)\rfoo(int) foo(int)\0foo(int)"s},
    {"map_line", {}, " 0001:00000010       __ct__6StringFPCc\n", " 0001:00000010       String::String(const char*)\n"},
    {"function_names", {"-f"}, "0001:0010 __dt__3FooFv x__3Foo\n", "0001:0010 ~Foo x__3Foo\n"},
    {"variable_names", {"-v"}, "x__3Foo\tfoo__Fi\n", "x\tfoo__Fi\n"},
    {"specials", {"-s"}, "__vft3Foo __vft3Foo_9x end", "Foo::virtual-fn-table-ptr __vft3Foo_9x end"},
    {"long_line_of_many_words", {}, Repeat("foo__Fi ", 20000) + "\n", Repeat("foo(int) ", 20000) + "\n"},
    {"many_lines_across_reads", {}, Repeat("bar__3FooCFv x\r\n", 30000), Repeat("Foo::bar() const x\r\n", 30000)},
    // The longest word that is still offered, and one byte more.
    {"longest_word", {}, std::string(65532, 'a') + "__Fi\n", std::string(65532, 'a') + "(int)\n"},
    {"overlong_word_passes",
     {},
     std::string(65533, 'a') + "__Fi foo__Fi\n",
     std::string(65533, 'a') + "__Fi foo(int)\n"},
    {"overlong_word_without_newline",
     {},
     "foo__Fi " + std::string(300000, 'x'),
     "foo(int) " + std::string(300000, 'x')},
};
// The length limit is tested from both sides: 65532 letters plus the four bytes of __Fi make a
// word of 65536 bytes, which is still demangled. One letter more and the word passes unchanged,
// but the foo__Fi behind it must still be translated, so the filter has to find its way back after
// an overlong word.
INSTANTIATE_TEST_SUITE_P(Stdin, FilterCase, ::testing::ValuesIn(kStdinCases), CaseName);

// A name in running text is a run of letters, digits, "_" and "$": the
// punctuation around it stays, and only a name that fills its run is taken.
const Case kRunningTextCases[] = {
    {"parentheses", {}, "(foo__3BarFv)\n", "(Bar::foo())\n"},
    {"open_parenthesis", {}, "(foo__3BarFv\n", "(Bar::foo()\n"},
    {"offset", {}, "foo__3BarFv+0x12\n", "Bar::foo()+0x12\n"},
    {"comma", {}, "bar__3FooCFi, x__3Foo;", "Foo::bar(int) const, Foo::x;"},
    {"angle_brackets", {}, "<foo__3BarFv>:", "<Bar::foo()>:"},
    {"dot_is_no_name_byte", {}, "a.b__3FooFv", "a.Foo::b()"},
    {"quotes_and_operators",
     {},
     "\"foo__Fi\" 'x__3Foo' *foo__Fi &x__3Foo[2] =foo__Fi{}",
     "\"foo(int)\" 'Foo::x' *foo(int) &Foo::x[2] =foo(int){}"},
    {"dollar_belongs_to_the_name", {}, "a$b__3FooFv", "Foo::a$b()"},
    {"name_that_stops_early_is_kept", {}, "(foo__FiT2) foo__3BarFv_0x12", "(foo__FiT2) foo__3BarFv_0x12"},
    {"high_bytes_end_a_name",
     {},
     "foo__Fi\xff\xc3\xa9x__3Foo",
     "foo(int)\xff\xc3\xa9"
     "Foo::x"},
    {"function_name_keeps_the_rest", {"-f"}, "foo__3BarFv+0x12 (bar__3FooCFi)", "foo+0x12 (bar)"},
    {"function_name_of_a_name_that_stops_early", {"-f"}, "foo__FiT2 foo__Fi", "foo__FiT2 foo"},
    {"variable_name_keeps_the_rest", {"-v"}, "[count__3Foo+4] x__3FooS,", "[count+4] x,"},
    // A bare class code cannot be told from an ordinary word.
    {"classes_leave_ordinary_words",
     {"-c"},
     "2nd 1x 2.1 1; 3rd_party 5Hello 3Foo 2nd_thing__123\n",
     "2nd 1x 2.1 1; 3rd_party 5Hello 3Foo 2nd_thing__123\n"},
    {"classes_take_qualified_and_template_names",
     {"-c"},
     "(Q2_5Outer5Inner) 3VecXTi_, Q1_3Foo Q2_1A1B__123\n",
     "(Outer::Inner) Vec<int>, Foo A::B[long name]\n"},
    {"all_leaves_ordinary_words", {"-a"}, "2nd __vft3Foo 1x\n", "2nd Foo::virtual-fn-table-ptr 1x\n"},
    {"no_params",
     {"-p"},
     "bar__3FooCFi foo__Fi __ct__3FooFv x__3Foo foo__3BarFi__123\n",
     "Foo::bar foo Foo::Foo Foo::x Bar::foo([long name])\n"},
    {"no_params_long_option", {"--no-params"}, "(__pl__3FooFRC3Foo)", "(Foo::operator+)"},
    {"dash_reads_stdin_in_order",
     {"foo__Fi", "-", "x__3Foo"},
     "(bar__3FooCFv)\n",
     "foo(int)\n(Foo::bar() const)\nFoo::x\n"},
    {"dash_with_options", {"-f", "-"}, "foo__3BarFv+0x12\n", "foo+0x12\n"},
    // Only a class code begins with a digit: an escape sequence before a name
    // and a word such as 9foo__Fv stay as they are.
    {"escape_sequence_stays", {}, "\033[1m__dt__6StringFv\033[0m\n", "\033[1m__dt__6StringFv\033[0m\n"},
    {"digit_first_words_are_no_names",
     {"-a"},
     "9foo__Fv 1x__3Foo 2bar__3FooCFi 3VecXTi_\n",
     "9foo__Fv 1x__3Foo 2bar__3FooCFi Vec<int>\n"},
    {"digit_first_words_keep_their_plain_names", {"-f"}, "9foo__Fv foo__Fv\n", "9foo__Fv foo\n"},
    {"digit_first_argument", {"9foo__Fv", "-p", "-f", "4bar__3FooCFi"}, "", "9foo__Fv\n4bar__3FooCFi\n"},
};
// Running text is judged more strictly than an argument. With -f, the argument foo__FiT2 gives
// foo, but in text it stays because the name does not fill its run; with -c, 3Foo is replaced only
// as an argument. The byte behind a name decides as well: "+" ends the run in foo__3BarFv+0x12,
// whereas "_" continues it in foo__3BarFv_0x12, so that word is kept.
INSTANTIATE_TEST_SUITE_P(RunningText, FilterCase, ::testing::ValuesIn(kRunningTextCases), CaseName);

// Wrong usage: one line on stderr, exit status 2, nothing on stdout.
class UsageError : public ::testing::TestWithParam<std::vector<std::string>> {};

// Standard input holds a name that would demangle, so the empty stdout shows that the filter
// refuses the command line before it translates anything.
TEST_P(UsageError, OneLineAndStatusTwo) {
    RunResult r = RunTool(GetParam(), "foo__Fi\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Has to stop the test here: on an empty string size() - 1 wraps round to npos, which is also
    // what find returns, so the next check would pass with no message at all.
    ASSERT_FALSE(r.err.empty());
    // The first newline being the last character means exactly one line, and that it is
    // terminated.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("kerv-filt: ", 0), 0u) << r.err;
}

// Besides unknown options these cover a shortened long option (--function), two options that
// exclude each other, given apart, bundled or in long form, and a bundle whose first letter is
// valid and whose second is not (-fz).
INSTANTIATE_TEST_SUITE_P(Options, UsageError,
                         ::testing::Values(std::vector<std::string>{"-x"}, std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"--function"}, std::vector<std::string>{"-f", "-v"},
                                           std::vector<std::string>{"-fv", "foo__Fi"},
                                           std::vector<std::string>{"-c", "-f"},
                                           std::vector<std::string>{"-v", "--specials"},
                                           std::vector<std::string>{"-fz"}),
                         support::PrintedName());

TEST(KervFilt, UnknownOptionIsNamed) {
    RunResult r = RunTool({"--frobnicate"}, "");
    EXPECT_NE(r.err.find("--frobnicate"), std::string::npos) << r.err;
}

TEST(KervFilt, HelpExplainsEveryOption) {
    RunResult r = RunTool({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: kerv-filt", 0), 0u);
    // Only the presence of each long option is checked, not the wording around it, so the help
    // text can be rephrased freely. A new option has to be added to this list to be covered.
    for (const char *opt : {"--classes", "--specials", "--all", "--no-params", "--function-name", "--variable-name",
                            "--help", "--version"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    // The short form is compared with the long form's output instead of a second copy of the text.
    EXPECT_EQ(RunTool({"-h"}, "").out, r.out);
}

TEST(KervFilt, VersionIsOneLine) {
    RunResult r = RunTool({"--version"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Comes before the newline check for a reason: on empty output that check would compare npos
    // with npos and pass, while this one fails.
    EXPECT_EQ(r.out.rfind("kerv-filt ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

// -V as c++filt users type it; -v stays --variable-name.
TEST(KervFilt, ShortVersionOptionIsTheVersion) {
    RunResult r = RunTool({"-V"}, "");
    EXPECT_EQ(r.status, 0);
    // Compared with what --version prints, so a new version number needs no change here.
    EXPECT_EQ(r.out, RunTool({"--version"}, "").out);
    EXPECT_EQ(RunTool({"-v", "count__3Foo"}, "").out, "count\n");
}

// Each line of a pipe is answered while the input is still open, as a
// terminal user or `tail -f log | kerv-filt` needs.
TEST(KervFilt, AnswersEachLineAtOnce) {
    // RunTool hands back only a finished run, so this test drives the process itself: it writes to
    // in[1] and reads from out[0], and the filter has the opposite ends as its stdin and stdout.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The filter must not inherit the write end of its own input: with that open it would
        // never see end of file, and the test would hang after closing its own copy.
        close(in[1]);
        close(out[0]);
        execl(KERV_FILT_PATH, KERV_FILT_PATH, static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 then fails the status check at the end.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, the last read from out[0] would block instead of
    // reporting end of file.
    close(out[1]);
    // Sends one line and collects output until a newline arrives, since a pipe may deliver the
    // answer in pieces. On a timeout, end of file or an error it returns what it has, so the
    // comparison shows how far the filter got.
    auto answer = [&](const std::string &line) {
        EXPECT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string got;
        char buf[256];
        while (got.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 30000) != 1) break; // bounded: no answer means the filter held it back
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    };
    EXPECT_EQ(answer("at (foo__3BarFv)\n"), "at (Bar::foo())\n");
    // The second exchange shows that the filter goes on reading after its first answer, with its
    // input still open.
    EXPECT_EQ(answer("x__3Foo+4\n"), "Foo::x+4\n");
    // End of input has to come first: the read below waits until the filter closes its stdout,
    // which it does by ending. A result of 0 also proves that nothing was printed beyond the two
    // answers.
    close(in[1]);
    char rest[16];
    EXPECT_EQ(read(out[0], rest, sizeof rest), 0);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(KervFilt, WriteFailureIsReported) {
    // On Linux each write to this device fails with "no space left", which gives a write error
    // without filling a disk. Systems that lack it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    RunResult r = RunTool({}, Repeat("foo__Fi\n", 1000), nullptr, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(KervFilt, ReadFailureIsReported) {
    // A directory can be opened for reading on Linux, but read on it fails, so the error arises
    // while the filter reads its input and not when that is opened.
    RunResult r = RunTool({}, "", "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A consumer that stops reading ends the filter: by SIGPIPE as with any
// filter, or, where SIGPIPE is ignored, with the write error reported.
class ClosedOutput : public ::testing::TestWithParam<bool> {};

TEST_P(ClosedOutput, EndsTheFilter) {
    const bool ignorePipe = GetParam();
    // p carries the filter's stdout, which the test abandons halfway, and e its stderr, which is
    // read to the end.
    int p[2], e[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(pipe(e), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Endless input: the NUL bytes separate words and are copied through, so the filter never
        // runs out of work and only its failing output can end it.
        int in = open("/dev/zero", O_RDONLY);
        dup2(in, 0);
        dup2(p[1], 1);
        dup2(e[1], 2);
        // If the filter kept this read end, its output pipe would still have a reader after the
        // parent closes its own, and the filter would block on a full pipe instead of getting
        // SIGPIPE or a write error.
        close(p[0]);
        close(e[0]);
        // Both dispositions survive exec. The default is set explicitly too, because the test
        // itself may have been started with SIGPIPE ignored and the child would inherit that.
        signal(SIGPIPE, ignorePipe ? SIG_IGN : SIG_DFL);
        execl(KERV_FILT_PATH, KERV_FILT_PATH, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    // Needed for the stderr loop below, which ends only when no process holds the write end any
    // more.
    close(e[1]);
    char buf[4096];
    // Waiting for the first bytes makes sure the filter is up and writing before its reader goes
    // away.
    ASSERT_GT(read(p[0], buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    // Must happen before stderr is read: with this end open but unread the filter would block on
    // the full pipe, never exit, and leave the loop below waiting for ever.
    close(p[0]);
    std::string err;
    for (ssize_t got; (got = read(e[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(got));
    close(e[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // An ignored SIGPIPE turns into a failed write, reported with status 1 like the other input
    // and output failures; status 2 is kept for wrong usage. With the default action the process
    // is killed and has no exit status, only a signal.
    if (ignorePipe) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    } else {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    }
}

INSTANTIATE_TEST_SUITE_P(KervFilt, ClosedOutput, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &c) {
    return c.param ? "sigpipe_ignored" : "sigpipe_default";
});

#if defined(GEN_CORPUS) && defined(PYTHON3)
// The benchmark's generator writes names of this scheme: nearly all of them
// must demangle (only truncated long names in which nothing can be
// recognised stay as they are).
TEST(KervFilt, GeneratedCorpusDemangles) {
    // The fixed seed asks for the same names on each run, so that a failure can be repeated. The
    // count has to agree with the 3000 checked below.
    std::string cmd = std::string(PYTHON3) + " " + GEN_CORPUS + " --seed 5 --count 3000 2>/dev/null";
    FILE *gen = popen(cmd.c_str(), "r");
    ASSERT_NE(gen, nullptr);
    std::string corpus;
    char buf[65536];
    for (std::size_t got; (got = fread(buf, 1, sizeof buf, gen)) > 0;) corpus.append(buf, got);
    // pclose gives the generator's exit status, so a script that failed is caught here and not
    // mistaken for a demangling error.
    ASSERT_EQ(pclose(gen), 0);

    RunResult r = RunTool({"--specials"}, corpus);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> in, out;
    // Cuts the text at its newlines and drops them. Text behind the last newline is not taken, so
    // "a\\nb\\n" gives two lines and no empty third one.
    auto split = [](const std::string &text, std::vector<std::string> &lines) {
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
    };
    split(corpus, in);
    split(r.out, out);
    ASSERT_EQ(in.size(), 3000u);
    // Line i of the output is compared with line i of the input below, which is only valid when no
    // line was lost or added.
    ASSERT_EQ(out.size(), in.size());
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i] == out[i]) {
            ++unchanged;
            // An unchanged name is accepted only if it ends like a truncated long name, with two
            // underscores and three more characters: in abc__defg__123, 14 characters long, the
            // check looks at positions 9 and 10. The name must have at least five characters, or
            // compare throws std::out_of_range.
            EXPECT_EQ(in[i].compare(in[i].size() - 5, 2, "__"), 0) << "not demangled: " << in[i];
        }
    // At most one name in a hundred, here 30 of 3000, may stay unchanged, even if each of them has
    // the permitted ending.
    EXPECT_LE(unchanged, in.size() / 100);
}
#endif

} // namespace
