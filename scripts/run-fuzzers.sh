#!/bin/sh
# run-fuzzers.sh <build dir> <seconds>: a bounded libFuzzer run of every fuzz
# target, starting from its checked-in corpus (new inputs go to a scratch
# folder, the tree stays untouched).
set -e
build=$1; seconds=${2:-10}
src=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for bin in "$build"/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" | sed 's/^fuzz_//')
  mkdir -p "$scratch/$name"
  echo "== fuzz $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$scratch/$name-" \
       "$scratch/$name" "$src/tests/fuzz/corpus/$name" > "$scratch/$name.log" 2>&1; then
    tail -50 "$scratch/$name.log"
    for f in "$scratch/$name"-crash-* "$scratch/$name"-leak-* "$scratch/$name"-timeout-*; do [ -f "$f" ] && { echo "input $f:"; od -An -tx1 "$f" | head -20; }; done
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$scratch/$name.log" | tail -2
  fi
done
exit $status
