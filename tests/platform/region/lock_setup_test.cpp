// A process slot's life lock is set up once for the life of the region.
// Other processes try it at any time without the table lock (to tell whether
// the slot's process lives), so a lock set up again under such a try would
// lose its holder. This program watches every lock the layer sets up: its
// own pthread_mutex_init takes the place of the C library's.
#include "support/children.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "linux/region.h"

namespace {

constexpr int kSeenMax = 256;
std::atomic<int> g_seenCount{0};
std::atomic<uintptr_t> g_seen[kSeenMax];

using MutexInit = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);

MutexInit RealMutexInit() {
    static MutexInit real = [] {
        void *sym = dlsym(RTLD_NEXT, "pthread_mutex_init");
        MutexInit fn = nullptr;
        std::memcpy(&fn, &sym, sizeof fn);
        return fn;
    }();
    return real;
}

bool WasSetUp(const void *lock) {
    int n = g_seenCount.load(std::memory_order_acquire);
    for (int i = 0; i < n && i < kSeenMax; ++i) {
        if (g_seen[i].load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(lock)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int pthread_mutex_init(pthread_mutex_t *m, const pthread_mutexattr_t *a) noexcept {
    int i = g_seenCount.fetch_add(1, std::memory_order_acq_rel);
    if (i < kSeenMax) {
        g_seen[i].store(reinterpret_cast<uintptr_t>(m), std::memory_order_release);
    }
    return RealMutexInit()(m, a);
}

namespace ipc {
using namespace support;
namespace {

using LockSetUpTest = RegionTest;

// The region, with this process registered in it (a giveable block needs a slot).
veltplat::lnx::Region &Attached() {
    PVOID block = nullptr;
    if (Api().DosAllocSharedMem(&block, nullptr, 64, OBJ_GIVEABLE | PAG_READ | PAG_WRITE | PAG_COMMIT) != NO_ERROR ||
        Api().DosFreeMem(block) != NO_ERROR) {
        _exit(90);
    }
    return *reinterpret_cast<veltplat::lnx::Region *>(veltplat::lnx::kRegionBase);
}

// The slot this process registered in, or kProcSlots.
uint32_t OwnSlot(veltplat::lnx::Region &r) {
    for (uint32_t i = 0; i < veltplat::lnx::kProcSlots; ++i) {
        if (r.procs[i].state.load() == 1 && r.procs[i].pid == static_cast<uint32_t>(getpid())) {
            return i;
        }
    }
    return veltplat::lnx::kProcSlots;
}

TEST_F(LockSetUpTest, AProcessInTheSlotOfADeadOneKeepsItsLifeLock) {
    Pipe attached;
    Pipe deadSlot;
    Pipe reusedSlot;
    Pipe checked;
    // A witness keeps the region alive and looks at the slot from outside,
    // as any giver or writer does.
    pid_t witness = Spawn([&] {
        veltplat::lnx::Region &r = Attached();
        attached.Send(1);
        uint32_t slot = deadSlot.Get();
        CHILD_CHECK(reusedSlot.Get() == slot);
        pthread_mutex_t *life = &r.procs[slot].life;
        CHILD_CHECK(pthread_mutex_trylock(life) == EBUSY); // the new process's keeper has it
        checked.Send(1);
        return 0;
    });
    ASSERT_EQ(attached.Get(), 1u);
    // The first process in the slot sets its lock up, and dies holding it.
    EXPECT_CHILD_OK(Run([&] {
        veltplat::lnx::Region &r = Attached();
        uint32_t slot = OwnSlot(r);
        CHILD_CHECK(slot < veltplat::lnx::kProcSlots);
        CHILD_CHECK(WasSetUp(&r.procs[slot].life));
        deadSlot.Send(slot);
        _exit(0);
        return 0;
    }));
    // The next process takes the dead process's slot over, lock and all.
    EXPECT_CHILD_OK(Run([&] {
        veltplat::lnx::Region &r = Attached();
        uint32_t slot = OwnSlot(r);
        CHILD_CHECK(slot < veltplat::lnx::kProcSlots);
        CHILD_CHECK(!WasSetUp(&r.procs[slot].life));
        reusedSlot.Send(slot);
        CHILD_CHECK(checked.Get() == 1);
        return 0;
    }));
    EXPECT_EQ(Wait(witness), 0);
}

} // namespace
} // namespace ipc
