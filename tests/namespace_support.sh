# Sourced by the tests that change the system's own folders: runs a script
# as root in a private mount namespace whose /usr, /etc and /var are
# copy-on-write copies (overlays on a tmpfs), so that nothing reaches the
# machine. Skips (status 77) with a message where that is not possible.

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# in_private_root SCRIPT ARG...: SCRIPT runs with sh -eu inside the namespace.
in_private_root() {
  [ "$(id -u)" = 0 ] || skip "needs root for a private mount namespace"
  command -v unshare >/dev/null 2>&1 || skip "no unshare program"
  unshare -m true 2>/dev/null || skip "private mount namespaces are not available here"
  icv_scratch=$(mktemp -d /tmp/icv-root-XXXXXX)
  status=0
  unshare -m sh -eu -c '
    scratch=$1 script=$2
    shift 2
    mount --make-rprivate /
    mount -t tmpfs icv-root "$scratch"
    for dir in /usr /etc /var; do
      name=${dir#/}
      mkdir "$scratch/$name-upper" "$scratch/$name-work"
      mount -t overlay icv-root \
        -o "lowerdir=$dir,upperdir=$scratch/$name-upper,workdir=$scratch/$name-work" "$dir" \
        || { echo "SKIP: overlay mounts are not available here"; exit 77; }
    done
    exec sh -eu "$script" "$@"
  ' icv-root "$icv_scratch" "$@" || status=$?
  rmdir "$icv_scratch"
  return $status
}
