#!/bin/sh
# systemd's exposure score of the user unit installed by the package in OUT:
# fails above 2.5 ("OK" and better). Exits 77 (skipped) without
# systemd-analyze or without the package.
set -eu
out=$1
command -v systemd-analyze >/dev/null 2>&1 || { echo "skipped: systemd-analyze missing (apt-get install systemd)"; exit 77; }
deb=$(ls "$out"/twkhelper_*.deb 2>/dev/null) || { echo "skipped: no package built"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/runtime"
cp "$work/root/usr/lib/systemd/user/twkhelper.service" "$work/"
cd "$work"
# The threshold is ten times the exposure level.
if XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user security \
  --offline=yes --threshold=25 twkhelper.service >"$work/score" 2>&1; then
  tail -1 "$work/score"
  exit 0
fi
cat "$work/score"
exit 1
