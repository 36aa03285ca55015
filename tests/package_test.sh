#!/bin/sh
# The Debian packages of `make package`: what each holds, and that installing
# them registers JOHAP92 with the system's iconv and removing it undoes that.
# Installation and removal run inside a private mount namespace over copies
# of /usr, /etc and /var (see namespace_support.sh); the machine's gconv
# folder is checked unchanged after.
# Argument: the package build tree (configured with the prefix /usr).
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/namespace_support.sh"

runtime=$(ls "$build"/johap92-iconv_*.deb) dev=$(ls "$build"/johap92-iconv-dev_*.deb) \
  debug=$(ls "$build"/johap92-iconv-dbgsym_*.ddeb) || fail "expected the runtime, -dev and -dbgsym packages in $build"
for deb in "$runtime" "$dev" "$debug"; do
  [ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one package of a kind in $build: $deb"
done
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
holds() { dpkg-deb -c "$1" | awk '{print $6}'; }
modules=$(cat "$build/module_files.txt")
[ -n "$modules" ] || fail "no modules in $build/module_files.txt"
# What each package holds, and what it must not: the files a program is
# built with are the -dev package's only.
check_holds() {
  package=$1 contents=$2; shift 2
  for path in "$@"; do
    echo "$contents" | grep -qx "$path" || fail "$(basename "$package") lacks $path"
  done
}
runtime_files=$(holds "$runtime") dev_files=$(holds "$dev") debug_files=$(holds "$debug")
check_holds "$runtime" "$runtime_files" ./usr/bin/icvconv "./usr/$libdir/libicvframework.so.1" \
  ./usr/lib/iconv/64/cjkv_translit.so.1 "./usr/$libdir/gconv/JOHAP92-ICV.so" "./usr/$libdir/gconv/UCS-4BE%JOHAP92.so" \
  "./usr/$libdir/gconv/JOHAP92%UCS-4BE.so" "./usr/$libdir/gconv/JOHAP92%UTF-8.so" \
  "./usr/$libdir/gconv/gconv-modules.d/johap92-icv.conf" ./usr/share/man/man1/icvconv.1.gz \
  ./usr/share/doc/johap92-iconv/copyright ./usr/share/doc/johap92-iconv/changelog.gz \
  $(for m in $modules; do echo "./usr/$libdir/iconv/$m"; done)
dev_only="./usr/include/icv_framework.h ./usr/$libdir/libicvframework.so ./usr/$libdir/pkgconfig/icv-framework.pc
./usr/$libdir/cmake/icv-framework/icv-framework-config.cmake"
# shellcheck disable=SC2086
check_holds "$dev" "$dev_files" $dev_only ./usr/share/doc/johap92-iconv-dev/copyright
for path in $dev_only; do
  echo "$runtime_files" | grep -qx "$path" && fail "the runtime package holds $path"
done
echo "$dev_files" | grep -q '\.so\.1' && fail "the -dev package holds the library itself"
echo "$debug_files" | grep -q '^\./usr/lib/debug/\.build-id/.*\.debug$' || fail "the -dbgsym package has no debug files"
# Stripped: no binary of the runtime package keeps its debug sections.
unpacked=$(mktemp -d /tmp/icv-package-unpacked-XXXXXX)
dpkg-deb -x "$runtime" "$unpacked"
unstripped=$(find "$unpacked" -type f \( -name '*.so*' -o -path '*/bin/*' \) -exec sh -c \
  'readelf -S "$1" | grep -q "\.debug_info" && echo "$1"' sh {} \; || true)
rm -rf "$unpacked"
[ -z "$unstripped" ] || fail "binaries with debug sections: $unstripped"
depends=$(dpkg-deb -f "$runtime" Depends)
for needed in "libc6 (>=" "libstdc++6 (>=" "python3 (>="; do
  case $depends in *"$needed"*) ;; *) fail "the runtime package does not depend on ${needed%% *}: $depends" ;; esac
done
[ "$(dpkg-deb -f "$dev" Depends)" = "johap92-iconv (= $(dpkg-deb -f "$runtime" Version))" ] \
  || fail "the -dev package does not depend on its runtime package's version"
description=$(dpkg-deb -f "$runtime" Description)
for m in $modules; do
  pair=$(echo "${m%.so}" | sed 's/%/ to /')
  echo "$description" | grep -q "$pair" || fail "the description does not name the module $pair"
done
outside=$(printf '%s\n%s\n' "$runtime_files" "$dev_files" | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "the packages install outside /usr: $outside"
echo "$runtime_files" | grep -q "/gconv/gconv-modules$" && fail "the package would replace the C library's gconv-modules"
for script in postinst postrm; do
  dpkg-deb -I "$runtime" "$script" > /dev/null || fail "no $script"
done

gconv=/usr/$libdir/gconv
[ -f "$gconv/gconv-modules" ] || skip "no gconv-modules in $gconv: not the C library's folder"
before=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)

inner=$(mktemp /tmp/icv-package-XXXXXX.sh)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
runtime=$1 dev=$2 gconv=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
unset GCONV_PATH
export LC_ALL=C
cache=$gconv/gconv-modules.cache
cache_before=$(cksum < "$cache")
iconv -l | grep -q "JOHAP92//" && fail "JOHAP92 is known before the package is installed"

dpkg -i "$runtime" "$dev" > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg -i"; }
iconv -l | grep -q "JOHAP92//" || fail "iconv -l does not list JOHAP92 after installing"
[ "$(printf '\355\225\234A' | iconv -f UTF-8 -t JOHAP92 | od -An -tx1 | tr -d ' \n')" = d06541 ] \
  || fail "the system's iconv does not convert to JOHAP92"
[ "$(printf '\320\145A' | iconv -f JOHAP92 -t UTF-8 | od -An -tx1 | tr -d ' \n')" = ed959c41 ] \
  || fail "the system's iconv does not convert from JOHAP92 to UTF-8"
[ "$(printf '\320\145A' | iconv -f JOHAP92 -t EUC-KR | od -An -tx1 | tr -d ' \n')" = c7d141 ] \
  || fail "the system's iconv does not convert from JOHAP92 to EUC-KR"
[ "$(printf '\000\000\325\134' | icvconv -f UCS-4BE | od -An -tx1 | tr -d ' \n')" = d065 ] || fail "installed icvconv"
icvconv -l | grep -qx "UCS-4BE -> JOHAP92" || fail "installed icvconv -l"
[ "$(printf '\000\000\000\351' | icvconv -f UCS-4BE --translit)" = e ] || fail "the installed plug-in is not found"

dpkg -r johap92-iconv-dev johap92-iconv > /tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg -r"; }
iconv -l | grep -q "JOHAP92//" && fail "JOHAP92 is still listed after removal"
[ ! -e "$gconv/JOHAP92-ICV.so" ] || fail "the converter is left after removal"
[ "$(cksum < "$cache")" = "$cache_before" ] || fail "the cache differs from before the installation"
echo "the package registers JOHAP92 with the system's iconv and its removal undoes it"
INNER
in_private_root "$inner" "$runtime" "$dev" "$gconv"
after=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)
[ "$before" = "$after" ] || fail "the machine's gconv folder changed"
