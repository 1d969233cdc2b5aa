// Exit list, process and thread information, module name, sleep, process
// end, date and time, beeps.
#include "linux/display.h"
#include "linux/entries.h"
#include "linux/local_clock.h"
#include "linux/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "arguments.h"

namespace veltplat::lnx {
namespace {

// ---- Exit list ------------------------------------------------------------
//
// The routines run from an atexit hook that the first EXLST_ADD installs, so
// exit(), a return from main and DosExit all reach them once. A process that
// is killed or crashes runs none; what it held in the shared region is
// recovered there (locks of dead holders, blocks of dead processes).

struct ExitRoutine {
    PFNEXITLIST pfn;
    unsigned order;
    unsigned long seq; // registration order among equal invocation orders
    pid_t owner;       // a forked child did not register it and does not run it
};

std::mutex g_exitLock;
std::vector<ExitRoutine> g_exitList;
unsigned long g_exitSeq = 0;
bool g_atexitHooked = false;
// Set once the list has started to run; a second run (exit() called again from
// a routine, or DosExit racing a return from main) finds it set.
std::atomic<bool> g_exitStarted{false};
// The thread that runs the list (and so ends the process).
std::atomic<pid_t> g_endingThread{0};
// Set on the thread that runs the list, so that DosExit from inside a
// routine ends the process at once instead of re-entering exit().
thread_local __attribute__((tls_model("initial-exec"))) bool t_inExitList = false;

// Runs the routines once, lowest invocation order first; routines of one
// order run in the order they were added.
void RunExitList() {
    if (g_exitStarted.exchange(true)) {
        return;
    }
    g_endingThread.store(gettid());
    std::vector<ExitRoutine> list;
    pid_t self = getpid();
    {
        std::lock_guard<std::mutex> guard(g_exitLock);
        for (const ExitRoutine &r : g_exitList) {
            if (r.owner == self) {
                list.push_back(r);
            }
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const ExitRoutine &a, const ExitRoutine &b) {
        return a.order != b.order ? a.order < b.order : a.seq < b.seq;
    });
    t_inExitList = true;
    for (const ExitRoutine &r : list) {
        {
            // A routine may remove a later one; that one then does not run.
            std::lock_guard<std::mutex> guard(g_exitLock);
            bool still = std::any_of(g_exitList.begin(), g_exitList.end(),
                                     [&](const ExitRoutine &e) { return e.pfn == r.pfn && e.owner == self; });
            if (!still) {
                continue;
            }
        }
        r.pfn(TC_EXIT);
    }
    t_inExitList = false;
}

extern "C" void VeltplatRunExitListAtExit() { RunExitList(); }

} // namespace

APIRET DosExitList(ULONG ulOrderCode, PFNEXITLIST pfn) {
    args::ExitListCode code{};
    if (APIRET rc = args::CheckExitList(ulOrderCode, pfn, code); rc != NO_ERROR) {
        return rc;
    }
    const unsigned order = code.order;
    switch (code.function) {
        case EXLST_ADD: {
            std::lock_guard<std::mutex> guard(g_exitLock);
            if (!g_atexitHooked) {
                if (std::atexit(VeltplatRunExitListAtExit) != 0) {
                    return ERROR_NOT_ENOUGH_MEMORY;
                }
                g_atexitHooked = true;
            }
            // Adding a routine again only changes its invocation order.
            pid_t self = getpid();
            for (ExitRoutine &e : g_exitList) {
                if (e.pfn == pfn && e.owner == self) {
                    e.order = order;
                    return NO_ERROR;
                }
            }
            g_exitList.push_back({pfn, order, g_exitSeq++, self});
            return NO_ERROR;
        }
        case EXLST_REMOVE: {
            std::lock_guard<std::mutex> guard(g_exitLock);
            pid_t self = getpid();
            auto it = std::find_if(g_exitList.begin(), g_exitList.end(),
                                   [&](const ExitRoutine &e) { return e.pfn == pfn && e.owner == self; });
            if (it == g_exitList.end()) {
                return ERROR_INVALID_FUNCTION;
            }
            g_exitList.erase(it);
            return NO_ERROR;
        }
        case EXLST_EXIT:
            // The routine is done; the next one runs when it returns.
            return t_inExitList ? NO_ERROR : ERROR_INVALID_FUNCTION;
        default: return ERROR_INVALID_FUNCTION;
    }
}

namespace {

// ---- Information blocks ---------------------------------------------------

constexpr HMODULE kExeModule = 1;

// The exception report asks for these from a signal handler: everything is
// filled when the library is loaded, and the calls only copy it out.
#define VELT_LOCAL thread_local __attribute__((tls_model("initial-exec")))
std::atomic<TID> g_nextThread{2};
VELT_LOCAL TID t_threadNumber = 0;
VELT_LOCAL TIB2 t_tib2;
VELT_LOCAL TIB t_tib;

PIB g_pib;

void FillPib() {
    g_pib.pib_ulpid = static_cast<PID>(getpid());
    g_pib.pib_ulppid = static_cast<PID>(getppid());
    g_pib.pib_hmte = kExeModule;
    // A process with a terminal is a windowed text process and asks there; a
    // process without one that can reach a display is a PM process and asks
    // in a dialog; any other is detached.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        close(tty);
        g_pib.pib_ultype = PT_WINDOWABLEVIO;
    } else {
        g_pib.pib_ultype = DisplayReachable() ? PT_PM : PT_DETACHED;
    }
}

std::atomic<bool> g_pibReady{false};

// The executable's path as it was when the library was loaded; empty when
// it could not be read (ERROR_MOD_NOT_FOUND).
char *g_exePath = nullptr;
size_t g_exePathLen = 0;
bool g_exePathTooLong = false;

void ReadExePath() {
    size_t size = PATH_MAX;
    while (size <= (1u << 20)) {
        char *buf = static_cast<char *>(std::malloc(size));
        if (!buf) {
            return;
        }
        ssize_t n = readlink("/proc/self/exe", buf, size);
        if (n < 0) {
            std::free(buf);
            return;
        }
        if (static_cast<size_t>(n) < size) {
            buf[n] = '\0';
            g_exePath = buf;
            g_exePathLen = static_cast<size_t>(n);
            return;
        }
        std::free(buf);
        size *= 2;
    }
    g_exePathTooLong = true;
}

__attribute__((constructor)) void InitProcessInfo() {
    FillPib();
    g_pibReady.store(true, std::memory_order_release);
    ReadExePath();
}

} // namespace

APIRET DosGetInfoBlocks(TIB **pptib, PIB **pppib) {
    if (pptib) {
        t_tib2.tib2_ultid = ThreadNumber();
        t_tib2.tib2_ulpri = 0;
        t_tib.tib_ptib2 = &t_tib2;
        t_tib.tib_pexchain = ExceptionChainHead();
        *pptib = &t_tib;
    }
    if (pppib) {
        *pppib = &g_pib;
    }
    return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, char *pch) {
    if (APIRET rc = args::CheckOut(pch); rc != NO_ERROR) {
        return rc;
    }
    if (hmod != kExeModule) {
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_INVALID_HANDLE;
    }
    if (g_exePathTooLong) {
        return ERROR_BUFFER_OVERFLOW;
    }
    if (!g_exePath) {
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_MOD_NOT_FOUND;
    }
    if (g_exePathLen + 1 > cbName) {
        // A cut path could name another program; give none.
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pch, g_exePath, g_exePathLen + 1);
    return NO_ERROR;
}

namespace {

// ---- Time -----------------------------------------------------------------

// Every block of a trace line carries the local time: the zone's work is
// done once per quarter hour, not per call.
LocalClock g_localClock;
constexpr time_t kNoSecond = std::numeric_limits<time_t>::min();
VELT_LOCAL time_t t_lastSecond = kNoSecond;
VELT_LOCAL LocalTime t_lastLocal;

void SleepMs(ULONG msec) {
    timespec left{static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

APIRET DosSleep(ULONG msec) {
    if (msec == 0) {
        sched_yield();
    } else {
        SleepMs(msec);
    }
    return NO_ERROR;
}

APIRET DosGetDateTime(DATETIME *pdt) {
    if (APIRET rc = args::CheckOut(pdt); rc != NO_ERROR) {
        return rc;
    }
    // The tick's clock: a few nanoseconds instead of some tens, and its step
    // (a few milliseconds) is finer than the hundredths it feeds.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Lines come many to a second: the thread keeps the last second's answer.
    LocalTime &local = t_lastLocal;
    if (now.tv_sec != t_lastSecond) {
        if (!g_localClock.Convert(now.tv_sec, local)) {
            t_lastSecond = kNoSecond;
            return ERROR_INVALID_FUNCTION;
        }
        t_lastSecond = now.tv_sec;
    }
    pdt->hours = static_cast<UCHAR>(local.hour);
    pdt->minutes = static_cast<UCHAR>(local.minute);
    // A leap second shows as the 59th.
    pdt->seconds = static_cast<UCHAR>(std::min(local.second, 59));
    pdt->hundredths = static_cast<UCHAR>(now.tv_nsec / 10000000L);
    pdt->day = static_cast<UCHAR>(local.day);
    pdt->month = static_cast<UCHAR>(local.month);
    pdt->year = static_cast<USHORT>(local.year);
    pdt->timezone = static_cast<SHORT>(-local.offsetSeconds / 60);
    pdt->weekday = static_cast<UCHAR>(local.weekday);
    return NO_ERROR;
}

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration) {
    (void)ulFrequency; // a terminal bell has one pitch
    int fd = OpenForegroundTerminal();
    if (fd >= 0) {
        ssize_t w;
        do {
            w = write(fd, "\a", 1);
        } while (w < 0 && errno == EINTR);
        close(fd);
    }
    SleepMs(ulDuration);
    return NO_ERROR;
}

namespace {

// ---- Process end ----------------------------------------------------------

[[noreturn]] void EndProcess(ULONG ulResult) {
    int code = static_cast<int>(ulResult & 0xFFu);
    if (t_inExitList || g_exitStarted.load()) {
        // The list has run or is running. On the thread that runs it (from a
        // routine, or from an atexit handler that runs after it) exit() is
        // under way already: end now.
        if (!t_inExitList && g_endingThread.load() != gettid()) {
            // Another thread ends the process; give it time to finish.
            for (int i = 0; i < 5000; ++i) {
                SleepMs(1);
            }
        }
        std::fflush(nullptr);
        _exit(code);
    }
    RunExitList();
    std::exit(code);
}

} // namespace

void DosExit(ULONG ulAction, ULONG ulResult) {
    if (ulAction == EXIT_THREAD) {
        pthread_exit(nullptr);
    }
    EndProcess(ulResult);
}

// A fork while another thread changes the list must not leave the child's
// copy of the lock held.
void ForkPrepareProcess() { g_exitLock.lock(); }
void ForkParentProcess() { g_exitLock.unlock(); }

void ForkChildProcess() {
    // The child's exit list starts empty: the parent's routines stay the
    // parent's. Its ids are new; it keeps the forking thread's number.
    pid_t self = getpid();
    std::erase_if(g_exitList, [self](const ExitRoutine &r) { return r.owner != self; });
    g_exitStarted.store(false);
    g_endingThread.store(0);
    if (g_pibReady.load(std::memory_order_acquire)) {
        g_pib.pib_ulpid = static_cast<PID>(self);
        g_pib.pib_ulppid = static_cast<PID>(getppid());
    }
    g_exitLock.unlock();
}

TID ThreadNumber() {
    if (t_threadNumber == 0) {
        t_threadNumber = (gettid() == getpid()) ? 1 : g_nextThread.fetch_add(1);
    }
    return t_threadNumber;
}

int OpenForegroundTerminal() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    // A background process would be stopped by the terminal; it has no screen.
    pid_t fg = tcgetpgrp(fd);
    if (fg < 0 || fg != getpgrp()) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace veltplat::lnx
