// Shared pieces of the process-service tests.
#pragma once

#include <string>

#include "veltplat.h"

namespace platproc {

// The Linux table.
const PLATFORMAPI &Api();

// The per-test state folder that stands in for the user's; drive C: lies
// below it. Exported as XDG_STATE_HOME, so helpers started by a test use it too.
const std::string &StateHome();

// This test process's namespace, so that parallel runs never meet.
const std::string &Namespace();

// The folder that drive C: maps to.
std::string DriveC();

// Runs fn in a forked child and gives its wait status.
int RunInChild(void (*fn)(void *), void *arg);

} // namespace platproc
