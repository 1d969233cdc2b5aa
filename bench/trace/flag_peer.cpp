// The peer of the idle trace call: a variadic call into a shared library of
// its own that tests one exported flag and returns while it is 0.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "flag_peer.h"

extern "C" {

// Volatile makes each test load the flag from memory again, so a call cannot reuse a value read
// earlier.
__attribute__((visibility("default"))) volatile uint32_t g_fPeerRunning = 0;

namespace {
// Both formatting paths write here from the start, so a later text replaces the earlier one;
// longer text is cut to 255 characters and a terminator.
char g_sink[256];
}

// Consumes the caller's list through the pointer; va_end stays with the caller.
__attribute__((visibility("default"), noinline)) void PeerSendFormatted(const char *pszFormat, va_list *args) {
    std::vsnprintf(g_sink, sizeof g_sink, pszFormat, *args);
}

__attribute__((visibility("default"))) void PeerTracef(uint32_t ulLevel, const char *pszFormat, ...) {
    // Tested before va_start, so an idle call formats nothing.
    if (!g_fPeerRunning) {
        return;
    }
    (void)ulLevel;
    va_list args;
    va_start(args, pszFormat);
    PeerSendFormatted(pszFormat, &args);
    va_end(args);
}

__attribute__((visibility("default"), noinline)) int32_t PeerReport(int32_t lRc, const char *pszFunction) {
    std::snprintf(g_sink, sizeof g_sink, "%s %d", pszFunction, lRc);
    return lRc;
}

__attribute__((visibility("default"))) int32_t PeerCheck(uint32_t ulSerial, const char *pszFunction,
                                                         const char *pszSourceFile, int32_t lLine, uint32_t ulLevel,
                                                         const char *pszSource, int32_t lRc, int32_t lCrtRc,
                                                         const char *pszCrtText, uint32_t ulDosErr) {
    // A failure is reported even while the flag is 0: lRc 5 goes on to PeerReport and comes back
    // as 5.
    if (lRc == 0 && !g_fPeerRunning) {
        return 0;
    }
    (void)ulSerial, (void)pszSourceFile, (void)lLine, (void)ulLevel, (void)pszSource, (void)lCrtRc, (void)pszCrtText,
        (void)ulDosErr;
    return PeerReport(lRc, pszFunction);
}

} // extern "C"
