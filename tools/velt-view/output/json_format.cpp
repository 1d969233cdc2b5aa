// JSON lines: one object per message. Texts are byte strings of the traced
// program; valid UTF-8 passes, any other byte becomes U+FFFD, so every line
// is valid JSON; such a text also gives its exact bytes in hex, under its key
// with "Bytes" behind it, so that a reader can tell the byte 0xFF from U+00FF.
#include <cstdio>

#include "output/format.h"
#include "output/text_bytes.h"

namespace veltview {
namespace {

// Pads to two places: 7 gives 07. From 100 on, the sum for the first digit would leave the digits:
// 123 would begin with the character 48 + 12, a less-than sign.
void AppendTwoDigits(std::string &out, unsigned v) {
    if (v >= 100) {
        AppendDecimal(out, v); // only a damaged header
        return;
    }
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// Picks the bytes that may stand in a JSON string as they are. 0x7F is left out, so AppendString
// escapes it like the control characters.
bool Plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void AppendEscape(std::string &out, unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c & 0xFFFFu);
    out += buf;
}

// False when a byte of s was not UTF-8 (and was written as U+FFFD).
bool AppendString(std::string &out, const std::string &s) {
    bool valid = true;
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Runs of plain characters go in at once.
        size_t run = i;
        while (run < s.size() && Plain(static_cast<unsigned char>(s[run]))) ++run;
        // Going back to the loop test matters here: the run may have reached the end of s, and the
        // code below needs a byte at i.
        if (run != i) {
            out.append(s, i, run - i);
            i = run;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = Utf8Length(s, i);
            // Only this one byte is replaced and the scan goes on at the next, so the bytes FF FE
            // 61 give two U+FFFD and then the letter a.
            if (n == 0) {
                out += "\xef\xbf\xbd";
                valid = false;
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
            continue;
        }
        // What gets here is below 0x80 and not Plain: a quote, a backslash, a control character or
        // 0x7F.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendEscape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return valid;
}

// Writes the high half of each byte first, so 0x0A gives 0a; no bytes at all give an empty string.
void AppendHexString(std::string &out, const uint8_t *p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    out += '"';
}

// Begins with a comma, so a field must already stand before it; FormatJson writes its first key by
// hand for that reason. The name is not escaped and must need no escape.
void Key(std::string &out, const char *name) {
    out += ",\"";
    out += name;
    out += "\":";
}

// For the key text and the bytes 61 FF, the text is the letter a and U+FFFD, followed by
// "textBytes":"61ff".
void StringField(std::string &out, const char *name, const std::string &value) {
    Key(out, name);
    if (!AppendString(out, value)) {
        out += ",\"";
        out += name;
        out += "Bytes\":";
        AppendHexString(out, reinterpret_cast<const uint8_t *>(value.data()), value.size());
    }
}

// 64 signed bits hold both the int32_t and the uint32_t fields, so 4294967295 does not turn
// negative.
void NumberField(std::string &out, const char *name, int64_t value) {
    Key(out, name);
    AppendSignedDecimal(out, value);
}

} // namespace

void FormatJson(const DecodedMessage &m, std::string &out) {
    // A report has no time, process or level to show. LostReport leaves `kind` at its default, so
    // without this return its message would come out as an undecodable one full of zeros.
    if (m.report != Report::None) {
        out += m.report == Report::Lost ? "{\"type\":\"lost\",\"view\":" : "{\"type\":\"relinked\",\"view\":";
        AppendDecimal(out, m.view);
        if (m.report == Report::Lost) {
            out += ",\"count\":";
            AppendDecimal(out, m.lost);
        }
        out += "}\n";
        return;
    }
    out += "{\"view\":";
    AppendDecimal(out, m.view);
    out += ",\"seq\":";
    AppendDecimal(out, m.seq);
    out += ",\"pid\":";
    AppendDecimal(out, m.pid);
    out += ",\"tid\":";
    AppendDecimal(out, m.tid);
    out += ",\"time\":\"";
    AppendTwoDigits(out, m.hours);
    out += ':';
    AppendTwoDigits(out, m.minutes);
    out += ':';
    AppendTwoDigits(out, m.seconds);
    out += '.';
    AppendTwoDigits(out, m.hundredths);
    out += '"';
    out += ",\"type\":\"";
    out += KindName(m.kind);
    out += "\",\"serial\":";
    AppendDecimal(out, m.serial);
    out += ",\"level\":";
    AppendDecimal(out, m.level);
    switch (m.kind) {
        case MessageKind::Text:
        case MessageKind::Check: StringField(out, "text", m.text); break;
        case MessageKind::Hex:
            Key(out, "bytes");
            AppendHexString(out, m.bytes.data(), m.bytes.size());
            break;
        case MessageKind::ErrorInfo:
            ForEachField(
                m.errorInfo, [&out](const char *name, const std::string &value) { StringField(out, name, value); },
                [&out](const char *name, int64_t value) { NumberField(out, name, value); });
            break;
        case MessageKind::Undecodable:
            NumberField(out, "rawType", m.rawType);
            NumberField(out, "payloadLength", m.payloadLength);
            StringField(out, "error", m.problem);
            break;
    }
    // This is the only raw line feed in the object, as AppendString escapes those in texts; a
    // reader can rely on one message per line.
    out += "}\n";
}

} // namespace veltview
