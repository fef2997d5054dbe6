// The emulated BIOS behind libqxhsabios.so.4 and the ESXi kernel module: host identity,
// SMBIOS structures, the SMI command port with its class-25 handler, and the programmable
// logic behind the controller reset ports. Everything it answers comes from the scenario's
// "bios" section; what it remembers (the pending full power cycle, the logic's registers,
// the controller resets) lives in the world state under "bios".
//
// Internal to platform/. Nothing here throws.
#ifndef QX_BIOS_MODEL_H
#define QX_BIOS_MODEL_H

#include <string>
#include <vector>

#include "qxdetypes.h"
#include "qxhbasapi.h"

namespace qxbios {

// Reports a scenario value of the wrong type as one line naming the key.
void ReportWrongType(const char *keyPath, const char *expected);

// Scenario answers that may be booleans or numbers ("bios.hostInfo": true or 1).
bool AnswerBool(const char *keyPath);

// Host identity; false when the scenario makes the query fail.
bool HostInfo(MachineData *pData);
bool HostInfoEx(u8 *pMachineID, u16 *pSysIdExt, u32 *pSysPrdCls);

// The bytes (formatted area and strings) of instance `instance` of structure `type`;
// false when there is none.
bool FindStructure(u8 type, u16 instance, std::vector<u8> *pBytes);
// Table information as the BIOS reports it.
void TableInfo(SMBIOSEPSTableInfo *pInfo);

// The byte `value` written to I/O port `port`, with `pBuffer` (may be null) placed for the
// BIOS's SMI handler. The SMI port with its code runs the handler on the buffer; the reset
// logic's index and data ports change its registers. `via` names the caller in the journal
// ("qxhsabios", "qxhsa_module"). True when the write reset the controller.
bool PortWrite(u16 port, u8 value, CallIntfCommandBuffer *pBuffer, const char *via);

// Parses "da 11 00 00 ..." (hex bytes separated by blanks); false on anything else.
bool ParseHexBytes(const std::string &text, std::vector<u8> *pBytes);

}  // namespace qxbios

#endif
