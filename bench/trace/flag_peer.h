// The peer of the idle trace call (flag_peer.cpp).
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {
extern volatile uint32_t g_fPeerRunning;
void PeerTracef(uint32_t ulLevel, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
}
