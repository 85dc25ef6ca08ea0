#!/usr/bin/env bash
# How true the colours stay through `orvane stamp`: a 1080p H.264 input that
# ffmpeg makes (its test picture at half saturation, as a camera's colours
# are, coded and tagged BT.601 as ffmpeg's own conversion codes it) is stamped (the built-in logo at the top-left, the clock at
# the bottom-left) into H.264 at crf 18, and the PSNR of the right half of
# the picture, which the filter leaves untouched, is measured against the
# source with ffmpeg's psnr filter. Beside it the same for a plain ffmpeg run
# that forces the pictures through bgr24 and back. Target: ours >= 47 dB.
#
#   bench/colour_psnr.sh [BUILD_DIR]     (default build/plain)
# Environment: COLOUR_PSNR_SIZE (default 1920x1080), COLOUR_PSNR_SECONDS (default 2).
set -euo pipefail
bench=colour_psnr
source "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
size=${COLOUR_PSNR_SIZE:-1920x1080}
secs=${COLOUR_PSNR_SECONDS:-2}
bench_setup "$build" "$build/stamp/libStampFilter.so"

ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=$size:rate=30" -t "$secs" -vf hue=s=0.5 \
  -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m \
  -color_trc smpte170m -color_range tv "$work/in.mp4"
"$orvane" stamp --in "$work/in.mp4" --builtin-image --clock time --codec libx264 --crf 18 \
  --out "$work/ours.mp4" 2>"$work/ours.log" || { cat "$work/ours.log" >&2; exit 1; }
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/in.mp4" -vf format=bgr24,format=yuv420p \
  -c:v libx264 -crf 18 "$work/theirs.mp4"

psnr() {  # psnr FILE: the average PSNR of the right half against the source
  ffmpeg -nostdin -hide_banner -i "$1" -i "$work/in.mp4" -filter_complex \
    "[0:v]crop=iw/2:ih:iw/2:0[a];[1:v]crop=iw/2:ih:iw/2:0[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1
}
ours=$(psnr "$work/ours.mp4")
theirs=$(psnr "$work/theirs.mp4")
awk -v a="$ours" -v b="$theirs" -v s="$size" 'BEGIN {
  printf "psnr of the untouched half, %s, crf 18: orvane stamp = %.2f dB (target >= 47) %s; ffmpeg through bgr24 = %.2f dB\n",
    s, a, (a >= 47 ? "met" : "MISSED"), b
}'
