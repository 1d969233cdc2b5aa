/*
 * The error info block: the fixed 1048-byte record that describes one failed
 * checked call. It is the payload of message type 4, which the views receive,
 * and the argument of the application's critical error handler. Little-endian,
 * created zeroed; text fields are zero-terminated and zero behind the
 * terminator. The field names are the ones viewers show.
 */
#ifndef VELT_ERROR_INFO_H
#define VELT_ERROR_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VELT_ERRORINFO {
    char szFunction[121];   /* function name, at most 120 characters */
    char szSourceFile[260]; /* source file name, at most 259 characters */
    char abReserved[3];     /* zero */
    int32_t lLine;          /* source line number */
    char szSource[256];     /* text of the checked expression, at most 255 characters */
    int32_t lRc;            /* return code of the checked call, not 0 */
    int32_t lCrtRc;         /* C runtime error number, 0 if none */
    uint32_t ulDosErr;      /* kernel error behind the C runtime error, 0 if none */
    char szPmText[128];     /* "PMERR_name [0xcode]" and the PM message, or empty */
    char szKernelText[128]; /* "ERROR_name [code]" when the expression calls Dos..., or empty */
    char szCrtText[128];    /* C runtime text "[errno]" and "DosErr ERROR_name [code]", or empty */
    uint32_t ulTid;         /* thread id of the calling thread */
    uint32_t ulPid;         /* process id */
} VELT_ERRORINFO;

#define VELT_ERRORINFO_SIZE 1048u

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(VELT_ERRORINFO) == VELT_ERRORINFO_SIZE, "error info block size");
static_assert(offsetof(VELT_ERRORINFO, szSourceFile) == 121, "szSourceFile");
static_assert(offsetof(VELT_ERRORINFO, lLine) == 384, "lLine");
static_assert(offsetof(VELT_ERRORINFO, szSource) == 388, "szSource");
static_assert(offsetof(VELT_ERRORINFO, lRc) == 644, "lRc");
static_assert(offsetof(VELT_ERRORINFO, lCrtRc) == 648, "lCrtRc");
static_assert(offsetof(VELT_ERRORINFO, ulDosErr) == 652, "ulDosErr");
static_assert(offsetof(VELT_ERRORINFO, szPmText) == 656, "szPmText");
static_assert(offsetof(VELT_ERRORINFO, szKernelText) == 784, "szKernelText");
static_assert(offsetof(VELT_ERRORINFO, szCrtText) == 912, "szCrtText");
static_assert(offsetof(VELT_ERRORINFO, ulTid) == 1040, "ulTid");
static_assert(offsetof(VELT_ERRORINFO, ulPid) == 1044, "ulPid");
#else
_Static_assert(sizeof(VELT_ERRORINFO) == VELT_ERRORINFO_SIZE, "error info block size");
#endif

#endif /* VELT_ERROR_INFO_H */
