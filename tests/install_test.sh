#!/bin/sh
# Installs the build into a temporary DESTDIR and uses what got there: the
# tool converts with the installed module, a C program builds against the
# installed header and library through pkg-config and through CMake's
# find_package, the man page renders without warnings, and nothing lands
# outside DESTDIR + PREFIX.
# Arguments: build dir, tests source dir, libdir (relative), the configured
# module directory, the configured plug-in path, a C compiler. The modules
# are those of the build's module_files.txt.
set -eu
build=$1 src=$2 libdir=$3 module_dir=$4 plugin=$5 cc=$6

dest=$(mktemp -d /tmp/icv_install_XXXXXX)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix /usr/local >/dev/null
root=$dest/usr/local

modules=$(cat "$build/module_files.txt")
[ -n "$modules" ] || fail "no modules in $build/module_files.txt"
for f in "$root/bin/icvconv" "$root/include/icv_framework.h" "$root/$libdir/libicvframework.so" \
         "$root/$libdir/libicvframework.so.1" "$root/$libdir/pkgconfig/icv-framework.pc" \
         "$dest$plugin" "$root/share/man/man1/icvconv.1.gz" \
         "$root/$libdir/cmake/icv-framework/icv-framework-config.cmake" \
         $(for m in $modules; do echo "$root/$libdir/iconv/$m"; done); do
  [ -e "$f" ] || fail "not installed: ${f#$dest}"
done
# What icv_list gives for the installed module folder: every pair, by source
# then target encoding.
listed=$(for m in $modules; do echo "${m%.so}"; done | LC_ALL=C sort -t % -k 1,1 -k 2,2)
case $plugin in /usr/local/*) ;; *) fail "the plug-in path $plugin does not follow the prefix /usr/local" ;; esac
outside=$(cd "$dest" && find . ! -type d | grep -v '^\./usr/local/' || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

# The installed tool defaults to the install location, not the build tree.
help=$("$root/bin/icvconv" --help)
case $help in *"$module_dir"*) ;; *) fail "installed icvconv does not default to $module_dir" ;; esac
case $help in *"$build"*) fail "installed icvconv refers to the build tree" ;; esac

# U+AC00, U+D55C, "A", U+00E9 and a newline as UCS-4BE.
printf '\000\000\254\000\000\000\325\134\000\000\000\101\000\000\000\351\000\000\000\012' > "$dest/in.ucs4"
"$root/bin/icvconv" -f UCS-4BE --module-dir "$root/$libdir/iconv" -o "$dest/installed.out" "$dest/in.ucs4" \
  || fail "installed icvconv failed"
"$build/bin/icvconv" -f UCS-4BE -o "$dest/build.out" "$dest/in.ucs4" || fail "build-tree icvconv failed"
cmp "$dest/installed.out" "$dest/build.out" || fail "installed and build-tree output differ"
got=$(od -An -tx1 "$dest/installed.out" | tr -d ' \n')
[ "$got" = "8861d065413f0a" ] || fail "installed icvconv wrote $got"

# A C caller through pkg-config.
flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$dest" \
        pkg-config --cflags --libs icv-framework) || fail "pkg-config does not know icv-framework"
"$cc" -std=c99 -Wall -Wextra -Werror -o "$dest/check" "$src/install_check.c" $flags \
  -Wl,-rpath,"$root/$libdir" || fail "a C program does not build against the installed framework"
out=$("$dest/check" "$root/$libdir/iconv") || fail "the C program failed"
[ "$out" = "$(printf '8861\n%s' "$listed")" ] || fail "the C program printed: $out"
# A CMake caller through find_package(icv-framework CONFIG) and icv::framework.
cmake -S "$src/cmake_consumer" -B "$dest/consumer" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_COMPILER="$cc" \
  -DICV_CONSUMER_SOURCE="$src/install_check.c" -DCMAKE_BUILD_RPATH="$root/$libdir" > "$dest/consumer.log" 2>&1 \
  || { cat "$dest/consumer.log"; fail "find_package(icv-framework CONFIG) does not configure"; }
cmake --build "$dest/consumer" > "$dest/consumer.log" 2>&1 || { cat "$dest/consumer.log"; fail "the CMake consumer does not build"; }
out=$("$dest/consumer/consumer" "$root/$libdir/iconv") || fail "the CMake consumer failed"
[ "$out" = "$(printf '8861\n%s' "$listed")" ] || fail "the CMake consumer printed: $out"

# The man page: rendered by man without a warning, with its sections.
if command -v man >/dev/null 2>&1; then
  page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/share/man/man1/icvconv.1.gz" 2> "$dest/man.err") \
    || fail "man cannot render the page"
  [ ! -s "$dest/man.err" ] || { cat "$dest/man.err"; fail "man warns about the page"; }
  for section in SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES FILES; do
    echo "$page" | grep -q "^$section" || fail "the man page has no $section"
  done
  echo "$page" | grep -q -- "--strict" || fail "the man page lacks --strict"
  echo "$page" | grep -q "$plugin" || fail "the man page does not name the plug-in path"
else
  echo "no man program: the page is not rendered here"
fi
echo "install into DESTDIR works"
