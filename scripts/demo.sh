#!/bin/sh
# A guided tour of the tools' main jobs on the embedded default platform.
# Usage: scripts/demo.sh [BUILD_DIR]   (default: build)
#
# The tour runs in a private mount namespace (as root: unshare -m; as another user: a user
# namespace as well, unshare -r -m), where /tmp, /dev/shm and an overlay of /etc are its own
# and the host's system log socket is out of reach: the key store the provisioning tool
# writes under /etc/cim/varden/sysmgmt/HSA, the collection copies and the clock files of
# libfaketime all vanish with the namespace. The platform directory (QXHSA_PLATFORM_DIR) is
# a fresh one in the private /tmp. The tools' clock runs 1000 times faster through
# libfaketime, so the collection's 30 s waits take milliseconds.
set -eu

if [ "${QXHSA_DEMO_NAMESPACE:-}" != 1 ]; then
  build=$(cd "${1:-build}" && pwd -P)
  script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  if [ "$(id -u)" -eq 0 ]; then
    set -- unshare -m
  else
    set -- unshare -r -m
  fi
  if ! "$@" true 2>/dev/null; then
    echo "The tour needs a private mount namespace: run it as root, or allow user namespaces."
    exit 1
  fi
  QXHSA_DEMO_NAMESPACE=1 exec "$@" /bin/sh "$script" "$build"
fi

build=$1
bin="$build/bin"

# --- The private namespace -----------------------------------------------------------------
mount --make-rprivate /
mount -t tmpfs -o mode=1777,nosuid,nodev qxhsa-demo /dev/shm
# A build tree under /tmp (a clone there) is held on the new /dev/shm while the private /tmp
# is mounted, then moved back to its own path in it.
case "$build" in
  /tmp/*)
    mkdir /dev/shm/build
    mount --rbind "$build" /dev/shm/build
    mount -t tmpfs -o mode=1777,nosuid,nodev qxhsa-demo /tmp
    mkdir -p "$build"
    mount --move /dev/shm/build "$build"
    rmdir /dev/shm/build
    ;;
  *)
    mount -t tmpfs -o mode=1777,nosuid,nodev qxhsa-demo /tmp
    ;;
esac
demo=$(mktemp -d /tmp/qxhsa-demo.XXXXXX)
mkdir "$demo/etc-upper" "$demo/etc-work"
etc_private=1
mount -t overlay -o "lowerdir=/etc,upperdir=$demo/etc-upper,workdir=$demo/etc-work" \
  qxhsa-demo /etc 2>/dev/null || etc_private=0
if [ -S /dev/log ] || [ -e /dev/log ]; then
  mount --bind /dev/null /dev/log 2>/dev/null || true
fi
export QXHSA_PLATFORM_DIR="$demo/platform"
export USER=root
unset SUDO_USER || true

faketime_lib=""
for lib in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1 \
           /usr/local/lib/faketime/libfaketime.so.1; do
  if [ -f "$lib" ]; then
    faketime_lib=$lib
    break
  fi
done
# A build with AddressSanitizer: its runtime must come before any other preloaded library,
# and its allocator must not read the clock before libfaketime is ready.
if [ -n "$faketime_lib" ]; then
  asan_lib=$(ldd "$bin/kcsrelay" 2>/dev/null | awk '$1 ~ /^libasan\.so/ {print $3; exit}')
  if [ -n "$asan_lib" ]; then
    faketime_lib="$asan_lib:$faketime_lib"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1"
  fi
fi

# --- Helpers ---------------------------------------------------------------------------------
failed=0
steps=0

# quoted WORD...: the words as a shell reads them back (a word with other characters than
# letters, digits and -_./=:@+, in single quotes), so that an echoed command can be copied.
quoted() {
  line=""
  for word in "$@"; do
    case $word in
      "" | *[!A-Za-z0-9_./=:@+-]*)
        word="'$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'" ;;
    esac
    line="${line:+$line }$word"
  done
  printf '%s' "$line"
}

section() {
  printf '\n== %s\n' "$*"
}

say() {
  printf '%s\n' "$*"
}

# run EXPECTED COMMAND...: echoes the command line, runs it on the clock of $demo_clock (the
# sped-up one unless a step says otherwise) and shows a non-zero exit status; a status other
# than EXPECTED marks the tour as failed.
demo_clock="+0 x1000"
run() {
  expected=$1
  shift
  printf '\n$ %s\n' "$(quoted "$@")"
  steps=$((steps + 1))
  status=0
  if [ -n "$faketime_lib" ] && [ -n "$demo_clock" ]; then
    LD_PRELOAD=$faketime_lib FAKETIME="$demo_clock" "$@" || status=$?
  else
    "$@" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    printf '(exit status %s)\n' "$status"
  fi
  if [ "$status" -ne "$expected" ]; then
    printf '(expected exit status %s)\n' "$expected"
    failed=$((failed + 1))
  fi
}

for tool in Invoke-TriageCollection Invoke-HSAPKIHelper Invoke-KorvoHardReset \
            Invoke-ACPowerCycle qxhsacfg qxhosmicli hsasmartlog hsamutlogger kcsrelay hsaplatform; do
  if [ ! -x "$bin/$tool" ]; then
    echo "$bin/$tool is not built (make build first)."
    exit 1
  fi
done
if [ -z "$faketime_lib" ]; then
  say "(libfaketime not found, Debian package faketime: the collection waits in real time)"
fi
export PATH="$bin:$PATH"
cd "$demo"

# --- The tour ------------------------------------------------------------------------------
section "The emulated platform: a healthy, supported server, its agent service and controller"
run 0 hsaplatform init
# The tour shows the emulated controller, whatever IPMI device the machine has.
run 0 hsaplatform set controller.transport model
run 0 hsaplatform status

section "Invoke-TriageCollection: a Triage collection, saved into a directory"
run 0 Invoke-TriageCollection -f "$demo/collections"
run 0 ls -l "$demo/collections"

section "Invoke-ACPowerCycle: the full power cycle, queried, requested and cancelled"
run 0 Invoke-ACPowerCycle get-status
run 0 Invoke-ACPowerCycle request
run 1 Invoke-ACPowerCycle get-status
run 0 Invoke-ACPowerCycle cancel
run 0 Invoke-ACPowerCycle get-status

section "qxhsacfg: the agent's status, and the periodic SMART log collection switched on and off"
run 0 qxhsacfg --gethsastatus
run 0 qxhsacfg --collectperiodicsmartlog TRUE
run 0 qxhsacfg --collectperiodicsmartlog FALSE

section "kcsrelay: Get Device ID (network function 0x06, command 0x01) to the controller"
# request length 2, response length 0x28 (40), netfn/LUN 0x18 (0x06 << 2), command 0x01
run 0 kcsrelay 2 28 18 01

section "Invoke-HSAPKIHelper: the TLS client key store, made and handed to the controller"
if [ "$etc_private" = 1 ]; then
  # The agent's installation makes the directory of its certificates. A /etc/cim of the
  # machine (another user's, seen through the overlay) is covered by a private tmpfs first.
  mkdir -p /etc/cim
  mount -t tmpfs -o mode=0755,nosuid,nodev qxhsa-demo /etc/cim
  mkdir -p /etc/cim/varden/sysmgmt/HSA
  # The certificate goes to the controller in some 45 exchanges within a 60 s limit, which a
  # thousandfold clock would make 60 ms of real time: this step has no waits, so it runs on
  # the real clock.
  demo_clock=""
  run 0 Invoke-HSAPKIHelper -install
  demo_clock="+0 x1000"
  run 0 ls -l /etc/cim/varden/sysmgmt/HSA
  say "(the controller's TLS capability is recorded in the agent configuration:)"
  run 0 cat "$QXHSA_PLATFORM_DIR/install/ini/qxhsady64.ini"
  run 0 Invoke-HSAPKIHelper -getControllerMode
  run 0 Invoke-HSAPKIHelper -delete
else
  say "(skipped: this kernel does not allow an overlay of /etc here, and the key store"
  say " belongs in /etc/cim/varden/sysmgmt/HSA)"
fi

section "Invoke-KorvoHardReset: the controller hard-reset by the BIOS, without the prompt"
run 0 Invoke-KorvoHardReset -F
say "(a successful reset prints nothing: it is in the OS log and, through the reset log"
say " request, in the controller log; see the journal below)"

section "The agent's script utilities"
run 0 qxhosmicli 7 --oscstatus BEGIN
run 0 hsasmartlog "$demo/smartlogs"
run 0 hsamutlogger "Demo" "guided tour"
say "(both print nothing when the agent took the request)"

section "What the tools asked of the platform: the journal, summarised"
hsaplatform show journal > "$demo/journal"
printf '\n$ hsaplatform show journal   (%s records; calls per library)\n' \
  "$(wc -l < "$demo/journal" | tr -d ' ')"
# A record reads "N: TIME TOOL[PID] LIBRARY CALL(ARGUMENTS) -> STATUS".
awk '{ print $4 }' "$demo/journal" | sort | uniq -c |
  awk '{ printf "  %-12s %4d calls\n", $2, $1 }'
say ""
say "What the tools wrote to the OS log and the controller log, in order:"
sed -n -e 's/.* SMAppendToOSSysLog(.*message="\(.*\)", messageID="\([^"]*\)".*/  OS log          \2  \1/p' \
       -e 's/.* SMHOSMIExportLogLCL(.*messageID="\([^"]*\)".*/  controller log  \1/p' \
       "$demo/journal" | sed 's/\\"/"/g'
say ""
say "The usage log:"
run 0 cat "$QXHSA_PLATFORM_DIR/install/log/mut.log"

say ""
if [ "$failed" -ne 0 ]; then
  say "Demo: $failed of $steps steps did not end as expected (see above)."
  exit 1
fi
say "Demo: all $steps steps ended as expected."
