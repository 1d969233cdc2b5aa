/*
 * Puts together the parts that a run with --serve, --record or --replay needs, and takes them down
 * again. In a live run Start opens the recording, then starts the server, and last makes the
 * intake that the readers feed; Finish stops the server before it ends the recorder and reports
 * the counts. RunReplay needs no intake: it prints a recording or serves it straight from the
 * database.
 */
#include "web/session.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "record/replay.h"

namespace veltview {

// An acknowledging view of levels 0 to 5 with the pattern "app*" gives "ack,0-5,app*".
std::string ViewTitle(const ViewSpec &v) {
    return std::string(v.acknowledge ? "ack," : "") + std::to_string(v.lowest) + "-" + std::to_string(v.highest) + "," +
           v.pattern;
}

namespace {

bool Loopback(const std::string &address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

void Say(const std::string &line) {
    std::fputs(("velt-view: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The page's address on standard error, with a warning when others may reach it.
void SayWhereThePageIs(const WebServer &server, const std::string &address) {
    if (!Loopback(address)) {
        Say("the page listens on " + address +
            ", not on loopback: whoever reaches it with the token reads every message");
    }
    Say("page at " + server.Url());
}

} // namespace

WebSession::~WebSession() { Finish(); }

bool WebSession::Start(const Options &options, ProgramNames &programs, std::string &error) {
    const WebOptions &w = options.web;
    // Nothing asked is a success: intake_ stays null, and so does what Sink returns.
    if (!w.serve && w.record.empty()) return true;
    uint64_t first = 1;
    if (!w.record.empty()) {
        if (!db_.OpenForRecord(w.record, error)) return false;
        // Ids go on where the recording ends: after a last id of 4200 this run begins at 4201.
        // WebServer::History joins ring and recording by id, so both must count alike.
        first = db_.LastId() + 1;
        std::vector<std::pair<uint32_t, std::string>> views;
        for (size_t i = 0; i < options.views.size(); ++i) {
            views.emplace_back(static_cast<uint32_t>(i + 1), ViewTitle(options.views[i]));
        }
        if (!db_.SetViews(views, error)) {
            error = w.record + ": " + error;
            return false;
        }
        recordPath_ = w.record;
        recorder_ = std::make_unique<Recorder>(db_);
        recorder_->Start();
    }
    if (w.serve) {
        live_ = std::make_unique<LiveStore>();
        PageSetup setup;
        for (size_t i = 0; i < options.views.size(); ++i) {
            setup.viewTitles.push_back(ViewTitle(options.views[i]));
            setup.viewIndexes.push_back(static_cast<uint32_t>(i + 1));
        }
        RecordDb *history = nullptr;
        if (!w.record.empty()) {
            // The page reads through a database object of its own, while the recorder writes
            // through db_. It is opened after db_, which may have had to create the file.
            if (!reader_.OpenForRead(w.record, error)) return false;
            history = &reader_;
        }
        server_ = std::make_unique<WebServer>(w, setup, live_.get(), history);
        if (!server_->Start(error)) return false;
        SayWhereThePageIs(*server_, w.address);
    }
    // Either pointer may be null, when only one of --serve and --record was given.
    intake_ = std::make_unique<WebIntake>(live_.get(), recorder_.get(), first, programs);
    return true;
}

// The server goes first, as its threads still read from live_ and reader_. A second call, as from
// the destructor, finds the pointers empty, says nothing and returns true.
bool WebSession::Finish() {
    if (server_) server_->Stop();
    server_.reset();
    bool ok = true;
    if (recorder_) {
        ok = recorder_->Finish();
        uint64_t written = recorder_->Written(), dropped = recorder_->Dropped();
        std::string line = "record " + recordPath_ + ": " + std::to_string(written) +
                           (written == 1 ? " message" : " messages") + " written";
        if (dropped != 0) line += ", " + std::to_string(dropped) + " could not be written";
        if (!ok) line += " (" + recorder_->Error() + ")";
        Say(line);
        recorder_.reset();
    }
    intake_.reset();
    return ok;
}

// The signals in `ends` must be blocked before the call, or they act on the process instead of
// waiting for sigwaitinfo; threads started here inherit that mask.
int RunReplay(const Options &options, const sigset_t &ends) {
    RecordDb db;
    std::string error;
    if (!db.OpenForRead(options.web.replay, error)) {
        Say(error);
        return 1;
    }
    if (!options.web.serve) {
        if (!PrintRecording(db, STDOUT_FILENO, options.json, error)) {
            Say(options.web.replay + ": " + error);
            return 1;
        }
        return 0;
    }
    PageSetup setup;
    setup.replay = true;
    for (const auto &[view, title] : db.Views()) {
        setup.viewIndexes.push_back(view);
        setup.viewTitles.push_back(title);
    }
    WebServer server(options.web, setup, nullptr, &db);
    if (!server.Start(error)) {
        Say(error);
        return 1;
    }
    SayWhereThePageIs(server, options.web.address);
    Say("ready");
    // Another signal's handler can interrupt the wait, which then starts again.
    while (sigwaitinfo(&ends, nullptr) < 0) {
    }
    server.Stop();
    return 0;
}

} // namespace veltview
