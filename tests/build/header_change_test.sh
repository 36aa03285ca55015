#!/usr/bin/env bash
# A change to a header that the module includes rebuilds the module's object
# and relinks the module, with the given CMake generator. Works on a copy of
# the source tree, so the tree itself is never touched.
# Usage: header_change_test.sh SOURCE_DIR GENERATOR
set -euo pipefail
src=$1
generator=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -

cmake -S "$work/src" -B "$work/build" -G "$generator" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" --target module_UCS-4BE_JOHAP92 -j 2 >/dev/null

sleep 1
touch "$work/src/generic_iconv/conversion_loop.h"
log=$(cmake --build "$work/build" --target module_UCS-4BE_JOHAP92 -j 2)
echo "$log"
if ! grep -q 'Building CXX object .*modules/CMakeFiles/module_src_UCS-4BE_JOHAP92' <<<"$log"; then
    echo "FAIL: the module's source was not recompiled after its header changed" >&2
    exit 1
fi
if ! grep -q 'Linking CXX shared library.*module_UCS-4BE_JOHAP92' <<<"$log"; then
    echo "FAIL: the module was not relinked after its header changed" >&2
    exit 1
fi
