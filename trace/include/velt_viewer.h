/*
 * velt_viewer.h: what a viewer of the VELT trace library needs.
 *
 * The records that the library and a viewer share (process record, view
 * record with its filter entries, message block, error info block), the
 * guard value, the library's exports for the viewer, and inline calls that
 * create a view, read its messages and take it down again.
 */
#ifndef VELT_VIEWER_H
#define VELT_VIEWER_H

#include <stddef.h>
#include <stdint.h>

#include "veltplat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value that every caller of the exports below passes; any other ends
 * the calling process with exit code 8. */
#define VELT_GUARD 0x56454C54u

#define VELT_PATH_SIZE 260u /* module paths and queue names, terminator included */
#define VELT_MAX_VIEWS 32u  /* view indexes 1 to 32 */

#if defined(VELT_BUILDING)
#define VELT_API __attribute__((visibility("default")))
#else
#define VELT_API
#endif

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
#undef VELT_LAYOUT

/* ---- Exports for the viewer ---------------------------------------------- */

VELT_API PVOID GetAddressOfViewList(ULONG ulGuard); /* base of the shared heap of view records */
VELT_API APIRET LockSharedMem(ULONG ulGuard);       /* 0: the calling thread holds the lock */
VELT_API PVOID GetProcAnchorPtr(ULONG ulGuard);     /* newest process record, or null */
VELT_API PVOID GetViewAnchorPtr(ULONG ulGuard);     /* first view record, or null */
VELT_API APIRET UnlockSharedMem(ULONG ulGuard);
VELT_API ULONG SetViewAnchorPtr(PVOID pvAnchor, ULONG ulGuard); /* 1 when pvAnchor is not null */
#if !defined(VELT_BUILDING)
extern volatile ULONG _fVeltRunning; /* 1 while a view is linked; read by every process */
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELT_VIEWER_H */
