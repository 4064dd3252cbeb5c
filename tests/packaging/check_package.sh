#!/bin/sh
# Builds the Debian package from a build tree and checks what it holds: the
# binaries, the user unit naming the installed helper, the README, and the
# runtime dependencies. Exits 77 (skipped) without dpkg-deb.
set -eu
build=$1
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb missing"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/twkhelper_*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/twkhelper ./usr/bin/twkctl ./usr/libexec/twkhelper/twkfetch \
  ./usr/lib/systemd/user/twkhelper.service ./usr/share/doc/twkhelper/README.md; do
  echo "$files" | grep -qx "$f" || { echo "missing $f in:"; echo "$files"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4; do
  echo "$depends" | grep -q "$lib" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
# The service notifications are spoken directly, without libsystemd.
if echo "$depends" | grep -q libsystemd; then
  echo "Depends names libsystemd: $depends"; exit 1
fi
dpkg-deb -x "$deb" "$out/root"
unit="$out/root/usr/lib/systemd/user/twkhelper.service"
grep -qx 'ExecStart=/usr/bin/twkhelper' "$unit" || { cat "$unit"; exit 1; }
grep -qx 'Type=notify' "$unit"
grep -q '^RestrictAddressFamilies=.*AF_NETLINK' "$unit"
if grep -q '^PrivateNetwork' "$unit"; then echo "PrivateNetwork set"; exit 1; fi
# systemd's own check of the unit, with the helper of this tree standing in
# for the installed one.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$out/runtime" "$out/units"
  sed "s|^ExecStart=/usr/bin/twkhelper|ExecStart=$build/twkhelper|" "$unit" \
    >"$out/units/twkhelper.service"
  XDG_RUNTIME_DIR="$out/runtime" systemd-analyze verify --user \
    "$out/units/twkhelper.service"
fi
echo "ok: $(basename "$deb")"
