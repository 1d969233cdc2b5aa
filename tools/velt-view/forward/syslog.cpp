/*
 * Turns a decoded message into one syslog message, appended to the caller's string: a header, one
 * bracketed block of parameters, then free text. FormatSyslog first writes the message whole; only
 * when that exceeds the limit does it take the text back and rebuild it from a list of parameters
 * that can be shortened. Both ways must give the same fields in the same order, so a change to one
 * belongs in the other too. The report of dropped messages is composed from such a list directly,
 * with no limit.
 */
#include "forward/syslog.h"
#include "output/text_bytes.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace veltview {
namespace {

struct Param {
    // Only a pointer: the name must outlive the list, and it is written without escaping.
    const char *name;
    std::string value;
    bool text; // may be cut to make room
};

std::string Number(long long v) { return std::to_string(v); }

// The first `n` bytes of s, shortened so that no UTF-8 sequence is split.
std::string CutText(const std::string &s, size_t n) {
    // Also keeps s[end] below within the string, since end starts at n.
    if (n >= s.size()) return s;
    size_t end = n;
    // Steps back while the first byte left out is a continuation byte, at most three times, as a
    // UTF-8 sequence has no more of them. With bytes 61 C3 A9 and n = 2, s[2] is A9, so end drops
    // to 1 and only 61 stays.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0u) == 0x80u; ++back) --end;
    if ((static_cast<unsigned char>(s[end]) & 0xC0u) == 0x80u) end = n; // not UTF-8 anyway
    return s.substr(0, end);
}

// "<PRI>1 TIMESTAMP HOSTNAME APP-NAME ": the header up to PROCID.
void AppendHeaderStart(std::string &out, uint32_t pri, const std::string &timestamp, const std::string &hostname,
                       const std::string &appName) {
    out += '<';
    AppendDecimal(out, pri);
    out += ">1 ";
    out += timestamp;
    out += ' ';
    out += hostname;
    out += ' ';
    out += appName;
    out += ' ';
}

// " MSGID [SD-ID": what follows PROCID, up to the first parameter.
void AppendHeaderEnd(std::string &out, const char *msgId) {
    out += ' ';
    out += msgId;
    out += " [";
    out += kSdId;
}

void AppendNumberParam(std::string &out, const char *name, int64_t v) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendSignedDecimal(out, v);
    out += '"';
}

// Quotes and escapes the value, so the result can be longer than the value itself.
void AppendTextParam(std::string &out, const char *name, const std::string &v) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendParamValue(out, v);
    out += '"';
}

void AppendHex(std::string &out, const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        // High half first: 0x3f gives 3f.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
}

// The one place that puts a message together from a parameter list. An empty msg leaves no space
// after the bracket; FormatSyslog counts on that when it measures the frame and adds the space
// itself. The msg goes out unescaped.
void Compose(uint32_t pri, const std::string &timestamp, const std::string &hostname, const std::string &appName,
             const std::string &procId, const char *msgId, const std::vector<Param> &params, const std::string &msg,
             std::string &out) {
    AppendHeaderStart(out, pri, timestamp, hostname, appName);
    out += procId;
    AppendHeaderEnd(out, msgId);
    for (const Param &p : params) AppendTextParam(out, p.name, p.value);
    out += ']';
    if (!msg.empty()) {
        out += ' ';
        out += msg;
    }
}

// The free text as a string of its own, which the cut path needs for shortening. AppendWhole
// writes the text and hex kinds directly instead, and the two must agree.
std::string MessageText(const DecodedMessage &m) {
    switch (m.kind) {
        case MessageKind::Text:
        case MessageKind::Check: return m.text;
        case MessageKind::Hex: {
            std::string hex;
            hex.reserve(m.bytes.size() * 2);
            AppendHex(hex, m.bytes);
            return hex;
        }
        case MessageKind::ErrorInfo: {
            const ErrorInfoFields &e = m.errorInfo;
            return e.szFunction + " (" + e.szSourceFile + "[" + Number(e.lLine) + "]) rc " + Number(e.lRc) + ": " +
                   e.szSource;
        }
        case MessageKind::Undecodable: break;
    }
    return "undecodable message: " + m.problem;
}

// Declared ahead because AppendWhole needs it before its definition.
std::vector<Param> Params(const DecodedMessage &m);
// Must equal the number of fixed entries at the head of Params, pid to traceTime; otherwise
// AppendWhole would repeat or skip a parameter.
constexpr size_t kCommonParams = 7; // the first of Params, those of every kind

// traceTime="HH:MM:SS.hh", without a copy.
void AppendTracerTime(std::string &out, const DecodedMessage &m) {
    const uint8_t parts[] = {m.hours, m.minutes, m.seconds, m.hundredths};
    // The last separator is the closing quote: 9, 5, 7, 3 gives 09:05:07.03 and then the quote.
    // The digits must match those of TracerTime.
    const char seps[] = {':', ':', '.', '"'};
    out += " traceTime=\"";
    for (size_t i = 0; i < 4; ++i) {
        if (parts[i] < 10) out += '0';
        AppendDecimal(out, parts[i]);
        out += seps[i];
    }
}

// The whole message at once, the way nearly every message goes; the cut
// path below takes the rest.
void AppendWhole(std::string &out, const DecodedMessage &m, uint32_t pri, const SyslogOrigin &origin,
                 const std::string &appName, const std::string &timestamp, const char *msgId) {
    AppendHeaderStart(out, pri, timestamp, origin.hostname, appName);
    AppendDecimal(out, m.pid);
    AppendHeaderEnd(out, msgId);
    // Names and order as in the first entries of Params.
    AppendNumberParam(out, "pid", m.pid);
    AppendNumberParam(out, "tid", m.tid);
    AppendNumberParam(out, "seq", m.seq);
    AppendNumberParam(out, "view", m.view);
    AppendNumberParam(out, "level", m.level);
    AppendNumberParam(out, "serial", m.serial);
    AppendTracerTime(out, m);
    switch (m.kind) {
        case MessageKind::Text:
        case MessageKind::Check:
            out += ']';
            if (!m.text.empty()) {
                out += ' ';
                out += m.text;
            }
            return;
        case MessageKind::Hex:
            out += ']';
            if (!m.bytes.empty()) {
                out += ' ';
                AppendHex(out, m.bytes);
            }
            return;
        case MessageKind::ErrorInfo:
        case MessageKind::Undecodable: break;
    }
    // The rarer kinds: through their parameter lists.
    std::vector<Param> params = Params(m);
    // Starts after the common parameters, which were written above.
    for (size_t i = kCommonParams; i < params.size(); ++i) AppendTextParam(out, params[i].name, params[i].value);
    out += ']';
    // No test for an empty text here: for both of these kinds MessageText contains fixed words.
    out += ' ';
    out += MessageText(m);
}

std::vector<Param> Params(const DecodedMessage &m) {
    std::vector<Param> p = {
        {"pid", Number(m.pid), false},       {"tid", Number(m.tid), false},     {"seq", Number(m.seq), false},
        {"view", Number(m.view), false},     {"level", Number(m.level), false}, {"serial", Number(m.serial), false},
        {"traceTime", TracerTime(m), false},
    };
    if (m.kind == MessageKind::ErrorInfo) {
        // Texts may be cut to make room, numbers never.
        ForEachField(
            m.errorInfo,
            [&p](const char *name, const std::string &text) {
                p.push_back({name, text, true});
            },
            [&p](const char *name, int64_t value) {
                p.push_back({name, Number(value), false});
            });
    } else if (m.kind == MessageKind::Undecodable) {
        p.push_back({"rawType", Number(m.rawType), false});
        p.push_back({"payloadLength", Number(m.payloadLength), false});
        p.push_back({"error", m.problem, true});
    }
    return p;
}

} // namespace

uint32_t SeverityOf(const DecodedMessage &m) {
    static const std::string kFailed = " - failed";
    switch (m.kind) {
        case MessageKind::ErrorInfo: return kSeverityError;
        case MessageKind::Check:
            // The size test comes first, since the subtraction would wrap around for a text
            // shorter than the suffix. Only the very end counts: "x - failed" is an error, "x -
            // failed again" is not.
            return m.text.size() >= kFailed.size() &&
                           m.text.compare(m.text.size() - kFailed.size(), kFailed.size(), kFailed) == 0
                       ? kSeverityError
                       : kSeverityInfo;
        case MessageKind::Undecodable: return kSeverityWarning;
        case MessageKind::Text:
        case MessageKind::Hex: break;
    }
    return kSeverityInfo;
}

// Makes a name fit for a header field, where a space would end the field: each byte outside 33 to
// 126 becomes an underscore, so "my host" gives my_host and a two-byte character gives two
// underscores. An empty result becomes "-", which keeps the later fields in their places.
std::string HeaderField(const std::string &name, size_t max) {
    std::string f;
    for (unsigned char c : name) {
        if (f.size() == max) break;
        f += c > 32 && c < 127 ? static_cast<char>(c) : '_';
    }
    return f.empty() ? "-" : f;
}

void AppendParamValue(std::string &out, const std::string &value) {
    for (size_t i = 0; i < value.size();) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        // These three would end the value or the block early, or be read as an escape, so a
        // backslash goes before them.
        if (c == '"' || c == '\\' || c == ']') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = Utf8Length(value, i);
        if (n == 0) {
            // The character of the same number, so the value stays UTF-8.
            out += static_cast<char>(0xC0u | (c >> 6));
            // Byte E9, for example, becomes C3 A9: E9 >> 6 is 3, and its low six bits are 29.
            out += static_cast<char>(0x80u | (c & 0x3Fu));
            ++i;
        } else {
            out.append(value, i, n);
            i += n;
        }
    }
}

std::string Timestamp(const struct timespec &now) {
    struct tm t {};
    gmtime_r(&now.tv_sec, &t);
    char buf[64];
    // UTC, hence the Z. Nanoseconds are cut down to microseconds, not rounded: 123456789 gives
    // .123456.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, now.tv_nsec / 1000 % 1000000);
    return buf;
}

std::string TracerTime(const DecodedMessage &m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", unsigned{m.hours}, unsigned{m.minutes}, unsigned{m.seconds},
                  unsigned{m.hundredths});
    return buf;
}

void FormatSyslog(const DecodedMessage &m, const SyslogOrigin &origin, const std::string &appName,
                  const std::string &timestamp, size_t limit, std::string &out) {
    // Facility 16 with severity 3, for example, gives 131.
    uint32_t pri = origin.facility * 8 + SeverityOf(m);
    const char *msgId = KindName(m.kind);
    // The string may already hold other text: the limit counts only from here, and what stands
    // before is left alone.
    size_t start = out.size();
    AppendWhole(out, m, pri, origin, appName, timestamp, msgId);
    if (out.size() - start <= limit) return;
    out.resize(start);
    std::string procId = Number(m.pid);
    std::vector<Param> params = Params(m);
    std::string msg = MessageText(m);

    // Too long: the MSG gives way first, then the longest texts of the fields.
    const std::string marker = "...";
    size_t whole = msg.size();
    // Tells the reader the full length of the MSG in bytes. Added before the measuring below, so
    // that its own room is counted, and as a number it is never shortened.
    params.push_back({"cut", Number(static_cast<long long>(whole)), false});
    std::string probe;
    for (int round = 0; round < 200; ++round) {
        probe.clear();
        // Measured by composing again with an empty MSG, because escaping makes the written length
        // differ from the sizes of the values.
        Compose(pri, timestamp, origin.hostname, appName, procId, msgId, params, "", probe);
        if (probe.size() + 1 + marker.size() <= limit) break;
        Param *longest = nullptr;
        for (Param &p : params) {
            if (p.text && (longest == nullptr || p.value.size() > longest->value.size())) longest = &p;
        }
        // No text is left to shorten; header and numbers alone take up the room.
        if (longest == nullptr || longest->value.empty()) break;
        // Halving reaches an empty string in the end (a size of 1 gives 0), so each round makes
        // progress. On a tie the earlier field gives way first.
        longest->value = CutText(longest->value, longest->value.size() / 2);
    }
    // With a limit of 1000 and a frame of 900 bytes, 96 are left for text: 900 + 1 for the space +
    // 96 + 3 for the marker. With no room, the MSG is the marker alone.
    size_t room = probe.size() + 1 + marker.size() <= limit ? limit - probe.size() - 1 - marker.size() : 0;
    msg = CutText(msg, room) + marker;
    out.resize(start);
    Compose(pri, timestamp, origin.hostname, appName, procId, msgId, params, msg, out);
    if (out.size() - start > limit) out.resize(start + limit); // only with a hostname or app name beyond reason
}

void FormatDroppedReport(uint64_t dropped, const ForwardCounts &counts, const SyslogOrigin &origin,
                         const std::string &timestamp, std::string &out) {
    auto n = [](uint64_t v) { return Number(static_cast<long long>(v)); };
    // Nothing here is marked as text, since this message is never cut.
    std::vector<Param> params = {{"dropped", n(dropped), false},
                                 {"droppedTotal", n(counts.dropped), false},
                                 {"received", n(counts.received), false},
                                 {"sent", n(counts.sent), false},
                                 {"held", n(counts.held), false}};
    // The singular follows the count since the last report, not the total.
    std::string msg = n(dropped) + (dropped == 1 ? " message" : " messages") + " dropped (" + n(counts.dropped) +
                      " in all): the forward buffer was full or the collector could not be reached";
    // Sent under this program's own name and process id, not those of a traced process.
    Compose(origin.facility * 8 + kSeverityWarning, timestamp, origin.hostname, "velt-view", Number(getpid()),
            "dropped", params, msg, out);
}

} // namespace veltview
