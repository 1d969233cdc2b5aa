// Reading RFC 5424 messages back, as a collector would: the header fields,
// the structured data with its escapes undone, and the MSG.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace fwdtest {

using Params = std::map<std::string, std::string>;

// Reads the SD-ELEMENTs at s[pos] ("-" for none) into `elements` by SD-ID;
// pos ends behind them. False for malformed structured data.
inline bool ReadStructuredData(const std::string &s, size_t &pos, std::map<std::string, Params> &elements) {
    // The dash alone stands for no structured data: one character is consumed and the map gains
    // nothing. What follows is left to ReadSyslog, so "-x" fails there with "no blank before MSG".
    if (pos < s.size() && s[pos] == '-') {
        ++pos;
        return true;
    }
    if (pos >= s.size() || s[pos] != '[') return false;
    // Elements follow each other without a blank, as in [a x="1"][b]. A blank behind a "]" ends
    // the loop and belongs to the MSG.
    while (pos < s.size() && s[pos] == '[') {
        size_t idEnd = s.find_first_of(" ]", pos);
        if (idEnd == std::string::npos) return false;
        // The entry is made before any parameter is read, so [b] leaves an empty Params and a test
        // can tell it from an absent element.
        Params &params = elements[s.substr(pos + 1, idEnd - pos - 1)];
        pos = idEnd;
        while (pos < s.size() && s[pos] == ' ') {
            size_t eq = s.find('=', pos);
            if (eq == std::string::npos || eq + 1 >= s.size() || s[eq + 1] != '"') return false;
            std::string name = s.substr(pos + 1, eq - pos - 1);
            // The search for '=' can run past the end of the element. For [a ][b c="1"] the name
            // comes out as "][b c", and the test for blanks and brackets refuses it.
            if (name.empty() || name.size() > 32 || name.find_first_of(" ]\"") != std::string::npos) return false;
            std::string value;
            size_t i = eq + 2;
            for (; i < s.size() && s[i] != '"'; ++i) {
                // Only these three characters can be escaped; a backslash before another one stays
                // in the value. Stepping i here keeps an escaped quote from ending the loop.
                if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\' || s[i + 1] == ']')) {
                    value += s[++i];
                } else if (s[i] == ']') {
                    return false; // must be escaped
                } else {
                    value += s[i];
                }
            }
            // The loop ran out of input without meeting the closing quote.
            if (i >= s.size()) return false;
            params[name] = value;
            pos = i + 1;
        }
        if (pos >= s.size() || s[pos] != ']') return false;
        ++pos;
    }
    return true;
}

// Filled from left to right by ReadSyslog, so after a failure the fields before the bad one are
// already set. Pass a fresh record for each message, since sd is added to and msg is set only when
// there is one.
struct SyslogRecord {
    unsigned pri = 0;
    std::string timestamp, hostname, appName, procId, msgId;
    std::map<std::string, Params> sd;
    std::string msg;
};

// One message, without framing. False with `error` set when it is not RFC 5424.
inline bool ReadSyslog(const std::string &s, SyslogRecord &r, std::string &error) {
    size_t gt = s.find('>');
    // One to three characters between the brackets: "<14>" puts gt at 3.
    if (s.empty() || s[0] != '<' || gt == std::string::npos || gt < 2 || gt > 4) {
        error = "no PRI";
        return false;
    }
    r.pri = static_cast<unsigned>(std::stoul(s.substr(1, gt - 1)));
    if (s.compare(gt + 1, 2, "1 ") != 0) {
        error = "no version 1";
        return false;
    }
    // Skips '>', '1' and the blank: in "<14>1 host" gt is 3 and the next field starts at 6.
    size_t pos = gt + 3;
    // The order is that of the message; the index also picks the limit and is the number named in
    // the errors.
    std::string *fields[] = {&r.timestamp, &r.hostname, &r.appName, &r.procId, &r.msgId};
    const size_t limits[] = {64, 255, 48, 128, 32};
    for (size_t f = 0; f < 5; ++f) {
        // Two blanks in a row give sp == pos, an empty field. The last field needs its blank too,
        // because structured data must follow.
        size_t sp = s.find(' ', pos);
        if (sp == std::string::npos || sp == pos || sp - pos > limits[f]) {
            error = "header field " + std::to_string(f) + " is missing or too long";
            return false;
        }
        *fields[f] = s.substr(pos, sp - pos);
        for (unsigned char c : *fields[f]) {
            if (c < 33 || c > 126) {
                error = "header field " + std::to_string(f) + " is not printable ASCII";
                return false;
            }
        }
        pos = sp + 1;
    }
    if (!ReadStructuredData(s, pos, r.sd)) {
        error = "malformed structured data";
        return false;
    }
    // A message may end right behind its structured data; it then has no MSG.
    if (pos < s.size()) {
        if (s[pos] != ' ') {
            error = "no blank before MSG";
            return false;
        }
        r.msg = s.substr(pos + 1);
    }
    return true;
}

} // namespace fwdtest
