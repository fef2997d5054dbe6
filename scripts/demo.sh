#!/bin/sh
# The tools' main jobs on the embedded default platform, in a platform directory of its own.
# Usage: scripts/demo.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
bin="$build/bin"
demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/qxhsa-demo.XXXXXX")
trap 'rm -rf "$demo_dir"' EXIT
export QXHSA_PLATFORM_DIR="$demo_dir/platform"

# Shows a command line, runs it, and shows a non-zero exit status without ending the demo.
run() {
  printf '\n$ %s\n' "$*"
  status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    printf '(exit status %s)\n' "$status"
  fi
}

# True when the named tool was built.
have() {
  [ -x "$bin/$1" ]
}

section() {
  printf '\n== %s\n' "$1"
}

ran=0
if have hsaplatform; then
  section "The emulated platform: a healthy, supported system"
  run "$bin/hsaplatform" init "$QXHSA_PLATFORM_DIR"
fi

if have kcsrelay; then
  section "kcsrelay: Get Device ID (network function 0x06, command 0x01) to the controller"
  # request length 2, response length 0x28 (40), netfn/LUN 0x18 (0x06 << 2), command 0x01
  run "$bin/kcsrelay" 2 28 18 01
  ran=1
fi

if [ $ran = 0 ]; then
  echo "No tool is built yet: the build and the platform libraries are in place, the tools follow."
elif have hsaplatform; then
  section "What the tools asked of the platform"
  run "$bin/hsaplatform" show journal
fi
