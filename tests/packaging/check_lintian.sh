#!/bin/sh
# Debian's package checker on the package in OUT: any error or warning
# fails. Exits 77 (skipped) without lintian or without the package.
set -eu
out=$1
command -v lintian >/dev/null 2>&1 || { echo "skipped: lintian missing (apt-get install lintian)"; exit 77; }
deb=$(ls "$out"/twkhelper_*.deb 2>/dev/null) || { echo "skipped: no package built"; exit 77; }
# --no-cfg: the machine's own lintian settings change nothing here.
lintian --no-cfg --fail-on error,warning --display-level '>=warning' "$deb"
echo "lintian: no errors or warnings in $(basename "$deb")"
