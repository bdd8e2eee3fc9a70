#!/usr/bin/env bash
# The whole table of the host's and Open's costs against their anchors, in
# one run: host_length_bench.sh (probe, snapshot, batches) and
# open_length_bench at log levels 4 and 5, both sides alternating and
# pinned to the same cores, then one summary table with the runs and the
# load average at the start and the end.
#
#   bench/perf_table.sh [FOLDER] [RUNS]
#
# FOLDER: a Release build folder configured with -DTRAVENOR_BUILD_BENCH=ON
# (it has bin/travenor and bench/open_length_bench), or an installed tree
# (then the Open rows are left out: the benchmark programs are not
# installed); default ./build/bench. RUNS: runs a side of the host rows
# (default 7); the Open rows run 2 x RUNS + 1 a side.
# Environment: CORES (taskset list, default 2,3), ROWS (host rows, default
# "probe snapshot batch"), OPEN_LEVELS (default "4 5").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "${1:-$root/build/bench}" && pwd)"
runs="${2:-7}"
cores="${CORES:-2,3}"
levels="${OPEN_LEVELS:-4 5}"
[ -x "$folder/bin/travenor" ] || { echo "perf_table: no bin/travenor in $folder" >&2; exit 2; }
out="$(mktemp -d "${TMPDIR:-/tmp}/travenor-perf-table-XXXXXX")"
trap 'rm -rf "$out"' EXIT

start_load="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "perf table: $folder, cores $cores, started $(date -u +%FT%TZ), load average $start_load"

CORES="$cores" "$root/bench/host_length_bench.sh" "$folder" "$runs" | tee "$out/host.txt"

open_bench="$folder/bench/open_length_bench"
open_runs=$((2 * runs + 1))
for level in $levels; do
  if [ -x "$open_bench" ]; then
    echo "Open / bare libraries at log level $level ($open_runs runs a side):"
    taskset -c "$cores" "$open_bench" "$level" "$open_runs" | tee "$out/open$level.txt"
  fi
done
end_load="$(cut -d' ' -f1-3 /proc/loadavg)"

# host_length_bench rows: "  LEN  OURS s  THEIRS s  ratio R  diff D ms".
host_cell() {  # ROW-HEADER-PATTERN LENGTH FIELD(ratio|diff)
  awk -v head="$1" -v len="$2" -v field="$3" '
    index($0, head) == 1 { inside = 1; next }
    /^[a-z]/ { inside = 0 }
    inside && $1 == len {
      for (i = 1; i <= NF; i++) {
        if ($i == "ratio" && field == "ratio") { printf "%.3f/%.3f=%s", $(i - 4), $(i - 2), $(i + 1) }
        if ($i == "diff" && field == "diff") { printf "%+.0f ms", $(i + 1) }
      }
    }' "$out/host.txt"
}
batch_cell() {  # N wall|CPU
  awk -v n="$1" -v kind="$2" 'index($0, "batch of 40, -j " n " (" kind ")") == 1 {
      for (i = 1; i <= NF; i++) if ($i == "ratio") printf "%.2f/%.2f=%s", $(i - 4), $(i - 2), $(i + 1) }' "$out/host.txt"
}
cell() {  # FUNCTION ARGS...: its text, or "not run"
  local text
  text="$("$@")"
  printf '%s' "${text:-not run}"
}
open_cell() {  # LEVEL LENGTH CONTAINER
  [ -f "$out/open$1.txt" ] || return 0
  awk -v name="$2.$3" '$1 == name { printf "%.3f/%.3f ms=%s (%s lines)", $2, $3, $4, $5 }' "$out/open$1.txt"
}

echo
echo "| measure | 10 s | 10 min | 1 h | goal |"
echo "|---|---|---|---|---|"
printf '| travenor probe / ffprobe (%s runs, s) | %s | %s | %s | <= 1.10 |\n' "$runs" \
  "$(cell host_cell probe: 10s ratio)" "$(cell host_cell probe: 10min ratio)" "$(cell host_cell probe: 1h ratio)"
for level in $levels; do
  for container in mp4 mkv; do
    printf '| Open / bare libav, %s, level %s (%s runs) | %s | %s | %s | <= 1.10 |\n' "$container" "$level" \
      "$open_runs" "$(cell open_cell "$level" 10s "$container")" "$(cell open_cell "$level" 10min "$container")" \
      "$(cell open_cell "$level" 1h "$container")"
  done
done
printf '| travenor snapshot - ffmpeg -ss (%s runs) | %s | %s | %s | <= +30 ms |\n' "$runs" \
  "$(cell host_cell snapshot 10s diff)" "$(cell host_cell snapshot 10min diff)" "$(cell host_cell snapshot 1h diff)"
floor_cell() {  # LENGTH: the floor's median in ms
  awk -v len="$1 floor" 'index($0, "  " len) == 1 { for (i = 1; i <= NF; i++) if ($i == "s") { printf "%.0f ms", $(i - 1) * 1000; exit } }' "$out/host.txt"
}
printf '| snapshot floor: libraries + open, one process (%s runs) | %s | %s | %s | |\n' "$runs" \
  "$(cell floor_cell 10s)" "$(cell floor_cell 10min)" "$(cell floor_cell 1h)"
for n in 1 4; do
  printf '| batch of 40, -j %s, wall / xargs -P %s ffmpeg (s) | %s | | | <= 1.05 |\n' "$n" "$n" "$(cell batch_cell "$n" wall)"
  printf '| batch of 40, -j %s, CPU / xargs -P %s ffmpeg (s) | %s | | | <= 1.05 |\n' "$n" "$n" "$(cell batch_cell "$n" CPU)"
done
echo
echo "load average: $start_load at the start, $end_load at the end; cores $cores"
