#!/usr/bin/env bash
# Demangler: the public symbols in the linker map of an old program go through
# kerv-filt, once as full texts and once as the plain function names that a
# dump-analysis tool shows (dmglCsetFunctionName).
set -euo pipefail
data="$(cd "$(dirname "$0")/.." && pwd)/data"
tool="$DEMO_BUILD/tools/kerv-filt/kerv-filt"
map="$data/oldprog.map"
out="$DEMO_OUT/demangle"
mkdir -p "$out"

echo "== demangler: $(basename "$map") through kerv-filt --specials"
"$tool" --specials < "$map" > "$out/oldprog.demangled.map"
cat "$out/oldprog.demangled.map"

# The filter replaces words only: every other byte of the map is kept, so the
# layout and the line count stay as they were.
if [ "$(wc -l < "$map")" != "$(wc -l < "$out/oldprog.demangled.map")" ]; then
  echo "demo: kerv-filt changed the number of lines" >&2
  exit 1
fi

echo
echo "== demangler: plain names (kerv-filt --function-name and --variable-name)"
awk 'NF == 2 && $1 ~ /^000[12]:/ { print $2 }' "$map" > "$out/symbols.txt"
"$tool" --function-name < "$out/symbols.txt" > "$out/function-names.txt"
"$tool" --variable-name < "$out/symbols.txt" > "$out/variable-names.txt"
paste "$out/symbols.txt" "$out/function-names.txt" "$out/variable-names.txt" |
  awk -F'\t' '{
    kind = ($1 != $2) ? "function" : ($1 != $3) ? "variable" : "as is"
    name = ($1 != $2) ? $2 : $3
    printf "  %-50s %-9s %s\n", $1, kind, name
  }' | tee "$out/plain-names.txt"
echo "demangle: outputs in $out"
