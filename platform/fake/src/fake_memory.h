// Pages below 4 GiB for the fake's shared blocks, so that their addresses
// fit the 32-bit fields of the shared records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace veltplat::fake {

class LowArena {
public:
    LowArena();
    ~LowArena();
    LowArena(const LowArena &) = delete;
    LowArena &operator=(const LowArena &) = delete;

    // Zero-filled pages for cb bytes, or null.
    void *Allocate(size_t cb);
    void Release(void *p);
    bool Low() const { return low_; } // every address fits 32 bits

private:
    char *base_ = nullptr;
    size_t size_ = 0;
    bool low_ = false;
    std::map<uintptr_t, size_t> free_; // start -> bytes
    std::map<uintptr_t, size_t> used_;
};

} // namespace veltplat::fake
