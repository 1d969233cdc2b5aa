// The state of the test implementation, shared by the files of its
// services and its control side. All of it lives in the one installed
// FakePlatform and is guarded by its lock; hooks and exception handlers run
// outside it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "fake_memory.h"
#include "veltplat_fake.hpp"
#include "windows_state.h"

namespace veltplat::fake {

constexpr size_t kEntries = static_cast<size_t>(Entry::Count);

struct Fault {
    unsigned at;
    APIRET rc;
    Persist persist;
    bool spent = false;
};

struct Mutex {
    TID owner = 0;
    ULONG count = 0;
    unsigned opens = 1;
};

struct Event {
    ULONG posts = 0;
    unsigned opens = 1;
};

struct Block {
    size_t size;
    ULONG flags;
    std::set<PID> holders;
};

struct SubHeap {
    uintptr_t base;
    ULONG size;
    std::map<uintptr_t, ULONG> allocs;
};

struct Queue {
    std::string name;
    PID owner;
    ULONG order;
    bool open = true;
    std::deque<QueueElement> elements;
};

struct QueueHandle {
    size_t queue; // index into queues
    PID opener;
    bool owner; // the creating handle
};

struct OpenFile {
    std::string key;
    size_t pos = 0;
    bool canWrite;
};

struct ExitRoutine {
    unsigned order;
    unsigned long seq;
    PFNEXITLIST pfn;
};

// The calling thread's chain of exception handlers (guard.cpp).
extern thread_local EXCEPTIONREGISTRATIONRECORD *t_chain;

inline bool SameQueueName(const std::string &a, const std::string &b) {
    return args::SameQueueName(a.c_str(), b.c_str());
}

struct FakePlatform::Impl {

    mutable std::recursive_mutex lock;
    std::condition_variable_any changed;
    PLATFORMAPI table{};

    std::array<unsigned, kEntries> calls{};
    std::array<unsigned, kEntries> failures{};
    std::array<std::vector<Fault>, kEntries> faults;

    PID pid = 100;
    PID ppid = 1;
    ULONG type = PT_WINDOWABLEVIO;
    HMODULE hmod = 0x0101;
    std::string modulePath = "/opt/fake/bin/fakeapp";
    DATETIME now{14, 16, 50, 57, 19, 6, 1995, 0, 1};
    std::set<PID> live{100};
    std::map<std::thread::id, TID> tids;
    TID nextTid = 1;
    PIB pib{};

    bool exitThrows = true;
    std::vector<ProcessExit> exits;
    std::vector<ExitRoutine> exitList;
    unsigned long exitSeq = 0;
    bool exitRunning = false;
    unsigned exitDone = 0;

    std::vector<BeepRecord> beeps;
    std::deque<int> keys;
    std::vector<int> keysRead;
    std::vector<PopupRecord> popups;
    bool popupUp = false;

    std::map<std::string, std::string> files;
    std::vector<std::string> deletes;
    std::map<HFILE, OpenFile> openFiles;
    HFILE nextFile = 100;

    std::vector<Queue> queues;
    std::map<HQUEUE, QueueHandle> queueHandles;
    HQUEUE nextQueue = 1;
    std::vector<QueueWrite> queueWrites;
    std::function<void(const QueueWrite &)> onQueueWrite;

    std::map<HMTX, Mutex> mutexes;
    std::map<HEV, Event> events;
    ULONG nextSem = 0; // semaphores made so far, of both kinds
    ULONG mutexWaitCap = 5000;

    LowArena arena;
    std::map<uintptr_t, Block> blocks;
    std::vector<SubHeap> heaps;
    std::vector<GiveRecord> gives;
    void *segment = nullptr;
    std::vector<PFNAFTERFORK> forkHooks;
    WindowState win;

    // The control side's accessors: each takes the lock once around one
    // read, one write or one piece of work.
    template <typename T>
    T Get(T Impl::*member) const {
        std::lock_guard<std::recursive_mutex> g(lock);
        return this->*member;
    }
    template <typename T, typename V>
    void Set(T Impl::*member, V &&value) {
        std::lock_guard<std::recursive_mutex> g(lock);
        this->*member = std::forward<V>(value);
    }
    template <typename Fn>
    decltype(auto) With(Fn &&fn) {
        std::lock_guard<std::recursive_mutex> g(lock);
        return fn(*this);
    }
    template <typename Fn>
    decltype(auto) With(Fn &&fn) const {
        std::lock_guard<std::recursive_mutex> g(lock);
        return fn(*this);
    }

    // Counts the call; the injected result when it is to fail (an entry
    // that returns nothing cannot).
    std::optional<APIRET> Enter(Entry e, bool mayFail = true) {
        size_t i = static_cast<size_t>(e);
        unsigned n = ++calls[i];
        if (!mayFail) {
            return std::nullopt;
        }
        for (Fault &f : faults[i]) {
            if (f.spent) {
                continue;
            }
            if (n == f.at || (f.persist == Persist::FromThenOn && n > f.at)) {
                if (f.persist == Persist::Once) {
                    f.spent = true;
                }
                ++failures[i];
                return f.rc;
            }
        }
        return std::nullopt;
    }

    // Handles in the layer's format, so that one of the other kind is refused.
    ULONG NewSemHandle(args::SemKind kind) {
        ULONG n = nextSem++;
        return args::MakeSemHandle(kind, 1 + n / args::kSemSlotsMax, n % args::kSemSlotsMax);
    }

    TID Tid() {
        auto id = std::this_thread::get_id();
        auto it = tids.find(id);
        if (it != tids.end()) {
            return it->second;
        }
        TID t = nextTid++;
        tids[id] = t;
        return t;
    }

    Block *FindBlock(const void *pb) {
        auto it = blocks.find(reinterpret_cast<uintptr_t>(pb));
        return it == blocks.end() ? nullptr : &it->second;
    }

    // A block returns when no live process holds it.
    void ReclaimIfUnheld(uintptr_t at) {
        auto it = blocks.find(at);
        if (it == blocks.end()) {
            return;
        }
        bool held = std::any_of(it->second.holders.begin(), it->second.holders.end(),
                                [&](PID p) { return live.count(p) != 0; });
        if (!held) {
            heaps.erase(std::remove_if(heaps.begin(), heaps.end(),
                                       [&](const SubHeap &h) { return h.base >= at && h.base < at + it->second.size; }),
                        heaps.end());
            arena.Release(reinterpret_cast<void *>(at));
            blocks.erase(it);
        }
    }

    SubHeap *FindHeap(const void *base) {
        for (SubHeap &h : heaps) {
            if (h.base == reinterpret_cast<uintptr_t>(base)) {
                return &h;
            }
        }
        return nullptr;
    }

    Queue *HandleQueue(HQUEUE hq, QueueHandle **handle = nullptr) {
        auto it = queueHandles.find(hq);
        if (it == queueHandles.end()) {
            return nullptr;
        }
        if (handle) {
            *handle = &it->second;
        }
        return &queues[it->second.queue];
    }

    Queue *NamedQueue(const std::string &name) {
        for (Queue &q : queues) {
            if (q.open && SameQueueName(q.name, name)) {
                return &q;
            }
        }
        return nullptr;
    }
};

using State = FakePlatform::Impl;
using Lock = std::unique_lock<std::recursive_mutex>;

// The installed fake; a table entry called with none alive ends the test
// program, since there is nothing sound to answer.
State &F();
extern std::atomic<State *> g_fake;

// The table of the test implementation, built from the entry list.
PLATFORMAPI BuildTable();

// What a failed call of an entry that returns no code answers (0 for
// FileExists, -1 for GetCh, ...); nothing for entries that return a code.
std::optional<long> NoCodeAnswer(Entry e);

// The key of a file on drive C: ("C:\\NAME", the name folded to upper case).
APIRET FileKey(const char *pszName, std::string &key);

// The test implementation of each entry, one function per entry under its
// own name, defined by the file of its service. The table calls them after
// counting the call and injecting any fault (table.cpp), so they only serve.
namespace impl {
#define PLAT_ENTRY(ret, name, params) ret name params;
#include "veltplat_entries.h"
#undef PLAT_ENTRY
} // namespace impl

} // namespace veltplat::fake
