#!/bin/sh
# A clone of the source tree (without its build trees) in a new directory, configured and
# built there with the default preset for the harness self-test alone, which then runs: the
# unprivileged runs must still reach that build tree and source tree.
# Usage: selftest_from_clone.sh SOURCE_DIR tmp|private
#   tmp      the clone is a new directory of /tmp, which the runs' private /tmp covers
#   private  the clone is proj/ in a new directory of /var/tmp of mode 0700, as a clone in
#            root's home is, which others cannot cross
set -eu
umask 022
src=$1
case $2 in
  tmp)
    top=$(mktemp -d /tmp/qxhsa-clone.XXXXXX)
    clone=$top
    ;;
  private)
    top=$(mktemp -d /var/tmp/qxhsa-home.XXXXXX)
    chmod 0700 "$top"
    clone=$top/proj
    mkdir "$clone"
    ;;
  *)
    echo "selftest_from_clone.sh: where: tmp or private, not $2" >&2
    exit 2
    ;;
esac
trap 'rm -rf "$top"' EXIT
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
  tar -C "$clone" -xf -
cd "$clone"
cmake --preset default >/dev/null
cmake --build --preset default --target qxharness_selftest >/dev/null
"$clone/build/tests/bin/qxharness_selftest"
