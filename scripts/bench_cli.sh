#!/usr/bin/env bash
# Whole-frame timing of kelix-render on the default scene at 1080p, repeated
# (the machine may be shared: compare figures of one repetition, and look at
# the ranges). Each repetition runs, back to back:
#   - 60 frames to 8-bit PNG files (peak resident memory with /usr/bin/time),
#   - one frame to a PNG file (the start-up every run pays),
#   - 60 frames to a stream thrown away, where the module runs alone (a
#     stream is written in turn, between frames),
#   - 60 frames to float EXR files.
# A frame's time in a run is (run - single-frame run) / 59: what each frame
# adds once the program is up. The module's time per frame is the mean of the
# "(effect X ms)" log lines, the first frame (which starts its threads) left
# out.
# Usage: scripts/bench_cli.sh [build-dir] [repetitions]   (default build, 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
reps="${2:-5}"
render="$build/cli/kelix-render"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
scene="$root/examples/default.json"
timed=()
[[ -x /usr/bin/time ]] && timed=(/usr/bin/time -f "%M" -o "$out/rss.txt")

now() { date +%s.%N; }
# The module's mean time per frame in a log, the first frame left out.
effect() {
  sed -n 's/.*(effect \([0-9.]*\) ms).*/\1/p' "$1" |
    awk 'NR > 1 { s += $1; n++ } END { if (n) printf "%.2f", s / n; else print 0 }'
}

echo "processors: $(nproc); 1080p default scene; $reps repetitions"
printf '%-4s %9s %9s %9s %9s %7s %9s %8s %9s %8s\n' rep "png ms/f" "effect" "alone" \
  "png/eff" "png/al" "exr ms/f" "exr/png" "startup" "rss MB"
for ((rep = 1; rep <= reps; ++rep)); do
  rm -rf "$out"/seq "$out"/exr && mkdir -p "$out"/seq "$out"/exr
  a=$(now)
  "${timed[@]}" "$render" "$scene" -o "$out/seq/seq.####.png" --frames 0-59 \
    >/dev/null 2>"$out/png.log"
  b=$(now)
  "$render" "$scene" -o "$out/one.png" --frames 0 -q >/dev/null
  c=$(now)
  "$render" "$scene" -o - --frames 0-59 >/dev/null 2>"$out/alone.log"
  d=$(now)
  "$render" "$scene" -d 32 -o "$out/exr/seq.####.exr" --frames 0-59 >/dev/null 2>"$out/exr.log"
  e=$(now)
  rss=0
  [[ -f "$out/rss.txt" ]] && rss=$(tail -n 1 "$out/rss.txt")
  awk -v rep="$rep" -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v e="$e" -v rss="$rss" \
    -v eff="$(effect "$out/png.log")" -v alone="$(effect "$out/alone.log")" 'BEGIN {
    one = c - b; png = (b - a - one) / 59 * 1000; exr = (e - d - one) / 59 * 1000
    printf "%-4d %9.1f %9.1f %9.1f %9.2f %7.2f %9.1f %8.2f %9.1f %8.0f\n", rep, png, eff,
      alone, png / eff, png / alone, exr, exr / png, one * 1000 / png, rss / 1024 }'
done | tee "$out/table.txt"
# Ranges over the repetitions.
awk 'NR > 0 { for (i = 2; i <= NF; ++i) { if (NR == 1 || $i < lo[i]) lo[i] = $i;
              if (NR == 1 || $i > hi[i]) hi[i] = $i } }
     END { printf "%-4s", "range"; for (i = 2; i <= NF; ++i) printf " %s-%s", lo[i], hi[i];
           print "" }' "$out/table.txt"
cat <<'EOF'
png ms/f, exr ms/f: a frame's time in a 60-frame run of 8-bit PNG, float EXR
effect: the module's time per frame in the PNG run; alone: with nothing else running
png/eff, png/al: a PNG frame against the module's time in the same run, and alone
startup: the one-frame run against a PNG frame's time (in frames)
rss MB: the PNG run's peak resident memory
EOF
