// kerv-filt: replaces mangled names by their demangled text, in the manner of
// c++filt. Names come from the command line, or as the words of standard
// input, which is copied to standard output byte for byte except for the
// words that are replaced.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "KERV0003.h"
#include "kerv/demangle.h"
#include "kerv/names.hpp"
#include "stream.hpp"

namespace {

using kervfilt::Output;
using kervfilt::Replacer;
using kervfilt::WordFilter;

constexpr const char *kUsage = "Usage: kerv-filt [OPTION]... [NAME | -]...\n"
                               "Replace mangled names by their demangled text.\n"
                               "\n"
                               "With NAMEs, each is demangled as a whole and written on a line of its own;\n"
                               "a - among them stands for standard input. Without them, standard input is\n"
                               "copied to standard output. In the input every word (a run of letters,\n"
                               "digits, _ and $) that is wholly one mangled name is replaced by its text;\n"
                               "all other bytes pass unchanged, so (foo__3BarFv) and foo__3BarFv+0x12 keep\n"
                               "their punctuation. A word that begins with a digit is a class code at most\n"
                               "(see --classes), never a function or data name, so 9foo__Fv and the 1m of\n"
                               "an escape sequence stay. A word longer than 65536 bytes is never a name.\n"
                               "Output goes out whenever the input has nothing more ready, so each line of\n"
                               "a terminal or a pipe is answered at once.\n"
                               "\n"
                               "What a name is replaced by:\n"
                               "  (default)            the full text: qualifier, name, parameter list and\n"
                               "                       qualifiers, e.g. bar__3FooCFi -> Foo::bar(int) const\n"
                               "  -p, --no-params      the same without the parameter list and the const or\n"
                               "                       volatile behind it: bar__3FooCFi -> Foo::bar\n"
                               "  -c, --classes        also class names: Q2_5Outer5Inner -> Outer::Inner,\n"
                               "                       3VecXTi_ -> Vec<int>; in the input only qualified and\n"
                               "                       template class names are taken, since a bare code such\n"
                               "                       as 2nd cannot be told from an ordinary word\n"
                               "  -s, --specials       also compiler-made names: __vft3Foo ->\n"
                               "                       Foo::virtual-fn-table-ptr, __sinit..., __temp12 ...\n"
                               "  -a, --all            both --classes and --specials\n"
                               "  -f, --function-name  the plain name of a function or member function:\n"
                               "                       bar__3FooCFi -> bar, __pl__3FooFRC3Foo -> operator+,\n"
                               "                       __dt__3FooFv -> ~Foo; other words unchanged\n"
                               "  -v, --variable-name  the plain name of a static data member:\n"
                               "                       count__3Foo -> count; other words unchanged\n"
                               "  -h, --help           show this text and exit\n"
                               "  -V, --version        show the version and exit\n"
                               "  --                   the arguments that follow are names, - among them too\n"
                               "\n"
                               "A truncated long name (ending in __ and three digits) is shown with\n"
                               "\"[long name]\" in place of the part that was cut off; one in which no name\n"
                               "can be recognised is left as it is.\n"
                               "\n"
                               "Exit status: 0 on success, 1 when reading or writing failed, 2 for a wrong\n"
                               "option.\n";

#ifndef KERV_FILT_VERSION
#error "KERV_FILT_VERSION must give the version"
#endif
constexpr const char *kVersion = "kerv-filt (veltdiag) " KERV_FILT_VERSION "\n";

// Whether a class name is unmistakably mangled: a qualified name ("Q2_..."),
// or a class with template arguments. A bare code such as "2nd" or "1x" is
// an ordinary word far more often than a name.
bool UnmistakableClass(const char *word, const char *shown) {
    return word[0] == 'Q' || std::strchr(shown, '<') != nullptr;
}

bool StartsWithDigit(const char *word) { return word[0] >= '0' && word[0] <= '9'; }

// The full text of a name, from the demangler's name object.
class TextReplacer final : public Replacer {
public:
    TextReplacer(uint32_t options, bool noParams) : options_(options), noParams_(noParams) {}

    // Words of running text, rather than names given one by one.
    void SetRunningText(bool on) { runningText_ = on; }

    bool Replace(const char *word, std::size_t length, Output &out) override {
        // Only a class code begins with a digit; without --classes such a word
        // is never looked at.
        if (StartsWithDigit(word) && (options_ & kerv::ClassNames) == 0) return false;
        if (noParams_) return ReplaceWithoutParameters(word, length, out);
        // The text goes straight into the output, where it stays only when the
        // name is taken; most texts are not much longer than their names.
        std::size_t room = 2 * length + 256;
        kerv::TextResult found;
        for (int attempt = 0; attempt < 2; ++attempt) {
            char *at = out.Reserve(room);
            if (kerv::DemangleText(word, length, options_, at, room, found)) {
                if (!Taken(word, length, found.rest, found.kind, found.probableKind, at)) return false;
                out.Commit(found.length);
                return true;
            }
            if (found.kind == kerv::VirtualName) return false;
            room = found.length;
        }
        return false;
    }

private:
    // -p: the qualifier and the root name from the name object.
    bool ReplaceWithoutParameters(const char *word, std::size_t length, Output &out) const {
        const char *rest = nullptr;
        KervName *name = demangle(word, &rest, options_);
        if (name == nullptr) return false;
        const kerv::NameKind k = kind(name);
        const char *shown = text(name);
        bool taken = shown != nullptr &&
                     Taken(word, length, rest, k, k == kerv::Long ? probableKind(name) : kerv::VirtualName, shown);
        if (taken) {
            if (k == kerv::Function || k == kerv::MemberFunction) {
                if (k == kerv::MemberFunction) {
                    const char *scope = qualifier(name);
                    out.Put(scope, std::strlen(scope));
                    out.Put("::", 2);
                }
                const char *root = functionName(name);
                out.Put(root, std::strlen(root));
            } else {
                out.Put(shown, std::strlen(shown));
            }
        }
        erase(name);
        return taken;
    }

    bool Taken(const char *word, std::size_t length, const char *rest, kerv::NameKind k, kerv::NameKind inside,
               const char *shown) const {
        // A name that ends before the word does is part of some other text.
        if (rest != word + length) return false;
        // "1m__dt__6StringFv" behind an escape sequence, or "9foo__Fv": no
        // function or data name begins with a digit, only a class code does.
        if (StartsWithDigit(word) && k != kerv::Class && !(k == kerv::Long && inside == kerv::Class)) return false;
        if (k == kerv::Long) {
            // A long name in which nothing was recognised is no demangling.
            if (inside == kerv::VirtualName) return false;
            if (inside == kerv::Class && runningText_) return UnmistakableClass(word, shown);
            return true;
        }
        if (k == kerv::Class && runningText_) return UnmistakableClass(word, shown);
        return true;
    }

    uint32_t options_;
    bool noParams_;
    bool runningText_ = false;
};

// The plain name through one of the library's exported calls, which hand
// back every word they do not accept unchanged.
class PlainReplacer final : public Replacer {
public:
    using Call = int32_t (*)(const char *, char *, uint32_t *);
    explicit PlainReplacer(Call call) : call_(call) {}

    void SetRunningText(bool on) { runningText_ = on; }

    bool Replace(const char *word, std::size_t length, Output &out) override {
        // The call does not look behind the part it parsed; in running text a
        // name must fill its word, or "foo__FiT2" would lose its "T2".
        if (runningText_ && !WholeName(word, length)) return false;
        // The plain names are those of functions and data, which never begin
        // with a digit.
        if (StartsWithDigit(word)) return false;
        // The result is seldom much longer than the word ("__pl" gives
        // "operator+"); a buffer too small is told the size it needs, and a
        // second call with that size must do.
        std::size_t room = length + 64;
        for (int attempt = 0; attempt < 2; ++attempt) {
            char *dst = out.Reserve(room);
            auto len = static_cast<uint32_t>(room);
            if (call_(word, dst, &len) == 1) {
                out.Commit(len);
                return true;
            }
            if (len <= room) break; // nothing usable: keep the word
            room = len;
        }
        return false;
    }

private:
    static bool WholeName(const char *word, std::size_t length) {
        const char *rest = nullptr;
        KervName *name = demangle(word, &rest, kerv::RegularNames);
        erase(name);
        return name != nullptr && rest == word + length;
    }

    Call call_;
    bool runningText_ = false;
};

enum class Mode { Text, Function, Variable };

int Usage(const std::string &problem) {
    std::fprintf(stderr, "kerv-filt: %s (try kerv-filt --help)\n", problem.c_str());
    return 2;
}

// Help and version: written at once, with the reason when that fails.
int Shown(const char *text) {
    std::fputs(text, stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    int err = errno;
    std::fprintf(stderr, "kerv-filt: cannot write to standard output: %s\n", std::strerror(err != 0 ? err : EIO));
    return 1;
}

int WriteFailed(int err) {
    std::fprintf(stderr, "kerv-filt: cannot write the output: %s\n", std::strerror(err));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Mode mode = Mode::Text;
    bool classes = false;
    bool specials = false;
    bool noParams = false;
    bool modeGiven = false;
    // Names in order; a null entry stands for standard input.
    std::vector<const char *> names;

    auto setMode = [&](Mode m) -> bool {
        if (modeGiven && mode != m) return false;
        mode = m;
        modeGiven = true;
        return true;
    };

    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsDone && arg == "-") {
            names.push_back(nullptr);
            continue;
        }
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            names.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "--version") return Shown(kVersion);
        std::string letters;
        if (arg[1] == '-') {
            static const std::pair<std::string_view, char> kLong[] = {
                {"--classes", 'c'},       {"--specials", 's'},      {"--all", 'a'}, {"--no-params", 'p'},
                {"--function-name", 'f'}, {"--variable-name", 'v'}, {"--help", 'h'}};
            for (const auto &[longName, letter] : kLong)
                if (arg == longName) letters = letter;
            if (letters.empty()) return Usage("unknown option '" + std::string(arg) + "'");
        } else {
            letters = arg.substr(1);
        }
        for (char letter : letters) {
            bool ok = true;
            switch (letter) {
                case 'c': classes = true; break;
                case 's': specials = true; break;
                case 'a': classes = specials = true; break;
                case 'p': noParams = true; break;
                case 'f': ok = setMode(Mode::Function); break;
                case 'v': ok = setMode(Mode::Variable); break;
                case 'h': return Shown(kUsage);
                case 'V': return Shown(kVersion);
                default: return Usage("unknown option '-" + std::string(1, letter) + "'");
            }
            if (!ok) return Usage("--function-name and --variable-name exclude each other");
        }
    }
    if ((classes || specials) && mode != Mode::Text)
        return Usage("--classes, --specials and --all apply to the full text only");

    // Only the text is shown: the per-parameter texts are not kept.
    uint32_t options = kerv::RegularNames;
    if (classes) options |= kerv::ClassNames;
    if (specials) options |= kerv::SpecialNames;
    TextReplacer textReplacer(options, noParams);
    PlainReplacer functionReplacer(&dmglCsetFunctionName);
    PlainReplacer variableReplacer(&dmglCsetStaticName);
    Replacer &replacer = mode == Mode::Function   ? static_cast<Replacer &>(functionReplacer)
                         : mode == Mode::Variable ? static_cast<Replacer &>(variableReplacer)
                                                  : static_cast<Replacer &>(textReplacer);
    auto runningText = [&](bool on) {
        textReplacer.SetRunningText(on);
        functionReplacer.SetRunningText(on);
        variableReplacer.SetRunningText(on);
    };

    Output out(STDOUT_FILENO);
    WordFilter filter(replacer, out);
    if (names.empty()) names.push_back(nullptr);
    for (const char *name : names) {
        if (name != nullptr) {
            runningText(false);
            filter.Word(name, std::strlen(name));
            out.Put('\n');
            continue;
        }
        runningText(true);
        if (int err = kervfilt::FilterDescriptor(STDIN_FILENO, filter); err != 0) {
            out.Flush();
            std::fprintf(stderr, "kerv-filt: cannot read the input: %s\n", std::strerror(err));
            return 1;
        }
        if (filter.Failed()) break;
    }
    if (!out.Flush()) return WriteFailed(out.Error());
    return 0;
}
