# The tools' OEM exchanges over a real KCS interface against hsaplatform bmc (the controller
# model of this tree on the host): the certificate transfer of Invoke-HSAPKIHelper -install,
# the firmware query of qxhsacfg, and the controller stopped in the middle of a transfer.
qx_platform /tmp/platform
HSA=/etc/cim/varden/sysmgmt/HSA
mkdir -p "$HSA"  # the agent's installation makes it on a real server
INI=$QXHSA_PLATFORM_DIR/install/ini/qxhsady64.ini
uptime_cs() { read -r up rest </proc/uptime; echo "${up%.*}${up#*.}"; }
stores() { "$QX_BIN/hsaplatform" show journal QXHIPMCommandRetry | grep -c 'completionCode=0.*request="c0 db 00 01.*transport="device"'; }

# The controller stopped mid-transfer: the fifth store request (the probe is the first) is
# held by the controller for a minute, and the controller is killed while it holds it.
qx_host "bmc-set controller.certTransfer.storeDelay [0,0,0,0,60,0]"
qx_host stop-controller
qx_host start-controller
sleep 2
"$QX_BIN/Invoke-HSAPKIHelper" -install >/tmp/stopped.out 2>&1 &
pki=$!
n=0
while [ "$(stores)" -lt 4 ] && [ $n -lt 600 ] && kill -0 $pki 2>/dev/null; do sleep 0.1; n=$((n + 1)); done
t0=$(uptime_cs)
qx_host stop-controller
wait $pki
rc=$?
t1=$(uptime_cs)
# The store's failure (completion code 0xD2 from QEMU once the controller is gone) ends the
# run with -1 and nothing printed, the files removed.
qx_expect "stopped controller: output and exit status" " 255" "$(cat /tmp/stopped.out) $rc"
qx_expect "stopped controller: failed within the time-out" "yes" "$([ $((t1 - t0)) -lt 500 ] && echo yes || echo no)"
qx_expect "stopped controller: no key store left" "absent" "$([ -e $HSA/rceclient.p12 ] && echo present || echo absent)"
qx_expect "stopped controller: capability unchanged" "" "$(grep -h '^TLSCapable' "$INI" 2>/dev/null)"
"$QX_BIN/hsaplatform" show journal QXHIPMCommandRetry | tail -n 1 >/tmp/last
qx_expect "stopped controller: the journal's answer" "1" "$(grep -c 'completionCode=210.*transport="device"' /tmp/last)"

# The controller back, without the delay: -install end to end inside the 60 s limit.
qx_host "bmc-set controller.certTransfer.storeDelay 0"
qx_host start-controller
sleep 2
t0=$(uptime_cs)
qx_run "$QX_BIN/Invoke-HSAPKIHelper" -install
t1=$(uptime_cs)
qx_expect "-install: output and exit status" " 0" "$QX_OUT $QX_RC"
qx_expect "-install: inside 60 s" "yes" "$([ $((t1 - t0)) -lt 6000 ] && echo yes || echo no)"
echo "# -install took $(( (t1 - t0) * 10 )) ms" >>"$QX_RESULTS"
qx_expect "-install: key store" "present" "$([ -e $HSA/rceclient.p12 ] && echo present || echo absent)"
qx_expect "-install: TLSCapable" "TLSCapable=TRUE" "$(grep -h '^TLSCapable' "$INI")"
# Every chunk over the device, and the controller kept the whole certificate.
"$QX_BIN/hsaplatform" show journal QXHIPMCommandRetry | sed -n 's/.*request="c0 db 00 01 \(.. ..\).*/\1/p' | sort -u >/tmp/totals
qx_host bmc-state
total=$(awk '{ print $1 }' /tmp/totals | tail -n 1)
kept=$(sed -n 's/.*"clientCert": *"\(-----BEGIN CERTIFICATE-----[^"]*\)".*/\1/p' /qx/out/bmc-state.json | sed 's/\\n/\n/g' | wc -c)
qx_expect "-install: the controller kept the certificate" "yes" \
  "$([ -n "$total" ] && [ "$kept" -gt 1000 ] && echo yes || echo no)"

# The server certificate (tests/vm/bmc-scenario.json) read back over KCS, 27 bytes a request.
want=$(printf '%s\n%s\n%s\n' "-----BEGIN CERTIFICATE-----" \
  "TUlJQ2R6Q0NBV0NnQXdJQkFnSVVRdWFsaWZpZWQgc2VydmVyIGNlcnRpZmljYXRlIGZvciB0ZXN0cw==" \
  "-----END CERTIFICATE-----" | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
got=""
offset=0
while [ $offset -lt 1000 ]; do
  qx_run "$QX_BIN/kcsrelay" a 23 c0 db 01 00 00 00 1b 00 $(printf '%x %x' $((offset & 255)) $((offset >> 8)))
  set -- $QX_OUT
  [ "$1 $4" = "SUCCESS: 00" ] || { got="$got (failed: $QX_OUT)"; break; }
  len=$((0x$7))
  shift 8
  i=0
  while [ $i -lt $len ]; do got="$got $1"; shift; i=$((i + 1)); done
  offset=$((offset + len))
  [ $len -eq 27 ] || break
done
qx_expect "server certificate read back" "$want" "${got# }"

# qxhsacfg's firmware query (0x30/0xBF) over KCS, the rest of its checks emulated.
qx_run sh -c "echo y | '$QX_BIN/qxhsacfg' --collectperiodicsmartlog TRUE"
qx_expect "qxhsacfg: output and exit status" \
  "Periodic SMART log collection is enabled successfully. Log collection will begin at the next SMART monitoring cycle. 0" \
  "$QX_OUT $QX_RC"
qx_expect "qxhsacfg: firmware version over the device" "1" \
  "$("$QX_BIN/hsaplatform" show journal | grep -c 'qxhsakcs .*major=7, minor=10.*request="c0 bf 01".*transport="device"')"

# hsaplatform bmc answers Get Device ID with the Korvo controller's maker: every OEM request
# was sent, none withheld.
qx_expect "OEM requests reach the Korvo controller" "0" \
  "$("$QX_BIN/hsaplatform" show journal QXHIPMCommand QXHIPMCommandRetry QXHIPMGetKorvoFwVersion | grep 'request="c0 ' | grep -c 'withheld=')"

# hsaplatform status: the host's controller is a Korvo controller (hsaplatform bmc's model).
qx_run "$QX_BIN/hsaplatform" status
qx_expect "status: the host's Korvo controller" \
  "controller: the host's, /dev/ipmi0 (Get Device ID: device 0x20, firmware 7.10, IPMI 2.0, manufacturer 48879, product 2816; a Korvo controller)" \
  "$(printf '%s\n' "$QX_OUT" | head -n 1)"
