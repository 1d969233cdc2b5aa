// RFC 5424 syslog messages from decoded messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "output/message.h"

namespace veltview {

// The structured data id of velt-view's fields. 32473 is the private
// enterprise number reserved for documentation (RFC 5612), not one
// registered to anybody: the id marks the fields as ours without claiming
// a number.
constexpr const char *kSdId = "velt@32473";

// Longest message per transport: a datagram as RFC 5426 lets every
// receiver take it, and a TCP frame that bounds the memory a hex dump of a
// megabyte could take.
constexpr size_t kUdpMessageMax = 2048;
constexpr size_t kTcpMessageMax = 65536;

constexpr uint32_t kSeverityError = 3;
constexpr uint32_t kSeverityWarning = 4;
constexpr uint32_t kSeverityInfo = 6;

// What every message of one velt-view has in common.
struct SyslogOrigin {
    uint32_t facility = 1;
    std::string hostname; // already a valid HOSTNAME field
};

// 3 for a failed check notice and an error info block, 4 for a message that
// cannot be decoded, 6 for the rest.
uint32_t SeverityOf(const DecodedMessage &m);

// The HOSTNAME or APP-NAME field for a name: printable ASCII without
// blanks, at most `max` bytes; "-" when nothing is left.
std::string HeaderField(const std::string &name, size_t max);

// Appends `value` as an SD-PARAM value: ", \ and ] escaped, bytes that are
// not UTF-8 taken as the characters of the same number.
void AppendParamValue(std::string &out, const std::string &value);

// The TIMESTAMP of a time of the viewer's clock: UTC with microseconds.
std::string Timestamp(const struct timespec &now);
// The time stamp a tracer put into its block, as it is: its own clock's
// time of day, HH:MM:SS.hh.
std::string TracerTime(const DecodedMessage &m);

// Appends one syslog message for `m` from the program `appName`, at most
// `limit` bytes: a longer one has its MSG (and if need be its longest
// fields) cut, ends its MSG with "..." and carries cut="N", the length of
// its whole MSG.
void FormatSyslog(const DecodedMessage &m, const SyslogOrigin &origin, const std::string &appName,
                  const std::string &timestamp, size_t limit, std::string &out);

// What the forwarder has done with the messages it received so far.
struct ForwardCounts {
    uint64_t received = 0, sent = 0, dropped = 0, held = 0;
};

// The message that tells the collector how many messages were dropped since
// the last such message, with the counts so far.
void FormatDroppedReport(uint64_t dropped, const ForwardCounts &counts, const SyslogOrigin &origin,
                         const std::string &timestamp, std::string &out);

} // namespace veltview
