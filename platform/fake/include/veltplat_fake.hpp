// The test implementation of the platform table.
//
// A FakePlatform installs itself with PlatSetApi for its lifetime (one at a
// time) and serves every entry of PLATFORMAPI in-process:
// - Each entry counts its calls and can be made to fail: Fail(entry, n, rc)
//   makes the n-th call from now return rc, once or from then on. A failed
//   call has no other effect; its out values stay as they were. Entries that
//   return no code fail their own way: FileExists answers 0, GetCh -1;
//   DosExit cannot fail.
// - DosExit does not end the process: it records the call and throws
//   ProcessExit, which the test catches (SetExitThrows(false): it returns).
// - What was shown (popup text, raw code page bytes), beeped, written (files),
//   deleted, given, queued and exited is recorded for the test to read;
//   GetCh answers with scripted keys, then -1.
// - Semaphores, shared memory, suballocation and queues are simulated: a
//   mutex held by another thread is waited for at most MutexWaitCap ms; an
//   event wait with no post gives ERROR_TIMEOUT at once; a queue read of an
//   empty queue gives ERROR_QUE_EMPTY or ERROR_TIMEOUT at once. Shared blocks
//   come from an arena below 4 GiB, so their addresses fit 32-bit fields.
//   Suballocated bytes are filled with 0xCD, as nothing promises them zero.
// - Processes: a settable current process id (always alive) and a set of
//   live process ids; giving to a dead one gives ERROR_INVALID_PROCID, a
//   queue whose owner died gives ERROR_QUE_INVALID_HANDLE on write.
//   ProcessAlive answers from that set.
// - Forks: SetAfterForkHook records the hooks; SimulateFork(child) makes the
//   test a child process of its own, as fork() would, and runs them.
// - MapSharedSegment makes the given range the shared segment, with its
//   contents carried over; GetSharedSegment then gives that range.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "veltplat.h"

namespace veltplat::fake {

// clang-format off
enum class Entry : unsigned {
    DosCreateMutexSem, DosOpenMutexSem, DosRequestMutexSem, DosReleaseMutexSem, DosCloseMutexSem,
    DosCreateEventSem, DosOpenEventSem, DosPostEventSem, DosWaitEventSem, DosResetEventSem, DosCloseEventSem,
    DosAllocSharedMem, DosGetSharedMem, DosGiveSharedMem, DosFreeMem,
    DosSubSetMem, DosSubUnsetMem, DosSubAllocMem, DosSubFreeMem,
    DosCreateQueue, DosOpenQueue, DosWriteQueue, DosReadQueue, DosCloseQueue,
    DosExitList, DosGetInfoBlocks, DosQueryModuleName, DosSleep, DosExit, DosGetDateTime, DosBeep,
    DosOpen, DosWrite, DosClose, DosDelete, FileExists,
    VioPopUp, VioWrtTTY, VioEndPopUp, GetCh,
    DosSetExceptionHandler, DosUnsetExceptionHandler, SafeRead,
    GetSharedSegment,
    SetAfterForkHook, MapSharedSegment, ProcessAlive,
    Count
};
// clang-format on

// The entry's name in the table, e.g. "DosWriteQueue".
const char *EntryName(Entry e);

enum class Persist { Once, FromThenOn };

// Thrown by DosExit.
struct ProcessExit {
    ULONG action;
    ULONG result;
};

struct BeepRecord {
    ULONG frequency;
    ULONG duration;
};

struct PopupRecord {
    std::string text;      // the bytes written, as written
    std::vector<int> keys; // keys read while it was up
    bool ended = false;
};

struct QueueWrite {
    std::string queue; // the queue's name
    HQUEUE handle;
    ULONG request;
    ULONG length;
    uintptr_t address;
    ULONG priority;
    PID writer;
};

struct GiveRecord {
    uintptr_t address;
    PID pid;
    ULONG flags;
};

struct QueueElement {
    PID writer;
    ULONG request;
    ULONG length;
    uintptr_t address;
    ULONG priority;
};

class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;

    // The table (also what PlatGetApi() gives while this object lives).
    const PLATFORMAPI &Api() const;

    // ---- Calls and faults
    void Fail(Entry e, unsigned nth, APIRET rc, Persist persist = Persist::Once);
    void ClearFaults();
    unsigned Calls(Entry e) const;
    unsigned Failures(Entry e) const;

    // ---- Processes and threads
    void SetProcessId(PID pid); // becomes alive
    PID ProcessId() const;
    void SetParentProcessId(PID pid);
    void SetThreadId(TID tid); // of the calling thread (default: 1, 2, ... in order of first use)
    void SetProcessType(ULONG type);
    void SetModuleHandle(HMODULE hmod);
    void SetModulePath(const std::string &path);
    void SetDateTime(const DATETIME &dt);
    void AddLiveProcess(PID pid);
    void EndProcess(PID pid); // no longer alive: its holdings and queues go
    bool ProcessAlive(PID pid) const;
    // As fork() would: `child` (alive) becomes the current process, with the
    // old one as its parent and an empty exit list; then the hooks run, in
    // registration order, outside the fake's lock.
    void SimulateFork(PID child);
    std::vector<PFNAFTERFORK> AfterForkHooks() const;

    // ---- Process end
    void SetExitThrows(bool throws);
    std::vector<ProcessExit> Exits() const;
    // The routines in invocation order, with their order codes.
    std::vector<std::pair<unsigned, PFNEXITLIST>> ExitList() const;
    // Runs the routines as a process end would; gives how many said they were done.
    unsigned RunExitList(ULONG reason = TC_EXIT);

    // ---- Beeps, popups, keys
    std::vector<BeepRecord> Beeps() const;
    void ScriptKeys(const std::string &keys);
    void PushKey(int key);
    std::vector<int> KeysRead() const;
    std::vector<PopupRecord> Popups() const;
    bool PopupUp() const;

    // ---- Files on drive C: (names in any spelling the layer accepts)
    void SetFile(const std::string &name, const std::string &bytes);
    std::optional<std::string> File(const std::string &name) const;
    std::map<std::string, std::string> Files() const; // "C:\NAME" -> bytes
    std::vector<std::string> Deletes() const;         // "C:\NAME" of each successful delete
    size_t OpenFiles() const;

    // ---- Queues
    // A queue created by another process (a viewer); that process becomes alive.
    void AddQueue(const std::string &name, PID owner, ULONG order = QUE_FIFO);
    void CloseQueue(const std::string &name);
    std::vector<QueueWrite> QueueWrites() const;
    std::vector<QueueElement> QueueContents(const std::string &name) const;
    // Called after each successful DosWriteQueue, outside the fake's lock, so
    // it may call the table (e.g. post the writer's acknowledgement event).
    void OnQueueWrite(std::function<void(const QueueWrite &)> hook);

    // ---- Semaphores
    void SetMutexWaitCap(ULONG ms);
    TID MutexOwner(HMTX h) const; // 0: free
    ULONG MutexCount(HMTX h) const;
    ULONG EventPosts(HEV h) const;
    void PostEvent(HEV h);
    size_t OpenSemaphores() const;

    // ---- Shared memory
    size_t LiveBlocks() const;
    std::vector<PID> Holders(const void *block) const;
    std::vector<GiveRecord> Gives() const;
    void ResetSharedSegment();

    // ---- Exceptions: dispatches through the calling thread's chain, newest
    // first, as a fault would; a handler may jump out.
    ULONG RaiseException(EXCEPTIONREPORTRECORD &report, CONTEXTRECORD *context = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace veltplat::fake
