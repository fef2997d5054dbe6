#!/bin/sh
# A clone under /tmp: copies the source tree (without its build trees) into a new directory
# of /tmp, configures and builds the harness self-test there with the default preset, and
# runs it. The runs' private /tmp must still reach that build tree and source tree.
# Usage: selftest_under_tmp.sh SOURCE_DIR
set -eu
umask 022
src=$1
clone=$(mktemp -d /tmp/qxhsa-clone.XXXXXX)
trap 'rm -rf "$clone"' EXIT
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
  tar -C "$clone" -xf -
cd "$clone"
cmake --preset default >/dev/null
cmake --build --preset default --target qxharness_selftest >/dev/null
"$clone/build/tests/bin/qxharness_selftest"
