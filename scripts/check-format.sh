#!/bin/sh
# Refuses C and C++ sources that differ from the layout of .clang-format: names each such
# file and exits 1. With -i, reformats every source in place instead.
# Usage: scripts/check-format.sh [-i]
set -eu
cd "$(dirname "$0")/.."
format=clang-format-14
if ! command -v "$format" >/dev/null 2>&1; then
  echo "$format is not installed (make check-format installs it)"
  exit 1
fi
if [ "${1:-}" = -i ]; then
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 "$format" --style=file -i
  exit 0
fi
# clang-format reports each difference as "FILE:LINE:COL: error: code should be
# clang-formatted", with the line.
report=$(git ls-files -z '*.c' '*.cpp' '*.h' |
  xargs -0 "$format" --style=file --dry-run --Werror 2>&1 >/dev/null) && exit 0
printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u |
  sed 's/^/not formatted: /'
echo "Format them with scripts/check-format.sh -i (the layout is in .clang-format)."
exit 1
