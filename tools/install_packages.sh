#!/bin/sh
# Installs the Debian packages of a list (tools/packages.txt) that are
# missing: with apt-get when run as root, else it prints the command to run
# and fails.
# Usage: install_packages.sh LIST
set -eu
list=$1
missing=""
for package in $(sed -e 's/#.*//' "$list"); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
  exit 0
fi
echo "Packages needed for the tests are missing. Install them with:" >&2
echo "  sudo apt-get install -y --no-install-recommends$missing" >&2
exit 1
