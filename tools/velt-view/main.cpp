// velt-view: links views into the trace library's view list and prints every
// message that traced programs send to them, until --count, Ctrl-C or
// SIGTERM ends it.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "forward_sink.h"
#include "options.h"
#include "reader.h"
#include "sink.h"
#include "viewer.h"
#include "web/web_session.h"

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

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        std::fprintf(stderr, "velt-view: %s (see velt-view --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kForwardUsage, stdout);
        std::fputs(kWebUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Every thread leaves these signals to the main thread, which waits for
    // them; a closed output is an error of the write, not a signal.
    sigset_t ends = EndSignals();
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (!options.web.replay.empty()) return RunReplay(options, ends);

    // The recording and the page come first: a file or port that cannot be
    // had ends velt-view before any view is linked.
    WebSession web;
    if (!web.Start(options, error)) {
        std::fprintf(stderr, "velt-view: %s\n", error.c_str());
        return 1;
    }

    Viewer viewer;
    if (!viewer.Link(options.views, error)) {
        std::fprintf(stderr, "velt-view: %s\n", error.c_str());
        return 1;
    }
    StreamSink local(STDOUT_FILENO, options.json);
    std::unique_ptr<Forwarder> forwarder;
    std::vector<MessageSink *> sinks;
    if (!options.forward.quiet) sinks.push_back(&local);
    if (options.forward.enabled) {
        forwarder = std::make_unique<Forwarder>(options.forward);
        forwarder->Start();
        sinks.push_back(forwarder.get());
    }
    if (web.Sink()) sinks.push_back(web.Sink());
    TeeSink sink(sinks);
    pthread_t mainThread = pthread_self();
    Readers readers(viewer, sink, options.count, [mainThread] { pthread_kill(mainThread, SIGUSR1); });
    readers.Start();
    std::fputs("velt-view: ready\n", stderr);
    std::fflush(stderr);

    // Once a second, look whether a tracer has taken a view away, and say so.
    std::vector<bool> reported(viewer.Count(), false);
    const struct timespec second = {1, 0};
    while (sigtimedwait(&ends, nullptr, &second) < 0) {
        for (size_t i = 0; i < viewer.Count(); ++i) {
            if (!reported[i] && !viewer.Linked(i)) {
                reported[i] = true;
                std::fprintf(stderr, "velt-view: view %u was removed by a tracer and receives nothing more\n",
                             viewer.IndexOf(i));
            }
        }
    }
    // Tracers may wait for an acknowledgement while the views go: the
    // readers go on taking messages until the views are unlinked.
    readers.Quiet();
    viewer.Unlink();
    readers.Stop();
    viewer.Close();
    bool recorded = web.Finish();
    if (forwarder) {
        // The views are gone, so no tracer waits: now the collector gets what
        // is left. Another end signal ends the wait.
        Forwarder::Summary summary = forwarder->Finish(options.forward.drainMs, [&ends](uint64_t ms) {
            struct timespec ts {
                static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
            };
            return sigtimedwait(&ends, nullptr, &ts) > 0;
        });
        std::fputs(forwarder->SummaryLine(summary).c_str(), stderr);
        std::fflush(stderr);
        if (!forwarder->Ended()) {
            // Its thread is stuck in a name lookup; the process ends without it.
            std::fflush(stdout);
            _exit(readers.Failed() ? 1 : 0);
        }
    }
    if (readers.Failed()) {
        std::fprintf(stderr, "velt-view: %s\n", readers.Error().c_str());
        return 1;
    }
    return recorded ? 0 : 1;
}
