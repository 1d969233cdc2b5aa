// The control side of the test implementation: what a test sets up,
// scripts and reads back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state.h"

namespace veltplat::fake {

// Builds the table and the shared segment before anything is published, so code that calls through
// the table finds both complete from its first call.
FakePlatform::FakePlatform() : impl_(std::make_unique<Impl>()) {
    impl_->table = BuildTable();
    impl_->segment = impl_->arena.Allocate(PLAT_SHARED_SEGMENT_SIZE);
    Impl *expected = nullptr;
    // The exchange succeeds only while g_fake is null. A second fake made while one lives stops
    // the test program here, before PlatSetApi could replace the first one's table.
    if (!g_fake.compare_exchange_strong(expected, impl_.get())) {
        std::fprintf(stderr, "veltplat_fake: only one FakePlatform may live at a time\n");
        std::abort();
    }
    // Registration records an earlier test left on this thread may point into stack frames that
    // are gone, so RaiseException must not find them.
    t_chain = nullptr;
    PlatSetApi(&impl_->table);
}

// The table lives inside impl_, so it is withdrawn first. The members are destroyed only after
// this body, when neither PlatSetApi's pointer nor g_fake refers to them.
FakePlatform::~FakePlatform() {
    PlatSetApi(nullptr);
    t_chain = nullptr;
    g_fake.store(nullptr);
}

const PLATFORMAPI &FakePlatform::Api() const { return impl_->table; }

// Faults add up: arming a second one for the same entry keeps the first, until ClearFaults drops
// them all.
void FakePlatform::Fail(Entry e, unsigned nth, APIRET rc, Persist persist) {
    impl_->With([&](Impl &f) {
        size_t i = static_cast<size_t>(e);
        if (i >= kEntries) {
            return;
        }
        // The relative nth is stored as an absolute call number. With 3 calls made so far, nth 2
        // arms call 5; nth 0 counts as 1, the very next call.
        f.faults[i].push_back(Fault{f.calls[i] + std::max(nth, 1u), rc, persist});
    });
}

// The call and failure counters stay as they are, so a later Fail still counts from the calls made
// so far.
void FakePlatform::ClearFaults() {
    impl_->With([&](Impl &f) {
        for (auto &v : f.faults) {
            v.clear();
        }
    });
}

unsigned FakePlatform::Calls(Entry e) const {
    return impl_->With([&](const Impl &f) {
        size_t i = static_cast<size_t>(e);
        return i < kEntries ? f.calls[i] : 0;
    });
}

unsigned FakePlatform::Failures(Entry e) const {
    return impl_->With([&](const Impl &f) {
        size_t i = static_cast<size_t>(e);
        return i < kEntries ? f.failures[i] : 0;
    });
}

// The previous id stays in the live set; this switches the current process without ending the old
// one.
void FakePlatform::SetProcessId(PID pid) {
    impl_->With([&](Impl &f) {
        f.pid = pid;
        f.live.insert(pid);
    });
}

PID FakePlatform::ProcessId() const { return impl_->Get(&Impl::pid); }

void FakePlatform::SetParentProcessId(PID pid) { impl_->Set(&Impl::ppid, pid); }

void FakePlatform::SetThreadId(TID tid) {
    impl_->With([&](Impl &f) { f.tids[std::this_thread::get_id()] = tid; });
}

void FakePlatform::SetProcessType(ULONG type) { impl_->Set(&Impl::type, type); }

void FakePlatform::SetModuleHandle(HMODULE hmod) { impl_->Set(&Impl::hmod, hmod); }

void FakePlatform::SetModulePath(const std::string &path) { impl_->Set(&Impl::modulePath, path); }

void FakePlatform::SetDateTime(const DATETIME &dt) { impl_->Set(&Impl::now, dt); }

void FakePlatform::AddLiveProcess(PID pid) {
    impl_->With([&](Impl &f) { f.live.insert(pid); });
}

void FakePlatform::EndProcess(PID pid) {
    impl_->With([&](Impl &f) {
        if (pid == f.pid) {
            return; // the current process is always alive
        }
        f.live.erase(pid);
        // Addresses are collected first and reclaimed afterwards, so the walk over f.blocks has
        // finished before any block can go. A block that other processes still hold loses only
        // this holder.
        std::vector<uintptr_t> held;
        for (auto &[at, b] : f.blocks) {
            if (b.holders.erase(pid)) {
                held.push_back(at);
            }
        }
        for (uintptr_t at : held) {
            f.ReclaimIfUnheld(at);
        }
        // The process's queues are closed and emptied but keep their entries in f.queues.
        for (Queue &q : f.queues) {
            if (q.owner == pid) {
                q.open = false;
                q.elements.clear();
            }
        }
    });
}

bool FakePlatform::ProcessAlive(PID pid) const {
    return impl_->With([&](const Impl &f) { return f.live.count(pid) != 0; });
}

void FakePlatform::SimulateFork(PID child) {
    std::vector<PFNAFTERFORK> hooks;
    {
        std::lock_guard<std::recursive_mutex> g(impl_->lock);
        // The parent id must be taken before pid is overwritten. Forking child 200 from process
        // 100 gives ppid 100 and pid 200; the other order would make the child its own parent. The
        // parent stays alive.
        impl_->ppid = impl_->pid;
        impl_->pid = child;
        impl_->live.insert(child);
        impl_->exitList.clear();
        // The hooks run from a copy, so one that registers another hook does not disturb the loop,
        // and the new one waits for the next fork.
        hooks = impl_->forkHooks;
    }
    for (PFNAFTERFORK pfn : hooks) {
        pfn();
    }
}

std::vector<PFNAFTERFORK> FakePlatform::AfterForkHooks() const { return impl_->Get(&Impl::forkHooks); }

void FakePlatform::SetExitThrows(bool throws) { impl_->Set(&Impl::exitThrows, throws); }

std::vector<ProcessExit> FakePlatform::Exits() const { return impl_->Get(&Impl::exits); }

std::vector<std::pair<unsigned, PFNEXITLIST>> FakePlatform::ExitList() const {
    return impl_->With([&](const Impl &f) {
        // Sorts a copy, leaving the stored list alone. Lower order codes come first and ties go by
        // seq: (order 2, seq 1), (1, 5), (1, 3) come out as seq 3, 5, 1.
        std::vector<ExitRoutine> list = f.exitList;
        std::stable_sort(list.begin(), list.end(), [](const ExitRoutine &a, const ExitRoutine &b) {
            return a.order != b.order ? a.order < b.order : a.seq < b.seq;
        });
        std::vector<std::pair<unsigned, PFNEXITLIST>> out;
        for (const ExitRoutine &r : list) {
            out.emplace_back(r.order, r.pfn);
        }
        return out;
    });
}

// The routines run without the lock, from a snapshot taken before the first one starts. exitDone
// is reset here and read at the end, so the result covers this run alone. The list is not cleared
// here.
unsigned FakePlatform::RunExitList(ULONG reason) {
    std::vector<std::pair<unsigned, PFNEXITLIST>> list = ExitList();
    {
        std::lock_guard<std::recursive_mutex> g(impl_->lock);
        impl_->exitRunning = true;
        impl_->exitDone = 0;
    }
    for (const auto &entry : list) {
        entry.second(reason);
    }
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->exitRunning = false;
    return impl_->exitDone;
}

std::vector<BeepRecord> FakePlatform::Beeps() const { return impl_->Get(&Impl::beeps); }

void FakePlatform::ScriptKeys(const std::string &keys) {
    impl_->With([&](Impl &f) {
        for (char c : keys) {
            // Without the cast, a byte such as 0xFF could become -1 where char is signed, the same
            // value GetCh gives when no key is left. It is queued as 255 instead.
            f.keys.push_back(static_cast<unsigned char>(c));
        }
    });
}

void FakePlatform::PushKey(int key) {
    impl_->With([&](Impl &f) { f.keys.push_back(key); });
}

std::vector<int> FakePlatform::KeysRead() const { return impl_->Get(&Impl::keysRead); }

std::vector<PopupRecord> FakePlatform::Popups() const { return impl_->Get(&Impl::popups); }

bool FakePlatform::PopupUp() const { return impl_->Get(&Impl::popupUp); }

// A name that FileKey rejects is ignored without an error; an accepted one replaces the bytes of
// an existing file.
void FakePlatform::SetFile(const std::string &name, const std::string &bytes) {
    impl_->With([&](Impl &f) {
        std::string key;
        if (FileKey(name.c_str(), key) == NO_ERROR) {
            f.files[key] = bytes;
        }
    });
}

// No value means either a rejected name or a missing file; an existing empty file gives an empty
// string.
std::optional<std::string> FakePlatform::File(const std::string &name) const {
    return impl_->With([&](const Impl &f) -> std::optional<std::string> {
        std::string key;
        if (FileKey(name.c_str(), key) != NO_ERROR) {
            return std::nullopt;
        }
        auto it = f.files.find(key);
        if (it == f.files.end()) {
            return std::nullopt;
        }
        return it->second;
    });
}

std::map<std::string, std::string> FakePlatform::Files() const { return impl_->Get(&Impl::files); }

std::vector<std::string> FakePlatform::Deletes() const { return impl_->Get(&Impl::deletes); }

size_t FakePlatform::OpenFiles() const {
    return impl_->With([&](const Impl &f) { return f.openFiles.size(); });
}

void FakePlatform::AddQueue(const std::string &name, PID owner, ULONG order) {
    impl_->With([&](Impl &f) {
        // Adding a name again closes the queue that NamedQueue finds under it, then appends a new,
        // empty one.
        if (Queue *old = f.NamedQueue(name)) {
            old->open = false;
        }
        f.live.insert(owner);
        // Only the low two bits of order are kept, so 6 is stored as 2.
        f.queues.push_back(Queue{name, owner, order & 3u, true, {}});
    });
}

void FakePlatform::CloseQueue(const std::string &name) {
    impl_->With([&](Impl &f) {
        if (Queue *q = f.NamedQueue(name)) {
            q->open = false;
            q->elements.clear();
        }
    });
}

std::vector<QueueWrite> FakePlatform::QueueWrites() const { return impl_->Get(&Impl::queueWrites); }

// An unknown name and an empty queue both give an empty vector.
std::vector<QueueElement> FakePlatform::QueueContents(const std::string &name) const {
    return impl_->With([&](Impl &f) {
        Queue *q = f.NamedQueue(name);
        return q ? std::vector<QueueElement>(q->elements.begin(), q->elements.end()) : std::vector<QueueElement>{};
    });
}

// One hook is kept; a later call replaces it.
void FakePlatform::OnQueueWrite(std::function<void(const QueueWrite &)> hook) {
    impl_->With([&](Impl &f) { f.onQueueWrite = std::move(hook); });
}

void FakePlatform::SetMutexWaitCap(ULONG ms) { impl_->Set(&Impl::mutexWaitCap, ms); }

// An unknown handle also gives 0, so the result alone does not prove that the mutex exists.
TID FakePlatform::MutexOwner(HMTX h) const {
    return impl_->With([&](const Impl &f) {
        auto it = f.mutexes.find(h);
        return it == f.mutexes.end() ? 0 : it->second.owner;
    });
}

ULONG FakePlatform::MutexCount(HMTX h) const {
    return impl_->With([&](const Impl &f) {
        auto it = f.mutexes.find(h);
        return it == f.mutexes.end() ? 0 : it->second.count;
    });
}

ULONG FakePlatform::EventPosts(HEV h) const {
    return impl_->With([&](const Impl &f) {
        auto it = f.events.find(h);
        return it == f.events.end() ? 0 : it->second.posts;
    });
}

void FakePlatform::PostEvent(HEV h) {
    impl_->With([&](Impl &f) {
        auto it = f.events.find(h);
        if (it != f.events.end()) {
            // The count stops at kEventPostsMax instead of growing past it; an unknown handle is
            // ignored.
            it->second.posts = std::min(it->second.posts + 1, args::kEventPostsMax);
        }
    });
}

size_t FakePlatform::OpenSemaphores() const {
    return impl_->With([&](const Impl &f) { return f.mutexes.size() + f.events.size(); });
}

size_t FakePlatform::LiveBlocks() const {
    return impl_->With([&](const Impl &f) { return f.blocks.size(); });
}

std::vector<PID> FakePlatform::Holders(const void *block) const {
    return impl_->With([&](Impl &f) {
        Block *b = f.FindBlock(block);
        return b ? std::vector<PID>(b->holders.begin(), b->holders.end()) : std::vector<PID>{};
    });
}

std::vector<GiveRecord> FakePlatform::Gives() const { return impl_->Get(&Impl::gives); }

// Clears the contents in place; the segment keeps its address, so pointers into it stay valid.
void FakePlatform::ResetSharedSegment() {
    impl_->With([&](Impl &f) {
        if (f.segment) {
            std::memset(f.segment, 0, PLAT_SHARED_SEGMENT_SIZE);
        }
    });
}

// Takes no lock, so a handler that jumps out leaves none held. The walk ends at the first handler
// that returns XCPT_CONTINUE_EXECUTION; any other answer passes the exception to the next older
// record.
ULONG FakePlatform::RaiseException(EXCEPTIONREPORTRECORD &report, CONTEXTRECORD *context) {
    // Handlers get a zeroed context when the caller gives none; what they change in it is then
    // lost on return.
    CONTEXTRECORD local{};
    CONTEXTRECORD *ctx = context ? context : &local;
    for (EXCEPTIONREGISTRATIONRECORD *rec = t_chain; rec; rec = rec->prev_structure) {
        // A record without a handler is passed over and does not end the chain; only a null
        // prev_structure does.
        if (!rec->ExceptionHandler) {
            continue;
        }
        if (rec->ExceptionHandler(&report, rec, ctx, nullptr) == XCPT_CONTINUE_EXECUTION) {
            return XCPT_CONTINUE_EXECUTION;
        }
    }
    return XCPT_CONTINUE_SEARCH;
}

} // namespace veltplat::fake
