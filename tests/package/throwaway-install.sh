#!/bin/sh
# Installs the Debian packages into a throwaway root, runs every tool's main job from the
# installed tree, removes and then purges the packages, and lists what they left.
# Usage: tests/package/throwaway-install.sh DEB...   (as root)
#
# The root is the machine's own seen through a private mount namespace: /usr, /etc and /var
# are overlays whose upper layers are a tmpfs of the namespace, /tmp and /dev/shm are private
# and the system log socket is out of reach, so dpkg installs and purges for real and the
# machine keeps nothing of it. Nothing runs before every overlay is in place.
#
# Each step prints "$ COMMAND", its output and, when it is not 0, "(exit status N)"; a step
# that ends otherwise than expected prints "UNEXPECTED: ..." and fails the run. The run
# starts from a fresh host (a platform directory or /etc/cim of the machine is removed in the
# overlay first); after the purge, each path that the packages or their tools made, changed
# or removed since then is printed as "LEFT: PATH" (dpkg's own database, log and the
# manual's index cache excepted), and fails the run too.
set -eu

if [ "${QXHSA_THROWAWAY_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "throwaway-install.sh: needs root (a private mount namespace and dpkg)" >&2
    exit 1
  fi
  script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  debs=""
  for deb in "$@"; do
    case $deb in
      /*) ;;
      *) deb=$(pwd)/$deb ;;
    esac
    debs="$debs $deb"
  done
  # shellcheck disable=SC2086
  QXHSA_THROWAWAY_NAMESPACE=1 exec unshare -m /bin/sh "$script" $debs
fi

unexpected=0
fail() {
  echo "UNEXPECTED: $*"
  unexpected=$((unexpected + 1))
}

# --- The throwaway root ------------------------------------------------------------------
# The layers and a copy of the packages live on the private /dev/shm, which nothing covers.
mount --make-rprivate /
mount -t tmpfs -o mode=1777,nosuid,nodev qxhsa-throwaway /dev/shm
layers=$(mktemp -d /dev/shm/qxhsa-layers.XXXXXX)
mkdir "$layers/debs"
cp -- "$@" "$layers/debs/"
mount -t tmpfs -o mode=1777,nosuid,nodev qxhsa-throwaway /tmp
mkdir "$layers/lower"
mount --rbind / "$layers/lower"
for dir in usr etc var; do
  mkdir -p "$layers/$dir/upper" "$layers/$dir/work"
  mount -t overlay -o "lowerdir=/$dir,upperdir=$layers/$dir/upper,workdir=$layers/$dir/work" \
    qxhsa-throwaway "/$dir"
  if [ "$(stat -f -c %T "/$dir")" != overlayfs ]; then
    echo "throwaway-install.sh: /$dir is not an overlay; nothing installed" >&2
    exit 1
  fi
done
if [ -e /dev/log ]; then
  mount --bind /dev/null /dev/log
fi
export HOME=/tmp/home DEBIAN_FRONTEND=noninteractive LANG=C
mkdir -m 0700 "$HOME"
unset QXHSA_PLATFORM_DIR SUDO_USER || true
export USER=root
cd /tmp

faketime_lib=""
for lib in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  if [ -f "$lib" ]; then
    faketime_lib=$lib
    break
  fi
done

# A build with AddressSanitizer: its runtime must come before any other preloaded library,
# and its allocator must not read the clock before libfaketime is ready.
asan_lib() {
  ldd /usr/sbin/kcsrelay 2>/dev/null | awk '$1 ~ /^libasan\.so/ {print $3; exit}'
}

# step EXPECTED COMMAND...: runs a command on the clock of $clock ("" is the real one).
clock=""
step() {
  expected=$1
  shift
  echo "\$ $*"
  status=0
  if [ -n "$clock" ] && [ -n "$faketime_lib" ]; then
    LD_PRELOAD=$faketime_lib FAKETIME=$clock "$@" || status=$?
  else
    "$@" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "(exit status $status)"
  fi
  if [ "$status" -ne "$expected" ]; then
    fail "$* ended with $status, not $expected"
  fi
}

# exists yes|no PATH...: whether each path is there.
exists() {
  want=$1
  shift
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then have=yes; else have=no; fi
    if [ "$have" != "$want" ]; then
      fail "$path: there is $have, expected $want"
    fi
  done
}

# changes: every path of the upper layers that differs from the machine, one a line:
# made or changed (a file, a link, a directory the machine does not have) or removed (a
# whiteout over a path the machine has). dpkg's own database and log and the manual's index
# cache are not the packages' traces.
changes() {
  for dir in usr etc var; do
    (cd "$layers/$dir/upper" && find . -mindepth 1) | sed "s|^\.|/$dir|" |
      while read -r path; do
        case $path in
          /var/lib/dpkg | /var/lib/dpkg/* | /var/log | /var/log/dpkg.log | /var/cache | \
            /var/cache/man | /var/cache/man/*) continue ;;
        esac
        upper=$layers/$dir/upper${path#/"$dir"}
        if [ -d "$upper" ] && [ ! -L "$upper" ] && [ -d "$layers/lower$path" ]; then
          continue
        fi
        # A whiteout (character device 0:0) over a path the machine does not have is the
        # trace of a file made and deleted again: nothing is left.
        if [ -c "$upper" ] && [ ! -e "$layers/lower$path" ]; then
          continue
        fi
        echo "$path"
      done
  done | LC_ALL=C sort
}

# --- A fresh host: none of what the packages and their tools make ------------------------
# (A machine with its own platform directory or key store directory shows them through the
# overlays; they are removed there, and what that changed is the baseline.)
hsa=/etc/cim/varden/sysmgmt/HSA
rm -rf /var/lib/qxhsa-platform /etc/cim

# --- A key store directory others could change is refused ---------------------------------
# hostile LAYOUT: lays out one such path; the platform package's configuration must then
# fail with its refusal, and the purge takes the package away again without following a
# link on the way to the key store.
hostile() {
  case $1 in
    link)
      mkdir -p /etc/cim/varden /var/tmp/qxhsa-elsewhere/HSA
      : >/var/tmp/qxhsa-elsewhere/HSA/rceclient.p12
      ln -s /var/tmp/qxhsa-elsewhere /etc/cim/varden/sysmgmt
      ;;
    file) mkdir -p /etc/cim/varden/sysmgmt && : >"$hsa" ;;
    group-writable) mkdir -p "$hsa" && chmod 0775 /etc/cim/varden ;;
    foreign) mkdir -p "$hsa" && chown 65534 "$hsa" ;;
  esac
}
platform_deb=$(ls "$layers"/debs/qxhsa-platform_*.deb)
for layout in link file group-writable foreign; do
  hostile "$layout"
  output=$(dpkg -i "$platform_deb" 2>&1) && status=0 || status=$?
  case $output in
    *"qxhsa-platform: "*" is not a directory."* | *"qxhsa-platform: "*" is not root's alone: "*) ;;
    *) fail "a $layout key store path: no refusal in: $output" ;;
  esac
  if [ "$status" -eq 0 ]; then
    fail "a $layout key store path: dpkg -i ended with 0"
  fi
  echo "refused: a $layout key store path"
  dpkg -P qxhsa-platform >/dev/null 2>&1 || fail "a $layout key store path: the purge failed"
  if [ "$layout" = link ]; then
    exists yes /var/tmp/qxhsa-elsewhere/HSA/rceclient.p12
  fi
  rm -rf /etc/cim /var/tmp/qxhsa-elsewhere /var/lib/qxhsa-platform
done
changes >"$layers/baseline"

# --- Install, and every tool's main job from the installed tree ---------------------------
step 0 dpkg -i "$layers"/debs/*.deb
if [ "$unexpected" -ne 0 ]; then
  echo "Throwaway install: stopped after $unexpected unexpected results."
  exit 1
fi
step 0 stat -c '%U:%G %a %F %n' "$hsa"
if [ -n "$(find "$hsa" -maxdepth 0 -type d -user 0 -group 0 -perm 0755)" ]; then :; else
  fail "$hsa is not a directory of root's with mode 0755"
fi
asan=$(asan_lib)
if [ -n "$faketime_lib" ] && [ -n "$asan" ]; then
  faketime_lib="$asan:$faketime_lib"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1"
fi
# The model, never a controller that this machine may have behind /dev/ipmi*.
step 0 /usr/sbin/hsaplatform set controller.transport model
clock="+0 x1000"
step 0 /usr/sbin/Invoke-TriageCollection
step 0 /usr/sbin/Invoke-ACPowerCycle request
step 1 /usr/sbin/Invoke-ACPowerCycle get-status
step 0 /usr/sbin/Invoke-ACPowerCycle cancel
step 0 /usr/sbin/qxhsacfg --gethsastatus
step 0 /usr/sbin/qxhsacfg --collectperiodicsmartlog TRUE
step 0 /usr/sbin/kcsrelay 2 28 18 01
# Some 45 exchanges within a 60 s limit: on the real clock.
clock=""
step 0 /usr/sbin/Invoke-HSAPKIHelper -install
clock="+0 x1000"
step 0 /usr/sbin/Invoke-HSAPKIHelper -getControllerMode
step 0 /usr/sbin/Invoke-KorvoHardReset -F
step 0 /usr/sbin/qxhosmicli 7 --oscstatus BEGIN
step 0 /usr/sbin/hsasmartlog /tmp/smartlogs
step 0 /usr/sbin/hsamutlogger Package "throwaway root"
clock=""
step 0 /usr/sbin/hsaplatform show state
exists yes "$hsa/rceclient.p12" /var/lib/qxhsa-platform/journal.jsonl

# --- Remove keeps what the tools made; purge takes it away --------------------------------
step 0 dpkg -r qxhsa-tools qxhsa-platform
exists no /usr/sbin/kcsrelay /usr/lib/qxhsa
exists yes "$hsa/rceclient.p12" /var/lib/qxhsa-platform/journal.jsonl
step 0 dpkg -P qxhsa-tools qxhsa-platform
exists no /var/lib/qxhsa-platform /etc/cim
step 1 dpkg -s qxhsa-platform

# --- What is left: every upper-layer path that is new or changed since the baseline -------
changes >"$layers/changes"
LC_ALL=C comm -13 "$layers/baseline" "$layers/changes" >"$layers/left"
if [ -s "$layers/left" ]; then
  sed 's/^/LEFT: /' "$layers/left"
  unexpected=$((unexpected + 1))
fi

if [ "$unexpected" -ne 0 ]; then
  echo "Throwaway install: $unexpected unexpected results."
  exit 1
fi
echo "Throwaway install: every step ended as expected, nothing left."
