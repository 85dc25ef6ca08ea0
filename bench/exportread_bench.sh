#!/usr/bin/env bash
# What `orvane export-read` costs while it waits: the CPU time (user + system)
# of waiting for a 4096x4096 frame (48 MB) that does not come, as a share of
# one core over the extra seconds of a long wait against a short one (what
# starting and making the section cost is the short run's). Target: at most
# 5% of a core (reading the whole section every 10 ms took about half of one).
#
#   bench/exportread_bench.sh [BUILD_DIR]     (default build/plain)
# Environment: EXPORTREAD_BENCH_SECONDS (default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
seconds=${EXPORTREAD_BENCH_SECONDS:-4}
orvane=$build/host/orvane
[ -e "$orvane" ] || { echo "exportread_bench: missing $orvane" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu() {  # cpu TIMEOUT: user+system seconds of one wait that times out
  local TIMEFORMAT='%U %S' t
  t=$({ time "$orvane" export-read --size 4096x4096 --timeout "$1" --out "$work/frame.bmp" \
    >/dev/null 2>"$work/last.log"; } 2>&1) || true
  grep -q "no frame came" "$work/last.log" || { cat "$work/last.log" >&2; exit 1; }
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}

short=$(cpu 0.05)
long=$(cpu "$seconds")
awk -v s="$short" -v l="$long" -v n="$seconds" 'BEGIN {
  share = (l - s) / (n - 0.05)
  printf "ratio export-read CPU / one core while waiting = %.4g (target <= 0.05) %s\n", share,
    (share <= 0.05 ? "met" : "MISSED")
}'
