# Guest case of bench/vm/run.sh: whole-process times of one Get Device ID over the kernel's
# IPMI device, kcsrelay against ipmitool and ipmi-raw, in rounds of turned order so that a
# slow phase of the emulation falls on all three alike. One "# time NAME MICROSECONDS" line
# per run.
qx_platform /tmp/platform
ROUNDS=${QX_BENCH_ROUNDS:-25}
us() { t=$EPOCHREALTIME; echo "${t%.*}${t#*.}"; }
one() {
  case $1 in
    kcsrelay) "$QX_BIN/kcsrelay" 2 28 18 1 ;;
    ipmitool) ipmitool -I open raw 6 1 ;;
    ipmi-raw) ipmi-raw 0 6 1 ;;
  esac
}
# Each answers before it is timed.
for name in kcsrelay ipmitool ipmi-raw; do
  qx_run one $name
  qx_expect "$name answers" 0 "$QX_RC"
done
set -- kcsrelay ipmitool ipmi-raw
round=0
while [ $round -lt "$ROUNDS" ]; do
  for name in "$@"; do
    t0=$(us)
    one "$name" >/dev/null 2>&1
    t1=$(us)
    echo "# time $name $((t1 - t0))" >>"$QX_RESULTS"
  done
  set -- "$2" "$3" "$1"
  round=$((round + 1))
done
