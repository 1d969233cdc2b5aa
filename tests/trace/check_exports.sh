#!/bin/sh
# libVELT exports exactly its documented calls and its running flag, and
# nothing else: every other symbol stays inside the library.
set -eu
lib=$1
actual=$(nm -D --defined-only "$lib" | awk '
  $2 == "A" { next }                      # the version node
  { name = $3; sub(/@.*/, "", name)
    kind = ($2 == "T") ? "code" : ($2 == "B" || $2 == "D") ? "data" : "other:" $2
    print name, kind }' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<'LIST'
GetAddressOfViewList code
VELT_Check code
LockSharedMem code
SetErrorInfo code
GetProcAnchorPtr code
Tracef code
HexTrace code
VELT_Ser code
GetViewAnchorPtr code
UnlockSharedMem code
SetViewAnchorPtr code
_fVeltRunning data
LIST
)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ from the documented list" >&2
  echo "expected:" >&2; echo "$expected" >&2
  echo "actual:" >&2; echo "$actual" >&2
  exit 1
fi
echo "exports of $lib: OK"
