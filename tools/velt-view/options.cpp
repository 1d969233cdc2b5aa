/*
 * Turns the argument list into one Options value, or into a reason in `error`. ParseOptions walks
 * the arguments from left to right, gives each value to the parser of its kind and passes web and
 * forwarding options on to their own functions. Everything is gathered in a local copy that
 * reaches the caller only at the end, so a failed parse leaves the caller's Options as they were.
 * Rules that join several options are checked after the loop, when their order no longer matters.
 */
#include "options.h"

#include <cstdint>

namespace veltview {

// The default of 256M and the minimum of 64K stand here as words too, and the assert below does
// not cover them: change them together with kDefaultBufferBytes and kMinBufferBytes.
const char *const kUsage = "Usage: velt-view [--view SPEC]... [--json] [--count N] [--buffer SIZE]\n"
                           "                 [--forward URL [--quiet] [--facility NAME] [--forward-buffer N]\n"
                           "                 [--drain-ms MS] [--tls-ca FILE] [--tls-cert FILE --tls-key FILE]]\n"
                           "                 [--serve [ADDR:]PORT] [--record FILE]\n"
                           "       velt-view --replay FILE [--json | --serve [ADDR:]PORT]\n"
                           "Show the messages that traced programs send to the views of this viewer.\n"
                           "\n"
                           "Each --view links one view with one filter entry; without any, one view\n"
                           "0-4294967295,< receives every message of every program.\n"
                           "\n"
                           "  --view SPEC   SPEC is LO-HI,PATTERN or ack,LO-HI,PATTERN:\n"
                           "                LO-HI    the trace levels, inclusive, decimal, 0 to 4294967295\n"
                           "                PATTERN  the full path of a program's executable, from / (letter\n"
                           "                         case does not count), or any text that begins with <\n"
                           "                         for every program; it comes last, so it may hold any\n"
                           "                         character, commas included (at most 259 bytes)\n"
                           "                ack      every message to the view waits until velt-view has\n"
                           "                         taken it; a tracer then goes no faster than the viewer\n"
                           "                At most 32 views.\n"
                           "  --json        one JSON object per line in place of the readable lines\n"
                           "  --count N     end after N messages (N at least 1)\n"
                           "  --buffer SIZE hold up to SIZE bytes of messages that the output has not\n"
                           "                taken yet (default 256M; K, M and G for KiB, MiB and GiB;\n"
                           "                at least 64K); when it is full the oldest go, as lost\n"
                           "  -h, --help    show this text and exit\n"
                           "  --version     show the version and exit\n"
                           "\n"
                           "When all views are linked, velt-view writes \"velt-view: ready\" on standard\n"
                           "error. Ctrl-C, SIGTERM and SIGHUP end it; at every end it unlinks its views,\n"
                           "frees the blocks left in its queues and closes them, and writes what it\n"
                           "holds. It takes every message at once, whatever its output does; the\n"
                           "output is flushed whenever nothing more waits. Only one viewer runs at a\n"
                           "time.\n"
                           "\n"
                           "Lost messages: a message that a tracer could not deliver (a stuck or\n"
                           "stopped participant) or that the full buffer let go is counted, and\n"
                           "velt-view reports each increase as the line \"view V lost N messages\"\n"
                           "(JSON: type \"lost\", view, count), N since the last report of that view;\n"
                           "view 0 counts calls that could not learn their views. A view that a\n"
                           "tracer removed is linked again with the same filter, said on standard\n"
                           "error and in JSON as type \"relinked\" with its view.\n"
                           "\n"
                           "Readable output: one line per message with time, process, thread, sequence\n"
                           "number, level and view, followed by the text, the hex dump (16 bytes a row,\n"
                           "with the characters beside them), the check notice with its serial number,\n"
                           "or the fields of an error info block by name. Control characters in texts\n"
                           "(line feed and tab too) and bytes that are not UTF-8 are shown as \\xNN; a\n"
                           "zero inside a text shows as \\x00, followed by the rest of the text.\n"
                           "\n"
                           "JSON output: the keys view, seq, pid, tid, time (\"HH:MM:SS.hh\"), type\n"
                           "(\"text\", \"hex\", \"check\", \"errorinfo\", or \"undecodable\" for a message that\n"
                           "cannot be read), serial and level, and by type: text; bytes (lower-case hex\n"
                           "digits); the error info fields under their names (szFunction, szSourceFile,\n"
                           "lLine, szSource, lRc, lCrtRc, ulDosErr, szPmText, szKernelText, szCrtText,\n"
                           "ulTid, ulPid); for undecodable ones rawType, payloadLength and error. A text\n"
                           "that is not UTF-8 has U+FFFD for each byte that is not, and its exact bytes\n"
                           "in hex under its key followed by Bytes (textBytes, szSourceFileBytes, ...).\n"
                           "\n"
                           "Exit status: 0 when it ended by --count, Ctrl-C, SIGTERM or SIGHUP; 1 when the\n"
                           "views could not be linked, another viewer is running, the output failed, or\n"
                           "messages it held could not be written at the end;\n"
                           "2 for a wrong command line.\n";

// The usage text gives both bounds in words.
static_assert(kPatternMax == 259 && kMaxViews == 32, "the usage text says otherwise");

namespace {

// A decimal number of 32 bits, all of `text`.
bool ParseU32(const std::string &text, uint32_t &value) {
    // 4294967295 has ten digits, so anything longer is refused at once and v cannot overflow its
    // 64 bits in the loop. Leading zeros count as digits: 00000000001 fails.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still be too many: 4294967296 gets this far and fails here.
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Takes 1 up to the largest 64-bit number. Zero fails, so a count of 0 in Options can only mean
// that no limit was given.
bool ParseCount(const std::string &text, uint64_t &value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap unnoticed. With v at
        // 1844674407370955161 a further digit 5 just fits, giving 18446744073709551615, and a 6 is
        // refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    if (v == 0) return false;
    value = v;
    return true;
}

} // namespace

// The suffix becomes a shift and ParseCount reads the rest: 64K gives 64 << 10 = 65536. Just one
// letter is taken off, so 64KB fails on its K, and K alone fails as an empty number.
bool ParseSize(const std::string &text, uint64_t &bytes) {
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K': shift = 10; break;
            case 'm':
            case 'M': shift = 20; break;
            case 'g':
            case 'G': shift = 30; break;
            default: break;
        }
        // Without a suffix the last character belongs to the number and must stay.
        if (shift != 0) digits.pop_back();
    }
    uint64_t v = 0;
    // Refuses a number whose high bits the shift would push out: with G the largest that passes is
    // 17179869183.
    if (!ParseCount(digits, v) || v > (UINT64_MAX >> shift)) return false;
    bytes = v << shift;
    return true;
}

// Takes the SPEC apart from the left: the ack prefix, the levels up to the first comma, then all
// the rest as the pattern. So ack,0-5,/opt/a,b gives acknowledge, 0, 5 and /opt/a,b. `spec` is set
// only on success.
bool ParseViewSpec(const std::string &text, ViewSpec &spec, std::string &error) {
    ViewSpec s;
    std::string rest = text;
    // The comma is part of the prefix: a lone ack stays in `rest` and is then reported as having
    // no PATTERN.
    if (rest.rfind("ack,", 0) == 0) {
        s.acknowledge = true;
        rest.erase(0, 4);
    }
    size_t comma = rest.find(',');
    if (comma == std::string::npos) {
        error = "view \"" + text + "\": no PATTERN (SPEC is LO-HI,PATTERN or ack,LO-HI,PATTERN)";
        return false;
    }
    std::string range = rest.substr(0, comma);
    size_t dash = range.find('-');
    // The first dash splits the range. In 1-2-3 the second half is 2-3, which ParseU32 refuses, as
    // it does the empty half of 5- or -5; a single level has to be written as 3-3.
    if (dash == std::string::npos || !ParseU32(range.substr(0, dash), s.lowest) ||
        !ParseU32(range.substr(dash + 1), s.highest)) {
        error = "view \"" + text + "\": the levels must be LO-HI, two decimal numbers from 0 to 4294967295";
        return false;
    }
    if (s.lowest > s.highest) {
        error = "view \"" + text + "\": the lowest level is above the highest";
        return false;
    }
    s.pattern = rest.substr(comma + 1);
    if (s.pattern.empty()) {
        error = "view \"" + text + "\": the PATTERN is empty (< stands for every program)";
        return false;
    }
    // This counts bytes, not characters, so a path with letters of several UTF-8 bytes reaches the
    // limit sooner.
    if (s.pattern.size() > kPatternMax) {
        error = "view \"" + text + "\": the PATTERN is longer than " + std::to_string(kPatternMax) + " bytes";
        return false;
    }
    // A filter entry holds the pattern with a terminator, so a zero inside it would end it early.
    if (s.pattern.find('\0') != std::string::npos) {
        error = "view: the PATTERN holds a zero byte";
        return false;
    }
    if (s.pattern[0] != '/' && s.pattern[0] != '<') {
        // Programs are matched by their whole path: a name alone never matches.
        bool name = s.pattern.find_first_of("/,") == std::string::npos;
        // A bare name such as foo gets the example /usr/bin/foo. With a slash or comma in it, as
        // in bin/foo, that example would mislead, so the hint only says that the path starts from
        // /.
        error = "view \"" + text + "\": the PATTERN \"" + s.pattern +
                "\" is no full path; give the program's whole path" +
                (name ? " (such as /usr/bin/" + s.pattern + ")" : std::string(", from /,")) + " or < for every program";
        return false;
    }
    spec = s;
    return true;
}

// A repeated --view adds a view, while a repeated --count or --buffer replaces the earlier value.
// --help and --version only set a flag: the arguments after them are still parsed, and a wrong one
// still fails the whole line.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error) {
    Options o;
    bool forwardDependent = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        std::string value;
        bool hasValue = false;
        std::string name = a;
        size_t eq = a.find('=');
        // Splits at the first equals sign, so the value may hold more of them. A single-dash
        // argument is never split: -h=1 ends as an unknown option.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        // Gives the text behind the equals sign or else the next argument, and moves i past that
        // one so that the loop does not read it as an option. It takes whatever comes next: in
        // --count --json the value is --json, which ParseCount then refuses.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (name == "-h" || name == "--help") {
            // hasValue tells an empty value from none, so --help= is refused too.
            if (hasValue) {
                error = "option --help takes no value";
                return false;
            }
            o.help = true;
        } else if (name == "--version") {
            if (hasValue) {
                error = "option --version takes no value";
                return false;
            }
            o.version = true;
        } else if (name == "--json") {
            if (hasValue) {
                error = "option --json takes no value";
                return false;
            }
            o.json = true;
        } else if (name == "--view") {
            if (!takeValue()) return false;
            ViewSpec spec;
            if (!ParseViewSpec(value, spec, error)) return false;
            // Tested before the view is added, so `views` never grows past kMaxViews; the 33rd
            // valid --view fails.
            if (o.views.size() == kMaxViews) {
                error = "at most " + std::to_string(kMaxViews) + " views";
                return false;
            }
            o.views.push_back(spec);
        } else if (name == "--count") {
            if (!takeValue()) return false;
            if (!ParseCount(value, o.count)) {
                error = "--count \"" + value + "\": N must be a whole number of at least 1";
                return false;
            }
        } else if (name == "--buffer") {
            if (!takeValue()) return false;
            // ParseSize has to run first, as the comparison reads what it stored. 64K passes, and
            // 63K parses but is too small.
            if (!ParseSize(value, o.bufferBytes) || o.bufferBytes < kMinBufferBytes) {
                error = "--buffer \"" + value +
                        "\": SIZE must be a whole number of bytes, at least 64K, with K, M or G"
                        " for KiB, MiB or GiB";
                return false;
            }
        } else if (IsWebOption(name)) {
            if (!takeValue() || !ApplyWebOption(name, value, o.web, error)) return false;
        } else if (bool takes = false; IsForwardOption(name, takes)) {
            // `takes` comes from IsForwardOption. A flag must not have a value, and it reaches
            // ApplyForwardOption with an empty one.
            if (!takes && hasValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            if (takes && !takeValue()) return false;
            if (!ApplyForwardOption(name, value, o.forward, error)) return false;
            // --quiet also serves the page alone; that is checked below.
            forwardDependent = forwardDependent || (name != "--forward" && name != "--quiet");
        } else {
            error = a.empty() || a[0] != '-' ? "unexpected argument \"" + a + "\"" : "unknown option " + name;
            return false;
        }
    }
    // --quiet without --serve counts as an option that needs forwarding. Only here are both known,
    // whichever came first.
    if (!CheckForwardOptions(o.forward, forwardDependent || (o.forward.quiet && !o.web.serve), error)) return false;
    // This must come before the default view is added below: a non-empty `views` tells the check
    // that the user gave a --view.
    if (!CheckWebOptions(o.web, !o.views.empty(), o.forward.enabled, o.count, error)) return false;
    // The default ViewSpec covers all levels of every program and keeps `views` from being empty.
    if (o.views.empty()) o.views.push_back(ViewSpec{});
    options = o;
    return true;
}

} // namespace veltview
