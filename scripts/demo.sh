#!/bin/sh
# The tools' main jobs on the embedded default platform, in a platform directory of its own.
set -eu
build=${1:-build}
bin="$build/bin"
demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/qxhsa-demo.XXXXXX")
trap 'rm -rf "$demo_dir"' EXIT
export QXHSA_PLATFORM_DIR="$demo_dir/platform"

run() {
  printf '\n$ %s\n' "$*"
  "$@"
}

ran=0
if [ -x "$bin/kcsrelay" ]; then
  run "$bin/kcsrelay" 0x06 0x01 0 16
  ran=1
fi
if [ $ran = 0 ]; then
  echo "No tool is built yet: the build and the platform libraries are in place, the tools follow."
fi
