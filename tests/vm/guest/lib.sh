# What a case script of tests/vm/cases can use (it is sourced in the guest, in a subshell,
# after this file):
#   $QX_BIN        the build tree's bin/ (the tools, hsaplatform)
#   $QX_CONTROLLER the controller of this boot: builtin, ipmisim, hsabmc or none
#   qx_platform DIR [JSON]   a fresh platform directory with the device transport and the
#                  scenario keys of JSON merged in; exports QXHSA_PLATFORM_DIR
#   qx_run CMD...  runs CMD; its standard output in $QX_OUT, its exit status in $QX_RC
#   qx_expect NAME EXPECTED ACTUAL   one case: "ok NAME", or "not ok NAME" with both texts
#   qx_fail NAME WHY                 one failed case
#   qx_host REQUEST  asks the host driver to act and waits until it has: stop-controller
#                  (killed at once), start-controller, and for hsabmc "bmc-set KEY VALUE"
#                  (hsaplatform set on its platform, read when it starts) and bmc-state (its
#                  state.json copied to /qx/out/bmc-state.json)
# Results go to /qx/out/results, one line per case, as the host driver reads them.
# The shell is busybox's, which prefers its own applets to programs of the same name in
# $PATH (awk, sed, setpriv, ...): name a host program by its path where that matters.
QX_RESULTS=/qx/out/results

qx_ok() { echo "ok $1" >>"$QX_RESULTS"; }

qx_fail() {
  {
    echo "not ok $1"
    printf '%s\n' "$2" | sed 's/^/#   /'
  } >>"$QX_RESULTS"
}

qx_expect() {
  if [ "$2" = "$3" ]; then
    qx_ok "$1"
  else
    qx_fail "$1" "expected: $2
actual:   $3"
  fi
}

qx_run() {
  QX_OUT=$("$@" 2>&1)
  QX_RC=$?
}

qx_platform() {
  rm -rf "$1"
  QXHSA_PLATFORM_DIR=$1 "$QX_BIN/hsaplatform" init "$1" >/dev/null || return 1
  if [ -n "${2:-}" ]; then printf '%s\n' "$2" >"$1/scenario.json" || return 1; fi
  QXHSA_PLATFORM_DIR=$1 "$QX_BIN/hsaplatform" set controller.transport device >/dev/null || return 1
  export QXHSA_PLATFORM_DIR="$1"
}

# The host driver answers a request file with a file of the same name and ".done".
qx_host() {
  QX_HOST_SEQ=$(( ${QX_HOST_SEQ:-0} + 1 ))
  req=/qx/out/host.$QX_HOST_SEQ
  echo "$1" >"$req.tmp" && mv "$req.tmp" "$req"
  n=0
  while [ ! -e "$req.done" ] && [ $n -lt 600 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  [ -e "$req.done" ]
}
