// The inline forms of velt.h: the flag is tested where the line stands, and
// while no viewer runs the arguments are not evaluated. The program stands
// in for the library with a flag and calls of its own, so that what the
// forms call, and with what, can be seen.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "velt.h"

extern "C" {
volatile uint32_t _fVeltRunning = 0;

namespace {
std::string g_sent;
}

void Tracef(uint32_t ulLevel, const char *pszFormat, ...) {
    char text[256];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(text, sizeof text, pszFormat, args);
    va_end(args);
    g_sent += std::to_string(ulLevel) + ":" + text + ";";
}

void HexTrace(uint32_t ulLevel, const void *pvData, uint32_t cbData) {
    g_sent += std::to_string(ulLevel) + ":" + std::string(static_cast<const char *>(pvData), cbData) + ";";
}
}

namespace {

int g_evaluated = 0;
int Count() { return ++g_evaluated; }

TEST(InlineForm, IdleSkipsTheCallAndItsArgumentsRunningCallsWithThem) {
    g_sent.clear();
    g_evaluated = 0;
    _fVeltRunning = 0;
    VELT_TRACEF(5, "n %d", Count());
    VELT_HEXTRACE(6, "ab", static_cast<uint32_t>(Count()));
    EXPECT_EQ(g_evaluated, 0);
    EXPECT_EQ(g_sent, "");

    _fVeltRunning = 1;
    VELT_TRACEF(5, "n %d", Count());
    VELT_HEXTRACE(6, "ab", static_cast<uint32_t>(Count()));
    EXPECT_EQ(g_evaluated, 2);
    EXPECT_EQ(g_sent, "5:n 1;6:ab;");
}

TEST(InlineForm, IsOneStatementInAnIfWithoutBraces) {
    g_sent.clear();
    _fVeltRunning = 1;
    bool wanted = false;
    if (wanted)
        VELT_TRACEF(5, "never");
    else
        VELT_TRACEF(5, "else %s", "branch");
    EXPECT_EQ(g_sent, "5:else branch;");
}

} // namespace
