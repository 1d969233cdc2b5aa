// The trace library with real processes: each test runs traced programs and
// viewers (system_probe) in a region of its own and reads what they print.
// Every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/layer.h"

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One started process with its standard input and output.
class Probe {
public:
    Probe(const std::string &exe, const std::vector<std::string> &args, const std::string &ns, const std::string &state,
          bool stderrToo = false) {
        int in[2], out[2];
        // Not inherited by the processes started later: each input sees its end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (stderrToo) {
                dup2(out[1], 2);
            }
            close(in[1]);
            close(out[0]);
            setenv("VELTPLAT_NAMESPACE", ns.c_str(), 1);
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            setsid(); // no terminal: a send error goes on as after C
            std::vector<char *> argv{const_cast<char *>(exe.c_str())};
            for (const std::string &a : args) {
                argv.push_back(const_cast<char *>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Probe() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(in_);
        close(out_);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    pid_t Pid() const { return pid_; }

    // The next line, or "" when none came within ms.
    std::string Line(int ms = 15000) {
        uint64_t deadline = NowMs() + static_cast<uint64_t>(ms);
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            uint64_t now = NowMs();
            if (now >= deadline) {
                return "";
            }
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(deadline - now)) <= 0) {
                continue;
            }
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return "";
            }
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The first line that contains what, skipping others.
    std::string LineWith(const std::string &what, int ms = 15000) {
        uint64_t deadline = NowMs() + static_cast<uint64_t>(ms);
        while (NowMs() < deadline) {
            std::string l = Line(static_cast<int>(deadline - NowMs()));
            if (l.find(what) != std::string::npos) {
                return l;
            }
            if (l.empty()) {
                break;
            }
        }
        return "";
    }

    void CloseInput() {
        close(in_);
        in_ = -1;
    }

    // The exit status, or -1 when it did not end within ms.
    int Wait(int ms = 30000) {
        uint64_t deadline = NowMs() + static_cast<uint64_t>(ms);
        while (NowMs() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return status;
            }
            usleep(2000);
        }
        return -1;
    }

    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
    bool reaped_ = false;
};

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status; }

// The text of a field "name=value" of a line, or "" when it has none.
std::string FieldText(const std::string &line, const std::string &name) {
    for (size_t at = line.find(name + "="); at != std::string::npos; at = line.find(name + "=", at + 1)) {
        if (at == 0 || line[at - 1] == ' ') {
            size_t from = at + name.size() + 1;
            return line.substr(from, line.find(' ', from) - from);
        }
    }
    return "";
}

// A field "name=value" of a line, as a number; ~0 when it has none.
unsigned long Field(const std::string &line, const std::string &name) {
    std::string text = FieldText(line, name);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return ~0ul;
    }
    return std::stoul(text);
}

class System : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        ns_ = "vs" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        dir_ = fs::temp_directory_path() / ("velt-system-" + ns_);
        fs::create_directories(dir_ / "state");
        // Copies of the probe are programs of their own: their module paths differ.
        for (const char *name : {"PROG_A", "PROG_B", "PROG_C"}) {
            fs::copy_file(SYSTEM_PROBE, dir_ / name, fs::copy_options::overwrite_existing);
        }
    }
    void TearDown() override {
        probes_.clear();
        // A test that killed the last user of its region leaves the region to
        // the next attach, which never comes.
        support::RemoveRegion(ns_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Probe &Start(const std::string &program, const std::vector<std::string> &args) {
        std::string exe = program.empty() ? std::string(SYSTEM_PROBE) : (dir_ / program).string();
        probes_.push_back(std::make_unique<Probe>(exe, args, ns_, (dir_ / "state").string()));
        return *probes_.back();
    }

    // One "info" process's two lines.
    std::pair<std::string, std::string> Info(const std::string &program = "") {
        Probe &p = Start(program, {"info"});
        std::string state = p.LineWith("running=");
        std::string registry = p.LineWith("registry");
        EXPECT_EQ(ExitCode(p.Wait()), 0);
        return {state, registry};
    }

    Probe &Viewer(const std::vector<std::string> &args) {
        Probe &v = Start("", [&] {
            std::vector<std::string> a{"viewer"};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }());
        EXPECT_EQ(v.Line(), "ready");
        return v;
    }

    std::string ns_;
    fs::path dir_;
    std::vector<std::unique_ptr<Probe>> probes_;
};

TEST_F(System, ProcessesShareTheObjectsAndTheRegistryListsProgramsNewestFirst) {
    Probe &a = Start("PROG_A", {"hold"});
    ASSERT_EQ(a.Line(), "attached");
    Probe &b = Start("PROG_B", {"hold"});
    ASSERT_EQ(b.Line(), "attached");
    Probe &b2 = Start("PROG_B", {"hold"});
    ASSERT_EQ(b2.Line(), "attached");
    auto [state, registry] = Info("PROG_C");
    // The info process itself is C: newest first, the two B processes share a record.
    EXPECT_THAT(registry, HasSubstr("registry PROG_C=1 PROG_B=2 PROG_A=1"));
    EXPECT_EQ(Field(state, "count"), 4u);
    auto [state2, registry2] = Info("PROG_C");
    EXPECT_EQ(Field(state2, "heap"), Field(state, "heap"));
    EXPECT_EQ(Field(state2, "registry"), Field(state, "registry"));
    EXPECT_NE(Field(state, "heap"), 0u);
    EXPECT_FALSE(FieldText(state, "mutexes").empty());
    EXPECT_EQ(FieldText(state, "mutexes"), FieldText(state2, "mutexes"));

    // The region is the user's alone.
    struct stat st {};
    std::string region = support::RegionName(ns_);
    ASSERT_EQ(stat(region.c_str(), &st), 0) << region;
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    b.CloseInput();
    EXPECT_EQ(ExitCode(b.Wait()), 0);
    EXPECT_THAT(Info("PROG_C").second, HasSubstr("registry PROG_C=1 PROG_B=1 PROG_A=1"));
    b2.CloseInput();
    EXPECT_EQ(ExitCode(b2.Wait()), 0);
    EXPECT_THAT(Info("PROG_C").second, HasSubstr("registry PROG_C=1 PROG_A=1"));
    a.CloseInput();
    EXPECT_EQ(ExitCode(a.Wait()), 0);
}

TEST_F(System, EndsGiveBackTheirShareAndAfterTheLastTheNextStartsAfresh) {
    Probe &a = Start("PROG_A", {"hold"});
    ASSERT_EQ(a.Line(), "attached");
    auto [state, registry] = Info();
    EXPECT_NE(Field(state, "heap"), 0u);
    // A holder of the region that is not attached keeps the segment in being.
    Probe &keeper = Start("PROG_B", {"hold"});
    ASSERT_EQ(keeper.Line(), "attached");
    a.CloseInput();
    ASSERT_EQ(ExitCode(a.Wait()), 0);
    auto [after, reg2] = Info();
    EXPECT_EQ(Field(after, "count"), 2u);
    keeper.CloseInput();
    ASSERT_EQ(ExitCode(keeper.Wait()), 0);
    // Nobody is attached: the next process starts from a fresh segment.
    auto [fresh, reg3] = Info();
    EXPECT_EQ(Field(fresh, "count"), 1u);
    EXPECT_THAT(reg3, HasSubstr("registry velt_system_probe=1 "));
}

// A loader cannot refuse a library: a process whose attach fails (here, its
// region cannot be had) runs on, says so once, and its calls touch nothing.
TEST_F(System, AFailedAttachLeavesTheProcessInertAndSaysSoOnce) {
    Probe p(SYSTEM_PROBE, {"inert"}, "not a usable name!", (dir_ / "state").string(), true);
    std::string all;
    for (std::string l = p.Line(5000); !l.empty(); l = p.Line(2000)) {
        all += l + "\n";
    }
    EXPECT_EQ(ExitCode(p.Wait()), 0) << all;
    size_t first = all.find("could not attach");
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find("could not attach", first + 1), std::string::npos) << "said once: " << all;
    std::string results = all.substr(all.find("serial="));
    results = results.substr(0, results.find('\n'));
    EXPECT_EQ(Field(results, "serial"), 0u) << all;
    EXPECT_NE(Field(results, "lock"), 0u);
    EXPECT_EQ(Field(results, "anchor"), 0u);
    EXPECT_EQ(Field(results, "heap"), 0u);
    EXPECT_EQ(Field(results, "registry"), 0u);
    EXPECT_EQ(Field(results, "set"), 0u);
    EXPECT_EQ(Field(results, "running"), 0u);
}

// Shared state that is not to be used: the process starts within the bound,
// names the object and what is wrong with it, and ends normally.
TEST_F(System, RefusedSharedStateIsExplainedAndCostsNoWait) {
    const std::string region = support::RegionName(ns_);
    const std::string lock = support::RegionLockName(ns_);
    struct Row {
        const char *name;
        std::function<int()> make; // an fd to keep open meanwhile, or -1
        std::string says;
    } rows[] = {
        {"a region that another process holds locked",
         [&] {
             int fd = open(region.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(flock(fd, LOCK_EX), 0);
             return fd;
         },
         region + " is held locked exclusively by another process"},
        {"a lock object that is a hard link of the region",
         [&] {
             int fd = open(region.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(link(region.c_str(), lock.c_str()), 0);
             return fd;
         },
         lock + " has 2 names (hard links), not one"},
        {"a region open to others",
         [&] {
             int fd = open(region.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(fchmod(fd, 0666), 0);
             return fd;
         },
         region + " has mode 0666, not 0600"},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        unlink(region.c_str());
        unlink(lock.c_str());
        int fd = row.make();
        uint64_t start = NowMs();
        Probe p(SYSTEM_PROBE, {"inert"}, ns_, (dir_ / "state").string(), true);
        std::string all;
        for (std::string l = p.Line(10000); !l.empty(); l = p.Line(2000)) {
            all += l + "\n";
        }
        EXPECT_EQ(ExitCode(p.Wait()), 0) << all;
        EXPECT_LT(NowMs() - start, 5000u) << "the attach waited";
        EXPECT_THAT(all, HasSubstr("could not attach to its shared state: " + row.says)) << all;
        close(fd);
    }
    unlink(region.c_str());
    unlink(lock.c_str());
}

// The region and its lock go into the user's runtime folder, where no other
// user can take their names; into /dev/shm only when that folder is missing
// or others may write it.
TEST_F(System, TheRegionLivesInTheRuntimeFolderWhereOnlyTheUserWrites) {
    const std::string shm = "/dev/shm/veltplat-" + std::to_string(geteuid()) + "-" + ns_;
    struct Row {
        const char *name;
        mode_t mode;
        bool inFolder;
    } rows[] = {{"a folder of the user's own", 0700, true}, {"a folder that others may write", 0777, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::path runtime = dir_ / "runtime";
        fs::remove_all(runtime);
        ASSERT_EQ(mkdir(runtime.c_str(), row.mode), 0);
        ASSERT_EQ(chmod(runtime.c_str(), row.mode), 0);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Probe &p = Start("PROG_A", {"hold"});
        EXPECT_EQ(p.Line(), "attached");
        struct stat st {};
        std::string inFolder = (runtime / ("veltplat-" + std::to_string(geteuid()) + "-" + ns_)).string();
        EXPECT_EQ(stat(inFolder.c_str(), &st) == 0, row.inFolder) << inFolder;
        EXPECT_EQ(stat(shm.c_str(), &st) == 0, !row.inFolder) << shm;
        if (row.inFolder) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // A second process finds the same region: one count for both.
        EXPECT_EQ(Field(Info().first, "count"), 2u);
        p.CloseInput();
        EXPECT_EQ(ExitCode(p.Wait()), 0);
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_NE(stat(inFolder.c_str(), &st), 0) << "the last one out removes it";
    }
}

TEST_F(System, ThreeViewsGetThreeBlocksWithConsecutiveSequenceNumbers) {
    Probe &v = Viewer({"3", "10000", "1-10:<", "1-10:<", "5-5:<"});
    Probe &t = Start("PROG_A", {"trace", "5", "1"});
    std::vector<unsigned long> seqs;
    for (int i = 0; i < 3; i++) {
        std::string l = v.LineWith("msg ");
        ASSERT_THAT(l, HasSubstr("text=tracer line 0"));
        EXPECT_EQ(Field(l, "pid"), static_cast<unsigned long>(t.Pid()));
        EXPECT_EQ(Field(l, "level"), 5u);
        seqs.push_back(Field(l, "seq"));
    }
    std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(seqs[1], seqs[0] + 1);
    EXPECT_EQ(seqs[2], seqs[0] + 2);
    EXPECT_EQ(ExitCode(t.Wait()), 0);
    EXPECT_THAT(v.LineWith("done"), HasSubstr("got=3"));
}

TEST_F(System, AViewerThatEndedIsRemovedAtTheFirstDeliveryAndTheFlagDrops) {
    Viewer({"--quit-after-ready", "1", "1000", "0-10:<"});
    // The viewer ended without taking its view down; the next process's first
    // delivery (its init notice) finds it gone, removes the view, and reads the
    // shared flag at 0 through the exported symbol.
    auto [state, registry] = Info("PROG_A");
    EXPECT_EQ(Field(state, "running"), 0u) << state;
}

TEST_F(System, AnAcknowledgingViewThatNeverPostsCostsFiveSecondsAndIsRemoved) {
    Probe &v = Viewer({"--noack", "5", "15000", "ack:0-10:<"});
    uint64_t start = NowMs();
    // The init notice of the attach waits for the acknowledgement; without a
    // terminal the popup goes as after C and the view is removed.
    auto [state, registry] = Info("PROG_A");
    uint64_t took = NowMs() - start;
    EXPECT_EQ(Field(state, "running"), 0u) << state;
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 9000u);
    EXPECT_THAT(v.LineWith("msg "), HasSubstr("Initialise PCB performed"));
}

TEST_F(System, AnAcknowledgedViewGetsEveryLine) {
    Probe &v = Viewer({"--linger", "11", "15000", "ack:0-10:<"});
    Probe &t = Start("PROG_A", {"trace", "5", "10"});
    EXPECT_EQ(Field(t.LineWith("traced"), "running"), 1u);
    EXPECT_EQ(ExitCode(t.Wait()), 0);
    v.CloseInput();
    EXPECT_THAT(v.LineWith("done"), HasSubstr("got=11"));
}

TEST_F(System, AnAttachInterlockLeftByAKilledProcessIsTakenOver) {
    // The holder takes the interlock as an attach in its set-up does, and is
    // killed before it clears it.
    Probe &holder = Start("PROG_A", {"hold-interlock"});
    ASSERT_EQ(holder.Line(), "holding");
    holder.Kill();
    uint64_t start = NowMs();
    auto [state, registry] = Info("PROG_B");
    EXPECT_THAT(registry, HasSubstr("PROG_B=1"));
    EXPECT_LT(NowMs() - start, 10000u);
    EXPECT_EQ(Field(state, "interlock"), 0u);
}

TEST_F(System, WhatAKilledProcessHeldIsTakenBackByTheNextAttach) {
    Probe &keeper = Start("PROG_A", {"hold"});
    ASSERT_EQ(keeper.Line(), "attached");
    Probe &victim = Start("PROG_B", {"hold"});
    ASSERT_EQ(victim.Line(), "attached");
    EXPECT_THAT(Info("PROG_C").second, HasSubstr("PROG_B=1"));
    victim.Kill();
    auto [state, registry] = Info("PROG_C");
    EXPECT_THAT(registry, ::testing::Not(HasSubstr("PROG_B")));
    EXPECT_EQ(Field(state, "count"), 2u) << "the keeper and the info process";
    keeper.CloseInput();
    EXPECT_EQ(ExitCode(keeper.Wait()), 0);
}

TEST_F(System, AForkedTracerAndItsChildBothDeliverEveryLine) {
    constexpr int kLines = 300;
    Probe &v = Viewer({std::to_string(2 * kLines + 2), "20000", "0-10:<"});
    Probe &t = Start("PROG_A", {"fork-trace", "5", std::to_string(kLines)});
    std::map<std::string, int> counts;
    std::map<unsigned long, unsigned long> lastSeq;
    for (int i = 0; i < 2 * kLines + 2; i++) {
        std::string l = v.LineWith("msg ");
        ASSERT_FALSE(l.empty()) << "after " << i << " messages";
        if (l.find("Initialise PCB performed") != std::string::npos) {
            counts["init"]++;
            continue;
        }
        counts[l.find("child line") != std::string::npos ? "child" : "parent"]++;
        unsigned long pid = Field(l, "pid"), seq = Field(l, "seq");
        EXPECT_GT(seq, lastSeq[pid]);
        lastSeq[pid] = seq;
    }
    EXPECT_EQ(counts["parent"], kLines);
    EXPECT_EQ(counts["child"], kLines);
    EXPECT_EQ(counts["init"], 2) << "the parent and then the child announce themselves";
    std::string forked = t.LineWith("forked");
    EXPECT_EQ(ExitCode(t.Wait()), 0) << forked;
    EXPECT_THAT(v.LineWith("done"), HasSubstr("got="));
    auto [state, registry] = Info();
    EXPECT_EQ(Field(state, "count"), 1u) << "parent and child both ended in their own right";
}

TEST_F(System, AnUnloadedLibraryLeavesNoRoutineBehind) {
    Probe &keeper = Start("PROG_A", {"hold"});
    ASSERT_EQ(keeper.Line(), "attached");
    Probe &u = *probes_.emplace_back(
        std::make_unique<Probe>(DLOPEN_PROBE, std::vector<std::string>{VELT_LIBRARY}, ns_, (dir_ / "state").string()));
    std::string l = u.LineWith("unloaded");
    EXPECT_THAT(l, HasSubstr("count_during=2"));
    EXPECT_EQ(Field(l, "mapped"), 0u) << "the library was really unloaded";
    EXPECT_EQ(Field(l, "forked"), 7u) << "a child made after the unload runs no hook of the library";
    EXPECT_EQ(ExitCode(u.Wait()), 0) << "the process ended normally after the unload";
    EXPECT_EQ(Field(Info().first, "count"), 2u) << "the unloaded process took its share away";
    keeper.CloseInput();
    keeper.Wait();
}

TEST_F(System, TheLastProcessOutResetsTheFourFields) {
    // The unloading process is the last one attached, and still sees the
    // segment afterwards.
    Probe &u = *probes_.emplace_back(
        std::make_unique<Probe>(DLOPEN_PROBE, std::vector<std::string>{VELT_LIBRARY}, ns_, (dir_ / "state").string()));
    std::string l = u.LineWith("unloaded");
    EXPECT_EQ(Field(l, "count_during"), 1u) << l;
    for (const char *field : {"count", "heap", "registry", "head", "free"}) {
        EXPECT_EQ(Field(l, field), 0u) << field << " in " << l;
    }
    EXPECT_EQ(ExitCode(u.Wait()), 0);
}

} // namespace
