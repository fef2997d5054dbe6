// Where the SMBIOS calls of libqxhsabios.so.4 take the table from: the scenario's
// "bios.structures" (source "scenario", the default) or the host firmware's table in the
// directory "bios.smbios.tables" (source "firmware", default /sys/firmware/dmi/tables),
// read whole once per process. The calling interface, the host identity and the ESXi
// channel stay with the BIOS model whatever the source.
//
// Internal to platform/bios. Nothing here throws.
#ifndef QX_SMBIOS_SOURCE_H
#define QX_SMBIOS_SOURCE_H

#include <vector>

#include "qxdetypes.h"
#include "qxhbasapi.h"
#include "qxworld.h"

namespace qxbios {

// Table information from the chosen source. Returns the library status: QXHBAS_STATUS_SUCCESS
// with `*pInfo` filled, or (firmware) QXHBAS_STATUS_NO_SMBIOS for a host without a table and
// QXHBAS_STATUS_DEVICE_ERROR for a table or setting that cannot be used, `*pInfo` untouched.
// The firmware source adds "source" and, on failure, "reason" to the journal arguments.
s32 SmbiosTableInfo(SMBIOSEPSTableInfo *pInfo, qxw::json *pArgs);

// The bytes (formatted area and strings) of instance `instance` of structure `type`:
// QXHBAS_STATUS_SUCCESS, QXHBAS_STATUS_NOT_FOUND, or a failure of the firmware source as
// above. `*pBytes` is written on success only.
s32 SmbiosStructureBytes(u8 type, u16 instance, std::vector<u8> *pBytes, qxw::json *pArgs);

}  // namespace qxbios

#endif
