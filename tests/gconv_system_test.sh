#!/bin/sh
# `make install` with the prefix /usr makes JOHAP92 a conversion of the
# system's iconv for every program: installed for real, without DESTDIR,
# into a private copy of /usr (see namespace_support.sh), then used without
# GCONV_PATH, so that only the installed configuration and the rebuilt cache
# can find it. The machine's own gconv folder is checked unchanged after.
# Arguments: a build tree configured with the prefix /usr, the iconv program.
set -eu
build=$(cd "$1" && pwd) iconv=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/namespace_support.sh"

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
gconv=/usr/$libdir/gconv
[ -f "$gconv/gconv-modules" ] || skip "no gconv-modules in $gconv: not the C library's folder"
before=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)

inner=$(mktemp /tmp/icv-system-XXXXXX.sh)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
build=$1 iconv=$2 gconv=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$(mktemp -d)
cmake --install "$build" > "$out/install.log" || { cat "$out/install.log"; fail "install failed"; }
grep -q "Rebuilding the C library's converter cache" "$out/install.log" || fail "the cache was not rebuilt"
[ -f "$gconv/JOHAP92-ICV.so" ] || fail "no converter in $gconv"
unset GCONV_PATH
export LC_ALL=C
"$iconv" -l | grep -q "JOHAP92//" || fail "iconv -l does not list JOHAP92"
printf 'Korean \355\225\234\352\270\200, \346\274\242\345\255\227 \342\230\205\n' > "$out/in"
"$iconv" -f UTF-8 -t JOHAP92 "$out/in" > "$out/system" || fail "the system's iconv cannot convert to JOHAP92"
GCONV_PATH=$build/gconv "$iconv" -f UTF-8 -t JOHAP92 "$out/in" > "$out/built" || fail "build tree conversion"
cmp "$out/system" "$out/built" || fail "the installed conversion differs from the build tree's"
# Strict as the system's own converters, //TRANSLIT as asked.
printf 'caf\303\251\n' > "$out/e"
if "$iconv" -f UTF-8 -t JOHAP92 "$out/e" > /dev/null 2> "$out/err"; then fail "e with acute converted without an error"; fi
grep -q "position 3" "$out/err" || { cat "$out/err"; fail "no position in the message"; }
[ "$("$iconv" -f UTF-8 -t JOHAP92//TRANSLIT "$out/e")" = cafe ] || fail "//TRANSLIT through the installed plug-in"
# The reverse direction is declared but refused: a clean error, no crash.
status=0
printf 'A' | "$iconv" -f JOHAP92 -t UTF-8 > /dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "JOHAP92 as a source: status $status"
# A program of its own, through iconv(3).
cat > "$out/prog.c" <<'C'
#include <iconv.h>
#include <stdio.h>
int main(void) {
    iconv_t cd = iconv_open("JOHAP92", "UTF-8");
    if (cd == (iconv_t)-1) { perror("iconv_open"); return 1; }
    char in[] = "\xed\x95\x9c", out[8], *ip = in, *op = out;
    size_t il = 3, ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) { perror("iconv"); return 1; }
    printf("%02X%02X\n", (unsigned char)out[0], (unsigned char)out[1]);
    return iconv_open("UTF-8", "JOHAP92") == (iconv_t)-1 ? 0 : 1;
}
C
cc -o "$out/prog" "$out/prog.c" && [ "$("$out/prog")" = "D065" ] || fail "iconv_open from a program"
rm -rf "$out"
echo "installed with the prefix /usr, the system's iconv converts to JOHAP92"
INNER
in_private_root "$inner" "$build" "$iconv" "$gconv"
after=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)
[ "$before" = "$after" ] || fail "the machine's gconv folder changed"
[ ! -e "$gconv/JOHAP92-ICV.so" ] || fail "the converter reached the machine's gconv folder"
