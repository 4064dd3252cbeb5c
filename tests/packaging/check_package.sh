#!/bin/sh
# What the Debian package in OUT holds: the binaries, the user unit naming
# the installed helper, the udev rule, the manual pages, the documents, the
# dependencies and the maintainer scripts. Exits 77 (skipped) without the
# package.
set -eu
build=$1
out=$2
deb=$(ls "$out"/twkhelper_*.deb 2>/dev/null) || { echo "skipped: no package built"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/twkhelper ./usr/bin/twkctl ./usr/libexec/twkhelper/twkfetch \
  ./usr/lib/systemd/user/twkhelper.service \
  ./usr/lib/systemd/user/twkctl-tray.service \
  ./usr/share/twkhelper/twkctl-tray.desktop \
  ./usr/lib/udev/rules.d/60-twkhelper-powercap.rules \
  ./usr/share/man/man1/twkhelper.1.gz ./usr/share/man/man1/twkctl.1.gz \
  ./usr/share/doc/twkhelper/README.md ./usr/share/doc/twkhelper/copyright \
  ./usr/share/doc/twkhelper/changelog.gz; do
  echo "$files" | grep -qx "$f" || { echo "missing $f in:"; echo "$files"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libcurl4 ca-certificates adduser; do
  echo "$depends" | grep -q "$dep" || { echo "Depends lacks $dep: $depends"; exit 1; }
done
if [ -n "$(dpkg-deb -f "$deb" Recommends)" ]; then
  echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"; exit 1
fi
# The changelog's newest entry is this version.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -x "$deb" "$work/root"
head=$(gzip -dc "$work/root/usr/share/doc/twkhelper/changelog.gz" | head -1)
[ "$head" = "twkhelper ($version) unstable; urgency=medium" ] ||
  { echo "changelog starts: $head (package $version)"; exit 1; }
# The maintainer script creates the group and puts nobody in it.
dpkg-deb -e "$deb" "$work/control"
grep -q 'addgroup --system --quiet twkpower' "$work/control/postinst"
if grep -Eq 'usermod|adduser [^-]|gpasswd' "$work/control/postinst"; then
  echo "postinst adds a user to a group"; exit 1
fi
# The helper speaks its service notifications directly, without libsystemd
# (only the client links it, for the tray item's session bus).
if command -v readelf >/dev/null 2>&1 &&
  readelf -d "$work/root/usr/bin/twkhelper" | grep -q 'NEEDED.*libsystemd'; then
  echo "twkhelper links libsystemd"; exit 1
fi
tray="$work/root/usr/lib/systemd/user/twkctl-tray.service"
grep -qx 'ExecStart=/usr/bin/twkctl tray' "$tray" || { cat "$tray"; exit 1; }
grep -qx 'PartOf=graphical-session.target' "$tray"
grep -qx 'WantedBy=graphical-session.target' "$tray"
grep -qx 'Exec=/usr/bin/twkctl tray' \
  "$work/root/usr/share/twkhelper/twkctl-tray.desktop"
unit="$work/root/usr/lib/systemd/user/twkhelper.service"
grep -qx 'ExecStart=/usr/bin/twkhelper' "$unit" || { cat "$unit"; exit 1; }
grep -qx 'Type=notify' "$unit"
grep -q '^RestrictAddressFamilies=.*AF_NETLINK' "$unit"
if grep -q '^PrivateNetwork' "$unit"; then echo "PrivateNetwork set"; exit 1; fi
if grep -q '^Description=.*18932' "$unit"; then echo "Description names the port"; exit 1; fi
# systemd's own check of the unit, with the helper of this tree standing in
# for the installed one.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$work/runtime" "$work/units"
  sed "s|^ExecStart=/usr/bin/twkhelper|ExecStart=$build/twkhelper|" "$unit" \
    >"$work/units/twkhelper.service"
  sed "s|^ExecStart=/usr/bin/twkctl|ExecStart=$build/twkctl|" "$tray" \
    >"$work/units/twkctl-tray.service"
  XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user \
    "$work/units/twkhelper.service" "$work/units/twkctl-tray.service"
fi
echo "ok: $(basename "$deb")"
