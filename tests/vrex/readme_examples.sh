#!/usr/bin/env bash
# The tool examples of the README run as written, from the source folder with
# the built tools on the path, and each of them prints something.
#   readme_examples.sh SOURCE_DIR VREX_DIR KERV_FILT_DIR
set -euo pipefail
src=$1
export PATH="$2:$3:$PATH"
cd "$src"
count=0
in_tools=no
while IFS= read -r line; do
  case "$line" in
    "## The tools"*) in_tools=yes; continue ;;
    "## "*) in_tools=no ;;
  esac
  [ "$in_tools" = yes ] || continue
  case "$line" in
    "    vrex "* | "    kerv-filt "* | "    head "*) ;;
    *) continue ;;
  esac
  cmd=${line#    }
  cmd=${cmd%%  #*}
  if ! out=$(bash -c "set -o pipefail; $cmd" 2>&1); then
    echo "README example failed: $cmd"
    echo "$out" | head -n 5
    exit 1
  fi
  if [ -z "$out" ]; then
    echo "README example printed nothing: $cmd"
    exit 1
  fi
  count=$((count + 1))
done < README.md
if [ "$count" -lt 5 ]; then
  echo "only $count tool examples found in README.md"
  exit 1
fi
echo "$count README examples ran"
