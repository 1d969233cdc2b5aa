/*
 * Reads the values of the page's options into WebOptions and refuses those that make no sense.
 * Options come one at a time through ApplyWebOption, which hands the address of --serve to
 * ParseServeAddress. CheckWebOptions compares options with each other, so it belongs after the
 * last one is read. A function that returns false leaves the reason in `error`.
 */
#include "web/web_options.h"

namespace veltview {

const char *const kWebUsage =
    "\n"
    "The page, the record and the replay:\n"
    "  --serve [ADDR:]PORT   serve a page with a pane per view, live, at\n"
    "                        http://ADDR:PORT/ (ADDR 127.0.0.1 unless given; [IPv6]\n"
    "                        in brackets; PORT 0 takes a free port); the page's\n"
    "                        address with its token goes to standard error; printing\n"
    "                        or forwarding goes on (--quiet: the page alone)\n"
    "  --record FILE         keep every message in the SQLite database FILE (a new\n"
    "                        one, or one that this velt-view recorded before, which\n"
    "                        grows); the page searches and scrolls back through it\n"
    "  --replay FILE         read the messages of a recording in place of the views:\n"
    "                        print them (readable or --json) and end, or with --serve\n"
    "                        serve them until Ctrl-C or SIGTERM\n"
    "\n"
    "Every request to the page needs the token of its address, a new random one\n"
    "each run: whoever has it sees everything traced. A recording of another\n"
    "format is refused and left as it is.\n";

namespace {

// Five digits at most keep v below 100000, so it cannot overflow; "70000" gets through the loop
// and fails the range check. `port` is written only on success.
bool ParsePort(const std::string &text, uint16_t &port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

bool AddressCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':';
}

} // namespace

bool ParseServeAddress(const std::string &text, WebOptions &options, std::string &error) {
    const std::string what = "--serve \"" + text + "\": ";
    std::string address = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = what + "an IPv6 address is written [ADDR]:PORT";
            return false;
        }
        // In "[::1]:8080" the closing bracket is at 4, so the address is the 3 characters from 1
        // and the port begins at 6.
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.find(':') != std::string::npos) {
            error = what + "an IPv6 address is written [ADDR]:PORT";
            return false;
        }
    }
    if (address.empty()) {
        error = what + "the address before the colon is empty";
        return false;
    }
    // The address goes into the page's URL as it is, so a slash, a space or a quote must not get
    // through.
    for (char c : address) {
        if (!AddressCharacter(c)) {
            error = what + "the address holds a character that no host name or address has";
            return false;
        }
    }
    uint16_t p = 0;
    if (!ParsePort(port, p)) {
        error = what + "PORT must be a whole number from 0 to 65535";
        return false;
    }
    options.serve = true;
    options.address = address;
    options.port = p;
    return true;
}

bool IsWebOption(const std::string &name) { return name == "--serve" || name == "--record" || name == "--replay"; }

// The name must be one that IsWebOption accepts: anything but --serve and --record is taken for
// --replay here.
bool ApplyWebOption(const std::string &name, const std::string &value, WebOptions &options, std::string &error) {
    if (name == "--serve") {
        if (options.serve) {
            error = "only one --serve";
            return false;
        }
        return ParseServeAddress(value, options, error);
    }
    // An empty path stands for "not given", both in the check for a repeated option and in the
    // code that reads the options later; that is why an empty FILE is refused.
    std::string &file = name == "--record" ? options.record : options.replay;
    if (!file.empty()) {
        error = "only one " + name;
        return false;
    }
    if (value.empty()) {
        error = name + ": FILE is empty";
        return false;
    }
    file = value;
    return true;
}

// Without --replay there is nothing to compare. --serve is not among the refused ones, since a
// recording can be served as well as printed.
bool CheckWebOptions(const WebOptions &options, bool views, bool forward, uint64_t count, std::string &error) {
    if (options.replay.empty()) return true;
    if (views || forward || count != 0 || !options.record.empty()) {
        error = "--replay reads a recording: --view, --count, --forward and --record do not go with it";
        return false;
    }
    return true;
}

} // namespace veltview
