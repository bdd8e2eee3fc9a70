#!/usr/bin/env bash
# What a user gets by default: `travenor convert IN OUT.ext` against plain
# `ffmpeg -i IN OUT.ext` for MP4, Matroska and WebM, on generated camera-like
# clips (1080p, 720p, SD; fractal and test pattern with a little grain,
# H.264 and AAC) and on any real clips given. For each pair it prints the
# size, the SSIM against the input and the CPU seconds (user + system of the
# whole process tree, which other load on the machine hardly changes), and
# checks the goals: at most 1.10 x FFmpeg's size, an SSIM no more than 0.003
# below FFmpeg's, at most 1.25 x FFmpeg's CPU seconds. Exits 1 when a goal
# is missed.
#
#   bench/default_outputs.sh [PREFIX] [REAL-CLIP...]   (PREFIX: an installed tree; default ./dist)
#
# Environment: SECONDS_PER_CLIP (default 6), CLIPS (default "1080p 720p sd"),
# EXTENSIONS (default "mp4 mkv webm"), TRAVENOR_ARGS (more options for
# `travenor convert`, to try other settings).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(cd "${1:-$root/dist}" && pwd)"
shift || true
host="$prefix/bin/travenor"
[ -x "$host" ] || { echo "no $host (install the tree first: cmake --install BUILD --prefix PREFIX)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/travenor-defaults-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TSY_REGISTRY="$work/registry.reg"
seconds="${SECONDS_PER_CLIP:-6}"
read -r -a clips <<<"${CLIPS:-1080p 720p sd}"
read -r -a extensions <<<"${EXTENSIONS:-mp4 mkv webm}"
read -r -a extra <<<"${TRAVENOR_ARGS:-}"

# A camera-like clip: the average of a fractal zoom and a moving test
# pattern, with fine grain, as H.264 High at a high rate and stereo AAC.
make_clip() { # NAME WxH RATE
  local size="$2" rate="$3"
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "mandelbrot=size=$size:rate=$rate" -f lavfi -i "testsrc2=size=$size:rate=$rate" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -f lavfi -i "sine=frequency=660:sample_rate=48000" \
    -filter_complex "[0:v][1:v]blend=all_mode=average,noise=alls=4:allf=t,format=yuv420p[v];[2:a][3:a]join=inputs=2:channel_layout=stereo[a]" \
    -map "[v]" -map "[a]" -t "$seconds" -c:v libx264 -preset fast -crf 14 -c:a aac -b:a 192k "$work/$1.mp4"
}

inputs=()
for clip in "${clips[@]}"; do
  case "$clip" in
    1080p) make_clip 1080p 1920x1080 25 ;;
    720p) make_clip 720p 1280x720 30000/1001 ;;
    sd) make_clip sd 640x480 25 ;;
    *) echo "unknown clip $clip (1080p, 720p, sd)" >&2; exit 2 ;;
  esac
  inputs+=("$work/$clip.mp4")
done
for real in "$@"; do inputs+=("$(cd "$(dirname "$real")" && pwd)/$(basename "$real")"); done

# CPU seconds (user + system) of a command and all it waited for.
cpu() { # OUT-FILE COMMAND...
  local t="$1"; shift
  /usr/bin/time -f "%U %S" -o "$t" "$@" </dev/null >/dev/null 2>"$t.err" || { cat "$t.err" >&2; return 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$t"
}
ssim() { # OUTPUT INPUT
  ffmpeg -hide_banner -nostats -i "$1" -i "$2" -lavfi "[0:v][1:v]ssim" -f null - 2>&1 |
    sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -n 1
}
size_kb() { echo $(( ($(stat -c %s "$1") + 512) / 1024 )); }
streams() { # "h264+aac"
  ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$1" | paste -sd+
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
printf '%-12s %-4s | %-15s %7s %7s %5s | %7s %7s %6s | %7s %7s %5s | %s\n' \
  clip ext "travenor gives" "kB" "ffmpeg" "x" "SSIM" "ffmpeg" "diff" "CPU-s" "ffmpeg" "x" verdict
failed=0
for in in "${inputs[@]}"; do
  name="$(basename "${in%.*}")"
  for ext in "${extensions[@]}"; do
    ours="$work/$name.travenor.$ext" theirs="$work/$name.ffmpeg.$ext"
    c_ours=$(cpu "$work/t1" "$host" convert --progress none "${extra[@]}" "$in" "$ours")
    c_theirs=$(cpu "$work/t2" ffmpeg -hide_banner -nostdin -y -i "$in" "$theirs")
    s_ours=$(ssim "$ours" "$in") s_theirs=$(ssim "$theirs" "$in")
    k_ours=$(size_kb "$ours") k_theirs=$(size_kb "$theirs")
    line=$(awk -v ko="$k_ours" -v kt="$k_theirs" -v so="$s_ours" -v st="$s_theirs" -v co="$c_ours" -v ct="$c_theirs" '
      BEGIN {
        sx = ko / kt; cx = ct > 0 ? co / ct : 0; d = so - st
        v = (sx <= 1.10 && d >= -0.003 && cx <= 1.25) ? "ok" : "MISSED"
        printf "%7d %7d %5.2f | %7.4f %7.4f %+6.4f | %7.2f %7.2f %5.2f | %s", ko, kt, sx, so, st, d, co, ct, cx, v
      }')
    printf '%-12s %-4s | %-15s %s\n' "$name" "$ext" "$(streams "$ours")" "$line"
    case "$line" in *MISSED*) failed=1 ;; esac
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
