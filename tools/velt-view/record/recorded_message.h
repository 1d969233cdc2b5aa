// A message as the page and the recording keep it: the decoded message with
// the number, time and process name that velt-view gave it on arrival.
#pragma once

#include <cstdint>
#include <string>

#include "output/message.h"

namespace veltview {

struct RecordedMessage {
    uint64_t id = 0;     // 1, 2, ... in the order of arrival; a recording goes on from its last
    int64_t atMs = 0;    // arrival, milliseconds since 1970 (the tracer's own time has no date)
    std::string process; // the program's name while it ran, or empty
    // A report of the reading itself in place of a traced message ("lost",
    // "relinked"), by its JSON name; empty for a traced message.
    std::string report;
    uint64_t reportCount = 0; // for "lost": how many
    DecodedMessage m;
};

// The JSON object of the page: velt-view's JSON line of the message with
// id, at and name added, without the line feed.
void AppendPageJson(const RecordedMessage &r, std::string &out);
// velt-view's own JSON line (a report as {"view","type","count"}).
void AppendPlainJson(const RecordedMessage &r, std::string &out);
// velt-view's readable line.
void AppendReadable(const RecordedMessage &r, std::string &out);
// A JSON string with its quotes.
void AppendJsonString(const std::string &s, std::string &out);

} // namespace veltview
