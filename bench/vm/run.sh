#!/bin/sh
# The device transport's figure of make bench: in one QEMU guest on QEMU's built-in
# controller (tests/vm/run.sh), kcsrelay 2 28 18 1 against ipmitool -I open raw 6 1 and
# ipmi-raw 0 6 1, whole processes, 25 runs each; prints the three medians and the ratio of
# kcsrelay's to the faster peer's. Usage: bench/vm/run.sh BUILD_DIR
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: bench/vm/run.sh BUILD_DIR" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$HERE/../../tests/vm/run.sh" --build "$1" --controller builtin "$HERE/exchange_times.sh" >"$log" 2>&1 ||
  { cat "$log"; exit 1; }
median() {
  sed -n "s/^# time $1 //p" "$log" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f\n", m / 1000 }'
}
k=$(median kcsrelay)
t=$(median ipmitool)
r=$(median ipmi-raw)
runs=$(grep -c '^# time kcsrelay ' "$log")
grep '^vm: ' "$log" | head -n 1
echo "Medians over $runs runs each"
echo "  kcsrelay 2 28 18 1        $k ms"
echo "  ipmitool -I open raw 6 1  $t ms"
echo "  ipmi-raw 0 6 1            $r ms"
awk -v k="$k" -v t="$t" -v r="$r" 'BEGIN { f = (t < r) ? t : r; printf "  ratio (kcsrelay / faster peer)  %.2f\n", k / f }'
