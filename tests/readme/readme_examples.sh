#!/usr/bin/env bash
# Every command line of the README's tool examples runs as written, from the
# source folder with the built tools on the path:
#   - a line that sets the environment is taken into this shell;
#   - a velt-view line runs as the viewer of a region of its own: it must say
#     it is ready, show what two traced programs send (trace_demo at levels
#     1 to 4, velt_traced a serial notice at level 12) and end well on SIGTERM;
#   - any other line must succeed and print something.
#   readme_examples.sh SOURCE_DIR TOOL_DIR... -- TRACE_DEMO VELT_TRACED
set -euo pipefail
src=$1
shift
dirs=""
while [ "$1" != "--" ]; do dirs="$dirs:$1"; shift; done
shift
trace_demo=$1
velt_traced=$2
cd "$src"
work=$(mktemp -d)
viewer=""
cleanup() {
  if [ -n "$viewer" ]; then kill "$viewer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "README example failed: $1"
  shift
  printf '%s\n' "$@" | head -n 20
  exit 1
}

# Waits (at most 10 s) until the file holds the pattern.
wait_for() {
  for _ in $(seq 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

run_viewer() {
  local cmd=$1 n=$2
  local out="$work/viewer$n.out" err="$work/viewer$n.err"
  export VELTPLAT_NAMESPACE="readme$$_$n" XDG_STATE_HOME="$work/state$n"
  bash -c "exec $cmd" > "$out" 2> "$err" &
  viewer=$!
  wait_for "$err" '^velt-view: ready$' || fail "$cmd" "velt-view did not get ready:" "$(cat "$err")"
  timeout 20 "$trace_demo" > /dev/null || fail "$cmd" "the traced program failed under the viewer"
  timeout 20 "$velt_traced" serial 12 > /dev/null || fail "$cmd" "the serial notice could not be sent"
  # Every message goes to the viewer before the programs end; what it has
  # taken is written out at once.
  wait_for "$out" . || fail "$cmd" "velt-view showed nothing of what the programs sent"
  sleep 0.5
  kill -TERM "$viewer"
  local status=0
  wait "$viewer" || status=$?
  viewer=""
  [ "$status" = 0 ] || fail "$cmd" "velt-view ended with status $status:" "$(cat "$err")"
  if [[ "$cmd" == *--json* ]] && command -v python3 >/dev/null; then
    python3 -c 'import json, sys
for line in sys.stdin: json.loads(line)' < "$out" || fail "$cmd" "velt-view --json wrote a line that is no JSON:" "$(cat "$out")"
  fi
  cat "$out"
  unset VELTPLAT_NAMESPACE XDG_STATE_HOME
}

count=0
in_tools=no
while IFS= read -r line; do
  case "$line" in
    "## The tools"*) in_tools=yes; continue ;;
    "#"*) in_tools=no ;;
  esac
  [ "$in_tools" = yes ] || continue
  case "$line" in
    "    "[!\ ]*) ;;
    *) continue ;;
  esac
  cmd=${line#    }
  cmd=${cmd%%  #*}
  count=$((count + 1))
  case "$cmd" in
    "export "*)
      eval "$cmd"
      export PATH="${dirs#:}:$PATH"
      continue
      ;;
    "velt-view"*)
      echo "== $cmd"
      run_viewer "$cmd" "$count" > "$work/shown" || { cat "$work/shown"; exit 1; }
      cat "$work/shown"
      # The shell must have read the line as the README means it.
      grep -q . "$work/shown" || fail "$cmd" "it printed nothing"
      continue
      ;;
  esac
  if ! out=$(bash -c "set -o pipefail; $cmd" 2>&1); then
    fail "$cmd" "$out"
  fi
  [ -n "$out" ] || fail "$cmd" "it printed nothing"
done < README.md
if [ "$count" -lt 8 ]; then
  echo "only $count examples found under \"## The tools\" in README.md"
  exit 1
fi
echo "$count README examples ran"
