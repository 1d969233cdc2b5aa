// The documented failures of each entry, and fault loops over them.
#include <cstdio>

#include "state.h"

namespace veltplat::fake {
namespace {

// Holds the table of codes that entries fail with, and repeats a test scenario with one such
// failure at a time. RunFaultLoop takes an entry's codes from DocumentedFailures, learns from a
// clean run how many calls there are to fail, and then has RunOnce play the scenario for each code
// and call number. RunOnce gives every run a fresh FakePlatform, so no state passes from one run
// to the next, and reads BrokenInvariants before that fake goes away. NoCodeAnswer stands beside
// this and gives the failure values of entries that return something other than a code.
constexpr APIRET kErrorWriteFault = 29;
constexpr APIRET kErrorDiskFull = 112;

struct FailureRow {
    Entry entry;
    std::vector<APIRET> codes;
};

// The codes each entry fails with in use, most common first. Entries that
// are missing cannot fail.
const std::vector<FailureRow> &Table() {
    // Built on the first call and kept until the program ends, so the references
    // DocumentedFailures hands out stay valid. The search there stops at the first match, so a
    // second row for an entry would have no effect; new codes belong in the existing row.
    static const std::vector<FailureRow> rows = {
        {Entry::DosCreateMutexSem, {ERROR_TOO_MANY_SEMAPHORES, ERROR_NOT_ENOUGH_MEMORY}},
        {Entry::DosOpenMutexSem, {ERROR_INVALID_HANDLE}},
        {Entry::DosRequestMutexSem,
         {ERROR_TIMEOUT, ERROR_INVALID_HANDLE, ERROR_SEM_OWNER_DIED, ERROR_TOO_MANY_SEM_REQUESTS}},
        {Entry::DosReleaseMutexSem, {ERROR_NOT_OWNER, ERROR_INVALID_HANDLE}},
        {Entry::DosCloseMutexSem, {ERROR_SEM_BUSY, ERROR_INVALID_HANDLE}},
        {Entry::DosCreateEventSem, {ERROR_TOO_MANY_SEMAPHORES}},
        {Entry::DosOpenEventSem, {ERROR_INVALID_HANDLE}},
        {Entry::DosPostEventSem, {ERROR_ALREADY_POSTED, ERROR_INVALID_HANDLE}},
        {Entry::DosWaitEventSem, {ERROR_TIMEOUT, ERROR_INVALID_HANDLE}},
        {Entry::DosResetEventSem, {ERROR_ALREADY_RESET, ERROR_INVALID_HANDLE}},
        {Entry::DosCloseEventSem, {ERROR_INVALID_HANDLE}},
        {Entry::DosAllocSharedMem, {ERROR_NOT_ENOUGH_MEMORY}},
        {Entry::DosGetSharedMem, {ERROR_INVALID_ADDRESS, ERROR_ACCESS_DENIED}},
        {Entry::DosGiveSharedMem, {ERROR_INVALID_PROCID, ERROR_ACCESS_DENIED, ERROR_INVALID_ADDRESS}},
        {Entry::DosFreeMem, {ERROR_INVALID_ADDRESS}},
        {Entry::DosTakeBackSharedMem, {ERROR_ACCESS_DENIED}},
        {Entry::DosSetSharedMemUsed, {ERROR_INVALID_ADDRESS}},
        {Entry::DosSubSetMem, {ERROR_NOT_ENOUGH_MEMORY, ERROR_DOSSUB_BADSIZE}},
        {Entry::DosSubUnsetMem, {ERROR_INVALID_PARAMETER}},
        {Entry::DosSubAllocMem, {ERROR_DOSSUB_NOMEM}},
        {Entry::DosSubFreeMem, {ERROR_DOSSUB_OVERLAP, ERROR_DOSSUB_BADSIZE}},
        {Entry::DosCreateQueue, {ERROR_QUE_DUPLICATE, ERROR_QUE_NO_MEMORY}},
        {Entry::DosOpenQueue, {ERROR_QUE_NAME_NOT_EXIST, ERROR_TOO_MANY_HANDLES}},
        {Entry::DosWriteQueue, {ERROR_QUE_INVALID_HANDLE, ERROR_QUE_NO_MEMORY}},
        {Entry::DosWriteQueueWithin, {ERROR_QUE_INVALID_HANDLE, ERROR_QUE_NO_MEMORY, ERROR_TIMEOUT}},
        {Entry::DosReadQueue, {ERROR_QUE_EMPTY, ERROR_TIMEOUT, ERROR_QUE_INVALID_HANDLE}},
        {Entry::DosCloseQueue, {ERROR_QUE_INVALID_HANDLE}},
        {Entry::DosExitList, {ERROR_NOT_ENOUGH_MEMORY}},
        {Entry::DosQueryModuleName, {ERROR_MOD_NOT_FOUND, ERROR_BUFFER_OVERFLOW, ERROR_INVALID_HANDLE}},
        {Entry::DosGetDateTime, {ERROR_INVALID_FUNCTION}},
        {Entry::DosOpen,
         {ERROR_ACCESS_DENIED, ERROR_OPEN_FAILED, ERROR_TOO_MANY_OPEN_FILES, ERROR_PATH_NOT_FOUND, kErrorDiskFull}},
        {Entry::DosWrite, {kErrorDiskFull, kErrorWriteFault}},
        {Entry::DosClose, {ERROR_INVALID_HANDLE}},
        {Entry::DosDelete, {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}},
        {Entry::FileExists, {ERROR_FILE_NOT_FOUND}},
        {Entry::VioPopUp, {ERROR_VIO_EXISTING_POPUP, ERROR_VIO_DETACHED}},
        {Entry::VioWrtTTY, {ERROR_VIO_NO_POPUP, ERROR_VIO_DETACHED}},
        {Entry::VioEndPopUp, {ERROR_VIO_NO_POPUP}},
        {Entry::GetCh, {ERROR_VIO_DETACHED}},
        {Entry::DosSetExceptionHandler, {ERROR_INVALID_FUNCTION}},
        {Entry::DosUnsetExceptionHandler, {ERROR_INVALID_PARAMETER}},
        {Entry::SafeRead, {ERROR_INVALID_ADDRESS}},
        {Entry::GetSharedSegment, {ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED}},
        {Entry::SetAfterForkHook, {ERROR_TOO_MANY_HANDLES}},
        {Entry::MapSharedSegment, {ERROR_INVALID_ADDRESS}},
        {Entry::WinDlgBox, {DID_ERROR}},
        {Entry::WinMessageBox, {MBID_ERROR}},
        {Entry::WinGetErrorInfo, {ERROR_NOT_ENOUGH_MEMORY}},
    };
    return rows;
}

// A scenario that ended the process: the exit list runs as the process
// end would run it; a routine that ends the process again ends it there.
void EndAsTheProcessWould(FakePlatform &fake) {
    // RunOnce calls this from inside its own catch block. A ProcessExit that escaped here would
    // leave RunOnce before the invariants are read and end the whole loop.
    try {
        fake.RunExitList(TC_EXIT);
    } catch (const ProcessExit &) {
    }
}

} // namespace

// Gives the value that stands for failure where an entry has no return code: GetCh gives -1,
// FileExists 0. An empty result, as for DosWrite, means there is no such substitute. An entry may
// be listed here without a row in the table, as ProcessAlive is; a fault loop then skips it.
std::optional<long> NoCodeAnswer(Entry e) {
    switch (e) {
        case Entry::FileExists:
        case Entry::QuerySharedStateProblem:
        case Entry::ProcessAlive: return 0;
        case Entry::GetCh: return -1;
        // Window calls answer FALSE or 0 when they fail.
        case Entry::WinDismissDlg:
        case Entry::WinSetWindowText:
        case Entry::WinSetDlgItemText:
        case Entry::WinSetWindowULong:
        case Entry::WinQueryWindowULong:
        case Entry::WinSetWindowPtr:
        case Entry::WinQuerySysValue:
        case Entry::WinQueryWindowPos:
        case Entry::WinSetWindowPos:
        case Entry::WinGetLastError:
        case Entry::WinFreeErrorInfo: return 0;
        case Entry::WinMessageBox: return MBID_ERROR;
        default: return std::nullopt;
    }
}

// An entry without a row gets the shared empty list, which RunFaultLoop takes as nothing to fail.
const std::vector<APIRET> &DocumentedFailures(Entry e) {
    static const std::vector<APIRET> none;
    for (const FailureRow &row : Table()) {
        if (row.entry == e) {
            return row.codes;
        }
    }
    return none;
}

std::vector<std::string> FakePlatform::BrokenInvariants() const {
    return impl_->With([](const Impl &f) {
        std::vector<std::string> broken;
        // One buffer serves all the messages, since emplace_back copies the text out each time.
        // snprintf cuts a long file name to fit instead of writing past the end.
        char text[160];
        for (const auto &[h, m] : f.mutexes) {
            // An existing mutex is fine at rest; only one that still has an owner is reported.
            // Shared blocks and open files below are reported merely for being there.
            if (m.owner != 0) {
                std::snprintf(text, sizeof text, "mutex 0x%08x is owned by thread %u (%u requests)", h, m.owner,
                              m.count);
                broken.emplace_back(text);
            }
        }
        for (const auto &[at, b] : f.blocks) {
            std::snprintf(text, sizeof text, "shared block at 0x%08llx (%zu bytes) is live",
                          static_cast<unsigned long long>(at), b.size);
            broken.emplace_back(text);
        }
        for (const auto &[h, file] : f.openFiles) {
            std::snprintf(text, sizeof text, "file %s is open (handle %u)", file.key.c_str(), h);
            broken.emplace_back(text);
        }
        if (f.popupUp) {
            broken.emplace_back("the popup is up");
        }
        // Error information from WinGetErrorInfo has to be freed by whoever asked for it, so
        // blocks left here are a leak of the scenario.
        if (!f.win.errorInfos.empty()) {
            std::snprintf(text, sizeof text, "%zu error information blocks are not freed", f.win.errorInfos.size());
            broken.emplace_back(text);
        }
        return broken;
    });
}

namespace {

// One run on a fake of its own; `calls` is how often the scenario called
// the fault's entry.
FaultRun RunOnce(const FaultLoop &loop, const FaultCase &fault, unsigned &calls) {
    FakePlatform fake;
    if (loop.setup) {
        loop.setup(fake);
    }
    // Taken after setup, so that its calls can be subtracted: if setup makes 2 calls and the
    // scenario 3, the total is 5 and calls becomes 3. The fault is armed only after this point, so
    // it cannot strike setup either.
    unsigned before = fake.Calls(fault.entry);
    if (fault.nth != 0) {
        fake.Fail(fault.entry, fault.nth, fault.rc);
    }
    FaultRun run{fault, std::nullopt, {}};
    try {
        loop.scenario(fake, fault);
    } catch (const ProcessExit &exit) {
        // The exit is recorded first, then the exit list runs, so that its routines can release
        // what the scenario held before the invariants are checked.
        run.exit = exit;
        EndAsTheProcessWould(fake);
    }
    // Calls made by exit list routines are included, as they ran above. The count from a clean run
    // therefore lets later runs fail calls inside those routines too.
    calls = fake.Calls(fault.entry) - before;
    run.broken = fake.BrokenInvariants();
    return run;
}

} // namespace

// An entry costs one clean run plus one run for each code and call number: two codes and 3 calls
// make 1 + 2 * 3 = 7 runs. The clean run comes first among an entry's results and is repeated for
// each entry of the loop.
FaultLoopResult RunFaultLoop(const FaultLoop &loop) {
    FaultLoopResult result;
    for (Entry e : loop.entries) {
        const std::vector<APIRET> &codes = DocumentedFailures(e);
        // Such an entry gets no clean run, so it does not show up in neverCalled either.
        if (codes.empty()) {
            continue;
        }
        // The clean run counts the calls that can fail.
        unsigned calls = 0;
        result.runs.push_back(RunOnce(loop, FaultCase{e, 0, NO_ERROR}, calls));
        if (calls == 0) {
            result.neverCalled.push_back(e);
        }
        // With the default cap of 200, a scenario that makes 250 calls has only the first 200
        // failed. With no calls the inner loop does not run at all.
        unsigned last = std::min(calls, loop.maxCalls);
        for (APIRET rc : codes) {
            for (unsigned n = 1; n <= last; ++n) {
                // A failure can change how many calls follow, so this count is dropped and the
                // clean run's count stays the bound.
                unsigned ignored = 0;
                result.runs.push_back(RunOnce(loop, FaultCase{e, n, rc}, ignored));
            }
        }
    }
    return result;
}

} // namespace veltplat::fake
