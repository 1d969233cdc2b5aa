/*
 * Serves the page over HTTP and answers its requests from two sources: the ring of live messages
 * and the recording, either of which may be absent. Start registers the routes, binds the address
 * and then listens on a thread of its own; the handlers run on the library's worker threads. A
 * request passes the token check first and then reaches a page file, a lookup that answers with
 * JSON, or the event stream, which stays open and repeats until the page goes or the server stops.
 * Stop ends the open streams through a shared flag before it joins the thread.
 */
#include "web/server.h"

#include <chrono>
#include <httplib.h>

#include "web/log_files.h"
#include "web/page_assets.h"
#include "web/token.h"

namespace veltview {
namespace {

// Nothing from elsewhere, no inline script or style, no frames, no forms:
// the page's own files alone, fetched with the token.
const char *const kPolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The most messages of one event.
constexpr size_t kBatchMax = 20000;

// Reads a decimal parameter and clamps it: with a range of 1 to 20000, 50000 gives 20000 and 0
// gives 1. A missing value, or one with any other character such as a minus sign, gives the
// fallback. The fallback is not clamped, so that -1 can stand for "not given" beside a range that
// begins at 0.
int64_t Param(const httplib::Request &req, const char *name, int64_t fallback, int64_t lo, int64_t hi) {
    if (!req.has_param(name)) return fallback;
    std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 19) return fallback;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return fallback;
        n = n * 10 + (c - '0');
    }
    return n < lo ? lo : n > hi ? hi : n;
}

RecordQuery QueryOf(const httplib::Request &req, uint32_t defaultLimit) {
    RecordQuery q;
    q.beforeId = static_cast<uint64_t>(Param(req, "before", 0, 0, INT64_MAX));
    q.limit = static_cast<uint32_t>(Param(req, "limit", defaultLimit, 1, 20000));
    q.view = Param(req, "view", -1, 0, UINT32_MAX);
    q.pid = Param(req, "pid", -1, 0, UINT32_MAX);
    q.tid = Param(req, "tid", -1, 0, UINT32_MAX);
    q.lowest = Param(req, "lo", -1, 0, UINT32_MAX);
    q.highest = Param(req, "hi", -1, 0, UINT32_MAX);
    // A longer search text is cut to its first 1000 bytes, not refused.
    q.text = req.get_param_value("q").substr(0, 1000);
    q.regex = req.get_param_value("regex") == "1";
    return q;
}

std::string ErrorJson(const std::string &message) {
    std::string out = "{\"error\":";
    AppendJsonString(message, out);
    return out + "}";
}

} // namespace

// The two pointers are borrowed: both objects must outlive the server, whose threads read from
// them until Stop returns.
WebServer::WebServer(const WebOptions &options, PageSetup setup, LiveStore *live, RecordDb *history)
    : options_(options), setup_(std::move(setup)), live_(live), history_(history),
      server_(std::make_unique<httplib::Server>()) {
    // NewToken gives an empty string when it gets no random bytes; TokenMatches then refuses every
    // request, so the page stays shut rather than open to all.
    if (setup_.token.empty()) setup_.token = NewToken();
}

WebServer::~WebServer() { Stop(); }

std::string WebServer::Url() const {
    std::string host = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]" : options_.address;
    return "http://" + host + ":" + std::to_string(port_) + "/?token=" + setup_.token;
}

// Asks the ring first and fills up from the recording, so `out` holds the newer part before the
// older one. On false `error` has the reason and `out` is untouched.
bool WebServer::History(const RecordQuery &query, std::string &out, std::string &error) {
    std::vector<std::string> json;
    RecordQuery q = query;
    uint64_t oldestLive = UINT64_MAX;
    if (live_) {
        if (!live_->Find(q, json, error)) return false;
        oldestLive = live_->Oldest();
    }
    // With a limit of 500, 120 matches in the ring and 9000 as its oldest id, the recording is
    // asked for 380 messages below 9000, which keeps those the ring still holds from coming twice.
    // A beforeId of 5000 is already below the ring and stays. Without a ring oldestLive is
    // UINT64_MAX and the query's own beforeId holds.
    if (history_ && json.size() < q.limit) {
        // What the ring no longer holds comes from the recording.
        if (q.beforeId == 0 || q.beforeId > oldestLive) q.beforeId = oldestLive == UINT64_MAX ? 0 : oldestLive;
        q.limit -= static_cast<uint32_t>(json.size());
        std::vector<RecordedMessage> rows;
        // Requests run on several threads but share this one database object, so their queries
        // take turns.
        std::lock_guard<std::mutex> guard(historyLock_);
        if (!history_->Find(q, rows, error)) return false;
        for (const RecordedMessage &r : rows) {
            json.emplace_back();
            AppendPageJson(r, json.back());
        }
    }
    out = "{\"messages\":[";
    for (size_t i = 0; i < json.size(); ++i) {
        if (i != 0) out += ',';
        out += json[i];
    }
    out += "]}";
    return true;
}

void WebServer::Routes() {
    httplib::Server &s = *server_;
    // The token stands in the page's address: no-referrer keeps the browser from passing that
    // address on, and no-store keeps the messages out of its cache.
    s.set_default_headers({{"Content-Security-Policy", kPolicy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Cache-Control", "no-store"},
                           {"X-Frame-Options", "DENY"}});
    s.set_payload_max_length(65536);
    // Runs before any route, so a new route needs no token check of its own. The token may come as
    // a parameter or as a header; when the parameter is there, the header is not looked at. No
    // token gives 401. A wrong one gives 403, and so does a method other than GET with the right
    // one.
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        std::string given = req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Velt-Token");
        if (req.method == "GET" && TokenMatches(setup_.token, given)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = given.empty() ? 401 : 403;
        res.set_content("velt-view: this page needs the token of the address that velt-view printed\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        std::string page = kPageHtml;
        // The token is hex digits alone, so it goes into the markup as it is.
        for (size_t at; (at = page.find("@TOKEN@")) != std::string::npos;) page.replace(at, 7, setup_.token);
        res.set_content(page, "text/html; charset=utf-8");
    });
    s.Get("/page.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kPageJs, "text/javascript; charset=utf-8");
    });
    s.Get("/page.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kPageCss, "text/css; charset=utf-8");
    });
    s.Get("/api/info", [this](const httplib::Request &, httplib::Response &res) {
        std::string out = "{\"replay\":";
        out += setup_.replay ? "true" : "false";
        out += ",\"record\":";
        out += history_ ? "true" : "false";
        out += ",\"newest\":" + std::to_string(live_ ? live_->Newest() : 0) + ",\"views\":[";
        // viewTitles and viewIndexes are read side by side, so whoever fills PageSetup must give
        // both the same length.
        for (size_t i = 0; i < setup_.viewTitles.size(); ++i) {
            if (i != 0) out += ',';
            out += "{\"view\":" + std::to_string(setup_.viewIndexes[i]) + ",\"title\":";
            AppendJsonString(setup_.viewTitles[i], out);
            out += '}';
        }
        res.set_content(out + "]}", "application/json");
    });
    // Shared by history and search, which differ in their default limit alone. Any failure of
    // History, such as a wrong regular expression, goes to the page as a 400 with its reason.
    auto search = [this](const httplib::Request &req, httplib::Response &res, uint32_t limit) {
        std::string out, error;
        if (!History(QueryOf(req, limit), out, error)) {
            res.status = 400;
            res.set_content(ErrorJson(error), "application/json");
            return;
        }
        res.set_content(out, "application/json");
    };
    s.Get("/api/history", [search](const httplib::Request &req, httplib::Response &res) { search(req, res, 2000); });
    s.Get("/api/search", [search](const httplib::Request &req, httplib::Response &res) { search(req, res, 500); });
    s.Get("/api/logfile", [](const httplib::Request &req, httplib::Response &res) {
        std::string name = FindLogFile(DriveCFolder(), static_cast<uint32_t>(Param(req, "pid", 0, 0, UINT32_MAX)),
                                       static_cast<uint32_t>(Param(req, "tid", 0, 0, UINT32_MAX)),
                                       req.get_param_value("function"));
        std::string out = "{\"name\":";
        // No matching file is an ordinary answer, null, and not an HTTP error.
        if (name.empty()) {
            out += "null";
        } else {
            AppendJsonString(name, out);
        }
        res.set_content(out + "}", "application/json");
    });
    s.Get("/api/events", [this](const httplib::Request &req, httplib::Response &res) {
        uint64_t after = static_cast<uint64_t>(Param(req, "after", 0, 0, INT64_MAX));
        // The library calls this function again and again until it returns false. `after` is the
        // lambda's own copy and mutable, so each open page keeps its own place in the ring between
        // calls.
        res.set_chunked_content_provider("text/event-stream", [this, after](size_t, httplib::DataSink &sink) mutable {
            if (stopping_.load()) return false;
            std::string items;
            uint64_t last = after, skipped = 0;
            size_t n = 0;
            if (live_) {
                // The wait of at most a second also sets the pace of the idle comments when no
                // messages come.
                n = live_->Collect(after, kBatchMax, 1000, items, last, skipped);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            // Stop may have cut the wait short, so the flag is looked at again before anything is
            // written.
            if (stopping_.load()) return false;
            std::string event;
            // When messages were skipped but none came, an event still goes out with the count
            // alone. The blank line at the end is what closes an event in this format.
            if (n == 0 && skipped == 0) {
                event = ": idle\n\n"; // a comment: tells a closed page apart
            } else {
                event = "data: {\"skipped\":" + std::to_string(skipped) + ",\"messages\":[" + items + "]}\n\n";
                after = last;
            }
            // A failed write means that the page has gone; false ends the stream and frees its
            // thread.
            if (!sink.write(event.data(), event.size())) return false;
            // Batches: a page takes a few large ones rather than a message
            // at a time; one that is behind gets the next at once.
            if (n != 0 && n < kBatchMax) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return true;
        });
    });
}

// To be called once, since it registers the routes and starts the thread.
bool WebServer::Start(std::string &error) {
    Routes();
    httplib::Server &s = *server_;
    s.set_keep_alive_timeout(2);
    // The library's default lets another listener share the port
    // (SO_REUSEPORT) and take some of the page's requests: only a quick
    // restart may reuse it.
    s.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (options_.port == 0) {
        port_ = s.bind_to_any_port(options_.address);
        if (port_ <= 0) {
            error = "--serve: cannot listen on " + options_.address + " (no free port, or not an address of this machine)";
            return false;
        }
    } else {
        if (!s.bind_to_port(options_.address, options_.port)) {
            error = "--serve: cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
                    " (in use, or not an address of this machine)";
            return false;
        }
        port_ = options_.port;
    }
    // The port is bound before the thread starts, so a failure reaches the caller as an error and
    // Url is right as soon as Start returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

// The order matters: the flag is set first, so that a stream woken by WakeAll sees it and ends
// instead of waiting again; the join comes last. The exchange turns a second call into nothing, as
// when the destructor follows an explicit Stop.
void WebServer::Stop() {
    if (stopping_.exchange(true)) return;
    if (live_) live_->WakeAll();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

} // namespace veltview
