#!/bin/sh
# What the package's udev rule does to the devices of a fixture tree, as
# udevadm test works it out: the powercap zones with an energy_uj counter
# get it opened to the twkpower group, and nothing else is touched. The
# rule and the fixture stand in for the system's in a mount namespace of
# their own. Exits 77 (skipped) without udevadm or unshare, or where no
# mount namespace can be made.
set -eu
rule=$1
fixture=$2
command -v udevadm >/dev/null 2>&1 || { echo "skipped: udevadm missing (apt-get install udev)"; exit 77; }
command -v unshare >/dev/null 2>&1 || { echo "skipped: unshare missing"; exit 77; }
if [ "$(id -u)" -eq 0 ]; then ns="unshare -m --propagation private"
else ns="unshare -r -m --propagation private"; fi
$ns true 2>/dev/null || { echo "skipped: no mount namespace here"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$rule" "$work/"
zone=/sys/devices/virtual/powercap/intel-rapl
# One device per line: action, device, then the commands expected of the
# rule ("-" for none).
cat >"$work/cases" <<CASES
add $zone/intel-rapl:0 /bin/chgrp twkpower $zone/intel-rapl:0/energy_uj|/bin/chmod g+r $zone/intel-rapl:0/energy_uj
add $zone/intel-rapl:0/intel-rapl:0:0 /bin/chgrp twkpower $zone/intel-rapl:0/intel-rapl:0:0/energy_uj|/bin/chmod g+r $zone/intel-rapl:0/intel-rapl:0:0/energy_uj
add $zone -
add $zone/intel-rapl:1 -
add /sys/devices/virtual/thermal/thermal_zone0 -
change $zone/intel-rapl:0 -
CASES
# The namespace's /run holds only this rule; its /sys/devices/virtual is the
# fixture, which udev may take for sysfs.
cat >"$work/run.sh" <<'INNER'
set -eu
work=$1
fixture=$2
mount -t tmpfs tmpfs /run
mkdir -p /run/udev/rules.d
cp "$work"/*.rules /run/udev/rules.d/
mount --bind "$fixture" /sys/devices/virtual
while read -r action device expected; do
  got=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action="$action" "$device" 2>&1) ||
    { echo "$got"; echo "FAIL: udevadm test $action $device"; exit 1; }
  # udev names the rule's file and line in what it says of it: only the
  # RUN assignments may be there.
  said=$(echo "$got" | grep -F "$(basename "$work"/*.rules):" | grep -v ' RUN ' || true)
  if [ -n "$said" ]; then
    echo "$said"; echo "FAIL: udev objects to the rule"; exit 1
  fi
  runs=$(echo "$got" | sed -n "s/^run: '\(.*energy_uj.*\)'$/\1/p" | paste -sd '|' -)
  [ -n "$runs" ] || runs=-
  if [ "$runs" != "$expected" ]; then
    echo "FAIL: $action $device"; echo "  expected: $expected"; echo "  got:      $runs"; exit 1
  fi
  echo "ok: $action $device -> $runs"
done <"$work/cases"
INNER
$ns sh "$work/run.sh" "$work" "$fixture"
