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
#include "stream.hpp"

namespace {

using kervfilt::Output;
using kervfilt::Replacer;
using kervfilt::WordFilter;

constexpr const char *kUsage = "Usage: kerv-filt [OPTION]... [NAME]...\n"
                               "Replace mangled names by their demangled text.\n"
                               "\n"
                               "With NAMEs, each is demangled and written on a line of its own. Without\n"
                               "them, standard input is copied to standard output and every word in it\n"
                               "(a run of bytes between white space or zero bytes) that is a mangled name\n"
                               "is replaced by its text; all other bytes pass unchanged. A word longer\n"
                               "than 65536 bytes is never a name.\n"
                               "\n"
                               "What a name is replaced by:\n"
                               "  (default)            the full text: qualifier, name, parameter list and\n"
                               "                       qualifiers, e.g. bar__3FooCFi -> Foo::bar(int) const;\n"
                               "                       a word is replaced only when all of it is one name\n"
                               "  -c, --classes        also class names: Q2_5Outer5Inner -> Outer::Inner\n"
                               "                       (short codes such as 2nd are class names too)\n"
                               "  -s, --specials       also compiler-made names: __vft3Foo ->\n"
                               "                       Foo::virtual-fn-table-ptr, __sinit..., __temp12 ...\n"
                               "  -a, --all            both --classes and --specials\n"
                               "  -f, --function-name  the plain name of a function or member function:\n"
                               "                       bar__3FooCFi -> bar, __pl__3FooFRC3Foo -> operator+,\n"
                               "                       __dt__3FooFv -> ~Foo; other words unchanged\n"
                               "  -v, --variable-name  the plain name of a static data member:\n"
                               "                       count__3Foo -> count; other words unchanged\n"
                               "  -h, --help           show this text and exit\n"
                               "  --                   the arguments that follow are names\n"
                               "\n"
                               "A truncated long name (ending in __ and three digits) is shown with\n"
                               "\"[long name]\" in place of the part that was cut off; one in which no name\n"
                               "can be recognised is left as it is.\n"
                               "\n"
                               "Exit status: 0 on success, 1 when reading or writing failed, 2 for a wrong\n"
                               "option.\n";

// The full text of a name, from the demangler's name object.
class TextReplacer final : public Replacer {
public:
    explicit TextReplacer(uint32_t options) : options_(options) {}

    bool Replace(const char *word, std::size_t length, Output &out) override {
        const char *rest = nullptr;
        KervName *name = demangle(word, &rest, options_);
        if (name == nullptr) return false;
        const char *result = nullptr;
        // A name that ends before the word does is part of some other text.
        if (rest == word + length) {
            result = text(name);
            // A long name in which nothing was recognised is no demangling.
            if (result != nullptr && kind(name) == kerv::Long && probableKind(name) == kerv::VirtualName)
                result = nullptr;
        }
        if (result != nullptr) out.Put(result, std::strlen(result));
        erase(name);
        return result != nullptr;
    }

private:
    uint32_t options_;
};

// The plain name through one of the library's exported calls, which hand
// back every word they do not accept unchanged.
class PlainReplacer final : public Replacer {
public:
    using Call = int32_t (*)(const char *, char *, uint32_t *);
    explicit PlainReplacer(Call call) : call_(call) {}

    bool Replace(const char *word, std::size_t length, Output &out) override {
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
    Call call_;
};

enum class Mode { Text, Function, Variable };

int Usage(const std::string &problem) {
    std::fprintf(stderr, "kerv-filt: %s (try kerv-filt --help)\n", problem.c_str());
    return 2;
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
    bool modeGiven = false;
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
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            names.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string letters;
        if (arg[1] == '-') {
            static const std::pair<std::string_view, char> kLong[] = {
                {"--classes", 'c'},       {"--specials", 's'},      {"--all", 'a'},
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
                case 'f': ok = setMode(Mode::Function); break;
                case 'v': ok = setMode(Mode::Variable); break;
                case 'h': std::fputs(kUsage, stdout); return std::fflush(stdout) == 0 ? 0 : WriteFailed(errno);
                default: return Usage("unknown option '-" + std::string(1, letter) + "'");
            }
            if (!ok) return Usage("--function-name and --variable-name exclude each other");
        }
    }
    if ((classes || specials) && mode != Mode::Text)
        return Usage("--classes, --specials and --all apply to the full text only");

    uint32_t options = kerv::RegularNames | kerv::ParameterText;
    if (classes) options |= kerv::ClassNames;
    if (specials) options |= kerv::SpecialNames;
    TextReplacer textReplacer(options);
    PlainReplacer functionReplacer(&dmglCsetFunctionName);
    PlainReplacer variableReplacer(&dmglCsetStaticName);
    Replacer &replacer = mode == Mode::Function   ? static_cast<Replacer &>(functionReplacer)
                         : mode == Mode::Variable ? static_cast<Replacer &>(variableReplacer)
                                                  : static_cast<Replacer &>(textReplacer);

    Output out(STDOUT_FILENO);
    WordFilter filter(replacer, out);
    if (!names.empty()) {
        for (const char *name : names) {
            filter.Word(name, std::strlen(name));
            out.Put('\n');
        }
    } else if (int err = kervfilt::FilterDescriptor(STDIN_FILENO, filter); err != 0) {
        out.Flush();
        std::fprintf(stderr, "kerv-filt: cannot read the input: %s\n", std::strerror(err));
        return 1;
    }
    if (!out.Flush()) return WriteFailed(out.Error());
    return 0;
}
