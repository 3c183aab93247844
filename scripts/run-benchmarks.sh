#!/bin/sh
# run-benchmarks.sh <build dir>: runs every benchmark; each prints its figures.
build=${1:-build}
for bin in "$build"/bin/bench_*; do
  [ -x "$bin" ] || continue
  echo "== $(basename "$bin")"
  "$bin" || echo "(failed: $?)"
done
