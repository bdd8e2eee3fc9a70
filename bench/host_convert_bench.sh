#!/usr/bin/env bash
# Whole-process cost of the host: `travenor convert` of a 10-second 640x480
# clip against the FFmpeg program run directly with the argument text the
# host's job used (shown by --verbose), alternating, five runs each; prints
# the medians and their ratio.
#
#   bench/host_convert_bench.sh [PREFIX]   (an installed tree; default ./dist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(cd "${1:-$root/dist}" && pwd)"
host="$prefix/bin/travenor"
work="$(mktemp -d "${TMPDIR:-/tmp}/travenor-host-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TSY_REGISTRY="$work/registry.reg"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=duration=10:size=640x480:rate=25 \
  -f lavfi -i sine=frequency=440:duration=10:sample_rate=44100 -c:v mpeg4 -q:v 5 -c:a aac -shortest "$work/clip.mp4"

# The argument text of the host's job, run the same way by bash.
arguments="$("$host" convert --verbose --progress none "$work/clip.mp4" "$work/host.avi" 2>&1 |
  sed -n 's/^travenor: FFmpeg: //p' | head -n 1)"
[ -n "$arguments" ] || { echo "no argument text from the host" >&2; exit 1; }
direct="${arguments//\"$work\/host.avi\"/\"$work\/direct.avi\"}"

now() { date +%s.%N; }
host_times=() direct_times=()
for _ in 1 2 3 4 5; do
  t0=$(now); "$host" convert --progress none "$work/clip.mp4" "$work/host.avi"; t1=$(now)
  host_times+=("$(awk "BEGIN { print $t1 - $t0 }")")
  t0=$(now); eval "$direct" </dev/null >/dev/null 2>&1; t1=$(now)
  direct_times+=("$(awk "BEGIN { print $t1 - $t0 }")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
h=$(median "${host_times[@]}") d=$(median "${direct_times[@]}")
printf 'travenor convert (whole process), median: %.3f s\n' "$h"
printf 'FFmpeg directly, same arguments, median:  %.3f s\n' "$d"
printf 'ratio: %.3f\n' "$(awk "BEGIN { print $h / $d }")"
