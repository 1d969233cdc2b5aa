// A message block as another process may have written it, forwarded: the
// first byte picks the transport's limit and the length of a program name
// taken from the next bytes, then four bytes give the queue element's
// length, the rest is the block. The message must fit the limit, read back
// as RFC 5424, carry the sender's fields, and mark every cut.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "views/decode.h"
#include "forward/syslog.h"
#include "syslog_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t limit = (data[0] & 1) != 0 ? veltview::kUdpMessageMax : veltview::kTcpMessageMax;
    size_t nameBytes = data[0] >> 1;
    if (size < 1 + nameBytes + 4) return 0;
    std::string program(reinterpret_cast<const char *>(data + 1), nameBytes);
    const uint8_t *rest = data + 1 + nameBytes;
    size_t restSize = size - 1 - nameBytes;
    uint32_t element = 0;
    std::memcpy(&element, rest, 4);
    veltview::DecodedMessage m = veltview::DecodeBlock(rest + 4, restSize - 4, element, 1);
    veltview::SyslogOrigin origin;
    origin.hostname = veltview::HeaderField(program, 255);
    std::string app = veltview::HeaderField(program, 48);
    std::string out;
    veltview::FormatSyslog(m, origin, app, "2026-12-20T09:05:07.03+00:00", limit, out);
    if (out.size() > limit) __builtin_trap();
    fwdtest::SyslogRecord r;
    std::string error;
    if (!fwdtest::ReadSyslog(out, r, error)) __builtin_trap();
    if (r.appName != app || r.procId != std::to_string(m.pid)) __builtin_trap();
    fwdtest::Params &p = r.sd[veltview::kSdId];
    if (p["pid"] != std::to_string(m.pid) || p["seq"] != std::to_string(m.seq)) __builtin_trap();
    bool cut = p.count("cut") != 0;
    if (cut && (r.msg.size() < 3 || r.msg.compare(r.msg.size() - 3, 3, "...") != 0)) __builtin_trap();
    return 0;
}
