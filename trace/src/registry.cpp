// The process registry and, beside it, the attachment table.
//
// The registry's records are read by the viewer, so their layout stays as it
// is; who holds which registration is kept in a table of its own. Every
// address read from shared memory is checked against the block before use:
// a process killed half-way through a change, or a stray write, must not
// make this process write outside the block.
#include <cstring>

#include "registry.h"

namespace velt {
namespace {

constexpr ULONG kRecordSize = sizeof(VELT_PROCESS_RECORD);

// One attached process: its id and its registration.
struct AttachEntry {
    PID pid;        // 0: the entry is free
    ULONG ulRecord; // its process record, or 0 when it is not registered
};
constexpr ULONG kAttachTableSize = 0x8000;
constexpr ULONG kAttachEntries = kAttachTableSize / sizeof(AttachEntry);

// The record at ul when it is one of the block's records, else null.
VELT_PROCESS_RECORD *RecordAt(ULONG ul) {
    ULONG ulBase = Seg().ulRegistryBase;
    if (ulBase == 0 || ul < ulBase || (ul - ulBase) % kRecordSize != 0 ||
        (ul - ulBase) / kRecordSize >= kRegistryRecords) {
        return nullptr;
    }
    return FromAddr<VELT_PROCESS_RECORD>(ul);
}

AttachEntry *AttachTable() {
    ULONG ul = Seg().ulAttachTable;
    return ul != 0 && Seg().ulRegistryBase != 0 ? FromAddr<AttachEntry>(ul) : nullptr;
}

AttachEntry *EntryOf(PID pid) {
    AttachEntry *table = AttachTable();
    if (!table || pid == 0) {
        return nullptr;
    }
    for (ULONG i = 0; i < kAttachEntries; i++) {
        if (table[i].pid == pid) {
            return &table[i];
        }
    }
    return nullptr;
}

bool SamePath(const VELT_PROCESS_RECORD &rec, const char *pszPath) {
    return std::strncmp(rec.szModulePath, pszPath, VELT_PATH_SIZE) == 0;
}

// Gives up one use of the record at ulRecord; a record whose count reaches
// 0 leaves the registry for the free stack.
void DropRegistration(ULONG ulRecord) {
    SharedSegment &seg = Seg();
    VELT_PROCESS_RECORD *prev = nullptr;
    VELT_PROCESS_RECORD *rec = RecordAt(seg.ulRegistryHead);
    for (ULONG n = 0; rec && n < kRegistryRecords; n++) {
        if (ToAddr(rec) == ulRecord) {
            break;
        }
        prev = rec;
        rec = RecordAt(rec->ulNext);
    }
    if (!rec || ToAddr(rec) != ulRecord) {
        return;
    }
    if (rec->ulUseCount > 1) {
        rec->ulUseCount--;
        return;
    }
    rec->ulUseCount = 0;
    if (prev) {
        prev->ulNext = rec->ulNext;
    } else {
        seg.ulRegistryHead = rec->ulNext;
    }
    rec->ulNext = seg.ulRegistryFree;
    seg.ulRegistryFree = ulRecord;
}

// Takes back what the process of a table entry held: its registration and
// its place in the attach count. The caller is attached and counted itself,
// so the count never reaches 0 here.
void TakeBack(AttachEntry &e) {
    SharedSegment &seg = Seg();
    if (e.ulRecord != 0) {
        DropRegistration(e.ulRecord);
    }
    if (seg.ulAttachCount > 1) {
        seg.ulAttachCount--;
    }
    e = AttachEntry{0, 0};
}

void NoteRegistration(ULONG ulRecord) {
    Proc().ulRegistration = ulRecord;
    if (AttachEntry *e = EntryOf(Proc().pidSelf)) {
        e->ulRecord = ulRecord;
    }
}

} // namespace

VELT_PROCESS_RECORD *FindProcessRecord(const char *pszPath) {
    VELT_PROCESS_RECORD *rec = RecordAt(Seg().ulRegistryHead);
    for (ULONG n = 0; rec && n < kRegistryRecords; n++) {
        if (SamePath(*rec, pszPath)) {
            return rec;
        }
        rec = RecordAt(rec->ulNext);
    }
    return nullptr;
}

void RegisterProcess() {
    ProcessState &proc = Proc();
    SharedSegment &seg = Seg();
    if (RequestSharedLock() != NO_ERROR) {
        return;
    }
    if (proc.ulRegistration == 0 && seg.ulRegistryBase != 0) {
        if (VELT_PROCESS_RECORD *found = FindProcessRecord(proc.szModulePath)) {
            found->ulUseCount++;
            NoteRegistration(ToAddr(found));
        } else if (VELT_PROCESS_RECORD *rec = RecordAt(seg.ulRegistryFree)) {
            // The stack's bottom is the first record never used; past the
            // last record the registry is full and the program goes
            // unregistered (its traces still go out).
            ULONG ulNextFree = rec->ulNext != 0 ? rec->ulNext : seg.ulRegistryFree + kRecordSize;
            std::memcpy(rec->szModulePath, proc.szModulePath, VELT_PATH_SIZE);
            rec->ulUseCount = 1;
            rec->ulNext = seg.ulRegistryHead;
            seg.ulRegistryFree = ulNextFree;
            seg.ulRegistryHead = ToAddr(rec);
            NoteRegistration(ToAddr(rec));
        }
    }
    ReleaseSharedLock();
}

void DeregisterProcess() {
    ProcessState &proc = Proc();
    if (RequestSharedLock() != NO_ERROR) {
        return;
    }
    if (proc.ulRegistration != 0) {
        DropRegistration(proc.ulRegistration);
        NoteRegistration(0);
    }
    ReleaseSharedLock();
}

bool SetUpAttachTable() {
    SharedSegment &seg = Seg();
    const PLATFORMAPI &api = Api();
    if (seg.ulAttachTable == 0) {
        PVOID pv = nullptr;
        if (api.DosAllocSharedMem(&pv, nullptr, kAttachTableSize, PAG_COMMIT | OBJ_GETTABLE | PAG_READ | PAG_WRITE) !=
            NO_ERROR) {
            return false;
        }
        seg.ulAttachTable = ToAddr(pv);
        return true;
    }
    return api.DosGetSharedMem(FromAddr<void>(seg.ulAttachTable), PAG_READ | PAG_WRITE) == NO_ERROR;
}

void LeaveAttachTable() {
    SharedSegment &seg = Seg();
    if (AttachEntry *e = EntryOf(Proc().pidSelf)) {
        *e = AttachEntry{0, 0};
    }
    if (seg.ulAttachTable != 0) {
        Api().DosFreeMem(FromAddr<void>(seg.ulAttachTable));
    }
}

void NoteAttached() {
    AttachEntry *table = AttachTable();
    PID pid = Proc().pidSelf;
    if (!table || pid == 0) {
        return;
    }
    // An entry under this id before this process noted itself is that of a
    // process that is gone and whose id came round again.
    if (AttachEntry *stale = EntryOf(pid)) {
        TakeBack(*stale);
    }
    // A full table leaves the process unnoted: its normal end still cleans
    // up, only a crash of it cannot be taken back.
    for (ULONG i = 0; i < kAttachEntries; i++) {
        if (table[i].pid == 0) {
            table[i] = AttachEntry{pid, 0};
            return;
        }
    }
}

void ReclaimDeadProcesses() {
    AttachEntry *table = AttachTable();
    if (!table) {
        return;
    }
    const PLATFORMAPI &api = Api();
    PID self = Proc().pidSelf;
    for (ULONG i = 0; i < kAttachEntries; i++) {
        AttachEntry &e = table[i];
        if (e.pid == 0 || e.pid == self || api.ProcessAlive(e.pid)) {
            continue;
        }
        TakeBack(e);
    }
}

} // namespace velt
