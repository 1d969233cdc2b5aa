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
//   empty queue gives ERROR_QUE_EMPTY or ERROR_TIMEOUT at once, a write to a
//   queue that holds 1,024 elements ERROR_QUE_NO_MEMORY at once (the real
//   layer waits for its reader first). Shared blocks
//   come from an arena below 4 GiB, so their addresses fit 32-bit fields.
//   Suballocated bytes are filled with 0xCD, as nothing promises them zero.
// - Processes: a settable current process id (always alive) and a set of
//   live process ids; giving to a dead one gives ERROR_INVALID_PROCID, a
//   queue whose owner died gives ERROR_QUE_INVALID_HANDLE on write.
//   ProcessAlive answers from that set.
// - Forks: SetAfterForkHook records the hooks; SimulateFork(child) makes the
//   test a child process of its own, as fork() would, and runs them.
// - Dialogs run as scripts: WinDlgBox sends WM_INITDLG, then the scripted
//   steps as WM_COMMAND messages, records every window call, and returns
//   what the procedure dismissed with. A thread's last PM error is set with
//   SetPmError, with or without error information.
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

// The entries of the table, in table order.
enum class Entry : unsigned {
#define PLAT_ENTRY(ret, name, params) name,
#include "veltplat_entries.h"
#undef PLAT_ENTRY
    Count
};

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

// One step of a scripted dialog: what the user does next.
struct DialogStep {
    enum class Kind {
        Command, // WM_COMMAND with id, as a push button sends it
        Enter,   // the Enter key: the command of the button with the focus
        Escape,  // the Escape key: WM_COMMAND with DID_CANCEL
    };
    Kind kind;
    USHORT id = 0;
};
inline DialogStep PressButton(USHORT id) { return {DialogStep::Kind::Command, id}; }
inline DialogStep PressEnter() { return {DialogStep::Kind::Enter}; }
inline DialogStep PressEscape() { return {DialogStep::Kind::Escape}; }

// One window call made on a dialog, as it was made.
struct WindowCall {
    std::string entry; // "WinSetDlgItemText", ...
    ULONG id = 0;      // control id, window word index or system value
    std::string text;  // the text given
    LONG x = 0, y = 0, cx = 0, cy = 0;
    ULONG flags = 0;         // position flags, message box style, dismissal result
    HWND other = 0;          // z-order neighbour, message box parent
    PVOID pointer = nullptr; // window word given by WinSetWindowPtr
};

struct MessageBoxRecord {
    HWND parent, owner;
    std::string text, caption;
    ULONG id, style;
};

// One WinDlgBox call and everything that happened to its dialog.
struct DialogRecord {
    HWND parent = 0, owner = 0;
    HMODULE hmod = 0;
    ULONG idDlg = 0;
    const DLGTEMPLATE *pTemplate = nullptr;
    PVOID pCreateParams = nullptr;
    bool created = false; // false: the template was missing or unsound
    HWND hwnd = 0;
    USHORT focusId = 0; // the control that had the focus when the dialog started
    MRESULT initResult = nullptr;
    std::vector<WindowCall> calls; // every window call on the dialog, in order
    std::string title;
    std::map<ULONG, std::string> itemTexts; // by control id, as last set
    LONG x = 0, y = 0;                      // lower left corner, pixels
    bool shown = false;
    std::vector<MessageBoxRecord> messageBoxes;
    unsigned stepsDone = 0;
    bool dismissed = false;
    bool abandoned = false; // the script ended with the dialog still open
    ULONG result = 0;       // what WinDlgBox returned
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

    // ---- Presentation Manager
    // The steps of the next dialog that WinDlgBox runs (one call per dialog,
    // in order). A dialog whose script ends while it is still open is
    // abandoned: WinDlgBox gives DID_ERROR, as nobody could answer it.
    void ScriptDialog(std::vector<DialogStep> steps);
    std::vector<DialogRecord> Dialogs() const;
    void SetScreenSize(LONG cx, LONG cy); // WinQuerySysValue (default 1024 by 768)
    void SetDialogSize(LONG cx, LONG cy); // WinQueryWindowPos of a dialog (default: twice its dialog units)
    void SetMessageBoxAnswer(ULONG mbid); // default MBID_OK
    // The last PM error of thread tid, with error information carrying
    // message, or without error information.
    void SetPmError(TID tid, ERRORID id, std::optional<std::string> message = std::nullopt);
    size_t OpenErrorInfos() const; // given by WinGetErrorInfo, not yet freed
    TID CurrentThreadId();         // the fake's id of the calling thread

    // ---- Shared memory
    size_t LiveBlocks() const;
    std::vector<PID> Holders(const void *block) const;
    std::vector<GiveRecord> Gives() const;
    void ResetSharedSegment();

    // ---- The invariants of a fake at rest, as texts of what is wrong: no
    // mutex owned, no shared block live, no file open, no popup up. Empty:
    // all hold.
    std::vector<std::string> BrokenInvariants() const;

    // ---- Exceptions: dispatches through the calling thread's chain, newest
    // first, as a fault would; a handler may jump out.
    ULONG RaiseException(EXCEPTIONREPORTRECORD &report, CONTEXTRECORD *context = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---- Documented failures and fault loops
//
// The codes each entry is documented to fail with in use (not the codes of
// bad arguments, which the contract test covers): what the logic above the
// layer must be ready for. Entries that return no code list one code, which
// only names their failure (FileExists answers 0, GetCh -1); entries that
// cannot fail (DosExit, DosSleep, ProcessAlive, ...) list none.
const std::vector<APIRET> &DocumentedFailures(Entry e);

// One run of a fault loop: the nth call of `entry` since the scenario began
// fails with `rc`; nth 0 is the clean run, in which no call fails.
struct FaultCase {
    Entry entry;
    unsigned nth;
    APIRET rc;
};

// What became of one run.
struct FaultRun {
    FaultCase fault;
    std::optional<ProcessExit> exit; // the scenario ended the process (DosExit)
    std::vector<std::string> broken; // the invariants that did not hold afterwards
};

struct FaultLoopResult {
    std::vector<FaultRun> runs;
    std::vector<Entry> neverCalled; // entries of the loop that the clean run did not call
};

// Runs a scenario once for every (entry, n-th call, documented code), in the
// manner of a fault simulation. For each entry of `entries` that has
// documented failures, a clean run counts how often the scenario calls it;
// then, for each of its codes and each n up to that count (at most
// `maxCalls`), a run in which the n-th call fails with the code. Each run
// gets a FakePlatform of its own (so none may be alive when the loop is
// called): `setup` prepares it first (its calls do not count and cannot
// fail), then the fault is armed and `scenario` runs. A DosExit inside the
// scenario ends the run as it would end the process: the exit list runs,
// and the exit is recorded. After each run, the clean one included, the
// fake's invariants are checked (FakePlatform::BrokenInvariants). The
// scenario checks with the test framework that the outcome is the one its
// caller documents for the fault.
//
//   FaultLoop loop;
//   loop.entries = {Entry::DosAllocSharedMem, Entry::DosWriteQueue};
//   loop.setup = [](FakePlatform &f) { f.AddQueue("\\QUEUES\\VIEW", 900); };
//   loop.scenario = [](FakePlatform &f, const FaultCase &c) { EXPECT_EQ(Send(), c.rc); };
//   for (const FaultRun &run : RunFaultLoop(loop).runs) EXPECT_THAT(run.broken, IsEmpty());
struct FaultLoop {
    std::vector<Entry> entries;
    std::function<void(FakePlatform &)> setup;                       // may be empty
    std::function<void(FakePlatform &, const FaultCase &)> scenario; // the code under test
    unsigned maxCalls = 200;
};
FaultLoopResult RunFaultLoop(const FaultLoop &loop);

} // namespace veltplat::fake
