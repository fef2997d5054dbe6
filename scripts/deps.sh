#!/bin/sh
# Installs the missing Debian packages of the lists named (default: debian-packages.txt, the
# build's, the tests' and the demo's), files of scripts/.
# Refreshes the package lists first when they are missing or older than a day.
set -eu
here=$(dirname "$0")
[ $# -gt 0 ] || set -- debian-packages.txt
missing=""
for pkg in $(for list in "$@"; do grep -v '^#' "$here/$list"; done); do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $pkg" ;;
  esac
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$missing (run make deps as root)"
  exit 1
fi
lists=/var/lib/apt/lists
if [ -z "$(find "$lists" -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null | head -n 1)" ]; then
  apt-get update -q
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
