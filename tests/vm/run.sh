#!/bin/sh
# Boots one QEMU guest with an emulated KCS interface and runs case scripts in it.
#
#   tests/vm/run.sh --build BUILD_DIR --controller KIND [--qemu ARG]... \
#                   [--bmc-scenario FILE] CASE_SCRIPT...
#
# KIND is the controller behind the guest's KCS interface:
#   builtin   QEMU's own (ipmi-bmc-sim)
#   ipmisim   OpenIPMI's simulator ipmi_sim as the external controller (ipmi-bmc-extern)
#   hsabmc    `hsaplatform bmc` as the external controller, on a platform directory of its
#             own (--bmc-scenario: a scenario.json for it)
#   none      no controller
# Each --qemu ARG is one more argument of qemu-system-x86_64 (for example -smbios
# file=PATH); "@RUN@" in it stands for this boot's work directory.
#
# The guest is the installed linux-image-amd64 kernel with its IPMI, virtio and 9p modules,
# and an initramfs of busybox-static assembled here with cpio. It mounts the host's /usr and
# the build tree read-only over 9p, so the tools, ipmitool and ipmi-raw run as they are built
# and installed here. The case scripts run in the guest in the order given (guest/lib.sh says
# what they can use) and write one result line per case; this script prints them and fails
# unless every case passed and the guest got to its end. TCG emulates the machine; with
# QXHSA_VM_ACCEL=kvm the guest runs under KVM instead. Everything runs in a network namespace
# of its own (only its loopback), so nothing reaches another machine and ports never clash.
# QXHSA_VM_KEEP=1 keeps the work directory (the console log, the results).
set -eu
# The initramfs's modes are its own, not the caller's umask: its root directory, the guest's
# /, and every directory on the way to the build tree must let the unprivileged cases
# through (a umask of 077 left / at 0700, and the loader could not reach the libraries).
umask 022

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=""
CONTROLLER=""
BMC_SCENARIO=""
CASES=""
QEMU_EXTRA_FILE=""
TIMEOUT=${QXHSA_VM_TIMEOUT:-600}

die() {
  echo "tests/vm/run.sh: $*" >&2
  exit 2
}

# Network namespace first: the rest of this script runs inside it.
if [ -z "${QX_VM_IN_NETNS:-}" ]; then
  export QX_VM_IN_NETNS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" "$@"
  fi
  exec unshare --net --map-root-user -- "$0" "$@"
fi
/bin/busybox ip link set lo up 2>/dev/null || die "no loopback in the test's network namespace"

ARGS_FILE=$(mktemp)
trap 'rm -f "$ARGS_FILE"' EXIT
while [ $# -gt 0 ]; do
  case $1 in
    --build) BUILD=$2; shift 2 ;;
    --controller) CONTROLLER=$2; shift 2 ;;
    --bmc-scenario) BMC_SCENARIO=$2; shift 2 ;;
    --qemu) printf '%s\n' "$2" >>"$ARGS_FILE"; shift 2 ;;
    -*) die "unknown option $1" ;;
    *) CASES="$CASES $1"; shift ;;
  esac
done
[ -n "$BUILD" ] && [ -d "$BUILD/bin" ] || die "--build names no build tree"
[ -n "$CASES" ] || die "no case script"
case $CONTROLLER in
  builtin | ipmisim | hsabmc | none) ;;
  *) die "--controller builtin, ipmisim, hsabmc or none" ;;
esac
BUILD=$(cd "$BUILD" && pwd)
for tool in qemu-system-x86_64 cpio; do
  command -v "$tool" >/dev/null || die "$tool is missing (make deps)"
done
[ -x /bin/busybox ] || die "busybox is missing (make deps: busybox-static)"
[ "$CONTROLLER" != ipmisim ] || command -v ipmi_sim >/dev/null || die "ipmi_sim is missing (make deps: openipmi)"

# The newest installed kernel that has its modules.
KVER=""
for dir in /lib/modules/*; do
  v=$(basename "$dir")
  [ -r "/boot/vmlinuz-$v" ] && [ -r "$dir/modules.dep" ] && KVER="$KVER $v"
done
KVER=$(printf '%s\n' $KVER | sort -V | tail -n 1)
[ -n "$KVER" ] || die "no installed kernel with modules (make deps: linux-image-amd64)"
MODDIR=/lib/modules/$KVER

WORK=$(mktemp -d "$BUILD/vm-run.XXXXXX")
QX_PIDS=""
cleanup() {
  for pid in $QX_PIDS; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "$ARGS_FILE"
  if [ -z "${QXHSA_VM_KEEP:-}" ]; then rm -rf "$WORK"; else echo "vm: kept $WORK" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The initramfs: busybox, the modules in load order, the init, the cases.
ROOT=$WORK/root
mkdir -p "$ROOT/qx/modules" "$ROOT/qx/cases" "$ROOT/etc" "$WORK/out"
cp /bin/busybox "$ROOT/qx/busybox"
for link in lib lib64 bin sbin; do ln -s "usr/$link" "$ROOT/$link"; done
[ -r /etc/ld.so.cache ] && cp /etc/ld.so.cache "$ROOT/etc/"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' >"$ROOT/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$ROOT/etc/group"
: >"$ROOT/qx/modules.order"
for module in ipmi_msghandler ipmi_devintf ipmi_si virtio_pci 9pnet_virtio 9p; do
  line=$(grep -E "(^|/)$module\.ko:" "$MODDIR/modules.dep") ||
    { grep -qE "/$module\.ko\$" "$MODDIR/modules.builtin" && continue; die "$module: not a module of $KVER"; }
  # modules.dep names every dependency; the last ones are loaded first.
  for path in $(printf '%s\n' $line | sed 's/:$//' | sed '1!G;h;$!d' | sed '$d') ${line%%:*}; do
    name=$(basename "$path")
    grep -qx "$name" "$ROOT/qx/modules.order" && continue
    cp "$MODDIR/$path" "$ROOT/qx/modules/$name"
    echo "$name" >>"$ROOT/qx/modules.order"
  done
done
cp "$HERE/guest/init.sh" "$ROOT/init"
cp "$HERE/guest/lib.sh" "$ROOT/qx/lib.sh"
chmod 0755 "$ROOT/init"
n=0
for case_script in $CASES; do
  n=$((n + 1))
  cp "$case_script" "$ROOT/qx/cases/$(printf '%02d' $n)-$(basename "$case_script")"
done
{
  echo "QX_BUILD='$BUILD'"
  echo "QX_BIN='$BUILD/bin'"
  echo "QX_CONTROLLER='$CONTROLLER'"
} >"$ROOT/qx/settings"
(cd "$ROOT" && find . | cpio -o -H newc --quiet) >"$WORK/initrd"

# The controller.
CONTROLLER_PID=""
BMC_DIR=$WORK/bmc-platform
start_bmc() {
  QXHSA_PLATFORM_DIR=$BMC_DIR "$BUILD/bin/hsaplatform" bmc "unix:$WORK/bmc.sock" \
    >>"$WORK/controller.log" 2>&1 </dev/null &
  CONTROLLER_PID=$!
  QX_PIDS="$QX_PIDS $CONTROLLER_PID"
}
set --
case $CONTROLLER in
  builtin)
    set -- -device ipmi-bmc-sim,id=bmc0 -device isa-ipmi-kcs,bmc=bmc0
    ;;
  ipmisim)
    mkdir -p "$WORK/ipmisim"
    sed "s|@PORT@|9002|" "$HERE/ipmisim/lan.conf" >"$WORK/ipmisim/lan.conf"
    ipmi_sim -n -c "$WORK/ipmisim/lan.conf" -f "$HERE/ipmisim/sim.emu" -s "$WORK/ipmisim" \
      >"$WORK/controller.log" 2>&1 </dev/null &
    CONTROLLER_PID=$!
    set -- -chardev socket,id=ipmi0,host=127.0.0.1,port=9002,reconnect=1 \
      -device ipmi-bmc-extern,id=bmc0,chardev=ipmi0 -device isa-ipmi-kcs,bmc=bmc0
    ;;
  hsabmc)
    QXHSA_PLATFORM_DIR=$BMC_DIR "$BUILD/bin/hsaplatform" init "$BMC_DIR" >/dev/null
    [ -z "$BMC_SCENARIO" ] || cp "$BMC_SCENARIO" "$BMC_DIR/scenario.json"
    start_bmc
    set -- -chardev socket,id=ipmi0,path="$WORK/bmc.sock",reconnect=1 \
      -device ipmi-bmc-extern,id=bmc0,chardev=ipmi0 -device isa-ipmi-kcs,bmc=bmc0
    ;;
esac
[ "$CONTROLLER" = hsabmc ] || [ -z "$CONTROLLER_PID" ] || QX_PIDS="$QX_PIDS $CONTROLLER_PID"
# An external controller listens before the guest boots.
if [ -n "$CONTROLLER_PID" ]; then
  i=0
  while [ $i -lt 100 ]; do
    if [ "$CONTROLLER" = hsabmc ]; then [ -S "$WORK/bmc.sock" ] && break; fi
    if [ "$CONTROLLER" = ipmisim ]; then grep -q ':232A 00000000:0000 0A' /proc/net/tcp && break; fi
    kill -0 "$CONTROLLER_PID" 2>/dev/null || { cat "$WORK/controller.log" >&2; die "the controller did not start"; }
    sleep 0.1
    i=$((i + 1))
  done
fi
while IFS= read -r arg; do
  set -- "$@" "$(printf '%s' "$arg" | sed "s|@RUN@|$WORK|g")"
done <"$ARGS_FILE"

# TCG unless asked for KVM: nested KVM hangs the guest at boot on machines like the
# developers' (SeaBIOS's last line, then nothing), and TCG boots it in about 15 s.
ACCEL=tcg
[ "${QXHSA_VM_ACCEL:-}" != kvm ] || ACCEL=kvm
share() { printf 'local,path=%s,mount_tag=%s,security_model=none%s' "$1" "$2" "$3"; }
START=$(date +%s)
qemu-system-x86_64 -nodefaults -nographic -no-reboot -monitor none -machine pc -accel "$ACCEL" \
  -cpu max -m 768 -smp 1 \
  -kernel "/boot/vmlinuz-$KVER" -initrd "$WORK/initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 rdinit=/init" \
  -serial "file:$WORK/console.log" \
  -virtfs "$(share /usr usr ,readonly=on)" \
  -virtfs "$(share "$BUILD" build ,readonly=on)" \
  -virtfs "$(share "$WORK/out" out "")" \
  "$@" >"$WORK/qemu.log" 2>&1 </dev/null &
QEMU_PID=$!
QX_PIDS="$QX_PIDS $QEMU_PID"

# Until the guest powers off: carry out its requests to the host.
while kill -0 "$QEMU_PID" 2>/dev/null; do
  for req in "$WORK"/out/host.*; do
    case $req in *.done | *.tmp | *'*') continue ;; esac
    [ -e "$req.done" ] && continue
    # shellcheck disable=SC2046  # the request's words
    set -- $(cat "$req")
    case ${1:-} in
      stop-controller)
        # Gone at once, as a controller that fails: no clean end.
        [ -z "$CONTROLLER_PID" ] || { kill -KILL "$CONTROLLER_PID" 2>/dev/null; wait "$CONTROLLER_PID"; } || true
        CONTROLLER_PID=""
        ;;
      start-controller)
        [ "$CONTROLLER" != hsabmc ] || [ -n "$CONTROLLER_PID" ] || { rm -f "$WORK/bmc.sock"; start_bmc; }
        ;;
      bmc-set)
        QXHSA_PLATFORM_DIR=$BMC_DIR "$BUILD/bin/hsaplatform" set "$2" "$3" >/dev/null || true
        ;;
      bmc-state)
        cp "$BMC_DIR/state.json" "$WORK/out/bmc-state.json" 2>/dev/null || true
        ;;
    esac
    : >"$req.done"
  done
  if [ $(( $(date +%s) - START )) -gt "$TIMEOUT" ]; then
    echo "vm: the guest did not end within $TIMEOUT s" >&2
    kill -KILL "$QEMU_PID" 2>/dev/null || true
    break
  fi
  sleep 0.2
done
wait "$QEMU_PID" 2>/dev/null || true
echo "vm: $CONTROLLER controller, $ACCEL, kernel $KVER, $(( $(date +%s) - START )) s"

status=0
if [ -s "$WORK/out/results" ]; then cat "$WORK/out/results"; fi
if ! grep -qx done "$WORK/out/results" 2>/dev/null; then
  echo "vm: the guest did not get to its end; its console:" >&2
  tail -n 40 "$WORK/console.log" >&2 || true
  tail -n 20 "$WORK/qemu.log" >&2 || true
  status=1
fi
grep -q '^ok ' "$WORK/out/results" 2>/dev/null || { echo "vm: no case passed" >&2; status=1; }
if grep -q '^not ok ' "$WORK/out/results" 2>/dev/null; then status=1; fi
passed=$(grep -c '^ok ' "$WORK/out/results" 2>/dev/null || true)
failed=$(grep -c '^not ok ' "$WORK/out/results" 2>/dev/null || true)
echo "vm: ${passed:-0} passed, ${failed:-0} failed"
exit $status
