// Mutex and event semaphores.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

// Declares the mutex request and release calls, and three functions that take the PLATFORMAPI
// table by reference.
struct Mutexes {
    static APIRET Request(HMTX h, ULONG ulTimeout);
    static APIRET Release(HMTX h);
};

void FillSemaphores(PLATFORMAPI &api);
void FillMemory(PLATFORMAPI &api);
void FillQueues(PLATFORMAPI &api);

} // namespace veltplat::lnx
