#!/usr/bin/env bash
# A frame some seconds into a long 1080p30 H.264 file (a key frame every 8 s,
# as libx264 places them by default): `orvane stamp -ss T --frames 1` beside
# `ffmpeg -ss T -i IN -frames:v 1`, both with the frame dropped, single
# thread, wall time, the best of SEEK_BENCH_RUNS alternating runs of each.
# Both seek to the key frame before T and decode from there; reading the file
# from its start instead would cost a multiple of ffmpeg's time at the later
# point. Target: ours <= 1.5 of ffmpeg's at each point.
#
#   bench/seek_vs_ffmpeg.sh [BUILD_DIR]     (default build/plain)
# Environment: SEEK_BENCH_SECONDS (the file's length, default 60; the points
# are 5 s in and 4 s before the end), SEEK_BENCH_RUNS (default 3).
set -euo pipefail
bench=seek_bench
source "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
secs=${SEEK_BENCH_SECONDS:-60}
runs=${SEEK_BENCH_RUNS:-3}
bench_setup "$build" "$build/stamp/libStampFilter.so"

ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$secs" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/long.mp4"

for at in 5 $((secs > 9 ? secs - 4 : secs / 2)); do
  ours= theirs=
  for ((i = 0; i < runs; i++)); do
    a=$(seconds "$orvane" stamp --in "$work/long.mp4" -ss "$at" --frames 1 --threads 1 --out none 2>/dev/null)
    b=$(seconds ffmpeg -nostdin -loglevel error -threads 1 -ss "$at" -i "$work/long.mp4" -frames:v 1 -f null -)
    ours=$(best "$a" "$ours")
    theirs=$(best "$b" "$theirs")
  done
  awk -v t="$at" -v a="$ours" -v b="$theirs" 'BEGIN {
    r = a / b
    printf "seek %s s in: orvane %.3f s, ffmpeg %.3f s\n", t, a, b
    printf "ratio orvane -ss %s / ffmpeg -ss %s = %.4g (target <= 1.5) %s\n", t, t, r, (r <= 1.5 ? "met" : "MISSED")
  }'
done
