#!/bin/sh
# Installs the build into a staging folder and has the system's iconv use the
# installed gconv folder: the same JOHAP92 as from the build tree, through
# the installed module.
# Arguments: build dir, iconv program, gconv folder under the prefix, module file name.
set -eu
build=$1 iconv=$2 gconv_rel=$3 module_file=$4
stage=$(mktemp -d /tmp/icv-gconv-install-XXXXXX)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/icv-test

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
dir=$stage$prefix/$gconv_rel
for f in gconv-modules JOHAP92-ICV.so "$module_file" johap92-icv.conf; do
  [ -e "$dir/$f" ] || { echo "missing after install: $dir/$f"; exit 1; }
done
# The converter must reach the installed module, not the build tree's.
[ -L "$dir/$module_file" ] && case $(readlink "$dir/$module_file") in /*) echo "absolute module link"; exit 1;; esac
grep -q "^module[[:space:]]*INTERNAL[[:space:]]*JOHAP92//[[:space:]]*$prefix/$gconv_rel/JOHAP92-ICV[[:space:]]" \
  "$dir/johap92-icv.conf" || { echo "johap92-icv.conf does not name the installed converter"; cat "$dir/johap92-icv.conf"; exit 1; }

printf 'Korean \355\225\234\352\270\200, \346\274\242\345\255\227 \342\230\205 caf\303\251\n' > "$stage/in"
GCONV_PATH=$dir LC_ALL=C "$iconv" -f UTF-8 -t JOHAP92 "$stage/in" > "$stage/installed"
GCONV_PATH=$build/gconv LC_ALL=C "$iconv" -f UTF-8 -t JOHAP92 "$stage/in" > "$stage/built"
cmp "$stage/installed" "$stage/built"
[ -s "$stage/installed" ]
echo "installed gconv folder converts like the build tree's"
