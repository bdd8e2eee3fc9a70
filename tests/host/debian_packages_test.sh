#!/usr/bin/env bash
# The Debian packages of a build tree: scripts/package builds libtravenor1,
# libtravenor-dev and travenor; each holds what it should, the library's
# Depends name every library its files need; lintian finds no error, no
# warning and no hardening tag. Run as root (and with the Debian mirror in
# reach), the packages are then installed with apt-get into a fresh
# bookworm root made by debootstrap, which registers the component; the
# host converts a generated clip through the registration, and after a purge
# nothing of the packages is left in the root.
#
# debian_packages_test.sh SOURCE_DIR BUILD_DIR WORK
#
# The root is kept as a tarball (with the dependencies' packages downloaded)
# in $TRAVENOR_ROOT_CACHE (default /var/cache/travenor/debian-root), so
# that only the first run downloads.
set -euo pipefail
source_dir="$1" build="$2" work="$3"
start=$SECONDS
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
"$source_dir/scripts/package" "$build" "$work/debs" >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  fail "scripts/package"
}
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)"
deb() { echo "$work/debs/$1_${version}_${arch}.deb"; }
for p in libtravenor1 libtravenor-dev travenor; do [ -f "$(deb $p)" ] || fail "no $(deb $p)"; done

# Each file in its package.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
expect() {
  local package="$1" path
  shift
  local listed
  listed="$(contents "$package")"
  for path in "$@"; do
    grep -qx -- "$path" <<<"$listed" || fail "$package lacks $path"
  done
}
expect libtravenor1 /usr/lib/travenor/libtravenor.so.1 /usr/lib/travenor/ffmpeg /usr/lib/travenor/travenor-register \
  "/usr/lib/$multiarch/libtravenor.so.1" /usr/lib/tessaly/lib/libTsyServiceBridge.so /usr/share/doc/libtravenor1/copyright
expect libtravenor-dev /usr/include/travenor/media_transcoder.h "/usr/lib/$multiarch/libtravenor.so" \
  "/usr/lib/$multiarch/pkgconfig/travenor.pc" "/usr/lib/$multiarch/cmake/Travenor/TravenorConfig.cmake" \
  /usr/share/doc/libtravenor-dev/examples/plain_host.c /usr/share/doc/libtravenor-dev/examples/python_host.py
expect travenor /usr/bin/travenor /usr/share/man/man1/travenor.1.gz /usr/share/bash-completion/completions/travenor
if contents travenor | grep -q '^/usr/lib/' || contents libtravenor1 | grep -q -e '^/usr/include' -e '^/usr/bin'; then
  fail "a file is in the wrong package"
fi

# Depends: the library's names every library its ELF files need (swscale
# among them), and those bound at run time; the others need the library at
# this very version.
depends="$(dpkg-deb -f "$(deb libtravenor1)" Depends)"
names="$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")"
for d in ffmpeg libavformat59 libavcodec59 libavutil57 libswresample4 libswscale6 libmp3lame0 libc6 libstdc++6; do
  grep -qxF "$d" <<<"$names" || fail "libtravenor1 does not depend on $d: $depends"
done
for p in libtravenor-dev travenor; do
  dpkg-deb -f "$(deb $p)" Depends | grep -qF "libtravenor1 (= $version)" || fail "$p does not depend on libtravenor1 (= $version)"
done
dpkg-deb --ctrl-tarfile "$(deb libtravenor1)" | tar -tf - | grep -qx './symbols' || fail "libtravenor1 has no symbols file"

# The .pc names the system's folders as pkg-config filters them.
mkdir -p "$work/pc"
dpkg-deb -x "$(deb libtravenor-dev)" "$work/pc"
pc="$work/pc/usr/lib/$multiarch/pkgconfig/travenor.pc"
grep -qx 'prefix=/usr' "$pc" || fail "travenor.pc: $(cat "$pc")"
grep -q '^Requires.private: ' "$pc" || fail "travenor.pc has no Requires.private"
flags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs travenor)"
# (lame's own -I/usr/include/lame comes through Requires.private.)
for flag in $flags; do
  case "$flag" in
    -ltravenor | -I/usr/include/lame) ;;
    *) fail "pkg-config --cflags --libs travenor gives '$flags'" ;;
  esac
done
grep -q -- -ltravenor <<<"$flags" || fail "pkg-config --libs travenor gives '$flags'"

lintian_out="$(lintian --tag-display-limit 0 "$(deb libtravenor1)" "$(deb libtravenor-dev)" "$(deb travenor)" 2>&1 |
  grep -v '^running with root privileges' || true)"
if grep -qE '^[EW]: |hardening-' <<<"$lintian_out"; then
  fail "lintian:
$lintian_out"
fi
echo "packages built and checked in $((SECONDS - start)) s"

# ---- the packages in a fresh Debian root ----
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing into a debootstrap root needs root"
  exit 0
fi
if ! command -v debootstrap >/dev/null; then
  echo "SKIPPED: debootstrap is not installed (scripts/setup installs it)"
  exit 0
fi
start=$SECONDS
cache="${TRAVENOR_ROOT_CACHE:-/var/cache/travenor/debian-root}"
tarball="$cache/bookworm-$arch.tar"
mirror="${TRAVENOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
root="$work/root"
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
# The root is thrown away after the test: dpkg need not sync each file.
apt_fast=(-o Dpkg::Options::=--force-unsafe-io)
mount_root() {
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
}

if [ ! -f "$tarball" ]; then
  mkdir -p "$cache"
  echo "making the bookworm root (once; kept in $tarball)"
  if ! timeout 900 debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -5 "$work/debootstrap.log"
    echo "SKIPPED: debootstrap could not make a bookworm root from $mirror"
    exit 0
  fi
  mount_root
  # The packages' dependencies, downloaded only, so that later runs install
  # them offline; the root itself stays as debootstrap made it.
  cp "$work"/debs/*.deb "$root/tmp/"
  if ! in_root apt-get update -q >"$work/apt.log" 2>&1 ||
    ! in_root apt-get install -y -q --download-only /tmp/libtravenor1_${version}_$arch.deb \
      /tmp/libtravenor-dev_${version}_$arch.deb /tmp/travenor_${version}_$arch.deb >>"$work/apt.log" 2>&1; then
    tail -5 "$work/apt.log"
    echo "SKIPPED: the bookworm root could not fetch the packages' dependencies from $mirror"
    exit 0
  fi
  rm -f "$root"/tmp/*.deb
  umount -l "$root/proc"
  mounted=()
  tar -C "$root" -cf "$tarball.new" . && mv "$tarball.new" "$tarball"
  rm -rf "$root"
fi
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mount_root
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /tmp -o -path /var/cache/apt -o -path /var/lib/apt/lists \
    -o -path /var/log -o -path /var/cache/debconf -o -path /var/lib/dpkg -o -path /var/cache/ldconfig \
    -o -path /root -o -path /etc/ld.so.cache \) -prune -o -print | sort
}
snapshot >"$work/before.txt"
cp "$work"/debs/*.deb "$root/tmp/"
# The dependencies come from the root's cache; the mirror is asked only
# when the cache is older than the packages' Depends.
debs=(/tmp/libtravenor1_${version}_$arch.deb /tmp/libtravenor-dev_${version}_$arch.deb /tmp/travenor_${version}_$arch.deb)
if ! in_root apt-get install -y -q "${apt_fast[@]}" "${debs[@]}" >"$work/install.log" 2>&1; then
  in_root apt-get update -q >>"$work/install.log" 2>&1 || true
  in_root apt-get install -y -q "${apt_fast[@]}" "${debs[@]}" >>"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get install of the packages into the bookworm root"
  }
fi

# Installing registered the component; travenor register is idempotent.
store="$root/etc/tessaly/registry.reg"
grep -q '^@="/usr/lib/travenor/libtravenor.so.1"' "$store" || fail "installing did not register: $(cat "$store" 2>&1)"
in_root sh -c 'TSY_LOG_LEVEL=0 travenor register' >"$work/register.log" 2>&1 || fail "travenor register: $(cat "$work/register.log")"
in_root ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=25 -f lavfi -i sine=frequency=440:duration=1 \
  -c:v mpeg4 -c:a aac -shortest /tmp/clip.mp4 || fail "ffmpeg in the root"
in_root sh -c 'TSY_LOG_LEVEL=0 travenor convert /tmp/clip.mp4 /tmp/clip.avi' >"$work/convert.log" 2>&1 ||
  fail "travenor convert in the root: $(cat "$work/convert.log")"
# Activation through the store (the host in /usr/bin is told where it is).
in_root sh -c 'TSY_LOG_LEVEL=0 TSY_REGISTRY=/etc/tessaly/registry.reg travenor --registered probe /tmp/clip.mp4' \
  >"$work/probe.log" 2>&1 || fail "travenor --registered probe in the root: $(cat "$work/probe.log")"
kinds="$(in_root ffprobe -v error -show_entries stream=codec_type -of csv=p=0 /tmp/clip.avi)"
grep -qx video <<<"$kinds" && grep -qx audio <<<"$kinds" || fail "the converted clip has these streams: $kinds"
# The development files work from the package: pkg-config finds them.
in_root sh -c 'command -v pkg-config >/dev/null || exit 0; pkg-config --exists travenor' || fail "pkg-config travenor in the root"

in_root apt-get purge -y -q "${apt_fast[@]}" libtravenor1 libtravenor-dev travenor >"$work/purge.log" 2>&1 || {
  cat "$work/purge.log" >&2
  fail "apt-get purge"
}
[ ! -e "$root/etc/tessaly" ] || fail "purge left /etc/tessaly: $(ls -la "$root/etc/tessaly")"
rm -f "$root"/tmp/*.deb
snapshot >"$work/after.txt"
# The dependencies stay (apt-get purge leaves them); nothing of ours may:
# none of the packages' files, nothing new that names us.
comm -13 "$work/before.txt" "$work/after.txt" | grep -i -e travenor -e tessaly >"$work/left.txt" || true
for p in libtravenor1 libtravenor-dev travenor; do
  contents "$p" | while read -r path; do
    case "$path" in */) continue ;; esac  # folders: by name above
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then echo "$path" >>"$work/left.txt"; fi
  done
done
if [ -s "$work/left.txt" ]; then
  fail "purge left these behind:
$(cat "$work/left.txt")"
fi
if in_root dpkg-query -W -f '${Package} ${Status}\n' libtravenor1 libtravenor-dev travenor 2>/dev/null | grep -v not-installed; then
  fail "a package is still known to dpkg"
fi
echo "installed, registered, converted and purged in a bookworm root in $((SECONDS - start)) s"
