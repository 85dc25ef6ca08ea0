#!/usr/bin/env bash
# Whole jobs on a 1080p30 H.264 + AAC input that ffmpeg makes, each beside
# ffmpeg doing the same work in the same run, with the same encoder and
# settings (libx264 crf 20 preset veryfast) and default threading on both
# sides, wall time:
#   (1) the watermark: the clock and the logo (ffmpeg: overlay + drawtext);
#   (2) a keyed 640x480 camera over the 1080p desktop (ffmpeg: colorkey + overlay);
#   (3) the two with the output dropped (ffmpeg: -f null).
# Targets: ours <= 0.9 of ffmpeg's time for (1) and (2), <= 0.7 for (3).
# The audio is copied on ffmpeg's side once `orvane stamp` keeps the input's
# other streams (its --help lists --no-audio); until then ffmpeg leaves it
# out (-an), as ours does.
#
#   bench/media_bench.sh [BUILD_DIR]     (default build/plain)
# Environment: MEDIA_BENCH_SECONDS (default 20), MEDIA_BENCH_RUNS (default 1:
# each job once; more: the best of alternating runs of each side).
set -euo pipefail
bench=media_bench
source "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
secs=${MEDIA_BENCH_SECONDS:-20}
runs=${MEDIA_BENCH_RUNS:-1}
logo=$root/stamp/logo.bmp
font=$(fc-match -f '%{file}' 'Arial')
bench_setup "$build" "$build/stamp/libStampFilter.so" "$logo" "$build/blendra/libBlendraFilter.so"
"$orvane" register "$build/blendra/libBlendraFilter.so" >/dev/null 2>&1

ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440" \
  -t "$secs" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/desktop.mp4"
# A presenter before a green screen: a moving picture in the middle of pure green.
ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x00FF00:size=640x480:rate=30" \
  -f lavfi -i "testsrc2=size=240x320:rate=30" -filter_complex "[0][1]overlay=200:120:shortest=1" \
  -t "$secs" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/camera.mp4"

audio=-an
"$orvane" stamp --help | grep -q -- '--no-audio' && audio="-c:a copy"
encode=(-c:v libx264 -crf 20 -preset veryfast)
stamp=("$orvane" stamp --in "$work/desktop.mp4" --clock time --builtin-image)
mix=("$orvane" mix --in1 "$work/desktop.mp4" --in2 "$work/camera.mp4" --size 1920x1080 --pos2 1280,600
  --key2 lime,40 --main 2)
# The same pictures: the logo keyed on white and 30% transparent at the top-left, the time at the
# bottom-left; the camera keyed on green at the top-right.
stampGraph="[1]format=rgba,colorkey=white:0.01,colorchannelmixer=aa=0.7[logo];[0][logo]overlay=0:0,drawtext=fontfile=$font:fontsize=24:fontcolor=white:text='%{localtime\:%X}':x=10:y=H-10-th"
mixGraph="[1]colorkey=0x00FF00:0.3[cam];[0][cam]overlay=1280:0"
ff=(ffmpeg -nostdin -loglevel error -y)

job() {  # job NAME TARGET 'OURS' 'THEIRS': best of the runs of each, the ratio against the target
  local name=$1 target=$2 ours theirs a b i
  for ((i = 0; i < runs; i++)); do
    a=$(eval seconds "$3" 2>"$work/orvane.log") || { cat "$work/orvane.log" >&2; exit 1; }
    b=$(eval seconds "$4")
    ours=$(best "$a" "${ours:-}")
    theirs=$(best "$b" "${theirs:-}")
  done
  awk -v n="$name" -v a="$ours" -v b="$theirs" -v t="$target" 'BEGIN {
    r = a / b
    printf "%s: orvane %.2f s, ffmpeg %.2f s\n", n, a, b
    printf "ratio orvane %s / ffmpeg = %.4g (target <= %s) %s\n", n, r, t, (r <= t ? "met" : "MISSED")
  }'
}

echo "input: ${secs} s of 1080p30 H.264 + AAC; ffmpeg's audio: $audio"
job "watermark" 0.9 '"${stamp[@]}" --out "$work/o1.mp4" --codec libx264 --crf 20 --preset veryfast' \
  '"${ff[@]}" -i "$work/desktop.mp4" -i "$logo" -filter_complex "$stampGraph" "${encode[@]}" $audio "$work/f1.mp4"'
job "camera over desktop" 0.9 '"${mix[@]}" --out "$work/o2.mp4" --codec libx264 --crf 20 --preset veryfast' \
  '"${ff[@]}" -i "$work/desktop.mp4" -i "$work/camera.mp4" -filter_complex "$mixGraph" "${encode[@]}" $audio "$work/f2.mp4"'
job "watermark, dropped" 0.7 '"${stamp[@]}"' \
  '"${ff[@]}" -i "$work/desktop.mp4" -i "$logo" -filter_complex "$stampGraph" -f null -'
job "camera over desktop, dropped" 0.7 '"${mix[@]}"' \
  '"${ff[@]}" -i "$work/desktop.mp4" -i "$work/camera.mp4" -filter_complex "$mixGraph" -f null -'
