// The page and recording options of velt-view: a server for a browser, a
// history in SQLite, and the replay of such a history.
#pragma once

#include <cstdint>
#include <string>

namespace veltview {

struct WebOptions {
    bool serve = false;
    std::string address = "127.0.0.1"; // loopback unless one is given
    uint16_t port = 0;                  // 0: any free port, the page's address says which
    std::string record;                 // a database to keep every message in
    std::string replay;                 // a database to read in place of the views
};

// Parses [ADDR:]PORT (ADDR may be [IPv6]); false with a reason in `error`.
bool ParseServeAddress(const std::string &text, WebOptions &options, std::string &error);

// True for --serve, --record and --replay (each takes a value).
bool IsWebOption(const std::string &name);
bool ApplyWebOption(const std::string &name, const std::string &value, WebOptions &options, std::string &error);
// Options that do not go together; false with a reason.
bool CheckWebOptions(const WebOptions &options, bool views, bool forward, uint64_t count, std::string &error);

extern const char *const kWebUsage;

} // namespace veltview
