#!/usr/bin/env bash
# Disassembler: a small C program compiled here into a 32-bit object and
# listed through the vrex tool: function labels from the symbol table,
# external names on the calls from the relocations, and the jump table and
# the handler table as stored addresses (data lines).
set -euo pipefail
data="$(cd "$(dirname "$0")/.." && pwd)/data"
tool="$DEMO_BUILD/tools/vrex/vrex"
out="$DEMO_OUT/disassemble"
mkdir -p "$out"

# i486 code without PIC: what a 386/486 disassembler is for. Without a
# 32-bit gcc (Debian: gcc-multilib) the copies built from the same sources
# with the same commands are listed instead.
have_m32=yes
if ! command -v gcc >/dev/null 2>&1 ||
   ! printf 'int main(void){return 0;}\n' | gcc -m32 -x c -o /dev/null - >/dev/null 2>&1; then
  have_m32=no
  echo "demo: no gcc -m32 here (Debian: gcc-multilib); listing the prebuilt copies in demo/data/prebuilt"
fi
obj="$out/sample386.o"
exe="$out/sample386"
if [ "$have_m32" = yes ]; then
  gcc -m32 -march=i486 -O2 -fno-pic -c "$data/sample386.c" -o "$obj"
  gcc -m32 -march=i486 -O2 -fno-pic -no-pie "$data/sample386.c" "$data/sample386-main.c" -o "$exe"
else
  cp "$data/prebuilt/sample386.o" "$obj"
  cp "$data/prebuilt/sample386" "$exe"
fi
"$tool" "$obj" > "$out/sample386.text.lst"
"$tool" --section .rodata "$obj" > "$out/sample386.rodata.lst"

echo "== disassembler: .text of $(basename "$obj") (gcc -m32 -march=i486 -O2), first lines"
head -n 60 "$out/sample386.text.lst"
echo "   ... ($(wc -l < "$out/sample386.text.lst") lines in $out/sample386.text.lst)"

echo
echo "== disassembler: the functions and the calls that carry external names"
grep -E '^ [0-9a-f]{4}  [A-Za-z_][A-Za-z0-9_.]*$|call +' "$out/sample386.text.lst"

echo
echo "== disassembler: .rodata, where the addresses of the jump table and the handlers are stored"
cat "$out/sample386.rodata.lst"

# Linked into a program, the calls to the C library go through the linkage
# table, and the tool names its stubs.
"$tool" "$exe" > "$out/sample386.exe.lst"
echo
echo "== disassembler: the same code linked into a program; its calls through the linkage table"
grep -E 'call +[A-Za-z_]+@plt$' "$out/sample386.exe.lst" | head -n 12

# The calls to the C library must show their names, not offsets.
for name in printf strlen puts strcmp; do
  if ! grep -Eq "call +$name\$" "$out/sample386.text.lst" ||
     ! grep -Eq "call +$name@plt\$" "$out/sample386.exe.lst"; then
    echo "demo: a listing shows no call of $name" >&2
    exit 1
  fi
done
echo "disassemble: outputs in $out"
