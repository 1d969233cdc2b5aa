// Process services of the Linux table: exit list, information blocks,
// module name, sleep, process end, date and time, beeps.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

// The calling thread's small per-process number: 1 for the first thread.
TID ThreadNumber();

// Head of the calling thread's exception handler chain (guard.cpp).
EXCEPTIONREGISTRATIONRECORD *ExceptionChainHead();

// The controlling terminal, opened read-write and close-on-exec, when this
// process is in its foreground process group; -1 otherwise.
int OpenForegroundTerminal();

// The fork handler's steps for the exit list and the information blocks.
void ForkPrepareProcess();
void ForkParentProcess();
void ForkChildProcess();

} // namespace veltplat::lnx
