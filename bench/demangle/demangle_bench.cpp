// Demangling speed: the library calls on the project's corpus, and the name
// filters side by side through pipes, kerv-filt on the project's corpus
// against c++filt and llvm-cxxfilt on Itanium names of the same mean length.
//
// Counters: names/s and bytes/s of input (rates over real time, since the
// tool cases spend their time in a child process).
#include <benchmark/benchmark.h>

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KERV0003.h"
#include "kerv/demangle.h"
#include "kerv/names.hpp"

namespace {

struct Corpus {
    std::string path;
    std::vector<std::string> names;
    std::size_t bytes = 0; // of the names, without line ends
    std::string problem;   // why the corpus is not there
};

Corpus Load(const char *path) {
    Corpus c;
    c.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.problem = std::string("corpus ") + path + " not found (build the target demangle_corpus)";
        return c;
    }
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        c.bytes += line.size();
        c.names.push_back(std::move(line));
    }
    if (c.names.empty()) c.problem = std::string("corpus ") + path + " is empty";
    return c;
}

const Corpus &KervCorpus() {
    static const Corpus c = Load(KERV_CORPUS);
    return c;
}

const Corpus &ItaniumCorpus() {
    static const Corpus c = Load(ITANIUM_CORPUS);
    return c;
}

void SetRates(benchmark::State &state, const Corpus &c) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["names/s"] =
        benchmark::Counter(n * static_cast<double>(c.names.size()), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] =
        benchmark::Counter(n * static_cast<double>(c.bytes), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    state.counters["mean_len"] = static_cast<double>(c.bytes) / static_cast<double>(c.names.size());
}

// The full text, as kerv-filt makes it: demangle, text, erase; the argument
// holds the options (with or without ParameterText).
void BM_LibraryText(benchmark::State &state) {
    const Corpus &c = KervCorpus();
    if (!c.problem.empty()) return state.SkipWithError(c.problem.c_str());
    const auto options = static_cast<uint32_t>(state.range(0));
    std::size_t parsed = 0, textBytes = 0;
    for (auto _ : state) {
        parsed = 0;
        textBytes = 0;
        for (const std::string &s : c.names) {
            const char *rest = nullptr;
            KervName *name = demangle(s.c_str(), &rest, options);
            if (name != nullptr) {
                const char *t = text(name);
                // Counted as kerv-filt counts: the whole word, and no long name in
                // which nothing was recognised.
                if (t != nullptr && rest == s.c_str() + s.size() &&
                    !(kind(name) == kerv::Long && probableKind(name) == kerv::VirtualName)) {
                    ++parsed;
                    textBytes += std::strlen(t);
                }
                erase(name);
            }
        }
        benchmark::DoNotOptimize(textBytes);
    }
    SetRates(state, c);
    // Share of the corpus that demangles wholly: a check on the generator.
    state.counters["parsed"] = static_cast<double>(parsed) / static_cast<double>(c.names.size());
}
BENCHMARK(BM_LibraryText)
    ->ArgName("options")
    ->Arg(kerv::RegularNames | kerv::SpecialNames | kerv::ParameterText)
    ->Arg(kerv::RegularNames | kerv::SpecialNames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The text alone, written to a buffer without a name object: what kerv-filt
// does per word now.
void BM_LibraryDemangleText(benchmark::State &state) {
    const Corpus &c = KervCorpus();
    if (!c.problem.empty()) return state.SkipWithError(c.problem.c_str());
    std::vector<char> buffer(1 << 16);
    std::size_t parsed = 0, textBytes = 0;
    for (auto _ : state) {
        parsed = 0;
        textBytes = 0;
        for (const std::string &s : c.names) {
            kerv::TextResult found;
            if (kerv::DemangleText(s.c_str(), kerv::RegularNames | kerv::SpecialNames, buffer.data(), buffer.size(),
                                   found) &&
                found.rest == s.c_str() + s.size() &&
                !(found.kind == kerv::Long && found.probableKind == kerv::VirtualName)) {
                ++parsed;
                textBytes += found.length;
            }
        }
        benchmark::DoNotOptimize(textBytes);
    }
    SetRates(state, c);
    state.counters["parsed"] = static_cast<double>(parsed) / static_cast<double>(c.names.size());
}
BENCHMARK(BM_LibraryDemangleText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The exported call of dump-analysis tools.
void BM_LibraryFunctionName(benchmark::State &state) {
    const Corpus &c = KervCorpus();
    if (!c.problem.empty()) return state.SkipWithError(c.problem.c_str());
    std::vector<char> buf(4096);
    std::size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
        for (const std::string &s : c.names) {
            auto len = static_cast<uint32_t>(buf.size());
            if (dmglCsetFunctionName(s.c_str(), buf.data(), &len) == 1) outBytes += len;
        }
        benchmark::DoNotOptimize(outBytes);
    }
    SetRates(state, c);
}
BENCHMARK(BM_LibraryFunctionName)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: the Itanium demangler of the C++ runtime on the Itanium corpus.
void BM_CxaDemangleItanium(benchmark::State &state) {
    const Corpus &c = ItaniumCorpus();
    if (!c.problem.empty()) return state.SkipWithError(c.problem.c_str());
    std::size_t parsed = 0;
    char *buf = nullptr;
    std::size_t size = 0;
    for (auto _ : state) {
        parsed = 0;
        for (const std::string &s : c.names) {
            int status = 0;
            char *r = abi::__cxa_demangle(s.c_str(), buf, &size, &status);
            if (r != nullptr) {
                buf = r;
                ++parsed;
            }
        }
        benchmark::DoNotOptimize(parsed);
    }
    std::free(buf);
    SetRates(state, c);
    state.counters["parsed"] = static_cast<double>(parsed) / static_cast<double>(c.names.size());
}
BENCHMARK(BM_CxaDemangleItanium)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stack taken by one level of nesting, for each kind of nesting: a thread
// paints its stack, parses a name nested d1 and then d2 levels deep, and
// sees how far down the paint was overwritten.  The depth bound times the
// largest of these must stay within 256 KiB.
constexpr std::size_t kPainted = 4u << 20;

struct StackJob {
    std::string mangled;
    std::size_t used = 0;
    bool parsed = false;
};

__attribute__((noinline)) void PaintBelow(volatile char *top) {
    for (std::size_t i = 4096; i < kPainted; ++i) top[-static_cast<std::ptrdiff_t>(i)] = static_cast<char>(0xA5);
}

void *RunOnPaintedStack(void *arg) {
    auto *job = static_cast<StackJob *>(arg);
    auto *top = static_cast<volatile char *>(__builtin_frame_address(0));
    PaintBelow(top);
    KervName *name = demangle(job->mangled.c_str(), nullptr, kerv::RegularNames);
    job->parsed = name != nullptr;
    erase(name);
    std::size_t i = kPainted - 1;
    while (i > 4096 && top[-static_cast<std::ptrdiff_t>(i)] == static_cast<char>(0xA5)) --i;
    job->used = i;
    return nullptr;
}

StackJob StackOf(const std::string &mangled) {
    StackJob job{mangled};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * kPainted);
    pthread_t thread;
    if (pthread_create(&thread, &attr, RunOnPaintedStack, &job) == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return job;
}

std::string Repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// d levels of one kind of nesting, and how many levels of the bound each takes.
struct Nesting {
    const char *label;
    std::string (*make)(int d);
    int levelsPerStep;
};

const Nesting kNestings[] = {
    {"template", [](int d) { return "f__F" + Repeat("3FooXT", d) + "i" + Repeat("_", d); }, 1},
    {"member_template", [](int d) { return "f__F" + Repeat("M3FooXT", d) + "i" + Repeat("_i", d); }, 1},
    {"qualified_template", [](int d) { return "f__F" + Repeat("Q2_1A3FooXT", d) + "i" + Repeat("_", d); }, 1},
    {"function", [](int d) { return "f__F" + Repeat("PF", d) + "i" + Repeat("_v", d); }, 1},
    {"function_in_template", [](int d) { return "f__F" + Repeat("3FooXTPF", d) + "i" + Repeat("_v_", d); }, 2},
    {"address",
     [](int d) {
         std::string inner = "g__Fi";
         for (int l = 0; l < d; ++l) inner = "h__3FooXA" + std::to_string(inner.size()) + inner + "_Fv";
         return inner;
     },
     2},
};

void BM_StackPerLevel(benchmark::State &state) {
    const Nesting &n = kNestings[state.range(0)];
    const int d1 = 10, d2 = 60;
    StackJob a, b;
    for (auto _ : state) {
        a = StackOf(n.make(d1));
        b = StackOf(n.make(d2));
    }
    if (!a.parsed || !b.parsed) return state.SkipWithError("the nested names did not parse");
    state.SetLabel(n.label);
    state.counters["bytes_per_level"] =
        static_cast<double>(b.used - a.used) / static_cast<double>((d2 - d1) * n.levelsPerStep);
    state.counters["stack_at_60"] = static_cast<double>(b.used);
}
BENCHMARK(BM_StackPerLevel)->DenseRange(0, std::size(kNestings) - 1)->Iterations(1);

// Runs one filter over a corpus file: stdin from the file, stdout into a pipe
// that is drained here, or to /dev/null. Returns the bytes that came through
// the pipe (0 for /dev/null), or -1 after a failure.
long long RunFilter(const std::vector<std::string> &argv, const std::string &input, bool devNull,
                    std::string &problem) {
    int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        problem = "cannot open " + input;
        return -1;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        close(in);
        problem = "pipe failed";
        return -1;
    }
    if (devNull) {
        close(p[1]);
        p[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (p[1] < 0) {
            close(in);
            close(p[0]);
            problem = "cannot open /dev/null";
            return -1;
        }
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(p[1], 1);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in);
    close(p[1]);
    long long total = 0;
    static char buf[1 << 16];
    for (;;) {
        ssize_t got = read(p[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += got;
    }
    close(p[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem = argv[0] + " failed";
        return -1;
    }
    return total;
}

void BM_Tool(benchmark::State &state, std::string tool, std::vector<std::string> argv, const Corpus *corpus,
             bool devNull) {
    if (!corpus->problem.empty()) return state.SkipWithError(corpus->problem.c_str());
    if (argv[0].empty() || access(argv[0].c_str(), X_OK) != 0) {
        std::string why = "skipped: " + tool + " not found";
        return state.SkipWithError(why.c_str());
    }
    long long out = 0;
    for (auto _ : state) {
        std::string problem;
        out = RunFilter(argv, corpus->path, devNull, problem);
        if (out < 0) return state.SkipWithError(problem.c_str());
    }
    SetRates(state, *corpus);
    if (!devNull) state.counters["out_bytes"] = static_cast<double>(out);
}

} // namespace

int main(int argc, char **argv) {
    const Corpus *kerv = &KervCorpus();
    const Corpus *itanium = &ItaniumCorpus();
    struct Peer {
        const char *tool;
        std::vector<std::string> argv;
        const Corpus *corpus;
    };
    const Peer peers[] = {
        {"kerv-filt", {KERV_FILT, "--specials"}, kerv},
        {"c++filt", {CXXFILT}, itanium},
        {"llvm-cxxfilt", {LLVM_CXXFILT}, itanium},
        // The floor that the pipes themselves set.
        {"cat", {"/bin/cat"}, kerv},
    };
    // Through a pipe that the benchmark drains, then with the output going to
    // /dev/null: the same for every tool either way.
    for (bool devNull : {false, true})
        for (const Peer &p : peers)
            benchmark::RegisterBenchmark((std::string(devNull ? "ToolToDevNull/" : "Tool/") + p.tool).c_str(), BM_Tool,
                                         std::string(p.tool), p.argv, p.corpus, devNull)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
