// What --serve, --record and --replay add to a run of velt-view: the
// recording, the page's server and the sink that feeds both.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "options.h"
#include "output/program_names.h"
#include "record/recorder.h"
#include "web/intake.h"
#include "web/server.h"

namespace veltview {

class WebSession {
public:
    WebSession() = default;
    ~WebSession();

    // Opens the recording and starts the server as the options ask, and
    // says the page's address on standard error. False with a reason.
    // `programs`: the names of the senders, as the readers note them.
    bool Start(const Options &options, ProgramNames &programs, std::string &error);
    // Where the readers hand their messages; null when nothing was asked.
    MessageSink *Sink() { return intake_.get(); }
    // After the readers ended: writes what waits, stops the server, and
    // says what the recording holds. False when the recording failed.
    bool Finish();

private:
    std::string recordPath_;
    RecordDb db_, reader_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<LiveStore> live_;
    std::unique_ptr<WebIntake> intake_;
    std::unique_ptr<WebServer> server_;
};

// velt-view --replay: prints the recording, or serves it until an end
// signal. The exit status.
int RunReplay(const Options &options, const sigset_t &ends);

// The title of a view's pane: its SPEC as given.
std::string ViewTitle(const ViewSpec &v);

} // namespace veltview
