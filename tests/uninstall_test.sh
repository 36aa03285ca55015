#!/bin/sh
# make uninstall's script after an install into a temporary DESTDIR: every
# file the install put there is gone, and so are the project's own folders,
# while files of others (in the same folders as ours, too) stay; a second
# run finds nothing to do and succeeds.
# Arguments: the build folder, the source folder.
set -eu
build=$1 src=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d /tmp/icv_uninstall_XXXXXX)
trap 'rm -rf "$dest"' EXIT
root=$dest/usr/local
mkdir -p "$root/bin" "$root/lib/iconv"
echo theirs > "$root/bin/their-tool"
echo theirs > "$root/lib/iconv/THEIR%MODULE.so"

DESTDIR=$dest cmake --install "$build" --prefix /usr/local > "$dest/install.log"
installed=$(cd "$dest" && find . ! -type d ! -name install.log ! -name their-tool ! -name 'THEIR%MODULE.so')
[ -n "$installed" ] || fail "nothing installed"
# Python's byte code beside the package, as an import leaves it.
package=$(cd "$dest" && find . -type d -name icv | head -n 1)
if [ -n "$package" ]; then
  mkdir "$dest/$package/__pycache__"
  touch "$dest/$package/__pycache__/codec.cpython-311.pyc"
fi

DESTDIR=$dest sh "$src/tools/uninstall.sh" "$build" /usr/local > "$dest/uninstall.log" \
  || { cat "$dest/uninstall.log"; fail "uninstall failed"; }
for f in $installed; do
  [ ! -e "$dest/$f" ] && [ ! -L "$dest/$f" ] || fail "left after uninstall: ${f#.}"
done
[ -f "$root/bin/their-tool" ] && [ -f "$root/lib/iconv/THEIR%MODULE.so" ] || fail "another's file was removed"
left=$(cd "$dest" && find . -type d \( -name icv -o -name icv-framework -o -name 64 -o -name __pycache__ \))
[ -z "$left" ] || fail "the project's folders are left: $left"

DESTDIR=$dest sh "$src/tools/uninstall.sh" "$build" /usr/local > "$dest/again.log" || fail "a second uninstall failed"
! grep -q Removed "$dest/again.log" || fail "a second uninstall removed: $(cat "$dest/again.log")"
echo "uninstall removes what the install put, and only that"
