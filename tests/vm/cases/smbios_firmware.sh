# The host firmware's SMBIOS table of a guest that has the calling-interface descriptor
# (type 218) and the feature structure (type 177), added by QEMU with -smbios file= behind
# the 64-bit entry point. The scenario's own structures are removed, so the direct reset and
# power tools can only find them in the firmware's table; they then go on to the emulated
# calling interface.
qx_platform /tmp/smbios '{"bios":{"smbios":{"source":"firmware"},"structures":{"177":false,"218":false}}}'

qx_run "$QX_BIN/hsaplatform" smbios
qx_expect smbios-entry-point "0 /sys/firmware/dmi/tables: SMBIOS 3.0, 64-bit entry point (_SM3_)" \
  "$QX_RC $(printf '%s\n' "$QX_OUT" | head -n 1 | sed 's/, table of.*//')"
qx_expect smbios-listing "$(printf '%s\n' \
  ' 218  0xda00      17     19  da 11 00 da b2 00 17 ff ff ff 03 ff ff 00 00 00 ...' \
  ' 177  0xb100      12     14  b1 0c 00 b1 02 00 00 00 00 00 00 00 00 00')" \
  "$(printf '%s\n' "$QX_OUT" | grep -E '^ (218|177) ')"

qx_run "$QX_BIN/Invoke-ACPowerCycle-direct" get-status
qx_expect smbios-power-status "0 No Full Power Cycle Request is pending." "$QX_RC $QX_OUT"
qx_run "$QX_BIN/Invoke-KorvoHardReset-direct" -F
qx_expect smbios-hard-reset "0 " "$QX_RC $QX_OUT"

# Two descriptor look-ups per status query (two queries) and one for the reset, each a table
# information and a structure request, all from the firmware; three commands on the port and
# code the descriptor names; one controller reset.
qx_run "$QX_BIN/hsaplatform" show journal QXHBASSMBIOSCommand
qx_expect smbios-journal-source "6 6" \
  "$(printf '%s\n' "$QX_OUT" | grep -c 'QXHBASSMBIOSCommand') $(printf '%s\n' "$QX_OUT" | grep -c 'source="firmware"')"
qx_run "$QX_BIN/hsaplatform" show journal QXHBASCallingInterfaceCommand
qx_expect smbios-commands "3 3" \
  "$(printf '%s\n' "$QX_OUT" | grep -c 'QXHBASCallingInterfaceCommand') $(printf '%s\n' "$QX_OUT" | grep -c 'CommandAddress=178, CommandCode=23,')"
qx_run "$QX_BIN/hsaplatform" show journal controllerReset
qx_expect smbios-controller-reset "1" "$(printf '%s\n' "$QX_OUT" | grep -c 'controllerReset(how="smi"')"

# hsaplatform status: SMBIOS from the firmware; with the automatic transport and no IPMI
# device, the controller model.
"$QX_BIN/hsaplatform" set controller.transport auto >/dev/null
qx_run "$QX_BIN/hsaplatform" status
qx_expect smbios-status "controller: emulated (the controller model of this platform directory)
SMBIOS: the host firmware's, /sys/firmware/dmi/tables (SMBIOS 3.0, 64-bit entry point, $(printf '%s\n' "$QX_OUT" | sed -n 's/.*entry point, \([0-9]*\) structures)$/\1/p') structures)" \
  "$(printf '%s\n' "$QX_OUT" | head -n 2)"
