#!/bin/sh
# run-screenshots.sh <build dir>: runs every screenshot_* program of the build;
# each renders its windows with real content into <build dir>/screenshots/.
build=${1:-build}
out="$build/screenshots"
mkdir -p "$out"
status=0
for bin in "$build"/bin/screenshot_*; do
  [ -x "$bin" ] || continue
  echo "== $(basename "$bin")"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} PONTYX_SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)" \
    "$bin" "$out" || { echo "(failed: $?)"; status=1; }
done
ls "$out"/*.png 2>/dev/null
exit $status
