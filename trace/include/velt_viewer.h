/*
 * velt_viewer.h: what a viewer of the VELT trace library needs.
 *
 * The records that the library and a viewer share (process record, view
 * record with its filter entries, message block, error info block), the
 * guard value, the library's exports for the viewer, and the calls of the
 * viewer library (trace/viewer) that create a view, read its messages and
 * take it down again.
 */
#ifndef VELT_VIEWER_H
#define VELT_VIEWER_H

#include <stddef.h>
#include <stdint.h>

#include "velt.h"
#include "veltplat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value that every caller of the exports below passes; any other ends
 * the calling process with exit code 8. */
#define VELT_GUARD 0x56454C54u

#define VELT_PATH_SIZE 260u     /* module paths and queue names, terminator included */
#define VELT_MAX_VIEWS 32u      /* view indexes 1 to 32 */
#define VELT_HEAP_SIZE 0x40000u /* the shared heap of view records */

/* ---- Shared records --------------------------------------------------------
 * Little-endian, fixed offsets; addresses are 32-bit fields (every shared
 * block lies below 4 GiB, at the same address in every process). */

/* One program that uses the library; the registry lists them newest first. */
typedef struct VELT_PROCESS_RECORD {
    ULONG ulNext;                      /* next record, or 0 */
    char szModulePath[VELT_PATH_SIZE]; /* the program's executable, zero-terminated */
    ULONG ulUseCount;                  /* attached processes of the program */
} VELT_PROCESS_RECORD;

/* Which programs and levels a view wants. */
typedef struct VELT_FILTER_ENTRY {
    char szPattern[VELT_PATH_SIZE]; /* a program's full path (any letter case), or "<..." for every program */
    ULONG ulLowLevel;               /* lowest level, inclusive */
    ULONG ulHighLevel;              /* highest level, inclusive */
} VELT_FILTER_ENTRY;

#define VELT_VIEW_ACK 0x10u /* flag: every message waits for the viewer's acknowledgement */

/* A view: allocated from the shared heap and linked by the viewer. Its
 * filter entries follow the record, ulFilters of them. */
typedef struct VELT_VIEW_RECORD {
    ULONG ulIndex;                    /* 1 to 32, unique in the list */
    ULONG cbRecord;                   /* bytes allocated for the record, entries included */
    ULONG ulNext;                     /* next view record, or 0 */
    BYTE abViewer[68];                /* the viewer's own; the library leaves it alone */
    char szQueueName[VELT_PATH_SIZE]; /* the viewer's queue for this view */
    HEV hevAck;                       /* acknowledgement event (VELT_VIEW_ACK) */
    ULONG flFlags;                    /* VELT_VIEW_ACK; no other bit is used */
    ULONG ulFilters;                  /* number of filter entries */
} VELT_VIEW_RECORD;

/* Bytes of a view record with n filter entries. */
#define VELT_VIEW_RECORD_SIZE(n) ((ULONG)(sizeof(VELT_VIEW_RECORD) + (n) * sizeof(VELT_FILTER_ENTRY)))

/* The i-th filter entry of a view. */
static inline VELT_FILTER_ENTRY *VeltViewFilter(VELT_VIEW_RECORD *pView, ULONG i) {
    return (VELT_FILTER_ENTRY *)((char *)pView + sizeof(VELT_VIEW_RECORD)) + i;
}

/* Message types. */
#define VELT_MSG_TEXT 1u      /* a text line, zero-terminated */
#define VELT_MSG_HEX 2u       /* bytes for a hex dump */
#define VELT_MSG_CHECK 3u     /* a check notice, zero-terminated, with its serial */
#define VELT_MSG_ERRORINFO 4u /* an error info block */

/* Header of a message block; the payload follows it. */
typedef struct VELT_MESSAGE_BLOCK {
    PID ulPid;        /* sender's process id */
    TID ulTid;        /* sender's thread id */
    ULONG ulSequence; /* system-wide, rising by one per block */
    UCHAR ucType;     /* VELT_MSG_* */
    UCHAR abZero[3];
    ULONG ulSerial; /* serial number of a check notice, else 0 */
    ULONG ulLevel;  /* trace level */
    UCHAR ucHours;  /* local time the block was made */
    UCHAR ucMinutes;
    UCHAR ucSeconds;
    UCHAR ucHundredths;
    ULONG cbPayload; /* bytes of payload behind the header */
} VELT_MESSAGE_BLOCK;

#define VELT_HEADER_SIZE 32u
#define VELT_TEXT_BLOCK_SIZE 2048u /* blocks of Tracef, VELT_Ser and the check notices */

/* The payload of a message block. */
static inline BYTE *VeltPayload(VELT_MESSAGE_BLOCK *pBlock) { return (BYTE *)pBlock + VELT_HEADER_SIZE; }

/* One failed checked call (payload of VELT_MSG_ERRORINFO). */
typedef struct VELT_ERROR_INFO {
    char szFunction[121];
    char szSourceFile[260];
    BYTE abReserved[3];
    LONG lLine;
    char szSource[256]; /* text of the checked expression */
    LONG lRc;
    LONG lCrtRc;
    ULONG ulDosErr;
    char szPmText[128];
    char szKernelText[128];
    char szCrtText[128];
    TID ulTid;
    PID ulPid;
} VELT_ERROR_INFO;

#define VELT_ERROR_INFO_SIZE 1048u
#define VELT_ERRORINFO_BLOCK_SIZE (VELT_HEADER_SIZE + VELT_ERROR_INFO_SIZE)

/* Messages the library dropped, counted in the shared data segment (the
 * platform's GetSharedSegment), VELT_LOSS_OFFSET bytes in. aulLost[V] counts
 * the messages dropped for view index V (a stopped viewer, a stuck lock of
 * its queue, a full queue, no block to be had, a nested call); aulLost[0]
 * counts the messages of calls that could not learn which views they would
 * reach (the shared-memory lock was not to be had). The counts only rise,
 * modulo 2^32. A count for view V changes only under the shared-memory lock
 * while a view with index V is linked; aulLost[0] changes without it. Read
 * them with an atomic load and without the lock: a viewer must see losses
 * also while the lock is stuck. */
#define VELT_LOSS_OFFSET 0x100u
#define VELT_LOSS_MAGIC 0x534F4C56u /* "VLOS" once the library keeps the counts */
typedef struct VELT_LOSS_TABLE {
    ULONG ulMagic;
    ULONG aulLost[VELT_MAX_VIEWS + 1]; /* [0]: calls that learned no views; [V]: view index V */
} VELT_LOSS_TABLE;

/* The layouts are binding: every offset and size checked. */
#ifdef __cplusplus
#define VELT_LAYOUT(cond) static_assert(cond, #cond)
#else
#define VELT_LAYOUT(cond) _Static_assert(cond, #cond)
#endif
VELT_LAYOUT(offsetof(VELT_PROCESS_RECORD, ulNext) == 0);
VELT_LAYOUT(offsetof(VELT_PROCESS_RECORD, szModulePath) == 4);
VELT_LAYOUT(offsetof(VELT_PROCESS_RECORD, ulUseCount) == 264);
VELT_LAYOUT(sizeof(VELT_PROCESS_RECORD) == 268);
VELT_LAYOUT(offsetof(VELT_FILTER_ENTRY, szPattern) == 0);
VELT_LAYOUT(offsetof(VELT_FILTER_ENTRY, ulLowLevel) == 260);
VELT_LAYOUT(offsetof(VELT_FILTER_ENTRY, ulHighLevel) == 264);
VELT_LAYOUT(sizeof(VELT_FILTER_ENTRY) == 268);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, ulIndex) == 0);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, cbRecord) == 4);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, ulNext) == 8);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, abViewer) == 12);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, szQueueName) == 80);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, hevAck) == 340);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, flFlags) == 344);
VELT_LAYOUT(offsetof(VELT_VIEW_RECORD, ulFilters) == 348);
VELT_LAYOUT(sizeof(VELT_VIEW_RECORD) == 352);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ulPid) == 0);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ulTid) == 4);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ulSequence) == 8);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ucType) == 12);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, abZero) == 13);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ulSerial) == 16);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ulLevel) == 20);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ucHours) == 24);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ucMinutes) == 25);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ucSeconds) == 26);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, ucHundredths) == 27);
VELT_LAYOUT(offsetof(VELT_MESSAGE_BLOCK, cbPayload) == 28);
VELT_LAYOUT(sizeof(VELT_MESSAGE_BLOCK) == VELT_HEADER_SIZE);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, szFunction) == 0);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, szSourceFile) == 121);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, abReserved) == 381);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, lLine) == 384);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, szSource) == 388);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, lRc) == 644);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, lCrtRc) == 648);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, ulDosErr) == 652);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, szPmText) == 656);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, szKernelText) == 784);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, szCrtText) == 912);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, ulTid) == 1040);
VELT_LAYOUT(offsetof(VELT_ERROR_INFO, ulPid) == 1044);
VELT_LAYOUT(sizeof(VELT_ERROR_INFO) == VELT_ERROR_INFO_SIZE);
VELT_LAYOUT(offsetof(VELT_LOSS_TABLE, ulMagic) == 0);
VELT_LAYOUT(offsetof(VELT_LOSS_TABLE, aulLost) == 4);
VELT_LAYOUT(sizeof(VELT_LOSS_TABLE) == 4 + 4 * (VELT_MAX_VIEWS + 1));
VELT_LAYOUT(VELT_LOSS_OFFSET + sizeof(VELT_LOSS_TABLE) <= PLAT_SHARED_SEGMENT_SIZE);
#undef VELT_LAYOUT

/* ---- Exports for the viewer ---------------------------------------------- */

VELT_API PVOID GetAddressOfViewList(ULONG ulGuard); /* base of the shared heap of view records */
VELT_API APIRET LockSharedMem(ULONG ulGuard);       /* 0: the calling thread holds the lock */
VELT_API PVOID GetProcAnchorPtr(ULONG ulGuard);     /* newest process record, or null */
VELT_API PVOID GetViewAnchorPtr(ULONG ulGuard);     /* first view record, or null */
VELT_API APIRET UnlockSharedMem(ULONG ulGuard);
VELT_API ULONG SetViewAnchorPtr(PVOID pvAnchor, ULONG ulGuard); /* 1 when pvAnchor is not null */
/* _fVeltRunning, the running flag, is declared in velt.h. */

/* ---- Calls of a viewer (the viewer library) --------------------------------
 * A viewer loads the library, creates one queue per view (and an event for a
 * view that acknowledges), allocates each view record from the shared heap,
 * fills it and links it under the shared-memory lock. It then reads message
 * blocks from its queues, acknowledges each message of an acknowledging view
 * once it has taken it, frees every block it has read, and at its end unlinks
 * and frees its views and closes its queues and events.
 *
 * A tracer removes and frees a view whose queue it can no longer reach, or
 * whose acknowledgement did not come; a viewer must therefore not touch a view
 * record it no longer finds in the list (VeltViewLinked). All calls give the
 * platform's return codes. */

/* A view as its viewer keeps it: the record, and the handles that outlive it. */
typedef struct VELT_VIEWER_VIEW {
    VELT_VIEW_RECORD *pRecord; /* in the shared heap while linked */
    HQUEUE hq;                 /* the view's queue, read by the viewer */
    HEV hevAck;                /* acknowledgement event, or 0 */
    ULONG ulIndex;             /* the view index it was linked with */
    ULONG ulLostSeen;          /* its loss count as last taken (VeltTakeViewLost) */
} VELT_VIEWER_VIEW;

/* The loss counts, or null while the library keeps none (an older library,
 * or a process whose attach failed). */
const VELT_LOSS_TABLE *VeltLossTable(void);

/* The count of view index ulView (0: calls that learned no views); 0 without a table. */
ULONG VeltLostCount(ULONG ulView);

/* Messages lost since *pulSeen was taken, which becomes the count now. */
ULONG VeltTakeLost(ULONG ulView, ULONG *pulSeen);

/* Messages the view lost since the last take (or since it was linked). Takes
 * no lock. Once a tracer has removed the view, its index may go to another
 * view: take the rest once, right when the removal is seen. */
ULONG VeltTakeViewLost(VELT_VIEWER_VIEW *pv);

/* Copies a text into a zero-padded field; ERROR_FILENAME_EXCED_RANGE when it
 * does not fit with its terminator. */
APIRET VeltCopyField(char *pchField, ULONG cbField, const char *psz);

/* The i-th filter entry: program pattern ("<" for every program) and the level range. */
APIRET VeltSetViewFilter(VELT_VIEW_RECORD *pView, ULONG i, const char *pszPattern, ULONG ulLow, ULONG ulHigh);

/* 1 when pRecord is in the view list. Under the shared-memory lock. */
ULONG VeltViewInList(const VELT_VIEW_RECORD *pRecord);

/* 1 while the view is still linked (no tracer has removed it). */
ULONG VeltViewLinked(const VELT_VIEWER_VIEW *pv);

/* Takes the view out of the list and frees its record, when it is still
 * linked; 1 when it was. Closes nothing. */
ULONG VeltUnlinkView(VELT_VIEWER_VIEW *pv);

/* Takes a view down: unlinks and frees it (unless a tracer did), closes its
 * queue and event. The structure is zero afterwards. */
void VeltDestroyView(VELT_VIEWER_VIEW *pv);

/* Creates a view: its queue under pszQueue, an event when flFlags has
 * VELT_VIEW_ACK, and a record with the ulFilters entries of aFilters, linked
 * first in the list under the lowest view index that no linked view has
 * (ERROR_TOO_MANY_HANDLES when all 32 are taken). On failure nothing is left
 * behind and *pv is zero. */
APIRET VeltCreateView(VELT_VIEWER_VIEW *pv, const char *pszQueue, ULONG flFlags, ULONG ulFilters,
                      const VELT_FILTER_ENTRY *aFilters);

/* Takes the next element from the view's queue: the message block (the
 * viewer may read it) and the element's length. Waits up to ulTimeout ms
 * (SEM_INDEFINITE_WAIT: no limit). The caller acknowledges it with
 * VeltAcknowledge and frees it with VeltFreeMessage. */
APIRET VeltReadMessage(const VELT_VIEWER_VIEW *pv, VELT_MESSAGE_BLOCK **ppBlock, ULONG *pcbData, ULONG ulTimeout);

/* 1 when the block can be decoded: its header fits the element and the
 * payload length agrees with the element's length. */
ULONG VeltMessageSound(const VELT_MESSAGE_BLOCK *pBlock, ULONG cbData);

/* Tells the sender that the message was taken (views with VELT_VIEW_ACK). */
APIRET VeltAcknowledge(const VELT_VIEWER_VIEW *pv);

/* Gives up the viewer's access to a block it has read. */
APIRET VeltFreeMessage(VELT_MESSAGE_BLOCK *pBlock);

#ifdef __cplusplus
}
#endif

#endif /* VELT_VIEWER_H */
