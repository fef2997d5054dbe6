// The SMBIOS source of libqxhsabios.so.4: see smbios_source.h.
#include "smbios_source.h"

#include <string>

#include "bios_model.h"
#include "smbios_table.h"

namespace qxbios {

namespace {

using qxw::json;

const char kSourceScenario[] = "scenario";
const char kSourceFirmware[] = "firmware";

// The firmware's table of this process, read on first use. A different directory (an
// in-process test that changes the scenario) is read afresh.
struct FirmwareTable {
  bool loaded = false;
  std::string dir;
  qxsmbios::SmbiosLoadResult result = qxsmbios::SMBIOS_LOAD_FAILED;
  std::string reason;
  qxsmbios::SmbiosTable table;
};

FirmwareTable &Cached() {
  static FirmwareTable t;
  return t;
}

// The firmware's table, or null with the library status and the reason.
const qxsmbios::SmbiosTable *Firmware(s32 *pStatus, std::string *pReason) {
  json dirValue = qxw::ScenarioValue("bios.smbios.tables");
  std::string dir = qxsmbios::kDefaultTablesDir;
  if (!dirValue.is_null()) {
    if (!dirValue.is_string() || dirValue.get<std::string>().empty() ||
        dirValue.get<std::string>()[0] != '/') {
      ReportWrongType("bios.smbios.tables", "an absolute directory");
      *pStatus = QXHBAS_STATUS_DEVICE_ERROR;
      *pReason = "bios.smbios.tables is not an absolute directory";
      return nullptr;
    }
    dir = dirValue.get<std::string>();
  }
  FirmwareTable &t = Cached();
  if (!t.loaded || t.dir != dir) {
    t = FirmwareTable();
    t.loaded = true;
    t.dir = dir;
    t.result = qxsmbios::LoadTables(dir, &t.table, &t.reason);
  }
  if (t.result == qxsmbios::SMBIOS_LOAD_OK) return &t.table;
  *pStatus = t.result == qxsmbios::SMBIOS_LOAD_MISSING ? QXHBAS_STATUS_NO_SMBIOS
                                                       : QXHBAS_STATUS_DEVICE_ERROR;
  *pReason = t.reason;
  return nullptr;
}

enum SmbiosSource { SMBIOS_SOURCE_SCENARIO, SMBIOS_SOURCE_FIRMWARE };

// The source of this call and, for the firmware, its table: null when it cannot be had,
// with the library status in *pStatus and the reason in the journal arguments. A misspelt
// source fails the calls: falling back to the scenario's structures would hand a real
// host's tools an emulated descriptor.
SmbiosSource Source(json *pArgs, const qxsmbios::SmbiosTable **ppTable, s32 *pStatus) {
  json v = qxw::ScenarioValue("bios.smbios.source");
  *ppTable = nullptr;
  *pStatus = QXHBAS_STATUS_DEVICE_ERROR;
  if (v.is_null() || v == kSourceScenario) return SMBIOS_SOURCE_SCENARIO;
  std::string reason;
  if (v == kSourceFirmware) {
    (*pArgs)["source"] = kSourceFirmware;
    *ppTable = Firmware(pStatus, &reason);
  } else {
    ReportWrongType("bios.smbios.source", "\"scenario\" or \"firmware\"");
    reason = "bios.smbios.source is neither \"scenario\" nor \"firmware\"";
  }
  if (*ppTable == nullptr) (*pArgs)["reason"] = reason;
  return SMBIOS_SOURCE_FIRMWARE;
}

u16 Clamp16(size_t n) { return static_cast<u16>(n > 0xFFFF ? 0xFFFF : n); }

}  // namespace

s32 SmbiosTableInfo(SMBIOSEPSTableInfo *pInfo, json *pArgs) {
  const qxsmbios::SmbiosTable *pTable = nullptr;
  s32 status = QXHBAS_STATUS_DEVICE_ERROR;
  if (Source(pArgs, &pTable, &status) == SMBIOS_SOURCE_SCENARIO) {
    TableInfo(pInfo);
    return QXHBAS_STATUS_SUCCESS;
  }
  if (pTable == nullptr) return status;
  const qxsmbios::SmbiosEntryPoint &ep = pTable->entryPoint;
  SMBIOSEPSTableInfo info = SMBIOSEPSTableInfo();
  info.SMBIOSPresent = 1;
  info.Version.MajorVersion = static_cast<s8>(ep.majorVersion);
  info.Version.MinorVersion = static_cast<s8>(ep.minorVersion);
  // The field has 32 bits; a table above 4 GiB has no address to give here.
  info.TableStartAddress = ep.tableAddress <= 0xFFFFFFFFu ? static_cast<u32>(ep.tableAddress) : 0;
  info.TableLength = Clamp16(pTable->bytes.size());
  info.StructCount = Clamp16(pTable->structures.size());
  info.MaxStructSize = qxsmbios::LargestFormattedArea(*pTable);
  info.MaxStructTotalSize = Clamp16(qxsmbios::LargestStructure(*pTable));
  *pInfo = info;
  (*pArgs)["entryPoint"] = qxsmbios::EntryPointAnchor(ep);
  return QXHBAS_STATUS_SUCCESS;
}

s32 SmbiosStructureBytes(u8 type, u16 instance, std::vector<u8> *pBytes, json *pArgs) {
  const qxsmbios::SmbiosTable *pTable = nullptr;
  s32 status = QXHBAS_STATUS_DEVICE_ERROR;
  if (Source(pArgs, &pTable, &status) == SMBIOS_SOURCE_SCENARIO)
    return FindStructure(type, instance, pBytes) ? QXHBAS_STATUS_SUCCESS : QXHBAS_STATUS_NOT_FOUND;
  if (pTable == nullptr) return status;
  const qxsmbios::SmbiosStructure *pStruct = qxsmbios::FindStructure(*pTable, type, instance);
  if (pStruct == nullptr) return QXHBAS_STATUS_NOT_FOUND;
  const u8 *pStart = pTable->bytes.data() + pStruct->offset;
  pBytes->assign(pStart, pStart + pStruct->size);
  return QXHBAS_STATUS_SUCCESS;
}

}  // namespace qxbios
