#!/bin/sh
# `pip install .` of a copy of the checkout into a throwaway virtual
# environment of Debian's /usr/bin/python3, offline and without build
# isolation (setuptools and wheel from Debian): the package imports from
# elsewhere with its metadata, version, type information and a working codec,
# and `pip uninstall` removes every file it installed.
# Argument: the source folder. Skipped (status 77) without venv or pip.
set -eu
src=$(cd "$1" && pwd)
python=/usr/bin/python3
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
"$python" -c 'import ensurepip, setuptools, wheel' 2>/dev/null || skip "no venv, setuptools or wheel for $python"

work=$(mktemp -d /tmp/icv-pip-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The files git tracks or would, so that no build folder of the checkout comes along.
mkdir "$work/src"
if (cd "$src" && git ls-files --error-unmatch pyproject.toml) >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -) \
    | tar -C "$work/src" -xf -
else
  tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/src" -xf -
fi
"$python" -m venv --system-site-packages "$work/venv" || fail "python3 -m venv"
venv_python=$work/venv/bin/python
env -u PYTHONPATH CMAKE_BUILD_PARALLEL_LEVEL="${JOBS:-4}" "$venv_python" -m pip install --no-index --no-build-isolation \
  "$work/src" > "$work/pip.log" 2>&1 || { tail -n 30 "$work/pip.log"; fail "pip install ."; }

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
# From a folder without the sources, so that only the installed package can answer.
report=$(cd "$work" && env -u PYTHONPATH "$venv_python" -c '
import importlib.metadata, icv, os
print(importlib.metadata.version("icv"), icv.__version__)
print(os.path.dirname(icv.__file__))
print(icv.module_dir())
print("\ud55cA".encode("johap92").hex(), bytes.fromhex("d06541").decode("johap92") == "\ud55cA")
') || fail "the installed package does not work: $report"
[ "$(echo "$report" | sed -n 1p)" = "$version $version" ] || fail "version and metadata: $report"
[ "$(echo "$report" | sed -n 2p)" = "$site/icv" ] || fail "installed elsewhere than $site: $report"
[ "$(echo "$report" | sed -n 3p)" = "$site/icv/modules" ] || fail "the modules are not the package's own: $report"
[ "$(echo "$report" | sed -n 4p)" = "d06541 True" ] || fail "the codec: $report"
for file in py.typed _icv.pyi _version.py; do
  [ -f "$site/icv/$file" ] || fail "the package lacks $file"
done

"$venv_python" -m pip uninstall -y icv > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "pip uninstall"; }
left=$(find "$site" -path "$site/icv*" 2>/dev/null || true)
[ -z "$left" ] || fail "pip uninstall left: $left"
(cd "$work" && env -u PYTHONPATH "$venv_python" -c 'import icv' 2>/dev/null) && fail "icv still imports after pip uninstall"
echo "pip install . and pip uninstall of icv $version work in a virtual environment"
