// The pool of giveable blocks: size classes of fixed blocks in the region,
// handed from process to process by give and free.
#pragma once

#include "linux/region.h"

namespace veltplat::lnx {

// Class and index of the block that starts at p; false when p is no block.
bool PoolLocate(Region &r, const void *p, uint32_t &cls, uint32_t &i);

// A zero-filled block of at least cb bytes, held by this process; waits for
// a freed block up to the capacity wait when every class that fits is used
// up. Writes *ppb only after every lock is released.
APIRET PoolAlloc(Region &r, const SelfSlot &self, PVOID *ppb, ULONG cb, ULONG flag);
APIRET PoolGive(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i, PID pid);
// Takes back what PoolGive gave pid, for a block that never reached it.
APIRET PoolTakeBack(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i, PID pid);
APIRET PoolGet(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i);
APIRET PoolFree(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i);
// Only the first cb bytes were written by the holder (DosSetSharedMemUsed).
APIRET PoolSetUsed(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i, uint32_t cb);

// Called from the fork handler: the parent's spare blocks stay the parent's.
void ResetPoolLocalState();

} // namespace veltplat::lnx
