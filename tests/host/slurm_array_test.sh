#!/usr/bin/env bash
# A batch split over a Slurm job array: the test starts a one-node cluster
# of its own (munged, slurmctld, slurmd in a temporary folder, as root), runs
# `travenor convert --inputs-from LIST --shard I/N` in 4 array tasks over 12
# generated clips, and checks from the merged reports that every clip was
# converted exactly once. Skipped, with a line saying why, where the cluster
# cannot start.
# Usage: slurm_array_test.sh TRAVENOR WORK_FOLDER
set -euo pipefail
host=$1
work=$2

skip() {
  echo "SKIPPED: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "the cluster's daemons run as root"
for program in munged mungekey slurmctld slurmd sbatch sinfo squeue scancel ffmpeg; do
  command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (scripts/setup installs slurm-wlm and munge)"
done

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
chmod 755 "$work"
cluster=$work/cluster
mkdir -p "$cluster/munge" "$cluster/state" "$cluster/spool"
chmod 711 "$cluster/munge"

cleanup() {
  if [ -n "${SLURM_CONF:-}" ]; then
    scancel --quiet --full --user=root 2>/dev/null || true
  fi
  # The daemons are not our children: each is stopped by its pid file and
  # waited for, so that none outlives the test.
  local daemons=()
  for file in "$cluster/slurmd.pid" "$cluster/slurmctld.pid" "$cluster/munge/pid"; do
    if [ -s "$file" ]; then
      daemons+=("$(cat "$file")")
      kill "${daemons[-1]}" 2>/dev/null || true
    fi
  done
  for pid in "${daemons[@]}"; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Logs of the cluster, shown when something goes wrong.
show_logs() {
  for log in "$cluster"/*.log "$cluster/munge/log"; do
    [ -f "$log" ] || continue
    echo "== $log"
    tail -n 20 "$log"
  done
}

mungekey -c -k "$cluster/munge/key" >/dev/null 2>&1 || skip "mungekey cannot make a key"
munged -f --socket="$cluster/munge/sock" --key-file="$cluster/munge/key" --log-file="$cluster/munge/log" \
  --pid-file="$cluster/munge/pid" --seed-file="$cluster/munge/seed" ||
  { show_logs; skip "munged does not start"; }

node=$(hostname -s 2>/dev/null || echo localhost)
cpus=$(nproc)
[ "$cpus" -gt 4 ] && cpus=4
# Ports of our own, away from a cluster the machine may run.
port=$((20000 + RANDOM % 20000))
cat >"$cluster/slurm.conf" <<CONF
ClusterName=travenortest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$cluster/munge/sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SchedulerType=sched/builtin
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE
CONF
export SLURM_CONF=$cluster/slurm.conf

slurmctld -i || { show_logs; skip "slurmctld does not start"; }
slurmd -N "$node" || { show_logs; skip "slurmd does not start"; }
ready=false
for _ in $(seq 1 60); do
  if sinfo -h -o '%T' 2>/dev/null | grep -qx 'idle'; then
    ready=true
    break
  fi
  sleep 0.5
done
$ready || { show_logs; sinfo 2>&1 || true; skip "the node did not come up"; }

# 12 one-second clips, one with a blank in its name.
mkdir -p "$work/clips" "$work/out"
: >"$work/list.txt"
for i in $(seq 1 12); do
  clip="$work/clips/clip $i.mp4"
  [ "$i" -gt 1 ] && clip="$work/clips/clip$i.mp4"
  ffmpeg -v error -y -f lavfi -i "testsrc=duration=1:size=96x64:rate=10" -f lavfi -i "sine=duration=1" \
    -c:v mpeg4 -c:a aac -shortest "$clip"
  echo "$clip" >>"$work/list.txt"
done

# The job array, as docs/host-guide.md shows it.
cat >"$work/convert.sbatch" <<JOB
#!/bin/bash
#SBATCH --array=0-3
#SBATCH --output=$work/task-%a.log
exec "$host" convert --inputs-from "$work/list.txt" --shard "\$SLURM_ARRAY_TASK_ID/4" \\
  --output-dir "$work/out" --format mkv --jobs 1 --report "$work/out/report-\$SLURM_ARRAY_TASK_ID.jsonl"
JOB
if ! timeout 300 sbatch --wait --quiet "$work/convert.sbatch"; then
  for log in "$work"/task-*.log; do
    echo "== $log"
    cat "$log"
  done
  show_logs
  echo "FAILED: the job array did not finish well"
  exit 1
fi

fail() {
  echo "FAILED: $*"
  for log in "$work"/task-*.log; do
    echo "== $log"
    cat "$log"
  done
  exit 1
}

# Every task wrote its report; merged, they name every clip exactly once.
for task in 0 1 2 3; do
  [ -f "$work/out/report-$task.jsonl" ] || fail "task $task wrote no report"
done
cat "$work"/out/report-*.jsonl >"$work/merged.jsonl"
lines=$(wc -l <"$work/merged.jsonl")
[ "$lines" -eq 12 ] || fail "the merged reports have $lines lines, not 12"
while IFS= read -r clip; do
  n=$(grep -cF "\"input\":\"$clip\"" "$work/merged.jsonl" || true)
  [ "$n" -eq 1 ] || fail "$clip is in the reports $n times"
  out="$work/out/$(basename "${clip%.mp4}").mkv"
  [ -s "$out" ] || fail "$out was not written"
done <"$work/list.txt"
grep -q '"code":0' "$work/merged.jsonl" || fail "no job succeeded"
if grep -v '"code":0' "$work/merged.jsonl"; then fail "a job failed"; fi
outputs=$(find "$work/out" -name '*.mkv' | wc -l)
[ "$outputs" -eq 12 ] || fail "$outputs outputs, not 12"
echo "12 clips converted by 4 array tasks, each exactly once"
