#!/bin/sh
# The Debian package of `make package`: what it holds, and that installing
# it registers JOHAP92 with the system's iconv and removing it undoes that.
# Installation and removal run inside a private mount namespace over copies
# of /usr, /etc and /var (see namespace_support.sh); the machine's gconv
# folder is checked unchanged after.
# Argument: the package build tree (configured with the prefix /usr).
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/namespace_support.sh"

deb=$(ls "$build"/*.deb)
[ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one package in $build: $deb"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
modules=$(cat "$build/module_files.txt")
[ -n "$modules" ] || fail "no modules in $build/module_files.txt"
for path in ./usr/bin/icvconv ./usr/include/icv_framework.h \
    "./usr/$libdir/libicvframework.so.1" "./usr/$libdir/pkgconfig/icv-framework.pc" \
    "./usr/$libdir/cmake/icv-framework/icv-framework-config.cmake" ./usr/lib/iconv/64/cjkv_translit.so.1 \
    "./usr/$libdir/gconv/JOHAP92-ICV.so" "./usr/$libdir/gconv/UCS-4BE%JOHAP92.so" \
    "./usr/$libdir/gconv/JOHAP92%UCS-4BE.so" "./usr/$libdir/gconv/JOHAP92%UTF-8.so" \
    "./usr/$libdir/gconv/gconv-modules.d/johap92-icv.conf" ./usr/share/man/man1/icvconv.1 \
    $(for m in $modules; do echo "./usr/$libdir/iconv/$m"; done); do
  echo "$contents" | grep -qx "$path" || fail "the package lacks $path"
done
outside=$(echo "$contents" | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
echo "$contents" | grep -q "/gconv/gconv-modules$" && fail "the package would replace the C library's gconv-modules"
for script in postinst postrm; do
  dpkg-deb -I "$deb" "$script" > /dev/null || fail "no $script"
done

gconv=/usr/$libdir/gconv
[ -f "$gconv/gconv-modules" ] || skip "no gconv-modules in $gconv: not the C library's folder"
before=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)

inner=$(mktemp /tmp/icv-package-XXXXXX.sh)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
deb=$1 gconv=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
unset GCONV_PATH
export LC_ALL=C
cache=$gconv/gconv-modules.cache
cache_before=$(cksum < "$cache")
iconv -l | grep -q "JOHAP92//" && fail "JOHAP92 is known before the package is installed"

dpkg -i "$deb" > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg -i"; }
iconv -l | grep -q "JOHAP92//" || fail "iconv -l does not list JOHAP92 after installing"
[ "$(printf '\355\225\234A' | iconv -f UTF-8 -t JOHAP92 | od -An -tx1 | tr -d ' \n')" = d06541 ] \
  || fail "the system's iconv does not convert to JOHAP92"
[ "$(printf '\320\145A' | iconv -f JOHAP92 -t UTF-8 | od -An -tx1 | tr -d ' \n')" = ed959c41 ] \
  || fail "the system's iconv does not convert from JOHAP92 to UTF-8"
[ "$(printf '\320\145A' | iconv -f JOHAP92 -t EUC-KR | od -An -tx1 | tr -d ' \n')" = c7d141 ] \
  || fail "the system's iconv does not convert from JOHAP92 to EUC-KR"
[ "$(printf '\000\000\325\134' | icvconv | od -An -tx1 | tr -d ' \n')" = d065 ] || fail "installed icvconv"
icvconv -l | grep -qx "UCS-4BE -> JOHAP92" || fail "installed icvconv -l"
[ "$(printf '\000\000\000\351' | icvconv --translit)" = e ] || fail "the installed plug-in is not found"

dpkg -r johap92-iconv > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg -r"; }
iconv -l | grep -q "JOHAP92//" && fail "JOHAP92 is still listed after removal"
[ ! -e "$gconv/JOHAP92-ICV.so" ] || fail "the converter is left after removal"
[ "$(cksum < "$cache")" = "$cache_before" ] || fail "the cache differs from before the installation"
echo "the package registers JOHAP92 with the system's iconv and its removal undoes it"
INNER
in_private_root "$inner" "$deb" "$gconv"
after=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)
[ "$before" = "$after" ] || fail "the machine's gconv folder changed"
