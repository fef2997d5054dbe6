# The host firmware's SMBIOS table of a guest without the calling-interface descriptor and
# the feature structure (QEMU's own table, 32-bit entry point): the direct power tool finds
# the feature not supported, the direct hard reset fails, and nothing is sent to the port.
qx_platform /tmp/smbios-absent '{"bios":{"smbios":{"source":"firmware"}}}'

qx_run "$QX_BIN/hsaplatform" smbios
qx_expect smbios-absent-table "0 (_SM_) 0" \
  "$QX_RC $(printf '%s\n' "$QX_OUT" | head -n 1 | grep -o '(_SM_)') $(printf '%s\n' "$QX_OUT" | grep -cE '^ (218|177) ')"

qx_run "$QX_BIN/Invoke-ACPowerCycle-direct" get-status
qx_expect smbios-absent-power-status "0 Full Power Cycle is not supported on this platform" "$QX_RC $QX_OUT"
qx_run "$QX_BIN/Invoke-KorvoHardReset-direct" -F
qx_expect smbios-absent-hard-reset "4 KorvoHardReset: KORVO_RESET_FAILED." "$QX_RC $QX_OUT"

qx_run "$QX_BIN/hsaplatform" show journal QXHBASSMBIOSCommand
qx_expect smbios-absent-journal "2 2" \
  "$(printf '%s\n' "$QX_OUT" | grep -c 'Status=2, StructSize=[0-9]*, Type=218, source="firmware"') $(printf '%s\n' "$QX_OUT" | grep -c 'entryPoint="_SM_", source="firmware"')"
qx_run "$QX_BIN/hsaplatform" show journal QXHBASCallingInterfaceCommand
qx_expect smbios-absent-commands "0" "$(printf '%s\n' "$QX_OUT" | grep -c 'QXHBASCallingInterfaceCommand')"
