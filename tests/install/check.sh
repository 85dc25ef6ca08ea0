#!/usr/bin/env bash
# The native install as a host's developer meets it: stages `cmake --install`
# of BUILD_DIR into a temporary prefix (or takes the one given), builds the
# C host of this folder and the frame examples against it with pkg-config
# alone (linked with --as-needed, as distributions link by default), registers
# the installed filters into a registry of its own, and runs each program,
# which checks the pixels it gets back. Ends with "N passed, N failed".
#
#   tests/install/check.sh BUILD_DIR [PREFIX]
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: check.sh BUILD_DIR [PREFIX]}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=${2:-$work/prefix}
passed=0
failed=0

step() {  # WHAT COMMAND...: runs COMMAND, its output into the log, and counts it
  local what=$1
  shift
  if "$@" >"$work/step.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^[a-z_]+: ' "$work/step.log" || true
  else
    failed=$((failed + 1))
    echo "== $what FAILED" >&2
    tail -n 30 "$work/step.log" >&2
  fi
}

if [ -z "${2:-}" ]; then
  cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 ||
    { tail -n 20 "$work/install.log" >&2; echo "0 passed, 1 failed"; exit 1; }
fi
pc=$(find "$stage" -name orvane-filters.pc | head -n 1)
[ -n "$pc" ] || { echo "no orvane-filters.pc under $stage" >&2; echo "0 passed, 1 failed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs orvane-filters) || { echo "0 passed, 1 failed"; exit 1; }

export ORVANE_REGISTRY=$work/registry
for lib in "$(pkg-config --variable=filterdir orvane-filters)"/*.so; do
  "$stage/bin/orvane" register "$lib" >>"$work/register.log" 2>&1 ||
    { cat "$work/register.log" >&2; echo "0 passed, 1 failed"; exit 1; }
done

# shellcheck disable=SC2086  # pkg-config's flags are words
step "the C host builds" cc -std=c11 -Wall -Wextra -Werror -pedantic -Wl,--as-needed \
  "$root/tests/install/stamp_frames.c" $flags -o "$work/stamp_frames_c"
step "the C host stamps and reads back its frames" "$work/stamp_frames_c" "$work"
for example in stamp_frames mix_frames; do
  # shellcheck disable=SC2086
  step "examples/$example.cpp builds" c++ -std=c++17 -Wall -Wextra -Werror -Wl,--as-needed \
    "$root/examples/$example.cpp" $flags -o "$work/$example"
  step "examples/$example.cpp runs" "$work/$example"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
