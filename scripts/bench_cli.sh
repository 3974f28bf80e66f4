#!/usr/bin/env bash
# Whole-frame timing of kelix-render: 60 frames of the default scene at 1080p
# in one run, against 60 runs of one frame each, measured back to back.
# Usage: scripts/bench_cli.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
render="$build/cli/kelix-render"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
scene="$root/examples/default.json"
echo "processors: $(nproc)"
start=$(date +%s.%N)
"$render" "$scene" -o "$out/seq.####.png" --frames 0-59 -q > /dev/null
mid=$(date +%s.%N)
for f in $(seq 0 59); do
  "$render" "$scene" -o "$out/one.png" --frames "$f" -q > /dev/null
done
end=$(date +%s.%N)
awk -v a="$start" -v b="$mid" -v c="$end" 'BEGIN {
  seq = b - a; singles = c - b;
  printf "60 frames in one run: %.2f s (%.0f ms/frame)\n", seq, seq * 1000 / 60;
  printf "60 single-frame runs: %.2f s (%.0f ms/run)\n", singles, singles * 1000 / 60;
  printf "ratio: %.3f (target at most 1.3)\n", seq / singles }'
