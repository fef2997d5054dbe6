// hsaplatform smbios [DIR]: the structures of a host's SMBIOS table as the BIOS library's
// firmware source reads them (DIR: the scenario's bios.smbios.tables, else
// /sys/firmware/dmi/tables), one line each: type, handle, length of the formatted area,
// size with the strings, and the first bytes in hex. A table the library would refuse is
// refused here with the same reason.
#include <stdio.h>

#include <string>

#include "hsaplatform_tool.h"
#include "qxworld.h"
#include "smbios_table.h"

namespace {

constexpr size_t kShownBytes = 16;

std::string TablesDir() {
  const qxw::json &v = qxw::ScenarioValue("bios.smbios.tables");
  if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  return qxsmbios::kDefaultTablesDir;
}

}  // namespace

int HsaPlatformSmbios(int argc, char **argv) {
  if (argc > 1) return HsaPlatformFail("smbios takes at most one directory");
  std::string dir = argc == 1 ? argv[0] : TablesDir();
  qxsmbios::SmbiosTable table;
  std::string reason;
  if (qxsmbios::LoadTables(dir, &table, &reason) != qxsmbios::SMBIOS_LOAD_OK) {
    return HsaPlatformFail(reason);
  }
  const qxsmbios::SmbiosEntryPoint &ep = table.entryPoint;
  printf("%s: SMBIOS %u.%u, %s entry point (%s), table of %zu bytes, %zu structures\n", dir.c_str(),
         ep.majorVersion, ep.minorVersion, ep.is64Bit ? "64-bit" : "32-bit",
         qxsmbios::EntryPointAnchor(ep), table.bytes.size(), table.structures.size());
  printf("type  handle  length   size  first bytes\n");
  for (const qxsmbios::SmbiosStructure &s : table.structures) {
    std::string hex;
    for (size_t i = 0; i < s.size && i < kShownBytes; ++i) {
      char byte[4];
      snprintf(byte, sizeof byte, "%s%02x", i == 0 ? "" : " ", table.bytes[s.offset + i]);
      hex += byte;
    }
    if (s.size > kShownBytes) hex += " ...";
    printf("%4u  0x%04x  %6u  %5u  %s\n", s.type, s.handle, s.length, s.size, hex.c_str());
  }
  return 0;
}
