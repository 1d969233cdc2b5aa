// The Linux table is filled in two halves: the services that live in the
// shared region, and the services of the process itself.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

// Mutexes, events, shared memory, suballocation, queues, the shared segment,
// process liveness.
void FillRegionServices(PLATFORMAPI &api);

// Exit list, process information, time, beeps, files, popup, key input,
// exception handlers, safe reads, fork hooks.
void FillProcessServices(PLATFORMAPI &api);

} // namespace veltplat::lnx
