// Readable lines: a head with time, process, thread, sequence, level and
// view, then the message itself.
#include <cstdio>

#include "output/format.h"
#include "output/text_bytes.h"

namespace veltview {
namespace {

void AppendF(std::string &out, const char *fmt, auto... args) {
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Texts come from other programs: control characters (line feed and tab
// among them, and the C1 ones) and bytes that are not UTF-8 are shown as
// \xNN, never sent to the terminal, so a traced program cannot drive the
// viewer's screen and every message stays on its own line.
void AppendShown(std::string &out, const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = c >= 0x80 ? Utf8Length(text, i) : 0;
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (n == 0 || c1) {
            n = n == 0 ? 1 : n;
            for (size_t k = 0; k < n; ++k) AppendF(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
}

void AppendHead(std::string &out, const DecodedMessage &m) {
    AppendF(out, "%02u:%02u:%02u.%02u pid %u tid %u seq %u level %u view %u", m.hours, m.minutes, m.seconds,
            m.hundredths, m.pid, m.tid, m.seq, m.level, m.view);
}

void AppendHexRows(std::string &out, const std::vector<uint8_t> &bytes) {
    for (size_t row = 0; row < bytes.size(); row += 16) {
        AppendF(out, "  %08zx ", row);
        for (size_t i = row; i < row + 16; ++i) {
            if (i % 16 == 8) out += ' ';
            if (i < bytes.size()) {
                AppendF(out, " %02x", bytes[i]);
            } else {
                out += "   ";
            }
        }
        out += "  |";
        for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            unsigned char c = bytes[i];
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        out += "|\n";
    }
}

void AppendTextField(std::string &out, const char *name, const std::string &value) {
    AppendF(out, "  %-13s \"", name);
    AppendShown(out, value);
    out += "\"\n";
}

void AppendNumberField(std::string &out, const char *name, int64_t value) {
    AppendF(out, "  %-13s %lld\n", name, static_cast<long long>(value));
}

} // namespace

void FormatReadable(const DecodedMessage &m, std::string &out) {
    if (m.report == Report::Lost) {
        out += ReportText(m);
        out += '\n';
        return;
    }
    // Said on standard error; the readable output has no line for it.
    if (m.report == Report::Relinked) return;
    AppendHead(out, m);
    switch (m.kind) {
        case MessageKind::Text:
            out += "  ";
            AppendShown(out, m.text);
            out += '\n';
            break;
        case MessageKind::Check:
            AppendF(out, "  check serial %u: ", m.serial);
            AppendShown(out, m.text);
            out += '\n';
            break;
        case MessageKind::Hex:
            AppendF(out, "  hex dump, %zu bytes\n", m.bytes.size());
            AppendHexRows(out, m.bytes);
            break;
        case MessageKind::ErrorInfo:
            out += "  error info\n";
            ForEachField(
                m.errorInfo, [&out](const char *name, const std::string &value) { AppendTextField(out, name, value); },
                [&out](const char *name, int64_t value) { AppendNumberField(out, name, value); });
            break;
        case MessageKind::Undecodable:
            AppendF(out, "  undecodable message (type %u, payload length %u): ", m.rawType, m.payloadLength);
            AppendShown(out, m.problem);
            out += '\n';
            break;
    }
}

} // namespace veltview
