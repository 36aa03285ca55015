#!/bin/sh
# `make uninstall`: removes what `make install` put under DESTDIR + PREFIX.
# What that is comes from the build itself: it is installed once more into a
# scratch folder, and each file found there is removed from DESTDIR (empty:
# the root), with the byte-code Python compiled beside the package's sources.
# Then the folders of this project's own that are left empty go, never one
# that holds anything else or one the system shares (bin, lib, share/man, ...).
# Installed straight into the C library's converter folder (no DESTDIR), its
# cache is rebuilt, as the install did.
# Arguments: the build folder, the prefix. DESTDIR from the environment.
set -eu
build=$1 prefix=$2
dest=${DESTDIR:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/icv-uninstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/root
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 \
  || { cat "$work/install.log"; echo "uninstall: cannot list what $build installs" >&2; exit 1; }

gconv_dir=""
(cd "$stage" && find . ! -type d) | sed 's|^\.||' > "$work/files"
while IFS= read -r path; do
  target=$dest$path
  [ -e "$target" ] || [ -L "$target" ] || continue
  rm -f "$target"
  echo "Removed: $target"
  case $path in
    *.py) rm -f "$(dirname "$target")/__pycache__/$(basename "$path" .py)".*.pyc ;;
    */gconv/*) gconv_dir=${path%%/gconv/*}/gconv ;;
  esac
done < "$work/files"

# The project's folders, deepest first: those whose name is one of ours.
(cd "$stage" && find . -depth -mindepth 1 -type d) | sed 's|^\.||' | while IFS= read -r path; do
  case /$(basename "$path") in
    /iconv | /64 | /icv | /icv-* | /icv_*) ;;
    *) continue ;;
  esac
  target=$dest$path
  [ -d "$target/__pycache__" ] && rmdir "$target/__pycache__" 2>/dev/null || true
  [ -d "$target" ] && rmdir "$target" 2>/dev/null && echo "Removed: $target/" || true
done

if [ -z "$dest" ] && [ -n "$gconv_dir" ] && [ -f "$gconv_dir/gconv-modules" ]; then
  iconvconfig=$(command -v iconvconfig || ls /usr/sbin/iconvconfig /sbin/iconvconfig 2>/dev/null | head -n 1 || true)
  if [ -n "$iconvconfig" ]; then
    echo "Rebuilding the C library's converter cache: $iconvconfig"
    "$iconvconfig"
  else
    echo "iconvconfig not found: run it to have the C library's iconv forget JOHAP92" >&2
  fi
fi
