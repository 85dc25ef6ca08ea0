# What the scripts that time an orvane command against ffmpeg share. Sourced
# after `set -euo pipefail` with `bench` set to the script's name; sets root,
# the top of the source tree.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_setup BUILD_DIR LIBRARY [FILE...]: checks that orvane, the filter
# library, the files and ffmpeg are there, makes the work directory (removed
# at exit) and registers the library in a registry of its own there. Sets
# orvane and work.
bench_setup() {
  local build=$1 library=$2 f
  shift 2
  orvane=$build/host/orvane
  for f in "$orvane" "$library" "$@"; do
    [ -e "$f" ] || { echo "$bench: missing $f" >&2; exit 1; }
  done
  command -v ffmpeg >/dev/null || { echo "$bench: ffmpeg is not installed" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export ORVANE_REGISTRY=$work/registry
  "$orvane" register "$library" >/dev/null 2>&1
}

seconds() {  # seconds COMMAND...: wall time of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null || return  # a failed run gives no time
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

best() {  # best A B: the smaller of two times
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", (b == "" || a < b) ? a : b }'
}

ratio() {  # ratio COMMAND OURS THEIRS: orvane's time over ffmpeg's, against the target
  awk -v c="$1" -v a="$2" -v b="$3" 'BEGIN {
    r = a / b
    printf "ratio orvane %s / ffmpeg = %.4g (target <= 0.7) %s\n", c, r, (r <= 0.7 ? "met" : "MISSED")
  }'
}
