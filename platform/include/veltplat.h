/*
 * veltplat: the operating-system services that the trace library and its
 * viewers call, under the names the trace library uses for them.
 *
 * One table of entry points (PLATFORMAPI). The Linux implementation is the
 * default; tests install the test implementation with PlatSetApi. Logic that
 * must run over both calls the services only through PlatGetApi().
 *
 * Everything lives in one shared region per user (and per namespace), mapped
 * at the same address in every process, so that the addresses of shared
 * blocks mean the same thing everywhere and fit in 32 bits.
 *
 * Return codes are the system's published error numbers (0 = success).
 */
#ifndef VELTPLAT_H
#define VELTPLAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELTPLAT_BUILDING)
#define VELTPLAT_API __attribute__((visibility("default")))
#else
#define VELTPLAT_API
#endif

/* ---- Basic types -------------------------------------------------------- */

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef uint32_t BOOL32;
typedef ULONG APIRET;
typedef void *PVOID;

typedef ULONG HMTX;    /* mutex semaphore, valid in every process of the region */
typedef ULONG HEV;     /* event semaphore, valid in every process of the region */
typedef ULONG HQUEUE;  /* queue handle, valid in the process that opened it */
typedef ULONG HFILE;   /* file handle, valid in the process that opened it */
typedef ULONG HMODULE; /* module handle */
typedef ULONG PID;
typedef ULONG TID;
typedef USHORT HVIO;

/* ---- Return codes ------------------------------------------------------- */

#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DRIVE 15u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INTERRUPT 95u
#define ERROR_TOO_MANY_SEMAPHORES 100u
#define ERROR_TOO_MANY_SEM_REQUESTS 103u
#define ERROR_SEM_OWNER_DIED 105u
#define ERROR_OPEN_FAILED 110u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_SEM_NOT_FOUND 187u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DUPLICATE_NAME 285u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_HANDLES 290u
#define ERROR_ALREADY_POSTED 299u
#define ERROR_ALREADY_RESET 300u
#define ERROR_SEM_BUSY 301u
#define ERROR_INVALID_PROCID 303u
#define ERROR_DOSSUB_NOMEM 311u
#define ERROR_DOSSUB_OVERLAP 312u
#define ERROR_DOSSUB_BADSIZE 313u
#define ERROR_DOSSUB_BADFLAG 314u
#define ERROR_QUE_PROC_NOT_OWNED 330u
#define ERROR_QUE_DUPLICATE 332u
#define ERROR_QUE_NO_MEMORY 334u
#define ERROR_QUE_INVALID_NAME 335u
#define ERROR_QUE_INVALID_HANDLE 337u
#define ERROR_QUE_EMPTY 342u
#define ERROR_QUE_NAME_NOT_EXIST 343u
#define ERROR_VIO_NO_POPUP 405u
#define ERROR_VIO_EXISTING_POPUP 406u
#define ERROR_VIO_DETACHED 465u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_TIMEOUT 640u

/* ---- Flags -------------------------------------------------------------- */

/* Memory allocation flags (DosAllocSharedMem, DosGetSharedMem, DosGiveSharedMem). */
#define PAG_READ 0x0001u
#define PAG_WRITE 0x0002u
#define PAG_EXECUTE 0x0004u
#define PAG_COMMIT 0x0010u
#define OBJ_TILE 0x0040u
#define OBJ_GETTABLE 0x0100u
#define OBJ_GIVEABLE 0x0200u

/* Suballocation options (DosSubSetMem). */
#define DOSSUB_INIT 0x01u
#define DOSSUB_GROW 0x02u
#define DOSSUB_SPARSE_OBJ 0x04u
#define DOSSUB_SERIALIZE 0x08u

/* Semaphores. */
#define DC_SEM_SHARED 0x01u
#define SEM_IMMEDIATE_RETURN 0u
#define SEM_INDEFINITE_WAIT 0xFFFFFFFFu

/* Exit list (DosExitList): order code = function | (invocation order << 8). */
#define EXLST_ADD 1u
#define EXLST_REMOVE 2u
#define EXLST_EXIT 3u
/* Exit list routine's argument: why the process ends. */
#define TC_EXIT 0u
#define TC_HARDERROR 1u
#define TC_TRAP 2u
#define TC_KILLPROCESS 3u

/* DosExit. */
#define EXIT_THREAD 0u
#define EXIT_PROCESS 1u

/* Process types (PIB.pib_ultype). */
#define PT_FULLSCREEN 0u
#define PT_REALMODE 1u
#define PT_WINDOWABLEVIO 2u
#define PT_PM 3u
#define PT_DETACHED 4u

/* Queues (DosCreateQueue priority / algorithm). */
#define QUE_FIFO 0u
#define QUE_LIFO 1u
#define QUE_PRIORITY 2u

/* DosOpen open flags. */
#define OPEN_ACTION_FAIL_IF_NEW 0x0000u
#define OPEN_ACTION_CREATE_IF_NEW 0x0010u
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000u
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001u
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002u
/* DosOpen open mode. */
#define OPEN_ACCESS_READONLY 0x0000u
#define OPEN_ACCESS_WRITEONLY 0x0001u
#define OPEN_ACCESS_READWRITE 0x0002u
#define OPEN_SHARE_DENYREADWRITE 0x0010u
#define OPEN_SHARE_DENYWRITE 0x0020u
#define OPEN_SHARE_DENYREAD 0x0030u
#define OPEN_SHARE_DENYNONE 0x0040u
#define OPEN_FLAGS_NOINHERIT 0x0080u
#define OPEN_FLAGS_NO_CACHE 0x1000u
#define OPEN_FLAGS_WRITE_THROUGH 0x4000u
/* DosOpen action taken. */
#define FILE_EXISTED 1u
#define FILE_CREATED 2u
#define FILE_TRUNCATED 3u
/* DosOpen attribute. */
#define FILE_NORMAL 0x0000u

/* VioPopUp wait flags. */
#define VP_NOWAIT 0x0000u
#define VP_WAIT 0x0001u
#define VP_OPAQUE 0x0000u
#define VP_TRANSPARENT 0x0002u

/* ---- Records ------------------------------------------------------------ */

/* Thread information; one per thread. */
typedef struct TIB2 {
    TID tib2_ultid; /* thread id, 1 for the first thread of the process */
    ULONG tib2_ulpri;
} TIB2;

typedef struct TIB {
    PVOID tib_pexchain; /* head of the thread's exception handler chain */
    TIB2 *tib_ptib2;
} TIB;

/* Process information; one per process. */
typedef struct PIB {
    PID pib_ulpid;    /* process id */
    PID pib_ulppid;   /* parent's process id */
    HMODULE pib_hmte; /* module handle of the executable (DosQueryModuleName) */
    ULONG pib_ultype; /* PT_* */
} PIB;

/* Local date and time. */
typedef struct DATETIME {
    UCHAR hours;
    UCHAR minutes;
    UCHAR seconds;
    UCHAR hundredths;
    UCHAR day;      /* 1 to 31 */
    UCHAR month;    /* 1 to 12 */
    USHORT year;    /* four digits */
    SHORT timezone; /* minutes west of UTC */
    UCHAR weekday;  /* 0 = Sunday */
} DATETIME;

/* Who wrote a queue element, and its request word. */
typedef struct REQUESTDATA {
    PID pid;      /* writer's process id */
    ULONG ulData; /* request word given to DosWriteQueue */
} REQUESTDATA;

/* Exception numbers. */
#define XCPT_GUARD_PAGE_VIOLATION 0x80000001u
#define XCPT_ACCESS_VIOLATION 0xC0000005u
#define XCPT_IN_PAGE_ERROR 0xC0000006u
#define XCPT_ILLEGAL_INSTRUCTION 0xC000001Cu
#define XCPT_FLOAT_DIVIDE_BY_ZERO 0xC0000095u
#define XCPT_FLOAT_INVALID_OPERATION 0xC0000097u
#define XCPT_FLOAT_OVERFLOW 0xC0000098u
#define XCPT_FLOAT_UNDERFLOW 0xC000009Au
#define XCPT_FLOAT_INEXACT_RESULT 0xC0000096u
#define XCPT_INTEGER_DIVIDE_BY_ZERO 0xC000009Bu
#define XCPT_INTEGER_OVERFLOW 0xC000009Cu

/* Handler results. */
#define XCPT_CONTINUE_SEARCH 0x00000000u
#define XCPT_CONTINUE_EXECUTION 0xFFFFFFFFu

/* Access violation: ExceptionInfo[0]. */
#define XCPT_READ_ACCESS 0x00000001u
#define XCPT_WRITE_ACCESS 0x00000002u
#define XCPT_UNKNOWN_ACCESS 0x00000000u

#define EXCEPTION_MAXIMUM_PARAMETERS 4

typedef struct EXCEPTIONREPORTRECORD {
    ULONG ExceptionNum; /* XCPT_* */
    ULONG fHandlerFlags;
    struct EXCEPTIONREPORTRECORD *NestedExceptionReportRecord; /* null: none */
    PVOID ExceptionAddress;                                    /* address of the faulting instruction */
    ULONG cParameters;                                         /* number of ExceptionInfo entries used */
    uintptr_t ExceptionInfo[EXCEPTION_MAXIMUM_PARAMETERS];     /* access violation: access kind, fault address */
} EXCEPTIONREPORTRECORD;

/* Context flags. */
#define CONTEXT_CONTROL 0x00000001u
#define CONTEXT_INTEGER 0x00000002u
#define CONTEXT_SEGMENTS 0x00000004u
#define CONTEXT_FLOATING_POINT 0x00000008u

/* The faulting thread's registers; the low 32 bits of each register. */
typedef struct CONTEXTRECORD {
    ULONG ContextFlags;
    ULONG ctx_SegGs, ctx_SegFs, ctx_SegEs, ctx_SegDs;
    ULONG ctx_RegEdi, ctx_RegEsi, ctx_RegEax, ctx_RegEbx, ctx_RegEcx, ctx_RegEdx;
    ULONG ctx_RegEbp, ctx_RegEip, ctx_SegCs, ctx_EFlags, ctx_RegEsp, ctx_SegSs;
    uintptr_t ctx_FullEbp; /* full frame pointer, for reading the caller's return address */
} CONTEXTRECORD;

struct EXCEPTIONREGISTRATIONRECORD;
typedef ULONG (*ERR)(EXCEPTIONREPORTRECORD *pReport, struct EXCEPTIONREGISTRATIONRECORD *pRegistration,
                     CONTEXTRECORD *pContext, PVOID pvDispatcher);

/* Head of a registration record; callers extend it with their own fields behind. */
typedef struct EXCEPTIONREGISTRATIONRECORD {
    struct EXCEPTIONREGISTRATIONRECORD *prev_structure; /* filled in by DosSetExceptionHandler */
    ERR ExceptionHandler;
} EXCEPTIONREGISTRATIONRECORD;

typedef void (*PFNEXITLIST)(ULONG ulReason);
typedef void (*PFNAFTERFORK)(void);

/* ---- The table of entry points ------------------------------------------ */

/*
 * Semantics, where they go beyond the names:
 * - Mutexes are recursive: the owner's nested requests count, each matched by a
 *   release. A request with ulTimeout ms gives ERROR_TIMEOUT when it expires. A
 *   holder that died is recovered by the next request, which then owns the mutex
 *   and returns NO_ERROR.
 * - Event semaphores: post increments the post count (ERROR_ALREADY_POSTED when it
 *   was posted already, the post still counting), wait returns at once while the
 *   count is not 0, reset gives the count back and sets it to 0
 *   (ERROR_ALREADY_RESET when it was 0).
 * - Shared memory: every block lies in the region; DosAllocSharedMem with
 *   OBJ_GIVEABLE takes a zero-filled block from the pool of giveable blocks, other
 *   blocks are gettable. DosGiveSharedMem records pid as a holder (ERROR_INVALID_PROCID
 *   when that process no longer exists). DosFreeMem gives up this process's
 *   holding; a block returns when every holder has freed it or has died.
 * - Queues: DosWriteQueue gives ERROR_QUE_INVALID_HANDLE when the handle no longer
 *   refers to a queue (closed, or its owner ended). DosReadQueue waits up to
 *   ulTimeout ms (SEM_IMMEDIATE_RETURN: ERROR_QUE_EMPTY at once;
 *   SEM_INDEFINITE_WAIT: no limit) and gives ERROR_TIMEOUT when it expires.
 * - Files: names are "C:\NAME"; drive C: is a per-user directory (mode 0700)
 *   that the layer creates. Other drives give ERROR_INVALID_DRIVE, names that
 *   would leave the directory ERROR_INVALID_NAME.
 * - VioPopUp takes the controlling terminal; without one, or while another
 *   popup holds the screen, it fails at once.
 */
typedef struct PLATFORMAPI {
    ULONG cb; /* size of this table in bytes */

    /* Mutex semaphores. */
    APIRET (*DosCreateMutexSem)(const char *pszName, HMTX *phmtx, ULONG flAttr, BOOL32 fState);
    APIRET (*DosOpenMutexSem)(const char *pszName, HMTX *phmtx);
    APIRET (*DosRequestMutexSem)(HMTX hmtx, ULONG ulTimeout);
    APIRET (*DosReleaseMutexSem)(HMTX hmtx);
    APIRET (*DosCloseMutexSem)(HMTX hmtx);

    /* Event semaphores. */
    APIRET (*DosCreateEventSem)(const char *pszName, HEV *phev, ULONG flAttr, BOOL32 fState);
    APIRET (*DosOpenEventSem)(const char *pszName, HEV *phev);
    APIRET (*DosPostEventSem)(HEV hev);
    APIRET (*DosWaitEventSem)(HEV hev, ULONG ulTimeout);
    APIRET (*DosResetEventSem)(HEV hev, ULONG *pulPostCt);
    APIRET (*DosCloseEventSem)(HEV hev);

    /* Shared memory and the suballocation heap. */
    APIRET (*DosAllocSharedMem)(PVOID *ppb, const char *pszName, ULONG cb, ULONG flag);
    APIRET (*DosGetSharedMem)(PVOID pb, ULONG flag);
    APIRET (*DosGiveSharedMem)(PVOID pb, PID pid, ULONG flag);
    APIRET (*DosFreeMem)(PVOID pb);
    APIRET (*DosSubSetMem)(PVOID pbBase, ULONG flag, ULONG cb);
    APIRET (*DosSubUnsetMem)(PVOID pbBase);
    APIRET (*DosSubAllocMem)(PVOID pbBase, PVOID *ppb, ULONG cb);
    APIRET (*DosSubFreeMem)(PVOID pbBase, PVOID pb, ULONG cb);

    /* Queues. */
    APIRET (*DosCreateQueue)(HQUEUE *phq, ULONG ulPriority, const char *pszName);
    APIRET (*DosOpenQueue)(PID *ppid, HQUEUE *phq, const char *pszName);
    APIRET (*DosWriteQueue)(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority);
    APIRET(*DosReadQueue)
    (HQUEUE hq, REQUESTDATA *pRequest, ULONG *pcbData, PVOID *ppbuf, ULONG ulTimeout, BYTE *pbPriority);
    APIRET (*DosCloseQueue)(HQUEUE hq);

    /* Process services. */
    APIRET (*DosExitList)(ULONG ulOrderCode, PFNEXITLIST pfn);
    APIRET (*DosGetInfoBlocks)(TIB **pptib, PIB **pppib);
    APIRET (*DosQueryModuleName)(HMODULE hmod, ULONG cbName, char *pch);
    APIRET (*DosSleep)(ULONG msec); /* 0: give up the rest of the time slice */
    void (*DosExit)(ULONG ulAction, ULONG ulResult);
    APIRET (*DosGetDateTime)(DATETIME *pdt);
    APIRET (*DosBeep)(ULONG ulFrequency, ULONG ulDuration); /* returns when the tone ends */

    /* Files. */
    APIRET(*DosOpen)
    (const char *pszFileName, HFILE *phf, ULONG *pulAction, ULONG cbFile, ULONG ulAttribute, ULONG fsOpenFlags,
     ULONG fsOpenMode, PVOID peaop2);
    APIRET (*DosWrite)(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual);
    APIRET (*DosClose)(HFILE hf);
    APIRET (*DosDelete)(const char *pszFileName);
    BOOL32 (*FileExists)(const char *pszFileName); /* 1 when the file exists */

    /* The text popup and key input. */
    APIRET (*VioPopUp)(USHORT *pfWait, HVIO hvio);
    APIRET (*VioWrtTTY)(const char *pch, ULONG cb, HVIO hvio);
    APIRET (*VioEndPopUp)(HVIO hvio);
    int (*GetCh)(void); /* one key without echo; -1 when there is no keyboard */

    /* Exception handlers of the calling thread. */
    APIRET (*DosSetExceptionHandler)(EXCEPTIONREGISTRATIONRECORD *pERegRec);
    APIRET (*DosUnsetExceptionHandler)(EXCEPTIONREGISTRATIONRECORD *pERegRec);
    /* Copies cb bytes from pv into pbBuf without faulting; ERROR_INVALID_ADDRESS
     * when any of them cannot be read. */
    APIRET (*SafeRead)(const void *pv, PVOID pbBuf, ULONG cb);

    /* The trace library's shared data segment: cb bytes (at most
     * PLAT_SHARED_SEGMENT_SIZE) at one address in every process, zero when the
     * region is fresh. */
    APIRET (*GetSharedSegment)(PVOID *ppv, ULONG cb);

    /* Forked children. Registers pfn to run in a child made by fork(), after
     * the layer has made the child a process of its own (own liveness record
     * from its first call, own exit list, none of the parent's holdings,
     * handles or ownerships), before any other call of the child. Up to 8
     * hooks, run in registration order; ERROR_TOO_MANY_HANDLES beyond that;
     * registering the same pfn twice is NO_ERROR and keeps one. A hook runs
     * inside fork(): it must not wait for locks of threads that the child
     * no longer has. */
    APIRET (*SetAfterForkHook)(PFNAFTERFORK pfn);
    /* Maps the shared segment (the bytes GetSharedSegment gives) over the
     * caller's range [pvPage, pvPage+cb): pvPage page-aligned, cb a non-zero
     * multiple of the page size and at most PLAT_SHARED_SEGMENT_SIZE, else
     * ERROR_INVALID_PARAMETER. Afterwards every process that mapped it sees
     * the same bytes there, at once; what the range held before is gone. */
    APIRET (*MapSharedSegment)(PVOID pvPage, ULONG cb);
    /* 1 while process pid is alive and is the same process that was alive
     * under that id when the layer last saw it attach (a reused id is told
     * apart through the layer's liveness records); a process that never
     * attached counts while it exists. Else 0. Never fails. */
    BOOL32 (*ProcessAlive)(PID pid);
} PLATFORMAPI;

#define PLAT_SHARED_SEGMENT_SIZE 4096u

/* The table in use: the Linux implementation unless a test installed another. */
VELTPLAT_API const PLATFORMAPI *PlatGetApi(void);
/* Installs a table (null: back to the Linux implementation). */
VELTPLAT_API void PlatSetApi(const PLATFORMAPI *pApi);
/* The Linux implementation. */
VELTPLAT_API const PLATFORMAPI *PlatLinuxApi(void);

/*
 * Names the region, so that tests and parallel runs keep their own: letters,
 * digits, '-' and '_', at most PLAT_NAMESPACE_MAX characters. Must be called
 * before the first service that needs the region; later calls give
 * ERROR_SEM_BUSY. Without a call, the environment variable VELTPLAT_NAMESPACE
 * is used, else the default namespace. Invalid names give ERROR_INVALID_NAME.
 */
#define PLAT_NAMESPACE_MAX 32u
VELTPLAT_API APIRET PlatSetNamespace(const char *pszNamespace);

#ifdef __cplusplus
}
#endif

#endif /* VELTPLAT_H */
