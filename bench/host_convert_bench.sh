#!/usr/bin/env bash
# Whole-process cost of the host: `travenor convert` of a 10-second 640x480
# clip against the FFmpeg program run directly with the arguments the
# launcher handed it for the host's job (recorded once by a stand-in FFmpeg
# named by TSY_FFMPEG), alternating, five runs each; prints the medians and
# their ratio.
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

# The arguments the launcher hands FFmpeg, a word a line, recorded by a
# stand-in that then runs the real program.
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "%s/launched"\nexec ffmpeg "$@"\n' "$work" \
  >"$work/record-ffmpeg"
chmod +x "$work/record-ffmpeg"
TSY_FFMPEG="$work/record-ffmpeg" "$host" convert --progress none "$work/clip.mp4" "$work/host.avi"
[ -s "$work/launched" ] || { echo "no arguments recorded from the launcher" >&2; exit 1; }
mapfile -t launched <"$work/launched"
direct=()
for a in "${launched[@]}"; do direct+=("${a//$work\/host.avi/$work/direct.avi}"); done

now() { date +%s.%N; }
host_times=() direct_times=()
for _ in 1 2 3 4 5; do
  t0=$(now); "$host" convert --progress none "$work/clip.mp4" "$work/host.avi"; t1=$(now)
  host_times+=("$(awk "BEGIN { print $t1 - $t0 }")")
  t0=$(now); ffmpeg "${direct[@]}" </dev/null >/dev/null 2>&1; t1=$(now)
  direct_times+=("$(awk "BEGIN { print $t1 - $t0 }")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
h=$(median "${host_times[@]}") d=$(median "${direct_times[@]}")
printf 'travenor convert (whole process), median: %.3f s\n' "$h"
printf 'FFmpeg directly, same arguments, median:  %.3f s\n' "$d"
printf 'ratio: %.3f\n' "$(awk "BEGIN { print $h / $d }")"
