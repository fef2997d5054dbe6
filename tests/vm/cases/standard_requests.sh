# Standard requests on a controller no one here wrote: kcsrelay over the device transport
# against ipmitool and FreeIPMI's ipmi-raw on the same request, byte for byte; presence, the
# provisioning probe without the OEM command, and a run without root.
qx_platform /tmp/platform

# The completion code and data, lower-case hex, from each tool's own output.
from_kcsrelay() {
  case $1 in
    "SUCCESS:"*) echo "$1" | awk '{ s = "00"; for (i = 5; i <= NF; i++) s = s " " $i; print s }' ;;
    "FAILURE: "*) printf '%02x\n' "0x${1#FAILURE: }" ;;
    *) echo "unexpected: $1" ;;
  esac
}
from_ipmitool() {
  if [ "$2" -eq 0 ]; then
    echo "$1" | awk '{ for (i = 1; i <= NF; i++) s = s " " $i } END { print "00" s }'
  else
    echo "$1" | sed -n 's/.*rsp=0x\([0-9a-f]*\).*/\1/p' | awk '{ printf "%02s\n", $1 }' | tr ' ' 0
  fi
}
from_ipmiraw() {
  echo "$1" | sed -n 's/^rcvd: //p' | tr 'A-F' 'a-f' | awk '{ s = $2; for (i = 3; i <= NF; i++) s = s " " $i; print s }'
}

# name, network function, command, data bytes (hex)
while read -r name netfn cmd data; do
  [ -n "$name" ] || continue
  set -- $data
  reqlen=$(printf '%x' $(( 2 + $# )))
  nl=$(printf '%x' $(( 0x$netfn << 2 )))
  qx_run "$QX_BIN/kcsrelay" "$reqlen" 28 "$nl" "$cmd" "$@"
  kout=$QX_OUT
  krc=$QX_RC
  k=$(from_kcsrelay "$kout")
  qx_run ipmitool -I open raw "0x$netfn" "0x$cmd" $(for b in "$@"; do printf '0x%s ' "$b"; done)
  t=$(from_ipmitool "$QX_OUT" "$QX_RC")
  qx_run ipmi-raw 0 "$netfn" "$cmd" "$@"
  r=$(from_ipmiraw "$QX_OUT")
  qx_expect "$name: kcsrelay = ipmitool raw" "$t" "$k"
  qx_expect "$name: kcsrelay = ipmi-raw" "$r" "$k"
  # The exit status is the completion code; a success echoes network function | 4 and command.
  qx_expect "$name: exit status" "$(printf '%d' "0x${k%% *}")" "$krc"
  if [ "$krc" -eq 0 ]; then
    qx_expect "$name: response header" "$(printf '%02x %02x 00' $(( (0x$netfn << 2) | 4 )) "0x$cmd")" \
      "$(echo "$kout" | awk '{ print $2, $3, $4 }')"
  fi
done <<'TABLE'
get-device-id             06 01
get-self-test-results     06 04
get-device-guid           06 08
get-acpi-power-state      06 07
get-bmc-global-enables    06 2f
get-sel-info              0a 40
get-sdr-repository-info   0a 20
unknown-command           06 7e
get-device-id-wrong-length 06 01 00
TABLE

qx_run "$QX_BIN/kcsrelay" 2 3 18 7e
qx_expect "unknown command: failure line" "FAILURE: c1 193" "$QX_OUT $QX_RC"

# Response lengths above the 40-byte record: the request is sent, the whole answer printed.
qx_run "$QX_BIN/kcsrelay" 2 28 18 01
want="$QX_OUT $QX_RC"
for rsplen in 29 ffffffff; do
  qx_run "$QX_BIN/kcsrelay" 2 $rsplen 18 01
  qx_expect "response length $rsplen: the whole answer" "$want" "$QX_OUT $QX_RC"
done

# An answer longer than the record (Read FRU Data of 37 bytes: 41 bytes with the header, the
# completion code and the count): cut to what the caller expects and the record holds, the
# exchange complete. ipmitool's answer to the same request gives the bytes.
qx_run ipmitool -I open raw 0x0a 0x11 0 0 0 0x25
fru_rc=$QX_RC
fru=$(from_ipmitool "$QX_OUT" "$QX_RC")
echo "# Read FRU Data of 37 bytes: completion code and $(($(echo "$fru" | wc -w) - 1)) data bytes" >>"$QX_RESULTS"
for rsplen in 10 28 ffffffff; do
  count=$((0x$rsplen > 40 ? 40 : 0x$rsplen))
  if [ "$fru_rc" -eq 0 ]; then
    want="SUCCESS: $(echo "2c 11 $fru" | awk -v n=$count '{ s = $1; for (i = 2; i <= n && i <= NF; i++) s = s " " $i; print s }') 0"
  else
    want="FAILURE: $(echo "$fru" | sed 's/^0//') $(printf '%d' "0x$fru")"
  fi
  qx_run "$QX_BIN/kcsrelay" 6 $rsplen 28 11 0 0 0 25
  qx_expect "long answer, response length $rsplen" "$want" "$QX_OUT $QX_RC"
done
qx_expect "long answer: every exchange completed" "0" \
  "$("$QX_BIN/hsaplatform" show journal QXHIPMCommand | grep 'request="28 11' | grep -c 'refused=')"

# hsaplatform status names the guest's controller as the host's, with its Get Device ID.
qx_run "$QX_BIN/hsaplatform" status
qx_expect "status: the host's controller" \
  "controller: the host's, /dev/ipmi0 (Get Device ID: .*; not a Korvo controller, so OEM requests are answered 0xC1 without being sent)" \
  "$(printf '%s\n' "$QX_OUT" | head -n 1 | sed 's/Get Device ID: [^;]*;/Get Device ID: .*;/')"
echo "# $(printf '%s\n' "$QX_OUT" | head -n 1)" >>"$QX_RESULTS"

# Presence: Get Device ID over the device answered with completion code 0.
qx_run "$QX_BIN/kcsrelay" 2 3 18 01
qx_expect "QXHIPMIsBMCPresent over the device" "1" \
  "$("$QX_BIN/hsaplatform" show journal QXHIPMIsBMCPresent | tail -n 1 | grep -c 'completionCode=0.*request="18 01".*transport="device".*-> 1$')"

# The provisioning probe: this controller is not a Korvo controller, so the library answers
# the OEM certificate transfer 0xC1 itself (193) and never sends it; the controller is
# recorded as not TLS-capable and the run succeeds quietly.
qx_run "$QX_BIN/Invoke-HSAPKIHelper" -install
qx_expect "provisioning probe: output and exit status" " 0" "$QX_OUT $QX_RC"
qx_expect "provisioning probe: completion code 0xC1 over the device" "1" \
  "$("$QX_BIN/hsaplatform" show journal QXHIPMCommandRetry | grep -c 'completionCode=193.*request="c0 db 00 01 04 00 04 00 00 00 74 65 73 74".*transport="device", withheld="OEM request to a controller of another maker"')"

# No request of the OEM network function reaches this controller: each is answered 0xC1 by
# the library, with no message id (nothing was sent), the firmware query included.
qx_run "$QX_BIN/kcsrelay" 3 5 c0 bf 01
qx_expect "OEM request: failure line" "FAILURE: c1 193" "$QX_OUT $QX_RC"
qx_run sh -c "echo y | '$QX_BIN/qxhsacfg' --collectperiodicsmartlog TRUE"
"$QX_BIN/hsaplatform" show journal QXHIPMCommand QXHIPMCommandRetry QXHIPMGetKorvoFwVersion >/tmp/oem
qx_expect "OEM requests: none sent" "0" "$(grep 'request="c0 ' /tmp/oem | grep -c 'msgId=')"
qx_expect "OEM requests: each withheld" "$(grep -c 'request="c0 ' /tmp/oem)" "$(grep 'request="c0 ' /tmp/oem | grep -c 'withheld=')"
qx_expect "OEM requests: the controller's maker" "1" \
  "$(grep -c 'controllerManufacturerId=[0-9]*, .*korvoManufacturerId=48879.*request="c0 bf 01"' /tmp/oem | sed 's/^[1-9][0-9]*$/1/')"
qx_expect "provisioning probe: TLSCapable" "TLSCapable=FALSE" \
  "$(grep -h '^TLSCapable' "$QXHSA_PLATFORM_DIR"/install/ini/qxhsady64.ini)"

# Without root the device cannot be opened: the failure line.
chmod -R a+rX "$QXHSA_PLATFORM_DIR"
qx_run /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "$QX_BIN/kcsrelay" 2 28 18 01
qx_expect "non-root: failure line" "FAILURE: ffffffff 255" "$QX_OUT $QX_RC"
