// The fixture of the forwarding tests: velt-view, traced programs in a
// namespace of the test's own, and velt-view's closing counts.
#pragma once

#include <climits>
#include <cstdio>
#include <unistd.h>

#include "collector.h"
#include "system_fixture.h"

#ifndef FORWARD_TRACED_PATH
#error "FORWARD_TRACED_PATH must name the forwarding tests' traced program"
#endif

namespace fwdtest {

using systest::Process;

class ForwardTest : public systest::SystemTest {
protected:
    void TearDown() override {
        tracers_.clear();
        systest::SystemTest::TearDown();
    }

    // The traced program of these tests (or a copy of it at `program`),
    // with env added; its log files stay in the test's folder.
    Process *Tracer(std::vector<std::string> args, const std::string &out, std::vector<std::string> env = {},
                    const std::string &program = FORWARD_TRACED_PATH) {
        args.insert(args.begin(), program);
        env.push_back("XDG_STATE_HOME=" + Path(""));
        tracers_.push_back(std::make_unique<Process>(args, Ns(), Path(out), env));
        EXPECT_TRUE(tracers_.back()->Started());
        return tracers_.back().get();
    }

    // velt-view with env added, started and ready.
    Process *ViewerWith(std::vector<std::string> args, const std::string &out, std::vector<std::string> env) {
        args.insert(args.begin(), VELT_VIEW_PATH);
        for (const std::string &e : Env()) env.push_back(e);
        tracers_.push_back(std::make_unique<Process>(args, Ns(), Path(out), env));
        Process *p = tracers_.back().get();
        EXPECT_TRUE(p->WaitForLine("velt-view: ready", 20000)) << "velt-view said: " << p->Stderr();
        return p;
    }

    // Ends velt-view as Ctrl-C would; its last line. It fails when a
    // message was not sent.
    std::string End(Process *viewer, int status = 0) {
        viewer->Signal(SIGINT);
        EXPECT_EQ(viewer->Wait(60000), status) << viewer->Stderr();
        std::string err = viewer->Stderr();
        size_t from = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
        return err.substr(from == std::string::npos ? 0 : from + 1);
    }

    std::vector<std::unique_ptr<Process>> tracers_;

public:
    // For helpers of several tests.
    Process *StartViewer(std::vector<std::string> args, const std::string &out) { return Viewer(std::move(args), out); }
    Process *StartTracer(std::vector<std::string> args, const std::string &out) { return Tracer(std::move(args), out); }
    std::string EndViewer(Process *viewer, int status) { return End(viewer, status); }
};

inline std::string MachineName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// "velt-view: R received, S sent, D dropped, H held"
struct Summary {
    uint64_t received = 0, sent = 0, dropped = 0, held = 0;
    bool All() const { return received == sent; }
};

inline Summary ReadSummary(const std::string &line) {
    Summary s;
    unsigned long long r = 0, sent = 0, d = 0, h = 0;
    int end = 0;
    bool read = std::sscanf(line.c_str(), "velt-view: %llu received, %llu sent, %llu dropped, %llu held\n%n", &r, &sent,
                            &d, &h, &end) == 4 &&
                static_cast<size_t>(end) == line.size();
    EXPECT_TRUE(read) << line;
    s.received = r;
    s.sent = sent;
    s.dropped = d;
    s.held = h;
    EXPECT_EQ(s.sent + s.dropped + s.held, s.received) << line;
    return s;
}

} // namespace fwdtest
