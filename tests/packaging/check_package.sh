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
  ./usr/lib/systemd/user/twkhelper.service ./usr/share/doc/twkhelper/README.md \
  ./usr/lib/systemd/user/twkctl-tray.service \
  ./usr/share/twkhelper/twkctl-tray.desktop; do
  echo "$files" | grep -qx "$f" || { echo "missing $f in:"; echo "$files"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4; do
  echo "$depends" | grep -q "$lib" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
dpkg-deb -x "$deb" "$out/root"
# The helper speaks its service notifications directly, without libsystemd
# (only the client links it, for the tray item's session bus).
if command -v readelf >/dev/null 2>&1 &&
  readelf -d "$out/root/usr/bin/twkhelper" | grep -q 'NEEDED.*libsystemd'; then
  echo "twkhelper links libsystemd"; exit 1
fi
tray="$out/root/usr/lib/systemd/user/twkctl-tray.service"
grep -qx 'ExecStart=/usr/bin/twkctl tray' "$tray" || { cat "$tray"; exit 1; }
grep -qx 'PartOf=graphical-session.target' "$tray"
grep -qx 'WantedBy=graphical-session.target' "$tray"
grep -qx 'Exec=/usr/bin/twkctl tray' \
  "$out/root/usr/share/twkhelper/twkctl-tray.desktop"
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
  sed "s|^ExecStart=/usr/bin/twkctl|ExecStart=$build/twkctl|" "$tray" \
    >"$out/units/twkctl-tray.service"
  XDG_RUNTIME_DIR="$out/runtime" systemd-analyze verify --user \
    "$out/units/twkhelper.service" "$out/units/twkctl-tray.service"
fi
echo "ok: $(basename "$deb")"
