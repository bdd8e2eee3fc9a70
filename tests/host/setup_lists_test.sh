#!/usr/bin/env bash
# scripts/setup's two package sets: the one scripts/demo installs holds what
# building and running the host needs and none of the test, Windows or
# packaging tools; the full one holds all of it.
# Usage: setup_lists_test.sh SOURCE_FOLDER
set -euo pipefail
root=$1
runtime=$("$root/scripts/setup" --runtime --list)
full=$("$root/scripts/setup" --list)
fail() {
  echo "FAILED: $*"
  exit 1
}
for p in build-essential cmake ninja-build pkg-config ffmpeg libavformat-dev libavcodec-dev libswscale-dev \
  libmp3lame-dev; do
  grep -qx "$p" <<<"$runtime" || fail "the runtime set lacks $p"
done
for pattern in wine mingw clang lintian gtest gmock benchmark debootstrap wixl slurm munge python3; do
  if grep -q "$pattern" <<<"$runtime"; then fail "the runtime set holds $(grep "$pattern" <<<"$runtime" | tr '\n' ' ')"; fi
done
while IFS= read -r p; do
  grep -qx "$p" <<<"$full" || fail "the full set lacks $p of the runtime set"
done <<<"$runtime"
for p in wine libgtest-dev clang-format lintian slurm-wlm munge; do
  grep -qx "$p" <<<"$full" || fail "the full set lacks $p"
done
grep -q 'scripts/setup" --runtime' "$root/scripts/demo" || fail "scripts/demo does not install the runtime set only"
if "$root/scripts/setup" --bogus 2>/dev/null; then fail "an unknown option was taken"; fi
echo "runtime set: $(wc -l <<<"$runtime") packages; full set: $(wc -l <<<"$full")"
