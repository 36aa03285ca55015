#!/bin/sh
# Installs the build into a temporary DESTDIR and uses what got there: the
# tool converts with the installed module, a C program builds against the
# installed header and library through pkg-config.
# Arguments: build dir, tests source dir, libdir (relative), the configured
# module directory, the configured plug-in path, a C compiler.
set -eu
build=$1 src=$2 libdir=$3 module_dir=$4 plugin=$5 cc=$6

dest=$(mktemp -d /tmp/icv_install_XXXXXX)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix /usr/local >/dev/null
root=$dest/usr/local

for f in "$root/bin/icvconv" "$root/include/icv_framework.h" "$root/$libdir/libicvframework.so" \
         "$root/$libdir/libicvframework.so.1" "$root/$libdir/pkgconfig/icv-framework.pc" \
         "$root/$libdir/iconv/UCS-4BE%JOHAP92.so" "$root/$libdir/iconv/JOHAP92%UCS-4BE.so" \
         "$root/$libdir/iconv/UTF-8%JOHAP92.so" "$root/$libdir/iconv/JOHAP92%UTF-8.so" "$dest$plugin"; do
  [ -e "$f" ] || fail "not installed: ${f#$dest}"
done

# The installed tool defaults to the install location, not the build tree.
help=$("$root/bin/icvconv" --help)
case $help in *"$module_dir"*) ;; *) fail "installed icvconv does not default to $module_dir" ;; esac
case $help in *"$build"*) fail "installed icvconv refers to the build tree" ;; esac

# U+AC00, U+D55C, "A", U+00E9 and a newline as UCS-4BE.
printf '\000\000\254\000\000\000\325\134\000\000\000\101\000\000\000\351\000\000\000\012' > "$dest/in.ucs4"
"$root/bin/icvconv" --module-dir "$root/$libdir/iconv" -o "$dest/installed.out" "$dest/in.ucs4" \
  || fail "installed icvconv failed"
"$build/bin/icvconv" -o "$dest/build.out" "$dest/in.ucs4" || fail "build-tree icvconv failed"
cmp "$dest/installed.out" "$dest/build.out" || fail "installed and build-tree output differ"
got=$(od -An -tx1 "$dest/installed.out" | tr -d ' \n')
[ "$got" = "8861d065413f0a" ] || fail "installed icvconv wrote $got"

# A C caller through pkg-config.
flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$dest" \
        pkg-config --cflags --libs icv-framework) || fail "pkg-config does not know icv-framework"
"$cc" -std=c99 -Wall -Wextra -Werror -o "$dest/check" "$src/install_check.c" $flags \
  -Wl,-rpath,"$root/$libdir" || fail "a C program does not build against the installed framework"
out=$("$dest/check" "$root/$libdir/iconv") || fail "the C program failed"
[ "$out" = "$(printf '8861\nJOHAP92%%UCS-4BE\nJOHAP92%%UTF-8\nUCS-4BE%%JOHAP92\nUTF-8%%JOHAP92')" ] || fail "the C program printed: $out"
echo "install into DESTDIR works"
