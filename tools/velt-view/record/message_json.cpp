/*
 * Turns a recorded message into a JSON line, a JSON object with the page's extra keys, or readable
 * text. A non-empty report string picks the path: reports are written here from the record's own
 * fields, while other messages go through the shared formatters. The results are appended to the
 * caller's string, after what it already holds.
 */
#include <cstdio>

#include "output/format.h"
#include "record/recorded_message.h"
#include "output/text_bytes.h"

namespace veltview {

void AppendJsonString(const std::string &s, std::string &out) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = Utf8Length(s, i);
            if (n != 0) {
                out.append(s, i, n);
                i += n;
                continue;
            }
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

namespace {

// Leaves the object open: each caller closes it, after adding any keys of its own.
void AppendReport(const RecordedMessage &r, std::string &out) {
    out += "{\"view\":";
    AppendDecimal(out, r.m.view);
    out += ",\"type\":";
    AppendJsonString(r.report, out);
    if (r.report == "lost") {
        out += ",\"count\":";
        AppendDecimal(out, r.reportCount);
    }
}

} // namespace

void AppendPlainJson(const RecordedMessage &r, std::string &out) {
    if (!r.report.empty()) {
        AppendReport(r, out);
        out += "}\n";
        return;
    }
    FormatJson(r.m, out);
}

void AppendPageJson(const RecordedMessage &r, std::string &out) {
    if (!r.report.empty()) {
        AppendReport(r, out);
    } else {
        // Marks where this message begins, so that the cut below never reaches into the caller's
        // earlier text.
        size_t start = out.size();
        FormatJson(r.m, out);
        // The line ends in "}\n": the page's keys go before the brace.
        if (out.size() >= start + 2) out.resize(out.size() - 2);
    }
    out += ",\"id\":";
    AppendDecimal(out, r.id);
    out += ",\"at\":";
    AppendSignedDecimal(out, r.atMs);
    out += ",\"name\":";
    AppendJsonString(r.process, out);
    out += '}';
}

void AppendReadable(const RecordedMessage &r, std::string &out) {
    if (r.report.empty()) {
        FormatReadable(r.m, out);
        return;
    }
    out += "view ";
    AppendDecimal(out, r.m.view);
    if (r.report == "lost") {
        out += ": ";
        AppendDecimal(out, r.reportCount);
        out += r.reportCount == 1 ? " message lost\n" : " messages lost\n";
    } else {
        out += ": " + r.report + "\n";
    }
}

} // namespace veltview
