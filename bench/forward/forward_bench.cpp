// velt-view forwarding to a real rsyslogd over loopback TCP, against the
// same velt-view writing its local output to /dev/null:
// - messages per second through velt-view, from the first trace call until
//   velt-view has ended (for forwarding: until the collector has read the
//   last message and closed its side);
// - what one Tracef costs the tracer while velt-view forwards, against the
//   same call while it writes locally, with and without acknowledgement.
//
// The library attaches when it is loaded, so it is loaded with dlopen once
// the run's own region is named; velt-view runs in that region too.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace {

using benchsupport::Reap;
using benchsupport::Spawn;

constexpr const char kFormat[] = "Tracef level 5: value %d in module C:\\APP\\MAIN.EXE done...";
constexpr int kMessages = 100000;

using TracefFn = void (*)(uint32_t, const char *, ...);
TracefFn g_tracef = nullptr;
std::string g_dir;
std::string g_url;



// velt-view with its output to /dev/null and its standard error read here.
struct VeltView {
    pid_t pid = -1;
    int err = -1;
    std::string said;
    bool ready = false;

    explicit VeltView(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        int null = open("/dev/null", O_WRONLY);
        args.insert(args.begin(), VELT_VIEW);
        pid = Spawn(args, null, fds[1]);
        close(null);
        close(fds[1]);
        err = fds[0];
        while (said.find("velt-view: ready\n") == std::string::npos && ReadMore()) {
        }
        ready = said.find("velt-view: ready\n") != std::string::npos;
    }
    bool ReadMore() {
        char buf[512];
        ssize_t n;
        do {
            n = read(err, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n > 0) said.append(buf, static_cast<size_t>(n));
        return n > 0;
    }
    // Waits for its end (after a signal when sig is not 0); its exit code.
    int End(int sig) {
        if (sig != 0) kill(pid, sig);
        while (ReadMore()) {
        }
        close(err);
        return Reap(pid);
    }
};

// A CA and the collector's certificate for 127.0.0.1, made by openssl req.
bool MakeCertificates(const std::string &dir) {
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    std::string ca = "openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir +
                     "/ca.pem -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE 2>/dev/null";
    std::string leaf = "openssl req -x509" + ec + " -keyout " + dir + "/collector.key -out " + dir +
                       "/collector.pem -subj /CN=collector -CA " + dir + "/ca.pem -CAkey " + dir +
                       "/ca.key -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    return std::system(ca.c_str()) == 0 && std::system(leaf.c_str()) == 0;
}

// A real rsyslogd with a TCP input (over TLS through its ossl driver, for
// `tls`) on a free port, writing each message to a file of its own folder.
struct Collector {
    explicit Collector(bool tlsInput) : tls(tlsInput) {}
    bool tls;
    pid_t pid = -1;
    std::string url;
    bool Start() {
        std::string dir = g_dir + (tls ? "/tls" : "/tcp");
        std::filesystem::create_directories(dir);
        if (tls && !MakeCertificates(dir)) return false;
        std::string portFile = dir + "/port";
        std::ofstream conf(dir + "/rsyslog.conf");
        conf << "global(workDirectory=\"" << dir << "\" maxMessageSize=\"64k\"";
        if (tls) {
            conf << " defaultNetstreamDriver=\"ossl\" defaultNetstreamDriverCAFile=\"" << dir
                 << "/ca.pem\" defaultNetstreamDriverCertFile=\"" << dir
                 << "/collector.pem\" defaultNetstreamDriverKeyFile=\"" << dir << "/collector.key\"";
        }
        conf << ")\n"
             << (tls ? "module(load=\"imtcp\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\" "
                       "streamDriver.authMode=\"anon\")\n"
                     : "module(load=\"imtcp\")\n")
             << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"0\" listenPortFileName=\"" << portFile << "\")\n"
             << "template(name=\"plain\" type=\"string\" string=\"%msg%\\n\")\n"
             << "if $inputname != \"rsyslogd\" then action(type=\"omfile\" file=\"" << dir
             << "/collected\" template=\"plain\")\n";
        conf.close();
        pid = Spawn({"/usr/sbin/rsyslogd", "-n", "-f", dir + "/rsyslog.conf", "-i", dir + "/rsyslog.pid"}, -1, -1);
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(portFile);
            unsigned long port = 0;
            if (in >> port && port != 0) {
                url = std::string(tls ? "tls" : "tcp") + "://127.0.0.1:" + std::to_string(port);
                if (!tls) g_url = url;
                return true;
            }
            usleep(5000);
        }
        return false;
    }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        Reap(pid);
        pid = -1;
    }
};

Collector g_collector(false);
Collector g_tlsCollector(true);

std::vector<std::string> ForwardArgs(bool tls = false) {
    if (tls) {
        return {"--quiet",          "--forward",  g_tlsCollector.url,      "--tls-ca", g_dir + "/tls/ca.pem",
                "--forward-buffer", "16777216", "--drain-ms", "120000"};
    }
    return {"--quiet", "--forward", g_url, "--forward-buffer", "16777216", "--drain-ms", "120000"};
}

// ---- Messages per second through velt-view ------------------------------------

void Through(benchmark::State &state, bool forward, bool tls = false) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> args = {"--view", "1-100,<", "--json", "--count", std::to_string(kMessages)};
        if (forward) {
            for (const std::string &a : ForwardArgs(tls)) args.push_back(a);
        }
        VeltView view(args);
        if (!view.ready) {
            state.SkipWithError("velt-view did not get ready");
            break;
        }
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) g_tracef(5, kFormat, i);
        int rc = view.End(0);
        state.PauseTiming();
        if (rc != 0) state.SkipWithError("velt-view failed");
        std::string all = "velt-view: " + std::to_string(kMessages) + " received, " + std::to_string(kMessages) +
                          " sent, 0 dropped, 0 held\n";
        if (forward && view.said.find(all) == std::string::npos) {
            state.SkipWithError(("not every message was sent: " + view.said).c_str());
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}

void BM_VeltViewLocalToDevNull(benchmark::State &state) { Through(state, false); }
BENCHMARK(BM_VeltViewLocalToDevNull)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VeltViewForwardToRsyslogTcp(benchmark::State &state) { Through(state, true); }
BENCHMARK(BM_VeltViewForwardToRsyslogTcp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VeltViewForwardToRsyslogTls(benchmark::State &state) { Through(state, true, true); }
BENCHMARK(BM_VeltViewForwardToRsyslogTls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- What the tracer's call costs ----------------------------------------------

void TracefCall(benchmark::State &state, bool forward) {
    bool ack = state.range(0) != 0;
    std::vector<std::string> args = {"--view", std::string(ack ? "ack," : "") + "1-100,<", "--json"};
    if (forward) {
        for (const std::string &a : ForwardArgs()) args.push_back(a);
    }
    VeltView view(args);
    if (!view.ready) {
        state.SkipWithError("velt-view did not get ready");
        return;
    }
    int i = 0;
    for (auto _ : state) g_tracef(5, kFormat, ++i);
    int rc = view.End(SIGINT);
    // Millions of calls a run can outgrow the buffer's 256 MiB: those
    // dropped are shown, and velt-view's status 1 says no more than that.
    unsigned long long received = 0, sent = 0, dropped = 0, held = 0;
    size_t at = view.said.rfind("velt-view: ");
    bool counted = forward && at != std::string::npos &&
                   std::sscanf(view.said.c_str() + at, "velt-view: %llu received, %llu sent, %llu dropped, %llu held",
                               &received, &sent, &dropped, &held) == 4;
    if (rc != 0 && !(counted && rc == 1)) state.SkipWithError(("velt-view failed: " + view.said).c_str());
    if (counted) state.counters["dropped"] = static_cast<double>(dropped + held);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_TracefLocalOutput(benchmark::State &state) { TracefCall(state, false); }
BENCHMARK(BM_TracefLocalOutput)->ArgName("ack")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

void BM_TracefForwarding(benchmark::State &state) { TracefCall(state, true); }
BENCHMARK(BM_TracefForwarding)->ArgName("ack")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
    std::string ns = "fwdbench" + std::to_string(getpid());
    setenv("VELTPLAT_NAMESPACE", ns.c_str(), 1);
    g_dir = (std::filesystem::temp_directory_path() / ns).string();
    std::filesystem::create_directories(g_dir);
    void *lib = dlopen(VELT_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "forward_bench: %s\n", dlerror());
        return 1;
    }
    g_tracef = reinterpret_cast<TracefFn>(dlsym(lib, "Tracef"));
    if (g_tracef == nullptr) {
        std::fprintf(stderr, "forward_bench: the library lacks Tracef\n");
        return 1;
    }
    if (!g_collector.Start() || !g_tlsCollector.Start()) {
        std::fprintf(stderr, "forward_bench: rsyslogd did not start (are rsyslog, rsyslog-openssl and openssl "
                             "installed?)\n");
        g_collector.Stop();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    int rc = benchmark::ReportUnrecognizedArguments(argc, argv) ? 1 : 0;
    if (rc == 0) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_collector.Stop();
    g_tlsCollector.Stop();
    std::filesystem::remove_all(g_dir);
    return rc;
}
