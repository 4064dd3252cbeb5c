#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed.
# As root it installs what is missing; otherwise it prints the one line to run.
set -euo pipefail

# libssl-dev: OpenSSL for the tests' local HTTPS server (test binary only).
# python3-prometheus-client: a parser of the metrics exposition for its test.
# dpkg-dev: dpkg-shlibdeps, which lists the package's runtime dependencies.
# libsystemd-dev: sd-bus, the tray item's D-Bus; dbus-daemon: the private
# session bus of its tests.
# prometheus: promtool for the exposition and rules tests, and the server for
# the agent-to-receiver test.
# lintian, systemd (systemd-analyze), udev (udevadm) and util-linux
# (unshare): the package's checks.
TWK_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  libasio-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  python3-prometheus-client dpkg-dev prometheus
  libsystemd-dev dbus-daemon
  procps lsof openssl ca-certificates
  chromium chromium-driver xdg-utils
  lintian systemd udev util-linux
  # helper_cost_bench measures the helper beside the node exporter.
  prometheus-node-exporter
)

# The instrumented test trees (TWK_SANITIZE) and the fuzz targets
# (scripts/fuzz): clang with its sanitizer and libFuzzer runtimes.
TWK_SANITIZER_PACKAGES=(clang libclang-rt-dev)
TWK_FUZZ_PACKAGES=("${TWK_SANITIZER_PACKAGES[@]}")

# Missing packages of the build and the tests, and of any extra names given.
twk_missing_packages() {
  local missing=()
  for p in "${TWK_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

twk_ensure_packages() {
  local missing
  missing=$(twk_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
  else
    echo "Missing Debian packages. Run:"
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends $missing"
    exit 1
  fi
}
