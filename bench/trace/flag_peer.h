// The peer of the idle trace call (flag_peer.cpp).
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {
extern volatile uint32_t g_fPeerRunning;
void PeerTracef(uint32_t ulLevel, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
// The peer of a checked call that succeeded: the same ten arguments, the
// result passed through, its flag tested.
int32_t PeerCheck(uint32_t ulSerial, const char *pszFunction, const char *pszSourceFile, int32_t lLine,
                  uint32_t ulLevel, const char *pszSource, int32_t lRc, int32_t lCrtRc, const char *pszCrtText,
                  uint32_t ulDosErr);
}
