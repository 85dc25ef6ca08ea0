#!/usr/bin/env bash
# Whole process, single thread, output dropped: two raw BGR24 inputs, 1080p and
# a 640x480 picture on pure green, through `orvane mix` (the small one keyed on
# green, on top at the right), against ffmpeg with colorkey and overlay on the
# same input files, in the same run: the best of a few alternating runs of
# each, so that a machine busy with other work disturbs the ratio less.
#
#   bench/mix_vs_ffmpeg.sh [BUILD_DIR]     (default build/plain)
# Environment: MIX_BENCH_FRAMES (default 300), MIX_BENCH_RUNS (default 3).
set -euo pipefail

bench=mix_vs_ffmpeg
source "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
frames=${MIX_BENCH_FRAMES:-300}
runs=${MIX_BENCH_RUNS:-3}
bench_setup "$build" "$build/blendra/libBlendraFilter.so"

big=$work/big.bgr
small=$work/small.bgr
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" \
  -f rawvideo -pix_fmt bgr24 "$big"
ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x00FF00:size=640x480:rate=30" \
  -f lavfi -i "testsrc2=size=320x240:rate=30" -filter_complex "[0][1]overlay=160:120" -frames:v "$frames" \
  -f rawvideo -pix_fmt bgr24 "$small"
cat "$big" "$small" >/dev/null  # both runs read them from the page cache

ours= theirs=
for _ in $(seq "$runs"); do
  # The small picture's bottom-left corner at (1280, 600) from the bottom-left:
  # its top edge meets the frame's top edge.
  t=$(seconds "$orvane" mix --in1 "$big" --raw1 1920x1080@30 --in2 "$small" --raw2 640x480@30 \
    --size 1920x1080 --pos2 1280,600 --key2 00FF00,20 --main 2 2>"$work/orvane.log")
  ours=$(best "$t" "$ours")
  t=$(seconds ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 \
    -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 30 -i "$big" -f rawvideo -pix_fmt bgr24 -s 640x480 -r 30 -i "$small" \
    -filter_complex "[1]colorkey=0x00FF00:0.08[k];[0][k]overlay=1280:0:format=rgb" -f null -)
  theirs=$(best "$t" "$theirs")
done

tail -n 1 "$work/orvane.log"
grep -q "^$frames frames mixed, 1920x1080" "$work/orvane.log" || {
  echo "mix_vs_ffmpeg: orvane mix did not mix $frames frames" >&2
  cat "$work/orvane.log" >&2
  exit 1
}
printf 'orvane mix, %s frames: %.3f s; ffmpeg colorkey and overlay: %.3f s (best of %s runs each)\n' \
  "$frames" "$ours" "$theirs" "$runs"
ratio mix "$ours" "$theirs"
