#!/usr/bin/env bash
# The audio-video offset of orvane live's output: a desktop file that is black
# with a white flash at 1.0, 2.0 and 3.0 s and a sound file that is silent with
# a 1 kHz beep at the same times go through the live job on the graph's clock
# (the video paced by the clock, the sound relayed to the writer and encoded to
# AAC). In the output, each flash's first frame (the picture's mean luma jumps)
# and each beep's onset (the end of a silence) are found with ffmpeg's
# signalstats and silencedetect; the offset is sound minus picture, in ms,
# target within one video frame (33 ms at 30 fps).
#
#   bench/live_av_offset.sh [BUILD_DIR]     (default build/plain)
set -euo pipefail

bench=live_av_offset
source "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
bench_setup "$build" "$build/blendra/libBlendraFilter.so"
"$orvane" register "$build/stamp/libStampFilter.so" >/dev/null 2>&1
"$orvane" register "$build/cuecaster/libCuecaster.so" >/dev/null 2>&1

ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=black:size=640x360:rate=30:duration=4" \
  -vf "geq=lum='if(gte(T,0.95)*lt(mod(T+0.0001,1),0.1),235,16)':cb=128:cr=128" -c:v ffv1 "$work/flash.mkv"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=4" \
  -af "volume='if(gte(t,0.95)*lt(mod(t+0.0001,1),0.1),1,0)':eval=frame" "$work/beep.wav"

(cd "$work" && "$orvane" live --desktop flash.mkv --camera presenter:64x48@15 --audio beep.wav --seconds 3.9 \
  --size 640x360 --thumbnail none --out out.mp4 2>/dev/null)

flashes=$(ffprobe -v error -f lavfi "movie=$work/out.mp4,signalstats" \
  -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0 |
  awk -F, 'BEGIN { bright = 0 } { if ($2 > 100 && !bright) print $1; bright = ($2 > 100) }')
beeps=$(ffmpeg -nostdin -i "$work/out.mp4" -af silencedetect=n=-30dB:d=0.05 -f null - 2>&1 |
  sed -nE 's/.*silence_end: ([0-9.]+).*/\1/p')
echo "$bench: flashes at $(echo $flashes) s, beeps at $(echo $beeps) s"
paste <(echo "$flashes") <(echo "$beeps") | awk -v b="$bench" '
  NF == 2 { d = ($2 - $1) * 1000; sum += d; n++; if (d < 0 ? -d > worst : d > worst) worst = (d < 0 ? -d : d) }
  END {
    if (n == 0) { print b ": no flash and beep found" > "/dev/stderr"; exit 1 }
    printf "%s: audio - video offset %.1f ms mean, %.1f ms worst of %d (target within +-33 ms) %s\n",
           b, sum / n, worst, n, worst <= 33.4 ? "met" : "MISSED"
  }'
