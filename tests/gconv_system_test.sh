#!/bin/sh
# `make install` with the prefix /usr makes JOHAP92 a conversion of the
# system's iconv for every program: installed for real, without DESTDIR,
# into a private copy of /usr (see namespace_support.sh), then used without
# GCONV_PATH, so that only the installed configuration and the rebuilt cache
# can find it. The machine's own gconv folder is checked unchanged after.
# Arguments: a build tree configured with the prefix /usr, the iconv program,
# and optionally the test build tree: its differential tests of iconv(3) and
# iconv(1) from JOHAP92 then run against the installed set-up and its cache.
set -eu
build=$(cd "$1" && pwd) iconv=$2 tests=${3:+$(cd "$3" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/namespace_support.sh"

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
gconv=/usr/$libdir/gconv
[ -f "$gconv/gconv-modules" ] || skip "no gconv-modules in $gconv: not the C library's folder"
before=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)

inner=$(mktemp /tmp/icv-system-XXXXXX.sh)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
build=$1 iconv=$2 gconv=$3 tests=$4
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
# JOHAP92 as the source, through the cache: straight to UTF-8, through the
# library's internal UCS-4 to the rest; invalid input stops, -c drops it.
printf 'Korean \320\145\213\151, \367\323\361\256 \331\152\n' > "$out/j"
"$iconv" -f JOHAP92 -t UTF-8 "$out/j" > "$out/j8" && cmp "$out/j8" "$out/in" || fail "JOHAP92 to UTF-8"
[ "$("$iconv" -f JOHAP92 -t EUC-KR "$out/j")" = "$("$iconv" -f UTF-8 -t EUC-KR "$out/in")" ] || fail "JOHAP92 to EUC-KR"
status=0
printf 'a\377b' | "$iconv" -f JOHAP92 -t EUC-KR > /dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "an invalid JOHAP92 byte: status $status"
[ "$(printf 'a\377b' | "$iconv" -c -f JOHAP92 -t UTF-16LE | od -An -tx1 | tr -d ' \n')" = 61006200 ] \
  || fail "-c does not drop the invalid byte"
# The differential tests, without GCONV_PATH: only the cache finds JOHAP92.
if [ -n "$tests" ]; then
  ICV_GCONV_SYSTEM=1 "$tests/tests/gconv_decode_test" > "$out/decode.log" 2>&1 \
    || { cat "$out/decode.log"; fail "iconv(3) from JOHAP92 through the cache"; }
  ICV_GCONV_SYSTEM=1 "$tests/tests/gconv_tool_test" --gtest_filter='*FromJohap92AsTheLibraryFromUtf8*' \
    > "$out/tool.log" 2>&1 || { cat "$out/tool.log"; fail "iconv(1) from JOHAP92 through the cache"; }
fi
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
    iconv_t back = iconv_open("EUC-KR", "JOHAP92");
    if (back == (iconv_t)-1) { perror("iconv_open from JOHAP92"); return 1; }
    char *bp = out, euc[4], *ep = euc;
    size_t bl = 2, el = sizeof euc;
    if (iconv(back, &bp, &bl, &ep, &el) == (size_t)-1 || ep - euc != 2) { perror("iconv"); return 1; }
    printf("%02X%02X\n", (unsigned char)euc[0], (unsigned char)euc[1]);
    return 0;
}
C
cc -o "$out/prog" "$out/prog.c" && [ "$("$out/prog" | tr '\n' ' ')" = "D065 C7D1 " ] || fail "iconv_open from a program"
rm -rf "$out"
echo "installed with the prefix /usr, the system's iconv converts to and from JOHAP92"
INNER
[ -z "$tests" ] || [ -x "$tests/tests/gconv_decode_test" ] || fail "no gconv_decode_test in $tests"
in_private_root "$inner" "$build" "$iconv" "$gconv" "$tests"
after=$(ls -l --time-style=full-iso "$gconv" "$gconv/gconv-modules.d" | cksum)
[ "$before" = "$after" ] || fail "the machine's gconv folder changed"
[ ! -e "$gconv/JOHAP92-ICV.so" ] || fail "the converter reached the machine's gconv folder"
