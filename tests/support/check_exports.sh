#!/bin/sh
# A library exports exactly the names of its list ("NAME code" or "NAME data",
# one a line) and nothing else: every other symbol stays inside it.
#   check_exports.sh LIBRARY LIST
set -eu
lib=$1
list=$2
actual=$(nm -D --defined-only "$lib" | awk '
  $2 == "A" { next }                      # the version node
  { name = $3; sub(/@.*/, "", name)
    kind = ($2 == "T") ? "code" : ($2 == "B" || $2 == "D") ? "data" : "other:" $2
    print name, kind }' | LC_ALL=C sort)
expected=$(grep -v '^#' "$list" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ from the documented list" >&2
  echo "expected:" >&2; echo "$expected" >&2
  echo "actual:" >&2; echo "$actual" >&2
  exit 1
fi
echo "exports of $lib: OK"
