#!/usr/bin/env bash
# scripts/check-includes on copies of src/: it passes on the tree as it is
# and fails, naming the file and line, on each kind of fault planted in a
# copy. Usage: check_includes_test.sh SOURCE_TREE
set -uo pipefail
tree="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# One case: a name, the change made to a fresh copy, the expected outcome
# (pass or fail) and, for a failure, a text the report must carry.
check() {
  local name="$1" plant="$2" expect="$3" says="${4:-}"
  local copy="$work/$name"
  mkdir -p "$copy"
  cp -r "$tree/src" "$copy/src"
  (cd "$copy" && eval "$plant")
  local out rc
  out="$(python3 "$tree/scripts/check-includes" "$copy" 2>&1)"
  rc=$?
  if [ "$expect" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL $name: expected to pass, got:"; echo "$out"; failures=$((failures + 1))
  elif [ "$expect" = fail ] && [ $rc -eq 0 ]; then
    echo "FAIL $name: expected to fail, passed"; failures=$((failures + 1))
  elif [ -n "$says" ] && ! grep -qF -- "$says" <<<"$out"; then
    echo "FAIL $name: the report does not say '$says':"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check tree-as-it-is ':' pass
check back-include-in-a-header \
  "sed -i '1a #include \"converter/video_converter.h\"' src/probe/open.h" \
  fail 'src/probe/open.h:2: includes "converter/video_converter.h"'
check back-include-between-siblings \
  "printf '#include \"encoders/encoder_job.h\"\n' >> src/exec/monitor.cpp" \
  fail "src/exec/monitor.cpp:$(($(wc -l < "$tree/src/exec/monitor.cpp") + 1)): includes \"encoders/encoder_job.h\""
check back-include-in-a-subfolder \
  "printf '#include \"com/module.h\"\n' >> src/converter/face/media_transcoder_face.cpp" \
  fail 'src/converter/face/media_transcoder_face.cpp'
check test-of-a-folder-without-test-rules \
  "printf '#include \"converter/video_converter.h\"\n' > src/probe/planted_test.cpp" \
  fail 'src/probe/planted_test.cpp:1'
check test-within-its-test-rules \
  "echo 'tests: converter' >> src/encoders/DEPS &&
   printf '#include \"converter/video_converter.h\"\n' > src/encoders/planted_test.cpp" pass
check library-file-beyond-the-test-rules \
  "echo 'tests: converter' >> src/encoders/DEPS &&
   printf '#include \"converter/video_converter.h\"\n' > src/encoders/planted.cpp" \
  fail 'src/encoders/planted.cpp:1'
check deps-that-allow-a-circle "echo converter >> src/exec/DEPS" fail 'allow a circle'
check folder-without-deps "mkdir src/planted && echo '#include \"log/logger.h\"' > src/planted/x.cpp" \
  fail 'src/planted: no DEPS file'
check deps-naming-no-folder "echo nowhere >> src/log/DEPS" fail "'nowhere' is no folder of src/"

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
