#!/usr/bin/env bash
# Sustained real time of `orvane live` on 2 cores: a 1920x1080 30 fps screen
# (an X server, Xvfb, started here) and a 640x480 camera file, recorded into
# an MP4 and streamed to an RTMP server (nginx with its RTMP module, started
# here on 127.0.0.1) for S seconds, the process held to 2 cores (taskset).
# Then the same graph with the output dropped, whose CPU is the graph's
# without the encoder. Targets: no frame dropped by the host (the mixer's own
# drops are counted apart, as are the packets an output dropped), and the
# graph without the encoder at most 10% of one core.
#
#   bench/live_sustained.sh [BUILD_DIR]     (default build/plain)
# Environment: LIVE_SUSTAINED_SECONDS (default 60).
set -euo pipefail
bench=live_sustained
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${LIVE_SUSTAINED_SECONDS:-60}
for tool in Xvfb nginx taskset; do
  command -v "$tool" >/dev/null || { echo "$bench: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
module=/usr/lib/nginx/modules/ngx_rtmp_module.so
[ -e "$module" ] || { echo "$bench: missing $module (libnginx-mod-rtmp)" >&2; exit 1; }
bench_setup "$build" "$build/blendra/libBlendraFilter.so" "$build/stamp/libStampFilter.so" \
  "$build/cuecaster/libCuecaster.so"
for library in "$build/stamp/libStampFilter.so" "$build/cuecaster/libCuecaster.so"; do
  "$orvane" register "$library" >/dev/null 2>&1
done
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT

# The X server: no TCP, a cookie of our own as the authority for any display.
python3 - "$work/xauth" <<'EOF'
import os, sys
name = b"MIT-MAGIC-COOKIE-1"
field = lambda b: len(b).to_bytes(2, "big") + b
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, b"\xff\xff" + field(b"") + field(b"") + field(name) + field(os.urandom(16)))
os.close(fd)
EOF
Xvfb -displayfd 3 -nolisten tcp -auth "$work/xauth" -screen 0 1920x1080x24 >"$work/xvfb.log" 2>&1 3>"$work/display" &
pids+=($!)
for ((i = 0; i < 300; i++)); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "$bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=:$(tr -d '\n' <"$work/display")
export XAUTHORITY=$work/xauth

# The RTMP server, recording what it receives.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs" "$work/nginx/rec"
cat >"$work/nginx/nginx.conf" <<EOF
load_module $module;
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
rtmp { server { listen 127.0.0.1:$port; application live { live on; record all; record_path $work/nginx/rec; } } }
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 300; i++)); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.1)" 2>/dev/null && break
  sleep 0.1
done

ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x00FF00:size=640x480:rate=30" -f lavfi \
  -i "testsrc2=size=240x320:rate=30" -filter_complex "[0][1]overlay=200:120:shortest=1" \
  -t "$((seconds + 2))" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/camera.mp4"

run() {  # run NAME OUT...: the live run held to 2 cores; its summary in $work/NAME.log, "cpu wall" out
  local name=$1 t
  shift
  t=$({ TIMEFORMAT='%U %S %R'
    time (cd "$work" && taskset -c 0,1 "$orvane" live --desktop "x11:$display@1920x1080" \
      --camera "$work/camera.mp4" --size 1920x1080 --seconds "$seconds" --thumbnail none --audio none "$@" \
      2>"$work/$name.log" >/dev/null); } 2>&1) || { cat "$work/$name.log" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' <<<"$t"
}

read -r cpu wall < <(run recorded --out rec.mp4 --out "rtmp://127.0.0.1:$port/live/bench")
read -r graph gwall < <(run dropped --out none)
frames=$((seconds * 30))
echo "$seconds s of 1920x1080 30 fps from the X server and a 640x480 camera file, on 2 cores:"
grep -E "frames mixed|wrote|streamed|real time" "$work/recorded.log" | sed 's/^orvane live: /  /'
mixed=$(sed -nE 's/^orvane live: ([0-9]+) frames mixed.*/\1/p' "$work/recorded.log")
awk -v m="$mixed" -v f="$frames" -v c="$cpu" -v w="$wall" -v g="$graph" -v gw="$gwall" 'BEGIN {
  printf "recorded and streamed: %.1f s CPU in %.1f s (%.0f%% of one core)\n", c, w, 100 * c / w
  printf "frames mixed of the run = %d of %d (target: all, beside the mixer'"'"'s own drops) %s\n", m, f,
    (m >= f - 1 ? "met" : "MISSED")
  r = 100 * g / gw
  printf "graph without the encoder = %.1f%% of one core (target <= 10%%) %s\n", r, (r <= 10 ? "met" : "MISSED")
}'
ls "$work/nginx/rec"/*.flv >/dev/null 2>&1 && for f in "$work/nginx/rec"/*.flv "$work/rec.mp4"; do
  printf '  %s: %s s\n' "$(basename "$f")" \
    "$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$f")"
done
