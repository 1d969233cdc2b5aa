#include "views/viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "views/block_copy.h"
#include "views/decode.h"
#include "view_list.h"

namespace veltview {
namespace {

const PLATFORMAPI &Api() { return *PlatGetApi(); }

PID SelfPid() {
    TIB *tib = nullptr;
    PIB *pib = nullptr;
    if (Api().DosGetInfoBlocks(&tib, &pib) != NO_ERROR || pib == nullptr) return 0;
    return pib->pib_ulpid;
}

std::string Rc(APIRET rc) { return " (error " + std::to_string(rc) + ")"; }

// A view without acknowledgement that has just had messages is looked at
// again after a pause instead of being slept on: its tracers then write runs
// of elements without meeting the reader on the queue's lines or paying for a
// wake, and the reader takes each run in one go. The pause is short while
// runs come, and grows while single messages do.
constexpr long kShortestPauseNs = 50000;
constexpr long kLongestPauseNs = 1000000;
// Messages in one batch that keep the pause short.
constexpr size_t kBusyBatch = 4;
// Time without messages after which the reader sleeps on the queue again.
constexpr long kPollingNs = 20000000;
// Elements taken before their blocks are read.
constexpr size_t kTakeAhead = 16;
// Spare messages whose lines are asked for before they are written.
constexpr size_t kSpareAhead = 4;

void Pause(long ns) {
    struct timespec ts {
        0, ns
    };
    nanosleep(&ts, nullptr);
}

} // namespace

bool Viewer::Link(const std::vector<ViewSpec> &specs, std::string &error) {
    if (GetAddressOfViewList(VELT_GUARD) == nullptr) {
        error = "the trace library has no shared heap (it could not attach)";
        return false;
    }
    APIRET rc = LockSharedMem(VELT_GUARD);
    if (rc != NO_ERROR) {
        error = "cannot take the shared-memory lock" + Rc(rc);
        return false;
    }
    // The lock is held (the creations request it again) until every view is
    // linked, so that two viewers that start together cannot both link.
    struct Unlock {
        ~Unlock() { UnlockSharedMem(VELT_GUARD); }
    } unlock;
    if (!RemoveStaleViews(error)) return false;

    specs_ = specs;
    for (size_t i = 0; i < specs.size(); ++i) {
        VELT_VIEWER_VIEW v{};
        rc = Create(i, v);
        if (rc != NO_ERROR) {
            error =
                (rc == ERROR_TOO_MANY_HANDLES ? "no free view index" : "cannot create view " + std::to_string(i + 1)) +
                Rc(rc);
            Close();
            return false;
        }
        views_.push_back(v);
    }
    polls_.assign(views_.size(), Polling{kPollingNs, kShortestPauseNs});
    linked_ = true;
    return true;
}

APIRET Viewer::Create(size_t view, VELT_VIEWER_VIEW &v) {
    static const PID self = SelfPid();
    static const struct timespec started = [] {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts;
    }();
    const ViewSpec &s = specs_[view];
    char name[VELT_PATH_SIZE];
    // Pid and start time: no other viewer, live or gone, has this name; the
    // count of relinks tells this viewer's own views apart.
    std::snprintf(name, sizeof name, "\\QUEUES\\VELT-VIEW\\%u-%lld.%06ld\\%zu.%u", self,
                  static_cast<long long>(started.tv_sec), started.tv_nsec / 1000, view + 1, relinks_);
    VELT_FILTER_ENTRY entry{};
    std::memcpy(entry.szPattern, s.pattern.data(), s.pattern.size());
    entry.ulLowLevel = s.lowest;
    entry.ulHighLevel = s.highest;
    return VeltCreateView(&v, name, s.acknowledge ? VELT_VIEW_ACK : 0, 1, &entry);
}

bool Viewer::RemoveStaleViews(std::string &error) {
    const PLATFORMAPI &api = Api();
    PID self = SelfPid();
    // A record that another process wrote is looked at only through the
    // checks of the view list.
    auto heap = reinterpret_cast<uintptr_t>(GetAddressOfViewList(VELT_GUARD));
    velt::view_list::Walk walk(heap);
    VELT_VIEW_RECORD *prev = nullptr;
    VELT_VIEW_RECORD *v = walk.At(reinterpret_cast<uintptr_t>(GetViewAnchorPtr(VELT_GUARD)));
    for (;;) {
        if (v == nullptr) {
            if (walk.Astray()) {
                // The list goes astray here: it ends at the last record that was sound.
                if (prev != nullptr) {
                    prev->ulNext = 0;
                } else {
                    SetViewAnchorPtr(nullptr, VELT_GUARD);
                }
            }
            break;
        }
        ULONG ulNext = v->ulNext;
        bool sound = velt::view_list::RecordSound(heap, *v);
        if (sound) {
            PID owner = 0;
            HQUEUE hq = 0;
            if (api.DosOpenQueue(&owner, &hq, v->szQueueName) == NO_ERROR) {
                api.DosCloseQueue(hq);
                if (owner != self) {
                    error = "another viewer is running (process " + std::to_string(owner) + ")";
                    return false;
                }
                prev = v;
                v = walk.Next(*v);
                continue;
            }
        }
        // Its viewer has ended (or the record is damaged): no tracer can
        // deliver to it, so it goes.
        if (prev != nullptr) {
            prev->ulNext = ulNext;
        } else {
            SetViewAnchorPtr(reinterpret_cast<PVOID>(static_cast<uintptr_t>(ulNext)), VELT_GUARD);
        }
        // A damaged record goes back too when its size is one the heap can have.
        if (v->cbRecord >= sizeof(VELT_VIEW_RECORD) &&
            v->cbRecord <= VELT_HEAP_SIZE - (reinterpret_cast<uintptr_t>(v) - heap)) {
            api.DosSubFreeMem(GetAddressOfViewList(VELT_GUARD), v, v->cbRecord);
        }
        v = walk.At(ulNext);
    }
    return true;
}

void Viewer::Unlink() {
    std::lock_guard<std::mutex> guard(records_);
    if (!linked_) return;
    linked_ = false;
    // A view that a tracer removed meanwhile was freed by it, and is left alone.
    for (VELT_VIEWER_VIEW &v : views_) VeltUnlinkView(&v);
}

bool Viewer::Linked(size_t view) {
    std::lock_guard<std::mutex> guard(records_);
    return linked_ && VeltViewLinked(&views_[view]) != 0;
}

ReadResult Viewer::Take(size_t view, ULONG timeoutMs, TakenElement &out, std::string &error) {
    VELT_VIEWER_VIEW &v = views_[view];
    out.block = nullptr;
    out.cb = 0;
    APIRET rc = VeltReadMessage(&v, &out.block, &out.cb, timeoutMs);
    if (rc == ERROR_TIMEOUT || rc == ERROR_QUE_EMPTY) return ReadResult::Timeout;
    if (rc != NO_ERROR) {
        error = "cannot read the queue of view " + std::to_string(v.ulIndex) + Rc(rc);
        return ReadResult::Failed;
    }
    // The library never queues an element without a block.
    if (out.block == nullptr) return ReadResult::Stop;
    // The sender waits for this, so it comes first.
    VeltAcknowledge(&v);
    return ReadResult::Message;
}

void Viewer::Finish(size_t view, const TakenElement &taken, DecodedMessage &out) {
    ULONG index = views_[view].ulIndex;
    static thread_local std::vector<uint8_t> image;
    if (CopyBlock(taken.block, taken.cb, image)) {
        DecodeBlockInto(image.data(), image.size(), taken.cb, index, out);
    } else {
        DecodeBlockInto(nullptr, 0, taken.cb, index, out);
        char where[64];
        std::snprintf(where, sizeof where, "the block at %p cannot be read", static_cast<void *>(taken.block));
        out.problem = where;
    }
    VeltFreeMessage(taken.block);
}

ReadResult Viewer::Read(size_t view, ULONG timeoutMs, DecodedMessage &out, std::string &error) {
    TakenElement taken;
    ReadResult r = Take(view, timeoutMs, taken, error);
    if (r == ReadResult::Message) Finish(view, taken, out);
    return r;
}

ReadResult Viewer::TakeFirst(size_t view, ULONG timeoutMs, TakenElement &out, std::string &error) {
    Polling &p = polls_[view];
    // An acknowledged view's sender waits for each message: it is never kept waiting by a pause.
    if (!specs_[view].acknowledge) {
        while (p.idleNs < kPollingNs) {
            ReadResult r = Take(view, SEM_IMMEDIATE_RETURN, out, error);
            if (r != ReadResult::Timeout) return r;
            p.idleNs += p.pauseNs;
            Pause(p.pauseNs);
        }
    }
    return Take(view, timeoutMs, out, error);
}

ReadResult Viewer::ReadBatch(size_t view, ULONG timeoutMs, size_t max, std::vector<HeldMessage> &spare,
                             std::vector<HeldMessage> &out, std::string &error) {
    TakenElement taken[kTakeAhead];
    ReadResult last = TakeFirst(view, timeoutMs, taken[0], error);
    if (last != ReadResult::Message) return last;
    size_t done = 0;
    while (last == ReadResult::Message) {
        // A run of elements first, their blocks' lines asked for as they come,
        // so that the misses of the run overlap instead of following one another.
        size_t n = 1;
        while (n < kTakeAhead && done + n < max) {
            last = Take(view, SEM_IMMEDIATE_RETURN, taken[n], error);
            if (last != ReadResult::Message) break;
            __builtin_prefetch(taken[n].block, 0);
            __builtin_prefetch(reinterpret_cast<const char *>(taken[n].block) + 64, 0);
            ++n;
        }
        for (size_t k = 0; k < n; ++k) {
            // Spare messages come back from the output threads: their lines are on their way meanwhile.
            if (spare.size() > kSpareAhead) {
                DecodedMessage *next = spare[spare.size() - 1 - kSpareAhead].get();
                __builtin_prefetch(next, 1);
                __builtin_prefetch(reinterpret_cast<char *>(next) + 64, 1);
                __builtin_prefetch(&next->problem, 1);
                __builtin_prefetch(next->text.data(), 1);
            }
            if (spare.empty()) spare.push_back(std::make_unique<DecodedMessage>());
            Finish(view, taken[k], *spare.back());
            out.push_back(std::move(spare.back()));
            spare.pop_back();
        }
        done += n;
        if (last != ReadResult::Message || done >= max) break;
        last = Take(view, SEM_IMMEDIATE_RETURN, taken[0], error);
    }
    Polling &p = polls_[view];
    p.idleNs = 0;
    p.pauseNs = done >= kBusyBatch ? kShortestPauseNs : std::min(p.pauseNs * 2, kLongestPauseNs);
    // What ended the batch: a stop or a failure is the caller's to see, after the messages.
    return last == ReadResult::Timeout || last == ReadResult::Message ? ReadResult::Message : last;
}

void Viewer::TakeQueued(size_t view, std::vector<HeldMessage> &spare, std::vector<HeldMessage> &out) {
    std::string error;
    for (;;) {
        ReadResult r = ReadBatch(view, SEM_IMMEDIATE_RETURN, 256, spare, out, error);
        if (r == ReadResult::Timeout || r == ReadResult::Failed) return;
    }
}

uint64_t Viewer::TakeLost(size_t view) { return VeltTakeViewLost(&views_[view]); }

bool Viewer::Relink(size_t view, std::vector<HeldMessage> &spare, std::vector<HeldMessage> &out, uint64_t &lost,
                    std::string &error) {
    // What was queued before the removal is read, not lost.
    TakeQueued(view, spare, out);
    lost = VeltTakeViewLost(&views_[view]);
    std::lock_guard<std::mutex> guard(records_);
    if (!linked_) {
        error = "velt-view is ending";
        return false;
    }
    ++relinks_;
    VELT_VIEWER_VIEW fresh{};
    APIRET rc = Create(view, fresh);
    if (rc != NO_ERROR) {
        error = (rc == ERROR_TOO_MANY_HANDLES ? "no free view index" : "cannot create the view") + Rc(rc);
        return false;
    }
    // The old queue may still get an element from a tracer that found the
    // view just before its removal: it is read before the queue goes.
    TakeQueued(view, spare, out);
    // The old record is gone; its address may be the new one's already.
    views_[view].pRecord = nullptr;
    VeltDestroyView(&views_[view]);
    views_[view] = fresh;
    return true;
}

void Viewer::WakeReader(size_t view) {
    std::lock_guard<std::mutex> guard(records_);
    Api().DosWriteQueue(views_[view].hq, 0, 0, nullptr, 0);
}

void Viewer::Drain(VELT_VIEWER_VIEW &v) {
    for (;;) {
        VELT_MESSAGE_BLOCK *block = nullptr;
        ULONG cb = 0;
        if (VeltReadMessage(&v, &block, &cb, SEM_IMMEDIATE_RETURN) != NO_ERROR) return;
        if (block == nullptr) continue;
        VeltAcknowledge(&v);
        VeltFreeMessage(block);
    }
}

void Viewer::Close() {
    Unlink();
    for (VELT_VIEWER_VIEW &v : views_) {
        Drain(v);
        VeltDestroyView(&v);
    }
    views_.clear();
}

} // namespace veltview
