// The argument checks that both implementations of the table make, in one
// place, so that both refuse the same calls with the same codes. Each check
// gives NO_ERROR or the code of the first thing wrong, in the order the
// entry looks at its arguments; what an entry finds out only from its
// objects (a closed handle, a dead owner) is its own business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltplat.h"

namespace veltplat::args {

// ---- Semaphores --------------------------------------------------------------

// A semaphore handle is kind (4 bits) | generation (16 bits) | slot + 1
// (12 bits), so that a handle of the other kind or a made-up number is
// never taken for one.
enum class SemKind : uint32_t { Mutex = 1, Event = 2 };
constexpr uint32_t kSemSlotsMax = 0xFFFu;

constexpr ULONG MakeSemHandle(SemKind kind, uint32_t gen, uint32_t slot) {
    return (static_cast<uint32_t>(kind) << 28) | ((gen & 0xFFFFu) << 12) | ((slot + 1) & kSemSlotsMax);
}
// The slot of a handle of the kind among `slots`; false for any other number.
constexpr bool SemHandleSlot(ULONG h, SemKind kind, uint32_t slots, uint32_t &slot) {
    uint32_t low = h & kSemSlotsMax;
    if ((h >> 28) != static_cast<uint32_t>(kind) || low == 0 || low > slots) {
        return false;
    }
    slot = low - 1;
    return true;
}
constexpr uint32_t SemHandleGen(ULONG h) { return (h >> 12) & 0xFFFFu; }

// An event's post count stops here; later posts still say ERROR_ALREADY_POSTED.
constexpr ULONG kEventPostsMax = 0xFFFFu;

// Only unnamed semaphores (reached by handle), shared or private.
APIRET CheckCreateSem(const char *pszName, const ULONG *ph, ULONG flAttr);
// Opened by handle only: a name finds nothing.
APIRET CheckOpenSem(const char *pszName, const ULONG *ph);

// ---- Shared memory -----------------------------------------------------------

constexpr ULONG kAccessFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE;
constexpr ULONG kAllocFlags = kAccessFlags | PAG_COMMIT | OBJ_TILE | OBJ_GETTABLE | OBJ_GIVEABLE;
constexpr ULONG kSubSetFlags = DOSSUB_INIT | DOSSUB_GROW | DOSSUB_SPARSE_OBJ | DOSSUB_SERIALIZE;

// Unnamed blocks only, with some access.
APIRET CheckAllocSharedMem(const PVOID *ppb, const char *pszName, ULONG cb, ULONG flag);
// Get and give name the access they want, and nothing else.
APIRET CheckAccessFlags(ULONG flag);
// A heap cannot grow: its block is fixed.
APIRET CheckSubSetMem(PVOID pbBase, ULONG flag);
APIRET CheckSubAllocMem(PVOID *ppb);

// ---- Queues ------------------------------------------------------------------

// Characters of a queue name, the terminator not counted.
constexpr size_t kQueueNameMax = 255;
// Element priorities of a priority queue.
constexpr ULONG kQueuePriorityMax = 15;

bool QueueNameOk(const char *pszName);
// Queue names, like file names, ignore the case of ASCII letters (the same
// in every process, whatever its locale). Both must be valid names.
bool SameQueueName(const char *a, const char *b);
// Low bits: the order (FIFO, LIFO, priority); 4 asks for address
// conversion, which a flat address space does not need.
APIRET CheckCreateQueue(const HQUEUE *phq, ULONG ulPriority, const char *pszName);
APIRET CheckOpenQueue(const PID *ppid, const HQUEUE *phq, const char *pszName);
// Only a priority queue looks at the priority; the others ignore it.
APIRET CheckWritePriority(ULONG algorithm, ULONG ulPriority);
APIRET CheckReadQueue(const REQUESTDATA *pRequest, const ULONG *pcbData, PVOID *ppbuf);

// ---- Process services --------------------------------------------------------

// The parts of an exit list order code, once checked.
struct ExitListCode {
    ULONG function; // EXLST_*
    unsigned order; // invocation order, low first
};
APIRET CheckExitList(ULONG ulOrderCode, PFNEXITLIST pfn, ExitListCode &code);

// ---- Files -------------------------------------------------------------------

// DosOpen's open flags: what to do when the file exists (low nibble) and
// when it does not (next nibble).
constexpr ULONG kOpenIfExistsMask = 0x000Fu;
constexpr ULONG kOpenIfNewMask = 0x00F0u;
constexpr ULONG kOpenAccessMask = 0x0007u;
constexpr ULONG kOpenShareMask = 0x0070u;
constexpr ULONG kOpenLocalityMask = 0x0700u;
constexpr ULONG kOpenFailOnError = 0x2000u;
constexpr ULONG kOpenKnownMode = kOpenAccessMask | kOpenShareMask | OPEN_FLAGS_NOINHERIT | kOpenLocalityMask |
                                 OPEN_FLAGS_NO_CACHE | kOpenFailOnError | OPEN_FLAGS_WRITE_THROUGH;
// Read-only, hidden, system, archived.
constexpr ULONG kKnownFileAttributes = 0x0027u;

// What a checked DosOpen asks for.
struct OpenRequest {
    ULONG ifExists; // OPEN_ACTION_FAIL_IF_EXISTS, _OPEN_IF_EXISTS or _REPLACE_IF_EXISTS
    bool createIfNew;
    ULONG access; // OPEN_ACCESS_*
};
// Extended attributes are not kept here; accepting them would drop them.
APIRET CheckOpen(const HFILE *phf, const ULONG *pulAction, ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode,
                 const void *peaop2, OpenRequest &req);
APIRET CheckWrite(const void *pBuffer, ULONG cbWrite);

// ---- Popup -------------------------------------------------------------------

// There is one screen, video handle 0.
APIRET CheckPopUp(const USHORT *pfWait, HVIO hvio);
APIRET CheckWrtTTY(const char *pch, ULONG cb, HVIO hvio);
APIRET CheckEndPopUp(HVIO hvio);

// ---- The rest ------------------------------------------------------------------

APIRET CheckSharedSegment(const PVOID *ppv, ULONG cb);
// Whole pages, at most the segment.
APIRET CheckMapSharedSegment(PVOID pvPage, ULONG cb);
constexpr uintptr_t kPageSize = 4096;
// A pointer the entry writes through must be there.
inline APIRET CheckOut(const void *p) { return p ? NO_ERROR : ERROR_INVALID_PARAMETER; }

} // namespace veltplat::args
