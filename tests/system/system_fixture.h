// A whole-system test: a namespace and a scratch folder of its own, and the
// programs it starts there.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "system_support.h"

#ifndef VELT_VIEW_PATH
#error "VELT_VIEW_PATH must name the velt-view binary"
#endif
#ifndef VELT_TRACED_PATH
#error "VELT_TRACED_PATH must name the traced test program"
#endif

namespace systest {

class SystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        procs_.clear();
        RemoveNamespace(ns_);
    }

    // velt-view with the arguments, its output to the file `out`, started and ready.
    Process *Viewer(std::vector<std::string> args, const std::string &out) {
        args.insert(args.begin(), VELT_VIEW_PATH);
        Process *p = Keep(std::make_unique<Process>(args, ns_, dir_.Path(out), Env()));
        EXPECT_TRUE(p->WaitForLine("velt-view: ready", 20000)) << "velt-view said: " << p->Stderr();
        return p;
    }

    // The traced program with the arguments; its output to the file `out` (none: /dev/null).
    Process *Traced(std::vector<std::string> args, const std::string &out = "", std::vector<std::string> env = {}) {
        args.insert(args.begin(), VELT_TRACED_PATH);
        env.push_back(Env().front());
        return Keep(std::make_unique<Process>(args, ns_, out.empty() ? "" : dir_.Path(out), env));
    }

    // Runs the traced program to its end; its standard output.
    std::string RunTraced(std::vector<std::string> args, int ms = 60000, std::vector<std::string> env = {}) {
        static int serial = 0;
        std::string out = "traced" + std::to_string(serial++) + ".out";
        Process *p = Traced(std::move(args), out, std::move(env));
        int rc = p->Wait(ms);
        EXPECT_EQ(rc, 0) << "the traced program said: " << p->Stderr();
        return ReadFile(dir_.Path(out));
    }

    // "running R views V" of the namespace, as a traced program sees it.
    std::string Status() { return RunTraced({"status"}); }

    std::string Path(const std::string &name) const { return dir_.Path(name); }
    // What every program of the test gets: drive C: in the test's own folder,
    // never in the user's.
    std::vector<std::string> Env() const { return {"XDG_STATE_HOME=" + dir_.Path("state")}; }
    const std::string &Ns() const { return ns_; }

private:
    Process *Keep(std::unique_ptr<Process> p) {
        EXPECT_TRUE(p->Started());
        procs_.push_back(std::move(p));
        return procs_.back().get();
    }

    std::string ns_ = UniqueNamespace();
    TempDir dir_;
    std::vector<std::unique_ptr<Process>> procs_;
};

// The lines of velt-view's JSON output, by view.
struct Received {
    std::map<uint64_t, std::vector<std::string>> byView;
    size_t total = 0;
};

inline Received ByView(const std::string &path) {
    Received r;
    for (const std::string &line : ReadLines(path)) {
        r.byView[JsonNumber(line, "view")].push_back(line);
        ++r.total;
    }
    return r;
}

} // namespace systest
