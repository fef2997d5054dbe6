// hsaplatform status: one line for each part of the platform, saying whether the tools' calls
// to it are answered by the emulated world or by the host, and where the host has a part
// that the platform does not use, the one command that switches to it:
//
//   controller: the controller model, or the host's through its IPMI device with what its
//               Get Device ID answered
//   SMBIOS: the scenario's structures, or the host firmware's table
//   agent service, BIOS calling interface, VMware management API: emulated
//
// `hsaplatform init` ends with the same lines.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "controller_model.h"
#include "device_transport.h"
#include "hsaplatform_tool.h"
#include "qxworld.h"
#include "smbios_table.h"

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What the host's controller answered to Get Device ID, in words.
std::string DeviceIdText(const u8 *pRsp, u32 len) {
  u32 maker = 0;
  if (len < 14 || !KcsDeviceIdManufacturer(pRsp, len, &maker)) {
    char cc[64];
    snprintf(cc, sizeof cc, "Get Device ID answered completion code 0x%02x",
             len >= 3 ? pRsp[2] : 0);
    return cc;
  }
  char text[160];
  snprintf(text, sizeof text,
           "Get Device ID: device 0x%02x, firmware %u.%02x, IPMI %u.%u, manufacturer %u, "
           "product %u",
           pRsp[3], pRsp[5] & 0x7F, pRsp[6], pRsp[7] & 0x0F, pRsp[7] >> 4, maker,
           static_cast<unsigned>(pRsp[12] | pRsp[13] << 8));
  std::string line = text;
  u32 korvo = 0;
  if (KcsKorvoManufacturer(&korvo)) {
    line += maker == korvo ? "; a Korvo controller"
                           : "; not a Korvo controller, so OEM requests are answered 0xC1 "
                             "without being sent";
  }
  return line;
}

std::string ControllerLine() {
  bool usable = true;
  bool device = KcsDeviceSelected(&usable);
  std::string path;
  bool haveNode = KcsDeviceNodeExists(&path);
  if (!usable) {
    return "controller: none (controller.transport " +
           qxw::ScenarioValue("controller.transport").dump() +
           " is not \"auto\", \"model\" or \"device\")";
  }
  if (!device) {
    std::string line = "controller: emulated (the controller model of this platform directory)";
    if (haveNode)
      line += "; the host's is " + path + ": hsaplatform set controller.transport device";
    return line;
  }
  static const u8 kGetDeviceId[] = {0x18, 0x01};
  u8 rsp[KCS_ANSWER_MAX] = {0x1c, 0x01};
  u32 len = 0;
  qxw::json record = qxw::json::object();
  std::string where = path.empty() ? std::string("no IPMI device node") : path;
  if (!KcsDeviceExchange(kGetDeviceId, sizeof kGetDeviceId, rsp, &len, sizeof rsp, &record)) {
    return "controller: the host's, " + where + ", which did not answer Get Device ID (" +
           record.value("refused", std::string("no answer")) + ")";
  }
  return "controller: the host's, " + where + " (" + DeviceIdText(rsp, len) + ")";
}

std::string SmbiosLine() {
  const qxw::json &source = qxw::ScenarioValue("bios.smbios.source");
  const qxw::json &named = qxw::ScenarioValue("bios.smbios.tables");
  std::string dir = named.is_string() && !named.get<std::string>().empty()
                        ? named.get<std::string>()
                        : std::string(qxsmbios::kDefaultTablesDir);
  if (source.is_null() || source == "scenario") {
    std::string line = "SMBIOS: emulated (the scenario's structures, bios.structures)";
    if (Exists(dir + "/smbios_entry_point"))
      line += "; the host's is " + dir + ": hsaplatform set bios.smbios.source firmware";
    return line;
  }
  if (source != "firmware") {
    return "SMBIOS: none (bios.smbios.source " + source.dump() +
           " is not \"scenario\" or \"firmware\")";
  }
  qxsmbios::SmbiosTable table;
  std::string reason;
  if (qxsmbios::LoadTables(dir, &table, &reason) != qxsmbios::SMBIOS_LOAD_OK)
    return "SMBIOS: the host firmware's, " + dir + ", which the BIOS library refuses: " + reason;
  char text[128];
  snprintf(text, sizeof text, " (SMBIOS %u.%u, %s entry point, %zu structures)",
           table.entryPoint.majorVersion, table.entryPoint.minorVersion,
           table.entryPoint.is64Bit ? "64-bit" : "32-bit", table.structures.size());
  return "SMBIOS: the host firmware's, " + dir + text;
}

}  // namespace

int HsaPlatformPrintStatus() {
  if (!qxw::ScenarioOk()) return HsaPlatformFail(qxw::ScenarioError());
  printf("%s\n", ControllerLine().c_str());
  printf("%s\n", SmbiosLine().c_str());
  printf("agent service: emulated (the scenario's agent section)\n");
  printf(
      "BIOS calling interface: emulated (the BIOS model: no system-management interrupt "
      "reaches the host)\n");
  printf("VMware management API: emulated (the scenario's esxi section)\n");
  return 0;
}

int HsaPlatformStatus(int argc, char **) {
  if (argc != 0) return HsaPlatformFail("status takes no arguments");
  return HsaPlatformPrintStatus();
}
