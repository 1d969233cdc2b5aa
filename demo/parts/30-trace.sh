#!/usr/bin/env bash
# Trace library: velt-view links its views, a small traced program sends
# trace lines, a hex dump, a checked call's serial notice and its failure
# (notice, error info block and log file; the program's handler takes the
# failure over) and a dump of memory that cannot be read (caught inside the
# call), and the viewer shows what it received. Everything runs in a region of its own, so a viewer that
# runs for real never sees the demonstration.
set -euo pipefail
viewer="$DEMO_BUILD/tools/velt-view/velt-view"
traced="$DEMO_BUILD/demo/trace_demo"
out="$DEMO_OUT/trace"
mkdir -p "$out"
if [ ! -x "$viewer" ] || [ ! -x "$traced" ]; then
  echo "== trace library: velt-view or the demo program is not built; skipped"
  exit 0
fi
export VELTPLAT_NAMESPACE="demo$$"
# Drive C: of the log files is the state directory of the namespace.
export XDG_STATE_HOME="$out/state"
logs="$XDG_STATE_HOME/velt/$VELTPLAT_NAMESPACE"
rm -rf "$XDG_STATE_HOME"

echo "== trace library: velt-view and a traced program"
"$viewer" --view '1-4294967295,<' > "$out/velt-view.txt" 2> "$out/velt-view.err" &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; }
trap stop EXIT
# Wait (at most 10 s) until every view is linked.
for _ in $(seq 100); do
  grep -q '^velt-view: ready$' "$out/velt-view.err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^velt-view: ready$' "$out/velt-view.err"; then
  echo "demo: velt-view did not get ready" >&2
  cat "$out/velt-view.err" >&2
  exit 1
fi

"$traced"
# The last line the program sends, then the viewer is ended.
for _ in $(seq 100); do
  grep -q 'still running after the unreadable dump' "$out/velt-view.txt" && break
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid" || { echo "demo: velt-view did not end well" >&2; exit 1; }
trap - EXIT

echo
echo "-- what velt-view received (time, process, thread, sequence, level, view):"
cat "$out/velt-view.txt"
echo "(the sequence number missing before the last line went to the unreadable dump:"
echo " its block was given up when the call caught the fault)"
if ! grep -q 'still running after the unreadable dump' "$out/velt-view.txt"; then
  echo "demo: the viewer missed the traced program's last line" >&2
  exit 1
fi
if ! grep -q 'BookOrder (trace_demo.c\[[0-9]*\]) - failed' "$out/velt-view.txt" ||
   ! grep -q '^  szKernelText  *"ERROR_DISK_FULL \[112\]"' "$out/velt-view.txt"; then
  echo "demo: the viewer missed the failed checked call" >&2
  exit 1
fi
log=$(ls "$logs"/VELT_*.LOG 2>/dev/null | head -n 1)
if [ -z "$log" ]; then
  echo "demo: the failed checked call left no log file" >&2
  exit 1
fi
echo
echo "-- the log file of the failed checked call, $(basename "$log") (C:\\$(basename "$log") to the library),"
echo "   in $logs; its report lines end in LF CR:"
tr -d '\r' < "$log"
echo
echo "trace: outputs in $out"
