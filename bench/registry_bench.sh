#!/usr/bin/env bash
# `travenor register` into a big registry store (about 52 MB of other
# classes' keys): wall time and peak memory of the whole process, the median
# of three runs.
#
#   bench/registry_bench.sh [PREFIX] [MEGABYTES]   (an installed tree; default ./dist, 52)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(cd "${1:-$root/dist}" && pwd)"
megabytes="${2:-52}"
work="$(mktemp -d "${TMPDIR:-/tmp}/travenor-registry-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 - "$work/big.reg" "$megabytes" <<'PY'
import sys
path, megabytes = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    out.write("Windows Registry Editor Version 5.00\n")
    size, i = 0, 0
    while size < megabytes * 1000 * 1000:
        text = (f'\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{{{i:08X}-1234-5678-9ABC-DEF012345678}}]\n'
                f'@="Some component object {i}"\n"AppID"="{{{i:08X}-0000-1111-2222-333344445555}}"\n'
                f'"Path"="/usr/lib/something/very/long/path/to/module{i}.so"\n')
        out.write(text)
        size += len(text)
        i += 1
PY
times=() peaks=()
for _ in 1 2 3; do
  cp "$work/big.reg" "$work/registry.reg"
  report="$(TSY_REGISTRY="$work/registry.reg" /usr/bin/time -f '%e %M' "$prefix/bin/travenor" register 2>&1 >/dev/null | tail -n 1)"
  times+=("${report% *}") peaks+=("${report#* }")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
printf 'register into a %d MB store, median of 3: %.2f s, peak %d MiB\n' "$megabytes" "$(median "${times[@]}")" \
  "$(($(median "${peaks[@]}") / 1024))"
