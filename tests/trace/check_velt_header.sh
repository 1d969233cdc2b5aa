#!/bin/sh
# velt.h is a C header whose Tracef is checked like printf: a C program that
# uses every call compiles cleanly, and one that passes a value of the wrong
# type for its format does not.
set -eu
cc=$1
include=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/good.c" <<'C'
#include "velt.h"
static int32_t Handler(struct VELT_ERROR_INFO *p) { return p != 0; }
void Use(void) {
    Tracef(5, "order %d of %s", 17, "ledger");
    HexTrace(5, "abc", 3);
    uint32_t serial = VELT_Ser("Book", "ledger.c", 12, 5);
    Tracef(5, "serial %u, running %u", serial, _fVeltRunning);
    VELT_TRACEF(5, "order %d of %s", 18, "ledger");
    if (serial) VELT_HEXTRACE(5, "abc", 3); else VELT_TRACEF(5, "none");
    SetErrorInfo(Handler);
}
C
cat >"$work/bad.c" <<'C'
#include "velt.h"
void Use(void) { Tracef(5, "order %d", "not a number"); }
void UseInline(void) { VELT_TRACEF(5, "order %d", "not a number"); }
C
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$include" "$work/good.c"
if "$cc" -std=c11 -Wall -Werror=format -fsyntax-only -I"$include" "$work/bad.c" 2>"$work/bad.log"; then
    echo "a wrong format argument to Tracef was accepted" >&2
    exit 1
fi
grep -q 'format' "$work/bad.log" || { cat "$work/bad.log" >&2; exit 1; }
echo "velt.h: C use compiles, a wrong format argument does not"
