// velt-view: links views into the trace library's view list and prints every
// message that traced programs send to them, until --count, Ctrl-C or
// SIGTERM ends it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "forward/forwarder.h"
#include "options.h"
#include "output/message_buffer.h"
#include "output/outputs.h"
#include "output/stream_sink.h"
#include "views/reader.h"
#include "views/viewer.h"
#include "web/session.h"

// Tells the trace library, when it attaches to this process, that it is a
// viewer and no traced program: a viewer that is refused does not show up in
// the running one.
extern "C" __attribute__((visibility("default"), used)) const unsigned long _fVeltViewerProcess = 1;

namespace {

using namespace veltview;

// The signals that end velt-view, and the one its readers send when they end it.
sigset_t EndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    return set;
}

// At the end, an output that takes nothing for this long is given up.
constexpr uint64_t kOutputStallMs = 5000;

// The signal of `ends` that came within ms, or -1.
int EndSignalWithin(const sigset_t &ends, uint64_t ms) {
    struct timespec ts {
        static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
    };
    return sigtimedwait(&ends, nullptr, &ts);
}

// Said on standard error for a view that a tracer removed: `now` is its
// index once linked again, 0 when it could not be.
void SayRelinked(uint32_t old, uint32_t now, const std::string &why) {
    if (now == 0) {
        std::fprintf(stderr, "velt-view: view %u was removed by a tracer and cannot be linked again: %s\n", old,
                     why.c_str());
    } else if (now == old) {
        std::fprintf(stderr, "velt-view: view %u was removed by a tracer and is linked again\n", old);
    } else {
        std::fprintf(stderr, "velt-view: view %u was removed by a tracer and is linked again as view %u\n", old, now);
    }
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        std::fprintf(stderr, "velt-view: %s (see velt-view --help)\n", error.c_str());
        return 2;
    }
    if (options.help || options.version) {
        if (options.help) {
            std::fputs(kUsage, stdout);
            std::fputs(kForwardUsage, stdout);
            std::fputs(kWebUsage, stdout);
        } else {
            std::fputs("velt-view (veltdiag) " VELT_VIEW_VERSION "\n", stdout);
        }
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
        int err = errno;
        std::fprintf(stderr, "velt-view: cannot write to standard output: %s\n", std::strerror(err != 0 ? err : EIO));
        return 1;
    }

    // Every thread leaves these signals to the main thread, which waits for
    // them; a closed output is an error of the write, not a signal.
    sigset_t ends = EndSignals();
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (!options.web.replay.empty()) return RunReplay(options, ends);

    // The recording and the page come first: a file or port that cannot be
    // had ends velt-view before any view is linked.
    // The senders' names, learnt as their messages are read.
    ProgramNames programs;
    WebSession web;
    if (!web.Start(options, programs, error)) {
        std::fprintf(stderr, "velt-view: %s\n", error.c_str());
        return 1;
    }

    std::unique_ptr<Forwarder> forwarder;
    if (options.forward.enabled) {
        forwarder = std::make_unique<Forwarder>(options.forward, programs);
        if (!forwarder->Prepare(error)) {
            std::fprintf(stderr, "velt-view: %s\n", error.c_str());
            return 2;
        }
    }

    Viewer viewer;
    if (!viewer.Link(options.views, error)) {
        std::fprintf(stderr, "velt-view: %s\n", error.c_str());
        return 1;
    }
    // The outputs that drain the buffer, each at its own pace.
    StreamSink local(STDOUT_FILENO, options.json);
    std::vector<MessageSink *> sinks;
    if (!options.forward.quiet) sinks.push_back(&local);
    if (forwarder) {
        forwarder->Start();
        sinks.push_back(forwarder.get());
    }
    if (web.Sink() != nullptr) sinks.push_back(web.Sink());
    MessageBuffer buffer(options.bufferBytes, viewer.Count(), sinks.size(), options.count);
    pthread_t mainThread = pthread_self();
    auto wakeMain = [mainThread] { pthread_kill(mainThread, SIGUSR1); };
    Outputs outputs(buffer, sinks, wakeMain);
    outputs.Start();
    Readers readers(viewer, buffer, programs, wakeMain, SayRelinked);
    readers.Start();
    std::fputs("velt-view: ready\n", stderr);
    std::fflush(stderr);

    // Once a second, look whether a tracer has taken a view away; its reader
    // links it again.
    std::vector<bool> relinking(viewer.Count(), false);
    const struct timespec second = {1, 0};
    while (sigtimedwait(&ends, nullptr, &second) < 0) {
        for (size_t i = 0; i < viewer.Count(); ++i) {
            bool linked = viewer.Linked(i);
            if (!linked && !relinking[i]) readers.Relink(i);
            relinking[i] = !linked;
        }
    }
    // Tracers may wait for an acknowledgement while the views go: the
    // readers go on taking messages until the views are unlinked.
    readers.Quiet();
    viewer.Unlink();
    readers.Stop();
    viewer.Close();
    // What the buffer holds goes out; another end signal, or an output that
    // takes nothing for a while, ends the wait.
    auto interrupted = [&ends](uint64_t ms) {
        int sig = EndSignalWithin(ends, ms);
        return sig > 0 && sig != SIGUSR1;
    };
    bool outputsEnded = outputs.Finish(kOutputStallMs, interrupted);
    int status = 0;
    if (outputs.Unwritten() != 0) {
        std::fprintf(stderr, "velt-view: %zu messages were not written: the output took nothing for %llu s\n",
                     outputs.Unwritten(), static_cast<unsigned long long>(kOutputStallMs / 1000));
        std::fflush(stderr);
        status = 1;
    }
    // What the page's output took goes into the recording.
    if (!web.Finish()) status = 1;
    if (forwarder) {
        // The views are gone, so no tracer waits: now the collector gets what
        // is left. Another end signal ends the wait.
        ForwardCounts counts =
            forwarder->Finish(options.forward.drainMs, [&ends](uint64_t ms) { return EndSignalWithin(ends, ms) > 0; });
        std::fputs(Forwarder::SummaryLine(counts).c_str(), stderr);
        std::fflush(stderr);
        // A message that never reached the collector fails the run, as with logger.
        if (counts.dropped + counts.held != 0) status = 1;
        // Its thread may be stuck in a name lookup.
        if (!forwarder->Ended()) outputsEnded = false;
    }
    if (readers.Failed()) {
        std::fprintf(stderr, "velt-view: %s\n", readers.Error().c_str());
        status = 1;
    } else if (outputs.Failed()) {
        std::fputs("velt-view: cannot write the output\n", stderr);
        status = 1;
    }
    if (!outputsEnded) {
        // A thread stuck in a write or a lookup: the process ends without it.
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
