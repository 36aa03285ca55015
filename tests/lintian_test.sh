#!/bin/sh
# lintian on the packages of `make package`: any error fails; the warnings
# and notes left are printed. Skipped (status 77) without lintian.
# Argument: the package build tree.
set -eu
build=$(cd "$1" && pwd)
command -v lintian >/dev/null 2>&1 || { echo "SKIP: no lintian"; exit 77; }
packages=$(ls "$build"/*.deb "$build"/*.ddeb 2>/dev/null || true)
[ -n "$packages" ] || { echo "FAIL: no packages in $build" >&2; exit 1; }
# lintian's status fails on an error, and on a run that could not check.
status=0
# shellcheck disable=SC2086
report=$(lintian --allow-root --fail-on error --tag-display-limit 0 $packages 2>&1) || status=$?
echo "$report"
[ "$status" = 0 ] || { echo "FAIL: lintian reports errors (status $status)" >&2; exit 1; }
echo "lintian reports no error on: $(for p in $packages; do basename "$p"; done | tr '\n' ' ')"
