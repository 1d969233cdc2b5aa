// Attaching the region, the process table and the waiting primitives.
#include "linux/region.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux/local.h"
#include "linux/names.h"
#include "linux/settings.h"

namespace veltplat::lnx {
namespace {

std::mutex g_attachLock; // attach and registration of this process
std::atomic<Region *> g_region{nullptr};
std::atomic<bool> g_selfValid{false};
std::atomic<uint32_t> g_selfIndex{0};
std::atomic<uint32_t> g_selfGen{0};
std::atomic<uint32_t> g_pid{0};
int g_regionFd = -1;
// The names of the attached region, kept for the fork handler and the
// removal at the end, which must not take the settings' lock.
char g_regionName[512];
char g_lockName[512];
// The thread that holds this process's life lock.
pthread_t g_keeper;
bool g_keeperStarted = false;

// Small cache of where other processes sit in the process table, read
// without a lock on every give: pid << 32 | slot index << 22 | the slot
// generation's low 22 bits.
constexpr size_t kProcCache = 16;
constexpr unsigned kCacheGenBits = 22;
static_assert(kProcSlots <= 1024, "a slot index must fit the cache word");
std::atomic<uint64_t> g_procCache[kProcCache];
std::atomic<size_t> g_procCacheNext{0};
// The entry that answered last: a tracer gives every line to the same viewer.
std::atomic<size_t> g_procCacheLast{0};

uint64_t PackCache(uint32_t pid, uint32_t index, uint32_t gen) {
    return uint64_t{pid} << 32 | uint64_t{index & 0x3FFu} << kCacheGenBits | (gen & ((1u << kCacheGenBits) - 1));
}

// Why the region was refused last, naming the object: for the user, who must
// know what to remove. Written under the attach's lock.
char g_problem[1280];

template <typename... A>
void SayProblem(const char *format, A... args) {
    std::snprintf(g_problem, sizeof g_problem, format, args...);
}

// Opens (or creates) one of the region's objects and checks that it is this
// user's own, with mode 0600 and no other name. -1 and the reason otherwise.
int OpenPrivateObject(const char *name, APIRET &rc, bool create = true) {
    int fd = create ? open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    if (!create) {
        errno = EEXIST;
    }
    if (fd >= 0) {
        // The umask may have taken bits away; 0600 is what the others check for.
        if (fchmod(fd, 0600) != 0) {
            close(fd);
            unlink(name); // ours, just made: do not leave it to be refused
            rc = ERROR_OPEN_FAILED;
            return -1;
        }
    } else if (errno == EEXIST) {
        fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        rc = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_OPEN_FAILED;
        if (create || errno != ENOENT) {
            SayProblem("%s cannot be opened (%s)", name, std::strerror(errno));
        }
        return -1;
    }
    struct stat st {};
    bool ok = false;
    if (fstat(fd, &st) != 0) {
        SayProblem("%s cannot be examined (%s)", name, std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        SayProblem("%s is not a regular file", name);
    } else if (st.st_uid != geteuid()) {
        SayProblem("%s belongs to user %u, not to this user (%u)", name, static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(geteuid()));
    } else if ((st.st_mode & 07777) != 0600) {
        SayProblem("%s has mode %04o, not 0600", name, static_cast<unsigned>(st.st_mode & 07777));
    } else if (st.st_nlink != 1) {
        SayProblem("%s has %u names (hard links), not one", name, static_cast<unsigned>(st.st_nlink));
    } else {
        ok = true;
    }
    if (!ok) {
        close(fd);
        rc = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

// How long an attach waits for the attach lock, and for its share of the
// region's flock.
constexpr int kAttachLockSeconds = 2;
constexpr unsigned kRegionFlockMs = 100;

// flock with a bound, so that a process stuck in its attach cannot hang
// every other one.
bool LockFileWithinMs(int fd, int op, unsigned ms) {
    uint64_t deadline = MonotonicNs() + uint64_t(ms) * 1000000u;
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (MonotonicNs() > deadline) {
            return false;
        }
        struct timespec ts {
            0, 1000000
        };
        nanosleep(&ts, nullptr);
    }
}

bool LockFile(int fd, int op, int seconds) { return LockFileWithinMs(fd, op, static_cast<unsigned>(seconds) * 1000u); }

void InitRegion(Region &r) {
    RegionHeader &h = r.header;
    InitSharedMutex(&h.tableLock, false);
    InitSharedMutex(&h.arenaLock, false);
    for (auto &m : h.poolLock) {
        InitSharedMutex(&m, false);
    }
    h.size = kRegionSize;
    h.layout = sizeof(Region);
    h.version = kRegionVersion;
    std::atomic_thread_fence(std::memory_order_release);
    h.magic = kRegionMagic;
}

bool RegionValid(const Region &r) {
    const RegionHeader &h = r.header;
    return h.magic == kRegionMagic && h.version == kRegionVersion && h.size == kRegionSize &&
           h.layout == sizeof(Region);
}

// True while fd is the object that `name` names (the last user out removes
// the names; a process that waited on the old lock must not go on with it).
bool StillNamed(int fd, const char *name) {
    struct stat byName {};
    struct stat byFd {};
    return fstat(fd, &byFd) == 0 && stat(name, &byName) == 0 && byFd.st_ino == byName.st_ino &&
           byFd.st_dev == byName.st_dev;
}

// The attach lock, held exclusively, on the lock object that is linked now.
int TakeAttachLock(const char *lockName, int seconds, APIRET &rc, bool create = true) {
    for (int tries = 0; tries < 100; ++tries) {
        int lockFd = OpenPrivateObject(lockName, rc, create);
        if (lockFd < 0) {
            return -1;
        }
        if (!LockFile(lockFd, LOCK_EX, seconds)) {
            close(lockFd);
            rc = ERROR_TIMEOUT;
            SayProblem("%s is held locked by another process for more than %d s", lockName, seconds);
            return -1;
        }
        if (StillNamed(lockFd, lockName)) {
            return lockFd;
        }
        close(lockFd); // removed while we waited: take the new one
    }
    rc = ERROR_TIMEOUT;
    return -1;
}

// Set at the process's end, by a handler of exit() that lives outside this
// library (libc's sem_post on a semaphore that is never freed), so that the
// destructor below tells an unload (dlclose) from the end of the process:
// only an unload may take the region away from under other threads.
sem_t *g_exitMark = nullptr;
extern "C" int __cxa_atexit(void (*)(void *), void *, void *);

__attribute__((constructor)) void MarkExitOfProcess() {
    g_exitMark = new sem_t;
    if (sem_init(g_exitMark, 0, 0) != 0 ||
        __cxa_atexit(reinterpret_cast<void (*)(void *)>(reinterpret_cast<void *>(&sem_post)), g_exitMark, nullptr) !=
            0) {
        g_exitMark = nullptr;
    }
}

bool ProcessEnding() {
    int value = 1;
    return g_exitMark == nullptr || sem_getvalue(g_exitMark, &value) != 0 || value > 0;
}

// An unload of the layer: nothing of it may stay behind to be called or to
// take the region's address from a later load. Its fault handlers give way to
// those that were there before, its keeper ends (its process slot is then
// seen ended), and the region is unmapped.
void LeaveRegion() {
    RestoreFaultHandlers();
    if (g_keeperStarted) {
        pthread_cancel(g_keeper);
        pthread_join(g_keeper, nullptr);
        g_keeperStarted = false;
    }
    if (Region *r = g_region.exchange(nullptr)) {
        munmap(r, kRegionSize);
    }
    if (g_regionFd >= 0) {
        close(g_regionFd); // its share of the flock goes with it
        g_regionFd = -1;
    }
    g_selfValid.store(false);
}

// The last process out removes the region and its lock. Only the names go:
// mappings that still exist stay valid. Runs after the exit list, whose
// routines may still use the region.
__attribute__((destructor)) void RemoveRegionIfLast() {
    struct Leave {
        ~Leave() {
            if (!ProcessEnding()) {
                LeaveRegion();
            }
        }
    } leave;
    int fd = g_regionFd;
    if (fd < 0 || g_region.load() == nullptr) {
        return;
    }
    const char *name = g_regionName;
    const char *lockName = g_lockName;
    APIRET rc = NO_ERROR;
    // Without its lock object the region was removed already (or by hand):
    // nothing to do, and nothing to leave behind.
    int lockFd = TakeAttachLock(lockName, 2, rc, false);
    if (lockFd < 0) {
        return;
    }
    // Every user holds the region's shared lock; only a process alone gets
    // it exclusively.
    if (StillNamed(fd, name) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        unlink(name);
        unlink(lockName);
    } else {
        // Not alone: give up our share before the attach lock goes, so that a
        // user ending at the same moment finds itself the last one.
        flock(fd, LOCK_UN);
    }
    close(lockFd);
}

APIRET AttachLocked() {
    char name[512];
    char lockName[512];
    APIRET rc = RegionNames(name, sizeof name, lockName, sizeof lockName);
    if (rc != NO_ERROR) {
        return rc;
    }
    // The attach lock keeps a process that finds itself alone and clears the
    // region apart from every other attach, and from the last one's removal.
    int lockFd = TakeAttachLock(lockName, kAttachLockSeconds, rc);
    if (lockFd < 0) {
        return rc;
    }
    int fd = OpenPrivateObject(name, rc);
    if (fd < 0) {
        close(lockFd);
        return rc;
    }
    // A lock object that is the region itself would lock us out of it.
    struct stat lockSt {}, regionSt {};
    if (fstat(lockFd, &lockSt) != 0 || fstat(fd, &regionSt) != 0 ||
        (lockSt.st_ino == regionSt.st_ino && lockSt.st_dev == regionSt.st_dev)) {
        SayProblem("%s is the region %s itself (a hard link)", lockName, name);
        close(fd);
        close(lockFd);
        return ERROR_ACCESS_DENIED;
    }
    bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fresh) {
        // Nobody uses the region: whatever is in it belongs to processes that
        // ended. Start from zero.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(kRegionSize)) != 0) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // Every user holds the shared lock for as long as it lives. Nobody of
    // the region holds it exclusively while we hold the attach lock: one who
    // does is outside, and is not waited for long.
    if (rc == NO_ERROR && !LockFileWithinMs(fd, LOCK_SH, kRegionFlockMs)) {
        SayProblem("%s is held locked exclusively by another process", name);
        rc = ERROR_TIMEOUT;
    }
    struct stat st {};
    if (rc == NO_ERROR && (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(kRegionSize))) {
        rc = ERROR_INVALID_HANDLE;
    }
    void *want = reinterpret_cast<void *>(kRegionBase);
    void *p = MAP_FAILED;
    if (rc == NO_ERROR) {
        p = mmap(want, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (p != want) {
            // Old kernels take the address as a hint only: never map elsewhere.
            if (p != MAP_FAILED) {
                munmap(p, kRegionSize);
            }
            p = MAP_FAILED;
            rc = ERROR_INVALID_ADDRESS;
            SayProblem("the region's fixed address 0x%lx is taken in this process", static_cast<unsigned long>(kRegionBase));
        }
    }
    if (rc == NO_ERROR) {
        Region *r = static_cast<Region *>(p);
        if (fresh) {
            InitRegion(*r);
        } else if (!RegionValid(*r)) {
            rc = ERROR_INVALID_HANDLE;
            SayProblem("%s was made by another version of the library (or is damaged)", name);
        }
    }
    if (rc != NO_ERROR) {
        if (p != MAP_FAILED) {
            munmap(p, kRegionSize);
        }
        close(fd);
        close(lockFd);
        return rc;
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    g_problem[0] = '\0';
    std::memcpy(g_regionName, name, sizeof g_regionName);
    std::memcpy(g_lockName, lockName, sizeof g_lockName);
    g_regionFd = fd;
    g_region.store(static_cast<Region *>(p), std::memory_order_release);
    return NO_ERROR;
}

struct KeeperStart {
    pthread_mutex_t *life;
    sem_t ready;
    int rc;
};

void *KeeperMain(void *arg) {
    KeeperStart *s = static_cast<KeeperStart *>(arg);
    // Another process may be trying the lock this moment; one that holds it
    // for long is damaged or hostile, and the slot is not taken.
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += 1;
    int rc = pthread_mutex_clocklock(s->life, CLOCK_MONOTONIC, &ts);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(s->life);
        rc = 0;
    }
    s->rc = rc;
    sem_post(&s->ready);
    if (rc != 0) {
        return nullptr;
    }
    // Holds the slot's life lock until the process ends.
    for (;;) {
        pause();
    }
    return nullptr;
}

// Starts the thread that holds `life` for the rest of the process.
bool StartKeeper(pthread_mutex_t *life) {
    KeeperStart s{};
    s.life = life;
    s.rc = -1;
    if (sem_init(&s.ready, 0, 0) != 0) {
        return false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // Joinable: an unload of the layer ends it and waits for it.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // The keeper must not take signals meant for the application's threads.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t t;
    int rc = pthread_create(&t, &attr, KeeperMain, &s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        sem_destroy(&s.ready);
        return false;
    }
    while (sem_wait(&s.ready) != 0 && errno == EINTR) {
    }
    sem_destroy(&s.ready);
    if (s.rc != 0) {
        pthread_join(t, nullptr);
        return false;
    }
    g_keeper = t;
    g_keeperStarted = true;
    return true;
}

// True when the slot's life lock is held by a process (without taking it).
bool LifeHeld(ProcSlot &s) {
    // The lock's futex word holds its owner's thread id, and the kernel marks
    // it when that thread dies: a plain read answers for a live holder, with
    // no write to the line that every giver and writer reads.
    uint32_t word = __atomic_load_n(reinterpret_cast<uint32_t *>(&s.life.__data.__lock), __ATOMIC_ACQUIRE);
    if ((word & FUTEX_TID_MASK) != 0 && (word & FUTEX_OWNER_DIED) == 0) {
        return true;
    }
    int rc = pthread_mutex_trylock(&s.life);
    if (rc == EBUSY) {
        return true;
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&s.life);
        pthread_mutex_unlock(&s.life);
    } else if (rc == 0) {
        pthread_mutex_unlock(&s.life);
    }
    return false;
}

APIRET RegisterLocked(Region &r) {
    uint32_t pid = CurrentPid();
    RobustGuard guard(&r.header.tableLock);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    uint32_t pick = kProcSlots;
    for (uint32_t i = 0; i < kProcSlots; ++i) {
        ProcSlot &s = r.procs[i];
        if (s.state.load(std::memory_order_acquire) == 0 || !LifeHeld(s)) {
            pick = i;
            break;
        }
    }
    if (pick == kProcSlots) {
        return ERROR_TOO_MANY_HANDLES;
    }
    ProcSlot &s = r.procs[pick];
    s.state.store(0, std::memory_order_release);
    // The life lock is set up once for the life of the region: other
    // processes try it without the table lock at any time. A dead holder's
    // lock is taken over by the keeper as it stands.
    if (s.lifeReady != kRegionMagic) {
        if (!InitSharedMutex(&s.life, false)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        s.lifeReady = kRegionMagic;
    }
    if (!StartKeeper(&s.life)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t gen = s.gen + 1;
    if (gen == 0) {
        gen = 1;
    }
    s.gen = gen;
    s.pid = pid;
    s.state.store(1, std::memory_order_release);
    g_selfIndex.store(pick, std::memory_order_relaxed);
    g_selfGen.store(gen, std::memory_order_relaxed);
    g_selfValid.store(true, std::memory_order_release);
    return NO_ERROR;
}

} // namespace

std::mutex &LocalLock() {
    // Never destroyed: exit handlers of the application still use the layer.
    static std::mutex *m = new std::mutex;
    return *m;
}

// A descriptor of the region with a shared lock of its own, opened before
// the fork for the child: the inherited descriptor shares the parent's lock,
// which would let the parent count itself as the last user.
int g_forkFd = -1;

void ForkPrepareRegion() {
    g_attachLock.lock();
    LocalLock().lock();
    g_forkFd = -1;
    if (g_regionFd >= 0) {
        int fd = open(g_regionName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        struct stat a {};
        struct stat b {};
        if (fd >= 0 && fstat(fd, &a) == 0 && fstat(g_regionFd, &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev && flock(fd, LOCK_SH | LOCK_NB) == 0) {
            g_forkFd = fd;
        } else if (fd >= 0) {
            close(fd);
        }
    }
}

void ForkParentRegion() {
    if (g_forkFd >= 0) {
        close(g_forkFd); // the child's copy keeps its lock
        g_forkFd = -1;
    }
    LocalLock().unlock();
    g_attachLock.unlock();
}

void ForkChildRegion() {
    if (g_forkFd >= 0) {
        close(g_regionFd);
        g_regionFd = g_forkFd;
        g_forkFd = -1;
    }
    // The child is a new process: its slot, handles and holdings start empty.
    g_pid.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
    g_selfValid.store(false, std::memory_order_relaxed);
    for (auto &e : g_procCache) {
        e.store(0, std::memory_order_relaxed);
    }
    ResetSemaphoreLocalState();
    ResetMemoryLocalState();
    ResetQueueLocalState();
    LocalLock().unlock();
    g_attachLock.unlock();
}

int RegionFd() { return g_regionFd; }

bool ProcessAliveImpl(uint32_t pid) {
    if (pid == 0) {
        return false;
    }
    if (pid == CurrentPid()) {
        return true;
    }
    uint64_t start = 0;
    Region *r = nullptr;
    if (GetRegion(r) != NO_ERROR) {
        return ProcessExists(pid, start);
    }
    bool recorded = false;
    for (uint32_t i = 0; i < kProcSlots; ++i) {
        ProcSlot &s = r->procs[i];
        if (s.state.load(std::memory_order_acquire) == 1 && s.pid == pid) {
            if (SlotAlive(*r, i, s.gen)) {
                return true;
            }
            recorded = true;
        }
    }
    // A process that attached and ended: whoever holds its id now is
    // another process.
    return !recorded && ProcessExists(pid, start);
}

uint32_t CurrentPid() {
    uint32_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<uint32_t>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

uint32_t CurrentTid() {
    // Asked on every queue write: no lookup of a dynamic thread-local block.
    thread_local __attribute__((tls_model("initial-exec"))) uint32_t t_pid = 0;
    thread_local __attribute__((tls_model("initial-exec"))) uint32_t t_tid = 0;
    uint32_t pid = CurrentPid();
    if (t_pid != pid) {
        t_tid = static_cast<uint32_t>(syscall(SYS_gettid));
        t_pid = pid;
    }
    return t_tid;
}

APIRET RegionNames(char *region, size_t cbRegion, char *lock, size_t cbLock) {
    std::string ns;
    if (APIRET rc = Namespace(ns); rc != NO_ERROR) {
        return rc;
    }
    unsigned uid = static_cast<unsigned>(geteuid());
    std::snprintf(region, cbRegion, "%s", RegionObjectPath(uid, ns).c_str());
    std::snprintf(lock, cbLock, "%s", RegionLockPath(uid, ns).c_str());
    return NO_ERROR;
}

const char *RegionProblem() {
    std::lock_guard<std::mutex> guard(g_attachLock);
    return g_problem;
}

APIRET GetRegion(Region *&region) {
    Region *r = g_region.load(std::memory_order_acquire);
    if (r) {
        region = r;
        return NO_ERROR;
    }
    std::lock_guard<std::mutex> guard(g_attachLock);
    r = g_region.load(std::memory_order_acquire);
    if (!r) {
        APIRET rc = AttachLocked();
        if (rc != NO_ERROR) {
            return rc;
        }
        r = g_region.load(std::memory_order_acquire);
    }
    region = r;
    return NO_ERROR;
}

APIRET GetSelf(Region *&region, SelfSlot &self) {
    APIRET rc = GetRegion(region);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (!g_selfValid.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(g_attachLock);
        if (!g_selfValid.load(std::memory_order_acquire)) {
            rc = RegisterLocked(*region);
            if (rc != NO_ERROR) {
                return rc;
            }
        }
    }
    self.index = g_selfIndex.load(std::memory_order_relaxed);
    self.gen = g_selfGen.load(std::memory_order_relaxed);
    self.pid = CurrentPid();
    return NO_ERROR;
}

bool SlotAlive(Region &r, uint32_t index, uint32_t gen) {
    if (index >= kProcSlots) {
        return false;
    }
    ProcSlot &s = r.procs[index];
    if (s.state.load(std::memory_order_acquire) != 1 || s.gen != gen) {
        return false;
    }
    return LifeHeld(s);
}

bool SlotAliveLow(Region &r, uint32_t index, uint32_t lowGen, unsigned bits) {
    if (index >= kProcSlots) {
        return false;
    }
    uint32_t gen = r.procs[index].gen;
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return (gen & mask) == lowGen && SlotAlive(r, index, gen);
}

bool FindProcess(Region &r, uint32_t pid, uint32_t &index, uint32_t &gen) {
    if (pid == 0) {
        return false;
    }
    // The entry that answered last first, then the others.
    size_t last = g_procCacheLast.load(std::memory_order_relaxed) % kProcCache;
    for (size_t k = 0; k < kProcCache; ++k) {
        size_t at = (last + k) % kProcCache;
        uint64_t e = g_procCache[at].load(std::memory_order_acquire);
        if (static_cast<uint32_t>(e >> 32) != pid) {
            continue;
        }
        uint32_t i = static_cast<uint32_t>(e >> kCacheGenBits) & 0x3FFu;
        uint32_t g = r.procs[i].gen;
        if (r.procs[i].pid == pid && (g & ((1u << kCacheGenBits) - 1)) == (e & ((1u << kCacheGenBits) - 1)) &&
            SlotAlive(r, i, g)) {
            if (k != 0) {
                g_procCacheLast.store(at, std::memory_order_relaxed);
            }
            index = i;
            gen = g;
            return true;
        }
    }
    for (uint32_t i = 0; i < kProcSlots; ++i) {
        ProcSlot &s = r.procs[i];
        if (s.state.load(std::memory_order_acquire) == 1 && s.pid == pid) {
            uint32_t g = s.gen;
            if (SlotAlive(r, i, g)) {
                size_t at = g_procCacheNext.fetch_add(1, std::memory_order_relaxed) % kProcCache;
                g_procCache[at].store(PackCache(pid, i, g), std::memory_order_release);
                g_procCacheLast.store(at, std::memory_order_relaxed);
                index = i;
                gen = g;
                return true;
            }
        }
    }
    return false;
}

bool ProcessExists(uint32_t pid, uint64_t &start) {
    start = 0;
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT;
    }
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) {
        return true;
    }
    buf[n] = 0;
    // The name in parentheses may hold anything; fields count from its end.
    char *p = std::strrchr(buf, ')');
    if (!p) {
        return true;
    }
    // Field 3 (state) follows: a process that has ended but was not yet
    // reaped no longer exists for us. The start time is field 22.
    if (p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X' || p[2] == 'x')) {
        return false;
    }
    int field = 2;
    for (char *q = p + 1; *q; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22) {
                start = std::strtoull(q + 1, nullptr, 10);
                break;
            }
        }
    }
    return true;
}

bool InitSharedMutex(pthread_mutex_t *m, bool recursive) {
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0) {
        return false;
    }
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    int rc = pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    return rc == 0;
}

bool LockRobust(pthread_mutex_t *m) {
    // The steps under these locks take tens of nanoseconds: spin on them a
    // little before sleeping in the kernel.
    // Back off between tries, so that the waiters do not keep taking the
    // lock's cache line from its holder.
    int rc = pthread_mutex_trylock(m);
    for (unsigned i = 0, wait = 1; rc == EBUSY && i < 40; ++i) {
        for (unsigned k = 0; k < wait; ++k) {
            __builtin_ia32_pause();
        }
        wait = wait < 64 ? wait * 2 : wait;
        rc = pthread_mutex_trylock(m);
    }
    if (rc == EBUSY) {
        // A lock held this long is damaged or its holder is stuck.
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += 10;
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &ts);
    }
    if (rc == EOWNERDEAD) {
        // The holder died inside a short bookkeeping step; every such step
        // leaves the tables usable, so take the lock over.
        pthread_mutex_consistent(m);
        return true;
    }
    return rc == 0;
}

bool LockRobustWithin(pthread_mutex_t *m, ULONG ms) {
    int rc = pthread_mutex_trylock(m);
    if (rc == EBUSY && ms != 0) {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += ms / 1000;
        ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &ts);
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(m);
        return true;
    }
    return rc == 0;
}

void UnlockRobust(pthread_mutex_t *m) { pthread_mutex_unlock(m); }

std::atomic<uint64_t> g_crowdedUntilNs{0};

uint64_t MonotonicNs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t DeadlineAfter(ULONG ms) {
    if (ms == SEM_INDEFINITE_WAIT) {
        return UINT64_MAX;
    }
    return MonotonicNs() + uint64_t(ms) * 1000000u;
}

bool FutexWait(std::atomic<uint32_t> *word, uint32_t expected, uint64_t deadlineNs) {
    struct timespec ts {};
    struct timespec *pts = nullptr;
    if (deadlineNs != UINT64_MAX) {
        uint64_t now = MonotonicNs();
        if (now >= deadlineNs) {
            return false;
        }
        uint64_t left = deadlineNs - now;
        ts.tv_sec = static_cast<time_t>(left / 1000000000u);
        ts.tv_nsec = static_cast<long>(left % 1000000000u);
        pts = &ts;
    }
    // Not FUTEX_PRIVATE: the word is shared with other processes.
    long rc = syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, expected, pts, nullptr, 0);
    if (rc != 0 && errno == ETIMEDOUT) {
        return false;
    }
    return true;
}

void FutexWake(std::atomic<uint32_t> *word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

} // namespace veltplat::lnx
