// The process registry: one record per program that uses the library, with
// the number of its attached processes, in the 64 KB registry block.
//
// Beside the block, the library keeps which process holds which
// registration, so that what a killed process held can be taken back.
#pragma once

#include "state.h"

namespace velt {

inline constexpr ULONG kRegistrySize = 0x10000;
inline constexpr ULONG kRegistryRecords = kRegistrySize / sizeof(VELT_PROCESS_RECORD); // 244

// The first record from the registry head whose module path equals pszPath
// byte for byte, or null. Under the shared-memory lock.
VELT_PROCESS_RECORD *FindProcessRecord(const char *pszPath);
// Adds or removes one use of this process's program record. Under the
// shared-memory lock (taken here).
void RegisterProcess();
void DeregisterProcess();

// The attachment table beside the registry: one entry per attached process.
// Creates it with the registry, opens it in a joining process.
bool SetUpAttachTable();
void LeaveAttachTable();
// Notes this process as attached (at the end of the shared set-up).
void NoteAttached();
// Takes back the registrations and attachments of processes that are gone.
// Under the shared-memory lock.
void ReclaimDeadProcesses();

} // namespace velt
