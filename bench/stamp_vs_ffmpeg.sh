#!/usr/bin/env bash
# Whole process, single thread, output dropped: raw 1080p BGR24 frames through
# `orvane stamp` with the local time (Arial 24, weight 700) and a 320x100 image
# (30% transparent, white keyed), against ffmpeg with overlay and drawtext of
# the same text and image, on the same input file, in the same run.
#
#   bench/stamp_vs_ffmpeg.sh [BUILD_DIR]     (default build/plain)
# Environment: STAMP_BENCH_FRAMES (default 300).
set -euo pipefail

bench=stamp_vs_ffmpeg
source "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
frames=${STAMP_BENCH_FRAMES:-300}
logo=$root/stamp/logo.bmp
font=$(fc-match -f '%{file}' 'Arial:bold')
bench_setup "$build" "$build/stamp/libStampFilter.so" "$logo"

input=$work/in.bgr
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" \
  -f rawvideo -pix_fmt bgr24 "$input"
cat "$input" >/dev/null  # both runs read it from the page cache

ours=$(seconds "$orvane" stamp --in "$input" --raw 1920x1080@30 --clock time --font Arial --font-size 24 \
  --font-weight 700 --text-pos 20,120 --image-rect 0,0,320,100 --image "$logo" --image-blend 30,FFFFFF,1 \
  2>"$work/orvane.log")
# The same picture: the logo keyed on white and 30% transparent at the bottom-left corner, the time
# above it.
theirs=$(seconds ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 \
  -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 30 -i "$input" -i "$logo" \
  -filter_complex "[1]format=rgba,colorkey=white:0.01,colorchannelmixer=aa=0.7[logo];[0][logo]overlay=0:H-h:format=rgb,drawtext=fontfile=$font:fontsize=24:fontcolor=white:text='%{localtime\:%X}':x=20:y=H-120-th" \
  -f null -)

tail -n 1 "$work/orvane.log"
printf 'orvane stamp, %s frames: %.3f s; ffmpeg overlay and drawtext: %.3f s\n' "$frames" "$ours" "$theirs"
ratio stamp "$ours" "$theirs"
