/*
 * The entries of the platform table (PLATFORMAPI), listed once, in table
 * order. No include guard: a user defines
 *
 *     PLAT_ENTRY(return type, name, (parameters))
 *
 * includes this file, and undefines the macro again. The table struct, the
 * Linux table's filling and the test implementation's entry list, names and
 * filling all come from here, so that a new entry is one line here plus its
 * two implementations (the Linux one as veltplat::lnx::<name>, the test one as
 * veltplat::fake::impl::<name>).
 *
 * What the entries do, where it goes beyond their names, is said above the
 * table in veltplat.h.
 */
/* clang-format off */

/* Mutex semaphores. */
PLAT_ENTRY(APIRET, DosCreateMutexSem, (const char *pszName, HMTX *phmtx, ULONG flAttr, BOOL32 fState))
PLAT_ENTRY(APIRET, DosOpenMutexSem, (const char *pszName, HMTX *phmtx))
PLAT_ENTRY(APIRET, DosRequestMutexSem, (HMTX hmtx, ULONG ulTimeout))
PLAT_ENTRY(APIRET, DosReleaseMutexSem, (HMTX hmtx))
PLAT_ENTRY(APIRET, DosCloseMutexSem, (HMTX hmtx))

/* Event semaphores. */
PLAT_ENTRY(APIRET, DosCreateEventSem, (const char *pszName, HEV *phev, ULONG flAttr, BOOL32 fState))
PLAT_ENTRY(APIRET, DosOpenEventSem, (const char *pszName, HEV *phev))
PLAT_ENTRY(APIRET, DosPostEventSem, (HEV hev))
PLAT_ENTRY(APIRET, DosWaitEventSem, (HEV hev, ULONG ulTimeout))
PLAT_ENTRY(APIRET, DosResetEventSem, (HEV hev, ULONG *pulPostCt))
PLAT_ENTRY(APIRET, DosCloseEventSem, (HEV hev))

/* Shared memory and the suballocation heap. */
PLAT_ENTRY(APIRET, DosAllocSharedMem, (PVOID *ppb, const char *pszName, ULONG cb, ULONG flag))
PLAT_ENTRY(APIRET, DosGetSharedMem, (PVOID pb, ULONG flag))
PLAT_ENTRY(APIRET, DosGiveSharedMem, (PVOID pb, PID pid, ULONG flag))
PLAT_ENTRY(APIRET, DosFreeMem, (PVOID pb))
/* Takes back the access that DosGiveSharedMem gave process pid, for a block
 * that never reached it (a queue write that failed); the caller's own access
 * stays. ERROR_ACCESS_DENIED when the caller does not hold the block. */
PLAT_ENTRY(APIRET, DosTakeBackSharedMem, (PVOID pb, PID pid))
/* Says that the caller, which holds the giveable block pb, has written only
 * its first cb bytes since it was allocated, and writes no further: the rest
 * is still zero, so the block's last free need not zero it. Without this
 * call the whole block counts as written. ERROR_INVALID_ADDRESS for no
 * giveable block that the caller holds, ERROR_INVALID_PARAMETER for cb
 * beyond the size allocated. */
PLAT_ENTRY(APIRET, DosSetSharedMemUsed, (PVOID pb, ULONG cb))
PLAT_ENTRY(APIRET, DosSubSetMem, (PVOID pbBase, ULONG flag, ULONG cb))
PLAT_ENTRY(APIRET, DosSubUnsetMem, (PVOID pbBase))
PLAT_ENTRY(APIRET, DosSubAllocMem, (PVOID pbBase, PVOID *ppb, ULONG cb))
PLAT_ENTRY(APIRET, DosSubFreeMem, (PVOID pbBase, PVOID pb, ULONG cb))

/* Queues. */
PLAT_ENTRY(APIRET, DosCreateQueue, (HQUEUE *phq, ULONG ulPriority, const char *pszName))
PLAT_ENTRY(APIRET, DosOpenQueue, (PID *ppid, HQUEUE *phq, const char *pszName))
PLAT_ENTRY(APIRET, DosWriteQueue, (HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority))
/* DosWriteQueue that waits for others at most ulStallMs: a writer that holds
 * the queue's write lock that long gives ERROR_SEM_BUSY; a full queue whose
 * owner has taken nothing in that time gives ERROR_QUE_NO_MEMORY, one whose
 * owner took some but left no room yet ERROR_TIMEOUT within some 20 ms (the
 * element is not written; the owner moves, and a caller may try again). While the same
 * obstacle stays (the lock's holder has not let go, the owner has taken
 * nothing since a writer gave up on it), later calls give the same at once. */
PLAT_ENTRY(APIRET, DosWriteQueueWithin, (HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority, ULONG ulStallMs))
PLAT_ENTRY(APIRET, DosReadQueue, (HQUEUE hq, REQUESTDATA *pRequest, ULONG *pcbData, PVOID *ppbuf, ULONG ulTimeout, BYTE *pbPriority))
PLAT_ENTRY(APIRET, DosCloseQueue, (HQUEUE hq))

/* Process services. */
PLAT_ENTRY(APIRET, DosExitList, (ULONG ulOrderCode, PFNEXITLIST pfn))
PLAT_ENTRY(APIRET, DosGetInfoBlocks, (TIB **pptib, PIB **pppib))
PLAT_ENTRY(APIRET, DosQueryModuleName, (HMODULE hmod, ULONG cbName, char *pch))
PLAT_ENTRY(APIRET, DosSleep, (ULONG msec)) /* 0: give up the rest of the time slice */
PLAT_ENTRY(void, DosExit, (ULONG ulAction, ULONG ulResult))
PLAT_ENTRY(APIRET, DosGetDateTime, (DATETIME *pdt))
PLAT_ENTRY(APIRET, DosBeep, (ULONG ulFrequency, ULONG ulDuration)) /* returns when the tone ends */

/* Files. */
PLAT_ENTRY(APIRET, DosOpen, (const char *pszFileName, HFILE *phf, ULONG *pulAction, ULONG cbFile, ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2))
PLAT_ENTRY(APIRET, DosWrite, (HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual))
PLAT_ENTRY(APIRET, DosClose, (HFILE hf))
PLAT_ENTRY(APIRET, DosDelete, (const char *pszFileName))
PLAT_ENTRY(BOOL32, FileExists, (const char *pszFileName)) /* 1 when the file exists */

/* The text popup and key input. */
PLAT_ENTRY(APIRET, VioPopUp, (USHORT *pfWait, HVIO hvio))
PLAT_ENTRY(APIRET, VioWrtTTY, (const char *pch, ULONG cb, HVIO hvio))
PLAT_ENTRY(APIRET, VioEndPopUp, (HVIO hvio))
PLAT_ENTRY(int, GetCh, (void)) /* one key without echo; -1 when there is no keyboard */

/* Exception handlers of the calling thread. */
PLAT_ENTRY(APIRET, DosSetExceptionHandler, (EXCEPTIONREGISTRATIONRECORD *pERegRec))
PLAT_ENTRY(APIRET, DosUnsetExceptionHandler, (EXCEPTIONREGISTRATIONRECORD *pERegRec))
/* Copies cb bytes from pv into pbBuf without faulting; ERROR_INVALID_ADDRESS
 * when any of them cannot be read. */
PLAT_ENTRY(APIRET, SafeRead, (const void *pv, PVOID pbBuf, ULONG cb))

/* The trace library's shared data segment: cb bytes (at most
 * PLAT_SHARED_SEGMENT_SIZE) at one address in every process, zero when the
 * region is fresh. */
PLAT_ENTRY(APIRET, GetSharedSegment, (PVOID *ppv, ULONG cb))

/* Forked children. Registers pfn to run in a child made by fork(), after
 * the layer has made the child a process of its own (own liveness record
 * from its first call, own exit list, none of the parent's holdings,
 * handles or ownerships), before any other call of the child. Up to 8
 * hooks, run in registration order; ERROR_TOO_MANY_HANDLES beyond that;
 * registering the same pfn twice is NO_ERROR and keeps one. A hook runs
 * inside fork(): it must not wait for locks of threads that the child
 * no longer has. */
PLAT_ENTRY(APIRET, SetAfterForkHook, (PFNAFTERFORK pfn))
/* Takes a hook away again, so that a library that is unloaded leaves none
 * behind for a later fork to call into. ERROR_INVALID_PARAMETER for a null
 * pfn; NO_ERROR also when pfn was not registered. */
PLAT_ENTRY(APIRET, UnsetAfterForkHook, (PFNAFTERFORK pfn))
/* Maps the shared segment (the bytes GetSharedSegment gives) over the
 * caller's range [pvPage, pvPage+cb): pvPage page-aligned, cb a non-zero
 * multiple of the page size and at most PLAT_SHARED_SEGMENT_SIZE, else
 * ERROR_INVALID_PARAMETER. Afterwards every process that mapped it sees
 * the same bytes there, at once; what the range held before is gone. */
PLAT_ENTRY(APIRET, MapSharedSegment, (PVOID pvPage, ULONG cb))
/* 1 while process pid is alive and is the same process that was alive
 * under that id when the layer last saw it attach (a reused id is told
 * apart through the layer's liveness records); a process that never
 * attached counts while it exists. Else 0. Never fails. */
PLAT_ENTRY(BOOL32, ProcessAlive, (PID pid))
/* Why the region could not be used, as a text that names the object and the
 * reason (another user's object, a wrong mode, a hard link, a lock held by
 * another process, ...), copied zero-terminated into pch (cut to cb); its
 * length, 0 when the region was not refused. Never fails. */
PLAT_ENTRY(ULONG, QuerySharedStateProblem, (char *pch, ULONG cb))

/* Presentation Manager: the modal dialog and its windows, the message box,
 * the system values, the calling thread's last PM error. */
PLAT_ENTRY(ULONG, WinDlgBox, (HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, const DLGTEMPLATE *pTemplate, PVOID pCreateParams))
PLAT_ENTRY(BOOL32, WinDismissDlg, (HWND hwndDlg, ULONG ulResult))
PLAT_ENTRY(BOOL32, WinSetWindowText, (HWND hwnd, const char *pszText))
PLAT_ENTRY(BOOL32, WinSetDlgItemText, (HWND hwndDlg, ULONG idItem, const char *pszText))
PLAT_ENTRY(BOOL32, WinSetWindowULong, (HWND hwnd, LONG lIndex, ULONG ul))
PLAT_ENTRY(ULONG, WinQueryWindowULong, (HWND hwnd, LONG lIndex))
PLAT_ENTRY(BOOL32, WinSetWindowPtr, (HWND hwnd, LONG lIndex, PVOID p))
PLAT_ENTRY(PVOID, WinQueryWindowPtr, (HWND hwnd, LONG lIndex))
PLAT_ENTRY(LONG, WinQuerySysValue, (HWND hwndDesktop, LONG iSysValue))
PLAT_ENTRY(BOOL32, WinQueryWindowPos, (HWND hwnd, SWP *pswp))
PLAT_ENTRY(BOOL32, WinSetWindowPos, (HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl))
PLAT_ENTRY(ULONG, WinMessageBox, (HWND hwndParent, HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG idWindow, ULONG flStyle))
PLAT_ENTRY(MRESULT, WinDefDlgProc, (HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2))
PLAT_ENTRY(ERRORID, WinGetLastError, (HAB hab))
PLAT_ENTRY(ERRINFO *, WinGetErrorInfo, (HAB hab))
PLAT_ENTRY(BOOL32, WinFreeErrorInfo, (ERRINFO *pErrInfo))

/* clang-format on */
