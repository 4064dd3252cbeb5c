#!/bin/sh
# Runs promtool with the given arguments in this folder (the rules test
# names the rules file relative to itself). Exit status 77 (skipped) when
# promtool is not installed.
if ! command -v promtool >/dev/null 2>&1; then
  echo "promtool is not installed (Debian package prometheus)"
  exit 77
fi
cd "$(dirname "$0")" || exit 1
exec promtool "$@"
