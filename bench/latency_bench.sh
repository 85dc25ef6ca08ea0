#!/usr/bin/env bash
# Latency of the live path: from a frame's start on the graph's clock (when
# the source hands it over, as a capture device does) to its packet leaving
# the muxer, median and 99th percentile over every frame of a live run of
# `orvane live` at 1280x720, 30 fps (the built-in desktop pattern and
# presenter), libx264 preset veryfast with zero-latency tuning (the live
# job's encoder settings), into an MPEG-TS file and, beside it, a UDP stream
# to 127.0.0.1 (nothing listens: the packets leave all the same).
# Targets: median <= 60 ms, p99 <= 120 ms.
#
#   bench/latency_bench.sh [BUILD_DIR]     (default build/plain)
# Environment: LATENCY_BENCH_SECONDS (default 20).
set -euo pipefail
bench=latency_bench
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
build=${1:-$root/build/plain}
seconds=${LATENCY_BENCH_SECONDS:-20}
bench_setup "$build" "$build/blendra/libBlendraFilter.so" "$build/stamp/libStampFilter.so" \
  "$build/cuecaster/libCuecaster.so"
for library in "$build/stamp/libStampFilter.so" "$build/cuecaster/libCuecaster.so"; do
  "$orvane" register "$library" >/dev/null 2>&1
done
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

(cd "$work" && "$orvane" live --seconds "$seconds" --size 1280x720 --thumbnail none --out live.ts \
  --out "udp://127.0.0.1:$port?pkt_size=1316") 2>"$work/live.log" || { cat "$work/live.log" >&2; exit 1; }
awk -v seconds="$seconds" '
  / (wrote|streamed) / && /latency/ {
    name = $0; sub(/^orvane live: (wrote|streamed) /, "", name); sub(/: .*/, "", name)
    median = $0; sub(/.*latency /, "", median); sub(/ ms median.*/, "", median)
    p99 = $0; sub(/.* ms median, /, "", p99); sub(/ ms p99.*/, "", p99)
    printf "latency %s median = %s ms (target <= 60) %s\n", name, median, (median + 0 <= 60 ? "met" : "MISSED")
    printf "latency %s p99 = %s ms (target <= 120) %s\n", name, p99, (p99 + 0 <= 120 ? "met" : "MISSED")
    found++
  }
  END { if (!found) { print "latency_bench: no latency in the summary" > "/dev/stderr"; exit 1 } }
' "$work/live.log"
grep -E "frames mixed|real time" "$work/live.log" | sed 's/^orvane live: /live run: /'
