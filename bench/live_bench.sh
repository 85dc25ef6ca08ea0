#!/usr/bin/env bash
# What the live job costs. Inputs: a 1280x720 desktop (ffmpeg's testsrc2) and a
# 320x240 camera picture on pure green, 30 fps, raw BGR24 frames in NUT files.
#
#  1. Live: `orvane live` at 1280x720, 30 fps, the sources paced by the clock,
#     output dropped (no encoder): the CPU time of the process (user + system)
#     as a share of one core over the run (target <= 15%), once with the
#     built-in synthetic sources and once with the input files.
#  2. Offline: the same graph with the sources unpaced, output dropped, against
#     ffmpeg doing the same work in one single-threaded filter graph (colorkey
#     and overlay of the camera, the logo keyed and blended, drawtext of the
#     clock and a caption), on the same input files: the best of a few
#     alternating runs of each, wall time (target <= 0.7x ffmpeg's).
#
#   bench/live_bench.sh [BUILD_DIR]     (default build/plain)
# Environment: LIVE_BENCH_SECONDS (default 10), LIVE_BENCH_RUNS (default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
seconds=${LIVE_BENCH_SECONDS:-10}
runs=${LIVE_BENCH_RUNS:-3}
frames=$((seconds * 30))
orvane=$build/host/orvane
libraries=("$build/blendra/libBlendraFilter.so" "$build/stamp/libStampFilter.so" "$build/cuecaster/libCuecaster.so")
for f in "$orvane" "${libraries[@]}"; do
  [ -e "$f" ] || { echo "live_bench: missing $f" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "live_bench: ffmpeg is not installed" >&2; exit 1; }
font=$(fc-match -f '%{file}' 'Arial:bold' 2>/dev/null || true)
[ -f "$font" ] || { echo "live_bench: no font for ffmpeg's drawtext (fc-match Arial)" >&2; exit 1; }

work=$(mktemp -d)
# The thumbnail is taken 3 s in; a shorter run asks for none (it would fail the run).
thumb=(--thumbnail "$work/thumb")
((seconds > 3)) || thumb=(--thumbnail none)
trap 'rm -rf "$work"' EXIT
export ORVANE_REGISTRY=$work/registry
for library in "${libraries[@]}"; do
  "$orvane" register "$library" >/dev/null 2>&1
done

desktop=$work/desktop.nut
camera=$work/camera.nut
logo=$work/logo.png
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30" -frames:v "$frames" \
  -c:v rawvideo -pix_fmt bgr24 "$desktop"
ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x00FF00:size=320x240:rate=30" \
  -f lavfi -i "testsrc2=size=160x160:rate=30" -filter_complex "[0][1]overlay=80:40" -frames:v "$frames" \
  -c:v rawvideo -pix_fmt bgr24 "$camera"
ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=white:size=320x100" -vf "drawtext=fontfile=$font:text=Orvane:fontsize=60:fontcolor=0xE07020:x=40:y=10" \
  -frames:v 1 "$logo"
cat "$desktop" "$camera" >/dev/null  # every run reads them from the page cache

cpu() {  # cpu COMMAND...: "user+system wall" seconds of the command and its children
  local TIMEFORMAT='%U %S %R' t
  t=$({ time "$@" >/dev/null 2>"$work/last.log"; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f %.3f\n", a[1] + a[2], a[3] }'
}

# 1. Live, output dropped: the built-in synthetic sources (what a capture
# device would hand over, drawn by the source) and the input files (decoded).
live() {  # live NAME ARGS...: one live run and its share of a core
  local name=$1 cpu_s wall_s
  shift
  read -r cpu_s wall_s < <(cpu "$orvane" live --seconds "$seconds" --out none "${thumb[@]}" "$@")
  grep -q "^orvane live: $frames frames mixed" "$work/last.log" || {
    echo "live_bench: the live run on $name did not mix $frames frames" >&2
    cat "$work/last.log" >&2
    exit 1
  }
  grep -F ' dropped (' "$work/last.log"
  awk -v c="$cpu_s" -v w="$wall_s" -v s="$seconds" -v n="$name" 'BEGIN {
    p = 100 * c / s
    printf "live on %s, %s s at 1280x720 30 fps, output dropped: %.3f s CPU in %.3f s\n", n, s, c, w
    printf "live CPU on %s = %.1f%% of one core (target <= 15%%) %s\n", n, p, (p <= 15 ? "met" : "MISSED")
  }'
}
live "the synthetic sources"
live "the input files" --desktop "$desktop" --camera "$camera"

# 2. Offline against ffmpeg.
best() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b == "" || a < b) ? a : b }'; }
ours= theirs= ours_cpu= theirs_cpu=
for _ in $(seq "$runs"); do
  read -r c w < <(cpu "$orvane" live --offline --seconds "$seconds" --desktop "$desktop" --camera "$camera" \
    --out none "${thumb[@]}")
  grep -q "^orvane live: $frames frames mixed" "$work/last.log" || {
    echo "live_bench: the offline run did not mix $frames frames" >&2
    cat "$work/last.log" >&2
    exit 1
  }
  ours=$(best "$w" "$ours")
  ours_cpu=$(best "$c" "$ours_cpu")
  read -r c w < <(cpu ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 \
    -i "$desktop" -i "$camera" -loop 1 -i "$logo" -filter_complex \
    "[1]colorkey=0x00FF00:0.08[cam];[2]colorkey=white:0.01,colorchannelmixer=aa=0.7[logo];\
[0][cam]overlay=944:16:format=rgb[m];[m][logo]overlay=16:16:format=rgb:shortest=1,\
drawtext=fontfile=$font:text='%{localtime\\:%X} Welcome to the live stream':fontsize=30:fontcolor=white:x=16:y=h-16-th" \
    -frames:v "$frames" -f null -)
  theirs=$(best "$w" "$theirs")
  theirs_cpu=$(best "$c" "$theirs_cpu")
done
printf 'offline, %s frames: orvane live %.3f s (%.3f s CPU); ffmpeg colorkey, overlay and drawtext %.3f s (%.3f s CPU) (best of %s runs each)\n' \
  "$frames" "$ours" "$ours_cpu" "$theirs" "$theirs_cpu" "$runs"
awk -v a="$ours" -v b="$theirs" -v c="$ours_cpu" -v d="$theirs_cpu" 'BEGIN {
  r = a / b
  printf "ratio orvane live offline / ffmpeg = %.4g (target <= 0.7) %s; CPU time ratio %.4g\n", r, (r <= 0.7 ? "met" : "MISSED"), c / d
}'
