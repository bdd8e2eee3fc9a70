#!/bin/sh
# Compiles the public headers in every language standard a host may use,
# with gcc and clang, warnings as errors, alone and after X11's headers.
# usage: check_headers.sh INCLUDE_DIR SOURCE WORK_DIR
# Exits 77 (skipped) when a compiler or X11's headers are missing and
# everything that could be compiled was clean.
include=$1
source=$2
work=$3
mkdir -p "$work"
failed=0
missing=""
flags="-Wall -Wextra -pedantic -Werror -fsyntax-only"
x11=yes
if [ ! -f /usr/include/X11/Xproto.h ]; then
  x11=no
  missing="$missing X11-headers(libx11-dev)"
fi
# The first of each family that is installed (Debian's clang-14 has no
# plain "clang" unless the clang package is there too).
find_compiler() {
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      echo "$name"
      return
    fi
  done
}
for family in gcc clang; do
  if [ $family = gcc ]; then
    compiler=$(find_compiler gcc)
    cxx=$(find_compiler g++)
  else
    compiler=$(find_compiler clang clang-16 clang-15 clang-14)
    cxx=$(find_compiler clang++ clang++-16 clang++-15 clang++-14)
  fi
  if [ -z "$compiler" ] || [ -z "$cxx" ]; then
    missing="$missing $family"
    continue
  fi
  for std in c11 c17 c++11 c++14 c++17 c++20; do
    case $std in
      c++*) driver=$cxx; language=c++ ;;
      *) driver=$compiler; language=c ;;
    esac
    for variant in plain x11; do
      [ $variant = x11 ] && [ $x11 = no ] && continue
      define=""
      [ $variant = x11 ] && define=-DTRAVENOR_CHECK_WITH_X11
      if $driver -std=$std $flags $define -I"$include" -x $language "$source" >"$work/$compiler-$std-$variant.log" 2>&1
      then
        echo "ok      $compiler -std=$std ($variant)"
      else
        echo "FAILED  $compiler -std=$std ($variant):"
        sed 's/^/    /' "$work/$compiler-$std-$variant.log" | head -20
        failed=1
      fi
    done
  done
done
[ $failed = 0 ] || exit 1
if [ -n "$missing" ]; then
  echo "skipped: not installed:$missing"
  exit 77
fi
exit 0
