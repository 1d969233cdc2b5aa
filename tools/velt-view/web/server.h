// The page's server: the page itself, its live event stream, and the history
// and searches, on one address; every request needs the token.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/record_db.h"
#include "web/live_store.h"
#include "web/web_options.h"

namespace httplib {
class Server;
}

namespace veltview {

struct PageSetup {
    std::vector<std::string> viewTitles; // one per view, in order of the view indexes 1, 2, ...
    std::vector<uint32_t> viewIndexes;
    bool replay = false;
    std::string token; // empty: a new random one
};

class WebServer {
public:
    // `live` and `history` may be null (a replay has no live messages; a
    // page without --record has no history beyond what `live` holds).
    WebServer(const WebOptions &options, PageSetup setup, LiveStore *live, RecordDb *history);
    ~WebServer();

    // Binds the address and serves on a thread of its own; false with a reason.
    bool Start(std::string &error);
    // The page's address with its token.
    std::string Url() const;
    int Port() const { return port_; }
    void Stop();

private:
    void Routes();
    bool History(const RecordQuery &q, std::string &out, std::string &error);

    WebOptions options_;
    PageSetup setup_;
    LiveStore *live_;
    RecordDb *history_;
    std::mutex historyLock_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
};

} // namespace veltview
