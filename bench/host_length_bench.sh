#!/usr/bin/env bash
# Whole-process costs of the host against their anchors, at 10 s, 10 min
# and 1 h MP4 inputs (the long ones repeat a 10 s clip with -c copy), the
# two sides alternating (the first side changes every run), pinned with
# taskset to two cores:
#   probe     `travenor probe IN`            / `ffprobe -show_format -show_streams IN`
#   snapshot  `travenor snapshot IN T OUT`   / `ffmpeg -ss T -i IN -frames:v 1 OUT`
#             and, in a build folder, its floor: the wall time of a process
#             that only loads the FFmpeg libraries and opens the input
#             (`open_length_bench --once bare IN`), which a snapshot pays on
#             top of FFmpeg's own run since the component opens the input
#             in the host before FFmpeg opens it again in the child
#   batch     `travenor convert -j N` of 40 short clips
#                                            / `xargs -P N ffmpeg` with the arguments
#                                              the launcher handed FFmpeg for each
# Prints medians (wall seconds; CPU seconds of the children for batches),
# ratios and the load average at the start and the end.
#
#   bench/host_length_bench.sh [PREFIX] [RUNS]   (an installed tree or a build
#                                                 folder with bin/travenor; default ./dist, 7)
# Environment: CORES (taskset list, default 2,3), ROWS (default "probe snapshot batch").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(cd "${1:-$root/dist}" && pwd)"
runs="${2:-7}"
cores="${CORES:-2,3}"
rows="${ROWS:-probe snapshot batch}"
host="$prefix/bin/travenor"
work="$(mktemp -d "${TMPDIR:-/tmp}/travenor-length-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TSY_REGISTRY="$work/registry.reg"
pin() { taskset -c "$cores" "$@"; }
now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk "BEGIN { printf \"%.3f\", $1 / $2 }"; }
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); cores $cores; $runs runs a side"

ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:duration=10:sample_rate=44100 \
  -c:v libx264 -preset ultrafast -g 50 -c:a aac -shortest "$work/10s.mp4"
ffmpeg -nostdin -v error -y -stream_loop 59 -i "$work/10s.mp4" -c copy "$work/10min.mp4"
ffmpeg -nostdin -v error -y -stream_loop 359 -i "$work/10s.mp4" -c copy "$work/1h.mp4"

# Times `ours` and `theirs` (two functions) alternately; prints the medians.
compare() {
  local label="$1" ours="$2" theirs="$3" o=() t=() t0 t1 i
  for ((i = 0; i < runs; i++)); do
    for side in 0 1; do
      if (((side + i) % 2 == 0)); then
        t0=$(now); "$ours"; t1=$(now); o+=("$(awk "BEGIN { print $t1 - $t0 }")")
      else
        t0=$(now); "$theirs"; t1=$(now); t+=("$(awk "BEGIN { print $t1 - $t0 }")")
      fi
    done
  done
  local mo mt
  mo=$(median "${o[@]}") mt=$(median "${t[@]}")
  printf '%-28s %9.4f s %9.4f s  ratio %s  diff %+.1f ms\n' "$label" "$mo" "$mt" "$(ratio "$mo" "$mt")" \
    "$(awk "BEGIN { print ($mo - $mt) * 1000 }")"
}

for row in $rows; do
  case "$row" in
    probe)
      echo "probe: travenor probe / ffprobe"
      for len in 10s 10min 1h; do
        in="$work/$len.mp4"
        ours() { pin "$host" probe "$in" >/dev/null; }
        theirs() { pin ffprobe -v quiet -show_format -show_streams "$in" >/dev/null; }
        compare "  $len" ours theirs
      done
      ;;
    snapshot)
      echo "snapshot at 5 s: travenor snapshot / ffmpeg -ss T -i IN -frames:v 1"
      for len in 10s 10min 1h; do
        in="$work/$len.mp4"
        ours() { pin "$host" snapshot "$in" 5 "$work/ours.jpg" >/dev/null; }
        theirs() { pin ffmpeg -nostdin -v quiet -y -ss 00:00:05.00 -i "$in" -frames:v 1 "$work/theirs.jpg"; }
        compare "  $len" ours theirs
        if [ -x "$prefix/bench/open_length_bench" ]; then
          f=()
          for ((i = 0; i < runs; i++)); do
            t0=$(now); pin "$prefix/bench/open_length_bench" --once bare "$in" 0 >/dev/null; t1=$(now)
            f+=("$(awk "BEGIN { print $t1 - $t0 }")")
          done
          printf '  %-26s %9.4f s  (libraries + open, a process)\n' "$len floor" "$(median "${f[@]}")"
        fi
      done
      ;;
    batch)
      mkdir -p "$work/clips" "$work/out"
      for i in $(seq -w 1 40); do
        ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=160x120:rate=25:duration=1" \
          -f lavfi -i "sine=frequency=$((200 + 10#$i * 10)):duration=1" -c:v mpeg4 -c:a aac -shortest \
          "$work/clips/c$i.mp4"
      done
      # The arguments the launcher hands FFmpeg, recorded by a stand-in
      # FFmpeg that then runs the real one: a word a line, a job a block.
      printf '#!/bin/sh\n{ for a in "$@"; do printf "%%s\\n" "$a"; done; echo; } >> "%s/launched"\nexec ffmpeg "$@"\n' \
        "$work" >"$work/record-ffmpeg"
      chmod +x "$work/record-ffmpeg"
      rm -f "$work/launched"
      TSY_FFMPEG="$work/record-ffmpeg" "$host" convert -j 1 --progress none --format avi --output-dir "$work/out" \
        "$work"/clips/c*.mp4 >/dev/null 2>&1
      # One file of NUL-separated words a job, writing into direct/, for xargs.
      mkdir -p "$work/jobs" "$work/direct"
      awk -v dir="$work/jobs" -v out="$work/out/" -v direct="$work/direct/" '
        BEGIN { n = 0; f = "" }
        /^$/ { if (f != "") close(f); f = ""; n++; next }
        { if (f == "") f = sprintf("%s/j%03d", dir, n); i = index($0, out)
          if (i > 0) $0 = substr($0, 1, i - 1) direct substr($0, i + length(out))
          printf "%s%c", $0, 0 > f }' "$work/launched"
      [ "$(ls "$work/jobs" | wc -l)" -eq 40 ] || { echo "expected 40 recorded jobs" >&2; exit 1; }
      for n in 1 4; do
        ours() {
          pin "$host" convert -j "$n" --progress none --format avi --output-dir "$work/out" "$work"/clips/c*.mp4 \
            >/dev/null 2>&1
        }
        theirs() {
          printf '%s\n' "$work"/jobs/j* | pin xargs -P "$n" -I{} sh -c 'xargs -0 ffmpeg -nostdin -y <"$1" >/dev/null 2>&1' _ {}
        }
        compare "batch of 40, -j $n (wall)" ours theirs
        # CPU of the whole process tree, user + system.
        cpu() { /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1 && awk '{ print $1 + $2 }' "$work/cpu"; }
        oc=() tc=()
        for ((i = 0; i < runs; i++)); do
          oc+=("$(cpu taskset -c "$cores" "$host" convert -j "$n" --progress none --format avi --output-dir "$work/out" "$work"/clips/c*.mp4)")
          tc+=("$(cpu sh -c 'printf "%s\n" "$0"/jobs/j* | taskset -c "$1" xargs -P "$2" -I{} sh -c '"'"'xargs -0 ffmpeg -nostdin -y <"$1" >/dev/null 2>&1'"'"' _ {}' "$work" "$cores" "$n")")
        done
        mo=$(median "${oc[@]}") mt=$(median "${tc[@]}")
        printf '%-28s %9.4f s %9.4f s  ratio %s\n' "batch of 40, -j $n (CPU)" "$mo" "$mt" "$(ratio "$mo" "$mt")"
      done
      ;;
  esac
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
