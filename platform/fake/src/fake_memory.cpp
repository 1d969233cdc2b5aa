// The fake's arena: one reservation low in the address space, handed out in
// pages, first fit, neighbours merged on release.
#include "fake_memory.h"

#include <cstring>
#include <sys/mman.h>

namespace veltplat::fake {
namespace {

// Serves page runs out of a single anonymous mapping and tracks them in two maps keyed by start
// address: free_ holds the gaps, used_ the runs handed out. Allocate moves a run from free_ to
// used_; Release moves it back and joins it to any gap it touches, so two entries of free_ never
// touch. The destructor unmaps everything, including runs still out. No lock is taken here, so
// callers must serialise their calls.
constexpr size_t kPage = 4096;
constexpr size_t kReserve = size_t{256} << 20;

void *ReserveLow(size_t size, bool &low) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_32BIT
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
        low = true;
        return p;
    }
#endif
#ifdef MAP_FIXED_NOREPLACE
    // For 256 MiB the starts run from 0x10000000 to 0xF0000000; the last range ends exactly at 4
    // GiB.
    for (uintptr_t at = uintptr_t{1} << 28; at + size <= (uintptr_t{1} << 32); at += uintptr_t{1} << 28) {
        void *q = mmap(reinterpret_cast<void *>(at), size, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
        if (q != MAP_FAILED) {
            low = true;
            return q;
        }
    }
#endif
    low = false;
    void *r = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    return r == MAP_FAILED ? nullptr : r;
}

} // namespace

LowArena::LowArena() {
    base_ = static_cast<char *>(ReserveLow(kReserve, low_));
    if (base_) {
        size_ = kReserve;
        free_[reinterpret_cast<uintptr_t>(base_)] = size_;
    }
}

LowArena::~LowArena() {
    if (base_) {
        munmap(base_, size_);
    }
}

void *LowArena::Allocate(size_t cb) {
    if (cb == 0 || cb > size_) {
        return nullptr;
    }
    // Rounds up to whole pages: 1 gives 4096, 4097 gives 8192.
    size_t want = (cb + kPage - 1) / kPage * kPage;
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < want) {
            continue;
        }
        uintptr_t at = it->first;
        size_t left = it->second - want;
        free_.erase(it);
        if (left) {
            free_[at + want] = left;
        }
        used_[at] = want;
        void *p = reinterpret_cast<void *>(at);
        std::memset(p, 0, want);
        return p;
    }
    return nullptr;
}

void LowArena::Release(void *p) {
    auto it = used_.find(reinterpret_cast<uintptr_t>(p));
    // Only the exact start of a run matches, so null, an inner address or a second release changes
    // nothing.
    if (it == used_.end()) {
        return;
    }
    uintptr_t at = it->first;
    size_t size = it->second;
    used_.erase(it);
    // Give the pages back to the system; they come back zero.
    madvise(p, size, MADV_DONTNEED);
    // The released run is in neither map now, so this finds the gap after it. erase returns the
    // entry that follows, which keeps the step back to the gap before valid.
    auto next = free_.lower_bound(at);
    if (next != free_.end() && at + size == next->first) {
        size += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == at) {
            prev->second += size;
            return;
        }
    }
    free_[at] = size;
}

} // namespace veltplat::fake
