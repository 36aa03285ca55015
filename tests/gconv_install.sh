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
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
dir=$stage$prefix/$gconv_rel
# The converter's modules: to JOHAP92, and from it to UCS-4 and to UTF-8.
modules="$module_file JOHAP92%UCS-4BE.so JOHAP92%UTF-8.so"
for f in JOHAP92-ICV.so $modules gconv-modules.d/johap92-icv.conf; do
  [ -e "$dir/$f" ] || fail "missing after install: $dir/$f"
done
# Never a gconv-modules of our own: in the system's folder it would replace the library's.
[ ! -e "$dir/gconv-modules" ] || fail "a gconv-modules file is installed"
# The C library reads only regular files in gconv-modules.d.
[ -f "$dir/gconv-modules.d/johap92-icv.conf" ] && [ ! -L "$dir/gconv-modules.d/johap92-icv.conf" ] \
  || fail "johap92-icv.conf is not a regular file"
# The converter must reach the installed modules, not the build tree's.
for m in $modules; do
  [ -L "$dir/$m" ] || fail "$m is not a link"
  case $(readlink "$dir/$m") in /*) fail "absolute module link: $m";; esac
done
# Module names relative to the folder, both directions declared.
grep -q "^module[[:space:]]*INTERNAL[[:space:]]*JOHAP92//[[:space:]]*JOHAP92-ICV[[:space:]]" \
  "$dir/gconv-modules.d/johap92-icv.conf" || fail "no relative line for INTERNAL to JOHAP92"
grep -q "^module[[:space:]]*JOHAP92//[[:space:]]*INTERNAL[[:space:]]*JOHAP92-ICV[[:space:]]" \
  "$dir/gconv-modules.d/johap92-icv.conf" || fail "no line for the reverse direction"

printf 'Korean \355\225\234\352\270\200, \346\274\242\345\255\227 \342\230\205 caf\303\251\n' > "$stage/in"
GCONV_PATH=$dir LC_ALL=C "$iconv" -f UTF-8 -t JOHAP92//TRANSLIT "$stage/in" > "$stage/installed"
GCONV_PATH=$build/gconv LC_ALL=C "$iconv" -f UTF-8 -t JOHAP92//TRANSLIT "$stage/in" > "$stage/built"
cmp "$stage/installed" "$stage/built"
[ -s "$stage/installed" ]
# And back, straight to UTF-8 and through the library's UCS-4 to EUC-KR.
for to in UTF-8 EUC-KR; do
  GCONV_PATH=$dir LC_ALL=C "$iconv" -f JOHAP92 -t $to "$stage/built" > "$stage/back-installed"
  GCONV_PATH=$build/gconv LC_ALL=C "$iconv" -f JOHAP92 -t $to "$stage/built" > "$stage/back-built"
  cmp "$stage/back-installed" "$stage/back-built"
  [ -s "$stage/back-installed" ]
done
echo "installed gconv folder converts like the build tree's"
