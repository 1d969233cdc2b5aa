/*
 * velt.h: tracing from an application through the VELT trace library.
 *
 * Every call does nothing but test one flag while no viewer has linked a
 * view. Otherwise it sends one message to each view whose filters name this
 * program and the call's level. A bad pointer or length passed to a call is
 * caught inside it: the call sends nothing more and returns, and the
 * application goes on.
 *
 * When a message cannot be sent (the viewer's queue is gone, its memory is
 * full), the library asks the user in a full-screen popup on the terminal:
 * C lets the program go on, any other key ends it with exit code 999 (a
 * parent sees 999 & 0xFF = 231). A program without a terminal goes on.
 */
#ifndef VELT_H
#define VELT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(VELT_API)
#if defined(VELT_BUILDING)
#define VELT_API __attribute__((visibility("default")))
#else
#define VELT_API
#endif
#endif

#if defined(__GNUC__)
#define VELT_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define VELT_PRINTF_FORMAT(fmt, first)
#endif

/* The block that describes one failed checked call (velt_viewer.h shows its fields). */
struct VELT_ERROR_INFO;

/* The application's critical error handler: called with the error info block
 * of a failed checked call; 0 means it takes the failure over. */
typedef int32_t (*PFNVELTERRORHANDLER)(struct VELT_ERROR_INFO *pErrorInfo);

/* Sends a text line formatted as printf does; a text longer than 2015 bytes is cut. */
VELT_API void Tracef(uint32_t ulLevel, const char *pszFormat, ...) VELT_PRINTF_FORMAT(2, 3);

/* Sends cbData bytes from pvData, for display as a hex dump. At most
 * 1048544 bytes go out (the largest block the system gives, less its
 * header); the message's length says how many. */
VELT_API void HexTrace(uint32_t ulLevel, const void *pvData, uint32_t cbData);

/* Announces a checked call: the text "function (file[line]) - check" goes out
 * with a new serial number, which the call returns for the VELT_Check that
 * reports the outcome. 0 when no view wants the level, or no viewer runs. */
VELT_API uint32_t VELT_Ser(const char *pszFunction, const char *pszSourceFile, int32_t lLine, uint32_t ulLevel);

/* Reports the outcome of a checked call: its serial number from VELT_Ser,
 * the function, where the call stands (file, line, the text of the checked
 * expression), the trace level, its return code lRc and the C runtime's
 * error number, text (or null) and the kernel error behind it. With lRc 0 the
 * views are told "function (file[line]) - done". Otherwise they are told it
 * failed and get the error info block; a log file C:\VELT_nnn.LOG records
 * the failure; the critical error handler may take it over, else the user is
 * asked (the Critical Error dialog, or the full-screen popup) whether the
 * program goes on. Returns lRc, or ends the process with exit code 999. */
VELT_API int32_t VELT_Check(uint32_t ulSerial, const char *pszFunction, const char *pszSourceFile, int32_t lLine,
                            uint32_t ulLevel, const char *pszSource, int32_t lRc, int32_t lCrtRc,
                            const char *pszCrtText, uint32_t ulDosErr);

/* Registers the critical error handler (null removes it) and tells the views
 * about it. */
VELT_API void SetErrorInfo(PFNVELTERRORHANDLER pfnHandler);

#if !defined(VELT_BUILDING)
/* 1 while a viewer has linked a view; shared by every process. */
extern volatile uint32_t _fVeltRunning;

/* Inline forms of the trace calls, for lines on hot paths: each tests
 * _fVeltRunning where it stands and calls only while a viewer runs, so that
 * an idle line costs one load and a branch instead of a call. While no
 * viewer runs their arguments are NOT evaluated: pass none whose side
 * effects the program needs. The calls above stay as they are. */
#if defined(__GNUC__)
#define VELT_LIKELY_IDLE(x) __builtin_expect(!!(x), 0)
#else
#define VELT_LIKELY_IDLE(x) (x)
#endif
#define VELT_TRACEF(ulLevel, ...)                                       \
    do {                                                                \
        if (VELT_LIKELY_IDLE(_fVeltRunning)) Tracef((ulLevel), __VA_ARGS__); \
    } while (0)
#define VELT_HEXTRACE(ulLevel, pvData, cbData)                                      \
    do {                                                                            \
        if (VELT_LIKELY_IDLE(_fVeltRunning)) HexTrace((ulLevel), (pvData), (cbData)); \
    } while (0)
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELT_H */
