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

/* Process types (PIB.pib_ultype). The Linux table gives PT_WINDOWABLEVIO to a
 * process with a controlling terminal, PT_PM to one without a terminal whose
 * DISPLAY names an X server that accepts a connection, and PT_DETACHED to any
 * other; it looks once, at the process's first DosGetInfoBlocks. */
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
#define XCPT_UNABLE_TO_GROW_STACK 0x80010001u
#define XCPT_ACCESS_VIOLATION 0xC0000005u
#define XCPT_IN_PAGE_ERROR 0xC0000006u
#define XCPT_ILLEGAL_INSTRUCTION 0xC000001Cu
#define XCPT_INVALID_LOCK_SEQUENCE 0xC000001Du
#define XCPT_NONCONTINUABLE_EXCEPTION 0xC0000024u
#define XCPT_INVALID_DISPOSITION 0xC0000025u
#define XCPT_UNWIND 0xC0000026u
#define XCPT_BAD_STACK 0xC0000027u
#define XCPT_INVALID_UNWIND_TARGET 0xC0000028u
#define XCPT_ARRAY_BOUNDS_EXCEEDED 0xC0000093u
#define XCPT_FLOAT_DENORMAL_OPERAND 0xC0000094u
#define XCPT_FLOAT_DIVIDE_BY_ZERO 0xC0000095u
#define XCPT_FLOAT_INEXACT_RESULT 0xC0000096u
#define XCPT_FLOAT_INVALID_OPERATION 0xC0000097u
#define XCPT_FLOAT_OVERFLOW 0xC0000098u
#define XCPT_FLOAT_STACK_CHECK 0xC0000099u
#define XCPT_FLOAT_UNDERFLOW 0xC000009Au
#define XCPT_INTEGER_DIVIDE_BY_ZERO 0xC000009Bu
#define XCPT_INTEGER_OVERFLOW 0xC000009Cu
#define XCPT_PRIVILEGED_INSTRUCTION 0xC000009Du
#define XCPT_DATATYPE_MISALIGNMENT 0xC000009Eu
#define XCPT_BREAKPOINT 0xC000009Fu
#define XCPT_SINGLE_STEP 0xC00000A0u
#define XCPT_PROCESS_TERMINATE 0xC0010001u
#define XCPT_ASYNC_PROCESS_TERMINATE 0xC0010002u
#define XCPT_SIGNAL 0xC0010003u
#define XCPT_B1NPX_ERRATA_02 0xC0010004u

/* EXCEPTIONREPORTRECORD.fHandlerFlags: the handler is called for an exception
 * raised while it was handling another. */
#define EH_NESTED_CALL 0x00000010u

/* Handler results. */
#define XCPT_CONTINUE_SEARCH 0x00000000u
#define XCPT_CONTINUE_EXECUTION 0xFFFFFFFFu

/* Access violation: ExceptionInfo[0]. */
#define XCPT_READ_ACCESS 0x00000001u
#define XCPT_WRITE_ACCESS 0x00000002u
#define XCPT_EXECUTE_ACCESS 0x00000004u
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
    uintptr_t ctx_FullEip; /* full instruction pointer (0: only the low 32 bits are known) */
    uintptr_t ctx_FullEsp; /* full stack pointer (0: only the low 32 bits are known) */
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

/* ---- Presentation Manager: windows, dialogs, message boxes, errors -------- */

typedef ULONG HWND; /* window handle; 0 = none */
typedef ULONG HAB;  /* anchor block; 0 = the calling thread's */
typedef ULONG ERRORID;
typedef PVOID MPARAM;  /* message parameter; wide enough for a pointer */
typedef PVOID MRESULT; /* result of a window procedure */

#define HWND_DESKTOP 1u
#define HWND_TOP 3u

/* Window procedure of a dialog. */
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)((ULONG)(USHORT)(s1) | ((ULONG)(USHORT)(s2) << 16)))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((uintptr_t)(mp) >> 16))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))

/* Messages a dialog procedure receives. */
#define WM_COMMAND 0x0020u    /* mp1: low 16 bits the command id; mp2: CMDSRC_* | (pointer? 1 : 0) << 16 */
#define WM_INITDLG 0x003Bu    /* the dialog starts: mp1 the window to get the focus, mp2 the creation data */
#define WM_CHAR 0x007Au       /* a key: mp1 KC_* | repeat << 16 | scan code << 24; mp2 character | VK_* << 16 */
#define KC_CHAR 0x0001u       /* mp2's low 16 bits hold the character */
#define KC_VIRTUALKEY 0x0002u /* mp2's high 16 bits hold the VK_* code */
#define KC_SCANCODE 0x0004u
#define KC_SHIFT 0x0008u
#define KC_CTRL 0x0010u
#define KC_ALT 0x0020u
#define KC_KEYUP 0x0040u
#define VK_TAB 0x06u
#define VK_BACKTAB 0x07u
#define VK_NEWLINE 0x08u
#define VK_ESC 0x0Fu
#define VK_SPACE 0x10u
#define VK_LEFT 0x15u
#define VK_UP 0x16u
#define VK_RIGHT 0x17u
#define VK_DOWN 0x18u
#define VK_ENTER 0x1Eu
#define CMDSRC_PUSHBUTTON 1u
#define CMDSRC_MENU 2u
#define CMDSRC_ACCELERATOR 3u
#define CMDSRC_OTHER 0u

/* Command ids the system sends by itself. */
#define DID_OK 1u
#define DID_CANCEL 2u /* the Escape key */
/* WinDlgBox's result when the dialog cannot be created. */
#define DID_ERROR 0xFFFFu

/* System values (WinQuerySysValue). */
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21

/* Window position (WinQueryWindowPos, WinSetWindowPos). */
typedef struct SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
} SWP;
#define SWP_SIZE 0x0001u
#define SWP_MOVE 0x0002u
#define SWP_ZORDER 0x0004u
#define SWP_SHOW 0x0008u
#define SWP_HIDE 0x0010u
#define SWP_ACTIVATE 0x0080u

/* Window words (WinSetWindowULong, WinSetWindowPtr): index 0 is the user's. */
#define QWL_USER 0

/* Message box styles and results. */
#define MB_OK 0x0000u
#define MB_OKCANCEL 0x0001u
#define MB_YESNO 0x0004u
#define MB_ICONQUESTION 0x0010u
#define MB_ICONEXCLAMATION 0x0020u
#define MB_INFORMATION 0x0030u
#define MB_ICONHAND 0x0040u
#define MB_APPLMODAL 0x0000u
#define MB_SYSTEMMODAL 0x1000u
#define MB_MOVEABLE 0x4000u
#define MBID_OK 1u
#define MBID_CANCEL 2u
#define MBID_YES 6u
#define MBID_NO 7u
#define MBID_ERROR 0xFFFFu

/* Error information of a thread's last PM error (WinGetErrorInfo). The block
 * is followed by its texts; the message text is the zero-terminated text that
 * starts offaoffszMsg bytes behind the offaoffszMsg field itself. */
typedef struct ERRINFO {
    ULONG cbFixedErrInfo; /* size of this fixed part */
    ERRORID idError;      /* severity << 16 | error code */
    ULONG cDetailLevel;   /* number of message texts (0 or 1 here) */
    ULONG offaoffszMsg;   /* distance from this field to the message text; 0: none */
    ULONG offBinaryData;  /* 0: none */
} ERRINFO;
#define ERRORIDERROR(id) ((USHORT)(id))
#define SEVERITY_WARNING 0x0004u
#define SEVERITY_ERROR 0x0008u
#define SEVERITY_SEVERE 0x000Cu
#define MAKEERRORID(sev, err) ((ERRORID)(((ULONG)(sev) << 16) | (USHORT)(err)))

/*
 * Dialog templates: what a dialog is made of, enough to draw it. A template
 * lists its items in order; the first is the dialog's frame, the others its
 * controls in keyboard order. Coordinates are dialog units (a quarter of the
 * dialog font's average character width, an eighth of its height), origin at
 * the lower left corner of the parent (the frame: of the screen; a control:
 * of the frame), y growing upwards. Texts are code page 850; a tilde marks
 * the mnemonic letter behind it.
 */
#define WC_FRAME 0xFFFF0001u  /* the dialog's frame; flFrame holds its FCF_* flags */
#define WC_BUTTON 0xFFFF0003u /* push button: sends WM_COMMAND with its id */
#define WC_STATIC 0xFFFF0005u /* static text, or with SS_GROUPBOX a group box */

/* Styles common to all windows. */
#define WS_VISIBLE 0x80000000u
#define WS_DISABLED 0x40000000u
#define WS_CLIPCHILDREN 0x20000000u
#define WS_CLIPSIBLINGS 0x10000000u
#define WS_SAVEBITS 0x04000000u
#define WS_TABSTOP 0x00020000u
#define WS_GROUP 0x00010000u
/* Frame styles and frame creation flags. */
#define FS_DLGBORDER 0x00000080u
#define FCF_TITLEBAR 0x00000001u
#define FCF_SYSMENU 0x00000002u
#define FCF_MENU 0x00000004u
#define FCF_SIZEBORDER 0x00000008u
#define FCF_MINBUTTON 0x00000010u
#define FCF_MAXBUTTON 0x00000020u
/* Button styles. */
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFAULT 0x0400u        /* Enter chooses it; it has the focus when the dialog starts */
#define BS_NOPOINTERFOCUS 0x0800u /* a pointer click does not move the focus to it */
/* Static styles, with the text alignment flags. */
#define SS_TEXT 0x0001u
#define SS_GROUPBOX 0x0002u
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0100u
#define DT_RIGHT 0x0200u
#define DT_TOP 0x0000u
#define DT_VCENTER 0x0400u
#define DT_BOTTOM 0x0800u
#define DT_WORDBREAK 0x4000u

typedef struct DLGTITEM {
    ULONG id;            /* window id; WM_COMMAND carries it for a button */
    ULONG ulClass;       /* WC_FRAME, WC_BUTTON or WC_STATIC */
    const char *pszText; /* initial text (the frame: the title) */
    SHORT x, y;          /* position of the lower left corner, dialog units */
    SHORT cx, cy;        /* size, dialog units */
    ULONG flStyle;       /* WS_* | class styles */
    ULONG flFrame;       /* WC_FRAME: FCF_* flags; else 0 */
    const char *pszFont; /* presentation parameter "points.face", or null for the dialog's font */
} DLGTITEM;

typedef struct DLGTEMPLATE {
    ULONG idDlg;             /* the dialog's resource id */
    ULONG ulCodepage;        /* of the texts */
    const char *pszFont;     /* the dialog's font, "points.face"; null: the system's dialog font */
    ULONG cItems;            /* number of items, frame included */
    const DLGTITEM *paItems; /* the frame first, then the controls in keyboard order */
} DLGTEMPLATE;

/* ---- The table of entry points ------------------------------------------ */

/*
 * One member per entry of veltplat_entries.h, where the entries are listed.
 *
 * Semantics, where they go beyond the names:
 * - Mutexes are recursive: the owner's nested requests count, each matched by a
 *   release. A request with ulTimeout ms gives ERROR_TIMEOUT when it expires. A
 *   holder that died is recovered by the next request, which then owns the mutex
 *   and returns NO_ERROR.
 * - Event semaphores: post increments the post count (ERROR_ALREADY_POSTED when it
 *   was posted already, the post still counting; the count stops at 65,535), wait
 *   returns at once while the count is not 0, reset gives the count back and sets
 *   it to 0 (ERROR_ALREADY_RESET when it was 0). A post releases every thread that
 *   was waiting when it came, even when a reset follows before the thread wakes.
 * - Semaphores have no names: they are reached by handle (a name gives
 *   ERROR_INVALID_NAME on create, ERROR_SEM_NOT_FOUND on open), and a handle of
 *   the other kind gives ERROR_INVALID_HANDLE.
 * - Shared memory: every block lies in the region; DosAllocSharedMem with
 *   OBJ_GIVEABLE takes a zero-filled block from the pool of giveable blocks, other
 *   blocks are gettable. DosGiveSharedMem records pid as a holder (ERROR_INVALID_PROCID
 *   when that process no longer exists). DosFreeMem gives up this process's
 *   holding; a block returns when every holder has freed it or has died (one
 *   whose other holders died comes back when its size class runs short). The
 *   pool holds 32,768 blocks of up to 2,048 bytes (one for each element that 32
 *   queues can hold), and fewer larger ones up to 1 MiB; when every class that
 *   fits is used up, DosAllocSharedMem waits for a block to be freed, up to the
 *   capacity wait (PlatSetCapacityWait), then gives ERROR_NOT_ENOUGH_MEMORY.
 *   DosGetSharedMem and DosGiveSharedMem take access flags (PAG_READ, PAG_WRITE,
 *   PAG_EXECUTE) only.
 * - Queues: names of 1 to 255 characters, compared without regard to the case
 *   of ASCII letters; only a priority queue looks at an element's priority,
 *   which must be 0 to 15 there. DosWriteQueue gives ERROR_QUE_INVALID_HANDLE when the handle no longer
 *   refers to a queue (closed, or its owner ended). A queue holds 1,024 elements;
 *   a write to a full one waits for room while the owner lives, up to the
 *   capacity wait, then gives ERROR_QUE_NO_MEMORY; an owner that ends meanwhile
 *   ends the wait with ERROR_QUE_INVALID_HANDLE. DosReadQueue waits up to
 *   ulTimeout ms (SEM_IMMEDIATE_RETURN: ERROR_QUE_EMPTY at once;
 *   SEM_INDEFINITE_WAIT: no limit) and gives ERROR_TIMEOUT when it expires.
 * - Files: names are "C:\NAME"; drive C: is a per-user directory (mode 0700)
 *   that the layer creates. Other drives give ERROR_INVALID_DRIVE, names that
 *   would leave the directory ERROR_INVALID_NAME.
 * - VioPopUp takes the controlling terminal; without one, or while another
 *   popup holds the screen, it fails at once. One popup at a time among the
 *   processes of a namespace holds the screen through a lock on the region's
 *   object, so that a state directory that cannot be written never keeps
 *   the popup from opening. While it is up, SIGTERM, SIGHUP and
 *   SIGINT first give the screen and the terminal settings back, then do what
 *   they did before (a signal that was ignored stays ignored).
 * - DosExit ends the process in every state, also from an atexit handler that
 *   runs after the exit list. Its parent sees only the low 8 bits of ulResult
 *   (999 shows as 231), as with exit().
 * - Exception handlers: the context record is a copy for the handlers to read;
 *   changes they make to it are not written back to the faulting thread (resume
 *   by a jump instead). The layer takes SIGSEGV, SIGBUS, SIGILL and SIGFPE at
 *   the first DosSetExceptionHandler and passes on what it does not handle to
 *   the handler it found; an application that installs its own handler for them
 *   later takes the guard away (taking the place back would cost a system call
 *   on every DosSetExceptionHandler).
 * - DosQueryModuleName and DosGetInfoBlocks only copy out what was filled when
 *   the library was loaded: they may be called from a signal handler.
 * - The region is removed by the last process that ends normally; one that is
 *   killed leaves it to the next, which starts it afresh.
 * - WinDlgBox runs the dialog that pTemplate describes (its idDlg must be
 *   idDlg) modally in the calling thread: it creates the dialog hidden, sends
 *   WM_INITDLG (mp1 the control to get the focus, mp2 pCreateParams) to
 *   pfnDlgProc, then hands the user's input to the procedure as messages until
 *   the procedure calls WinDismissDlg, and returns the value given there;
 *   DID_ERROR when the dialog cannot be created. The focus starts on the
 *   BS_DEFAULT button; Enter sends the command of the button with the focus,
 *   Escape sends WM_COMMAND with DID_CANCEL. WinDefDlgProc dismisses the
 *   dialog with the id of a WM_COMMAND it is given, as the system's default
 *   processing does. Window calls on a window that is no live dialog or
 *   control of one answer 0 (FALSE, null). Keys reach the procedure as
 *   WM_CHAR; WinDefDlgProc gives them their dialog meaning (Tab and
 *   Shift+Tab, arrows inside a group, Space and Enter, mnemonics, Escape as
 *   DID_CANCEL). The Linux table draws on the X11 display that DISPLAY names,
 *   through a module loaded at the first WinDlgBox, WinMessageBox or
 *   WinQuerySysValue; without the display or the module WinDlgBox fails at
 *   once and WinMessageBox gives MBID_ERROR. A dialog or message box whose
 *   connection breaks, or whose window another client destroys, ends with
 *   DID_ERROR (MBID_ERROR); one that is minimised or unmapped by another
 *   client comes back on the screen. Without a window manager both draw their
 *   title bar themselves.
 * - WinGetLastError gives the calling thread's last PM error id (0: none) and
 *   resets it; WinGetErrorInfo gives the error information of the last error
 *   set on the thread (also after WinGetLastError), null when there is none,
 *   and forgets it; WinFreeErrorInfo releases what WinGetErrorInfo gave.
 */
typedef struct PLATFORMAPI {
    ULONG cb; /* size of this table in bytes */
#define PLAT_ENTRY(ret, name, params) ret(*name) params;
#include "veltplat_entries.h"
#undef PLAT_ENTRY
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

/*
 * How long DosWriteQueue to a full queue, and DosAllocSharedMem of a giveable
 * block whose size classes are used up, wait for room before they fail
 * (ERROR_QUE_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY); 0 fails at once. Without a
 * call, the environment variable VELTPLAT_CAPACITY_WAIT_MS, else 5000 ms.
 * At most a day. May be called at any time.
 */
VELTPLAT_API void PlatSetCapacityWait(ULONG ulMs);

#ifdef __cplusplus
}
#endif

#endif /* VELTPLAT_H */
