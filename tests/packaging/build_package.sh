#!/bin/sh
# Builds the Debian package of a build tree into OUT (the package checks'
# shared fixture). Exits 77 (skipped) without dpkg-deb.
set -eu
build=$1
out=$2
command -v dpkg-deb >/dev/null 2>&1 || { echo "skipped: dpkg-deb missing"; exit 77; }
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
ls "$out"/twkhelper_*.deb
