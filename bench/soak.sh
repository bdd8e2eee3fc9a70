#!/usr/bin/env bash
# Soak of the installed host under the conditions an unlucky user meets:
# COUNT mixed `travenor convert` jobs (default 1000), each one of
#   plain        a good job, left alone
#   sigint       interrupted (SIGINT) at a random moment
#   sigkill      killed (SIGKILL) at a random moment
#   full-disk    its output on a full file system (a small tmpfs, as root)
#   fifo-input   a named pipe as the input
#   fifo-output  a named pipe as the output, with a reader
#   flood        behind an FFmpeg that leaves a child flooding its stderr
#   sigchld      a host started with SIGCHLD ignored
# and reports the jobs, the false successes (exit 0 with an output that
# holds nothing to play), the hangs (a job not ended within 60 s), and the
# processes and files left behind. All three must be 0. Not part of CI.
#
#   bench/soak.sh [PREFIX] [COUNT]   (an installed tree; default ./dist)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(cd "${1:-$root/dist}" && pwd)"
count="${2:-1000}"
host="$prefix/bin/travenor"
work="$(mktemp -d "${TMPDIR:-/tmp}/travenor-soak-XXXXXX")"
full="$work/full"
mounted=0
cleanup() {
  [ "$mounted" = 1 ] && umount "$full" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export TSY_REGISTRY="$work/registry.reg"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/out" "$full"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=duration=2:size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -c:a aac -shortest "$work/clip.mp4" || exit 1
mkfifo "$work/input.mp4"

# An FFmpeg that leaves a process behind which writes to stderr without
# pause (it ends when the pipe is closed on it).
cat >"$work/flooding-ffmpeg" <<EOF
#!/bin/sh
( yes x >&2 & )
exec "$(command -v ffmpeg)" "\$@"
EOF
chmod +x "$work/flooding-ffmpeg"

# A full disk: a tmpfs too small for the output (root only).
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null; then
  mounted=1
  head -c 60k /dev/zero >"$full/filler" 2>/dev/null
fi

kinds=(plain sigint sigkill fifo-input fifo-output flood sigchld)
[ "$mounted" = 1 ] && kinds+=(full-disk)
declare -A jobs=() falses=() hangs=()
leftover_processes=0

# True when the file holds a stream that FFmpeg can read.
plays() { [ -n "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$1" 2>/dev/null)" ]; }

# Processes of this soak still there after a job: those whose command line
# names the work folder (never this script's own).
stray_processes() {
  local pid
  for pid in $(pgrep -f -- "$work" 2>/dev/null); do
    [ "$pid" = "$$" ] && continue
    [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$work" && echo "$pid"
  done
}

for ((i = 1; i <= count; i++)); do
  kind="${kinds[RANDOM % ${#kinds[@]}]}"
  jobs[$kind]=$((${jobs[$kind]:-0} + 1))
  out="$work/out/o$i.mkv"
  input="$work/clip.mp4"
  env=()
  wrap=()
  case "$kind" in
  fifo-input) input="$work/input.mp4" ;;
  fifo-output)
    out="$work/out/o$i.ts"
    mkfifo "$out"
    cat "$out" >/dev/null &
    reader=$!
    ;;
  full-disk) out="$full/o$i.mkv" ;;
  flood) env=(TSY_FFMPEG="$work/flooding-ffmpeg") ;;
  sigchld) wrap=(perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV or die') ;;
  esac
  start=$(date +%s.%N)
  env "${env[@]}" timeout -s KILL 60 "${wrap[@]}" "$host" convert --progress none "$input" "$out" \
    >/dev/null 2>"$work/err" &
  job=$!
  case "$kind" in
  sigint | sigkill)
    sleep "0.$((RANDOM % 9))$((RANDOM % 10))"
    # The host is the child of timeout.
    target=$(pgrep -P "$job" 2>/dev/null | head -n 1)
    [ -n "$target" ] && kill "-$([ "$kind" = sigint ] && echo INT || echo KILL)" "$target" 2>/dev/null
    ;;
  esac
  wait "$job" 2>/dev/null
  status=$?
  elapsed=$(awk "BEGIN { print $(date +%s.%N) - $start }")
  if [ "$status" = 137 ] && [ "$kind" != sigkill ]; then
    hangs[$kind]=$((${hangs[$kind]:-0} + 1))
    echo "hang: job $i ($kind) after ${elapsed}s" >&2
  fi
  if [ "$status" = 0 ] && [ "$kind" != fifo-output ] && ! plays "$out"; then
    falses[$kind]=$((${falses[$kind]:-0} + 1))
    echo "false success: job $i ($kind): $(head -c 300 "$work/err")" >&2
  fi
  [ "$kind" = fifo-output ] && { kill "$reader" 2>/dev/null; wait "$reader" 2>/dev/null; }
  # What a job leaves must be gone within two seconds.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -z "$(stray_processes)" ] && break
    sleep 0.2
  done
  stray="$(stray_processes)"
  if [ -n "$stray" ]; then
    leftover_processes=$((leftover_processes + $(wc -w <<<"$stray")))
    echo "left behind by job $i ($kind): $(for p in $stray; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)" >&2
    for p in $stray; do kill -KILL "$p" 2>/dev/null; done
  fi
  rm -f "$out" "$full"/o*.mkv
done

# The next start removes what killed hosts left in the temporary folder.
"$host" convert --progress none "$work/clip.mp4" "$work/out/last.mkv" >/dev/null 2>&1
rm -f "$work/out/last.mkv"
leftover_files=$(find "$TMPDIR" "$work/out" -mindepth 1 | wc -l)
[ "$leftover_files" -gt 0 ] && find "$TMPDIR" "$work/out" -mindepth 1 | head -n 10 >&2

total_false=0 total_hangs=0
printf '%-12s %6s %6s %6s\n' kind jobs false hangs
for kind in "${kinds[@]}"; do
  printf '%-12s %6d %6d %6d\n' "$kind" "${jobs[$kind]:-0}" "${falses[$kind]:-0}" "${hangs[$kind]:-0}"
  total_false=$((total_false + ${falses[$kind]:-0}))
  total_hangs=$((total_hangs + ${hangs[$kind]:-0}))
done
[ "$mounted" = 1 ] || echo "(no full-disk jobs: mounting a tmpfs needs root)"
echo "jobs: $count  false successes: $total_false  hangs: $total_hangs  processes left: $leftover_processes  files left: $leftover_files"
[ "$total_false" = 0 ] && [ "$total_hangs" = 0 ] && [ "$leftover_processes" = 0 ] && [ "$leftover_files" = 0 ]
