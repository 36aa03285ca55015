#!/bin/sh
# `make install PREFIX=DIR` by a user who may write nowhere but DIR (as
# root: the user nobody): it must succeed, install everything under DIR, and
# the installed tool must find its module and the plug-in there. DIR is the
# user's ~/.local, the user base of Debian's /usr/bin/python3: the package
# icv must import there without PYTHONPATH, and the install says nothing of it.
# Then `make uninstall PREFIX=DIR` must leave no file there.
# Argument: the source folder.
set -eu
src=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/icv-prefix-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
as_user=""
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null 2>&1 || { echo "SKIP: no setpriv to install as another user"; exit 77; }
  chown nobody "$work"
  as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
  # A tree the user cannot read (a clone under a folder only root may enter)
  # is copied to one of the user's: the files git tracks or would (none it
  # ignores, so no build folders), or outside a checkout all but those.
  if ! $as_user sh -c 'cd "$1" && test -r Makefile' sh "$src" 2>/dev/null; then
    mkdir "$work/src"
    if (cd "$src" && git ls-files --error-unmatch Makefile) >/dev/null 2>&1; then
      (cd "$src" && git ls-files -z --cached --others --exclude-standard \
        | tar --null --ignore-failed-read -T - -cf -) | tar -C "$work/src" -xf -
    else
      tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/src" -xf -
    fi
    chown -R nobody "$work/src"
    src=$work/src
  fi
fi
prefix=$work/home/.local
$as_user env HOME="$work/home" make -C "$src" install BUILD="$work/build" PREFIX="$prefix" JOBS="${JOBS:-6}" \
  > "$work/make.log" 2>&1 || { tail -n 30 "$work/make.log"; fail "make install PREFIX=$prefix"; }

plugin=$prefix/lib/iconv/64/cjkv_translit.so.1
[ -f "$plugin" ] || fail "the plug-in is not at $plugin"
outside=$(find "$work" ! -type d | grep -v -e "^$prefix/" -e "^$work/build/" -e "^$work/src/" -e "^$work/make.log$" || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
[ "$(printf '\000\000\000\351\000\000\325\134' | "$prefix/bin/icvconv" -f UCS-4BE --translit | od -An -tx1 | tr -d ' \n')" = 65d065 ] \
  || fail "the installed icvconv does not transliterate through the plug-in under the prefix"
# Every module the build made, as `-l` lists them: "FROM -> TO", sorted.
listed=$(sed -e 's/\.so$//' -e 's/%/ -> /' "$work/build/module_files.txt" | LC_ALL=C sort)
[ -n "$listed" ] || fail "no modules in $work/build/module_files.txt"
[ "$("$prefix/bin/icvconv" -l | grep ' -> ' | LC_ALL=C sort)" = "$listed" ] \
  || fail "the installed icvconv does not list its modules"

# The user's own interpreter finds the package in its user site, and its
# codec converts through the modules under the prefix.
python=/usr/bin/python3
imported=$($as_user env -u PYTHONPATH HOME="$work/home" "$python" -c \
  'import icv, sys; print(icv.__file__); sys.stdout.write("\ud55c".encode("johap92").hex())' 2>&1) \
  || fail "$python does not import the installed icv without PYTHONPATH: $imported"
case $imported in "$prefix"/*/icv/__init__.py?d065) ;; *) fail "$python imported icv as: $imported" ;; esac
grep -q PYTHONPATH "$work/make.log" && fail "make install asks for a PYTHONPATH where $python looks anyway"

# make uninstall with the same PREFIX takes it all away again.
$as_user env HOME="$work/home" make -C "$src" uninstall BUILD="$work/build" PREFIX="$prefix" JOBS="${JOBS:-6}" \
  > "$work/make.log" 2>&1 || { tail -n 30 "$work/make.log"; fail "make uninstall PREFIX=$prefix"; }
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after make uninstall: $left"
echo "make install PREFIX=$prefix as a user works and stays inside the prefix; imports as the user's Python package; make uninstall removes it"
