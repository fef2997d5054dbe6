// The host firmware's SMBIOS table as processes see it: hsaplatform smbios, and the direct
// builds of the reset and power tools taking the descriptor from a table the test makes
// (the scenario's own structures removed, so only the firmware's can be found).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxhbasapi.h"
#include "qxharness.h"
#include "qxtest_power_texts.h"
#include "qxtest_reset_texts.h"
#include "reset_test_common.h"
#include "smbios_image.h"

namespace {

// The tools' texts these runs end with (tests/support).
const std::string kResetFailed = qxtest::khr::Text(KHR_MSG_RESET_FAILED) + "\n";
const std::string kNonePending = qxtest::vac::Text(VAC_MSG_NONE_PENDING) + "\n";
const std::string kNotSupported = qxtest::vac::Text(VAC_MSG_NOT_SUPPORTED) + "\n";

using namespace qxsmbios_image;
using qxh::json;
using qxh::RunResult;
using qxh::Sandbox;
using qxreset::Args;
using qxreset::Calls;
using qxreset::RunQuiet;

// Firmware source on the tables of `dir`; the scenario's structures gone.
std::string FirmwareScenario(const std::string &dir) {
  return R"({"bios":{"smbios":{"source":"firmware","tables":")" + dir +
         R"("},"structures":{"177":false,"218":false}}})";
}

const char kListing[] =
    "SMBIOS 3.2, 64-bit entry point (_SM3_), table of 73 bytes, 4 structures\n"
    "type  handle  length   size  first bytes\n"
    "   0  0x0000      18     34  00 12 00 00 01 02 00 e8 03 00 08 00 00 00 00 00 ...\n"
    " 177  0xb100      12     14  b1 0c 00 b1 02 00 00 00 00 00 00 00 00 00\n"
    " 218  0xda00      17     19  da 11 00 da b2 00 17 ff ff ff 03 ff ff 00 00 00 ...\n"
    " 127  0xfeff       4      6  7f 04 ff fe 00 00\n";

TEST(SmbiosCli, HsaPlatformListsTheStructures) {
  const Bytes host = HostTable();
  Sandbox sb;
  std::string dir = sb.Root() + "/tables";
  WriteTables(dir, EntryPoint64(static_cast<u32>(host.size())), host);
  RunResult r = sb.Run("hsaplatform", Args({"smbios", dir}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, dir + ": " + kListing);
  // Without a directory: the one the scenario names.
  sb.SetScenario(FirmwareScenario(dir));
  r = sb.Run("hsaplatform", Args({"smbios"}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, dir + ": " + kListing);

  WriteTables(dir, EntryPoint32(static_cast<u16>(host.size()), 5), host);
  r = sb.Run("hsaplatform", Args({"smbios", dir}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "hsaplatform: " + dir +
                       "/DMI: table: the entry point counts 5 structures, the table holds 4\n");
  r = sb.Run("hsaplatform", Args({"smbios", dir + "/none"}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "hsaplatform: " + dir + "/none/smbios_entry_point: No such file or directory\n");
  r = sb.Run("hsaplatform", Args({"smbios", dir, dir}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "hsaplatform: smbios takes at most one directory\n");
}

// The direct hard reset and the power cycle status query on the firmware's table: the
// descriptor found there (journal: the firmware source) leads to the emulated calling
// interface; a table without it, or no table at all, gives the tools' failures.
TEST(SmbiosCli, ToolsReadTheDescriptorFromTheFirmwareTable) {
  struct Case {
    const char *label;
    Bytes table;  // empty: no tables directory
    const char *tool;
    const char *arg;
    std::string out;
    int exitStatus;
    size_t commands;
  };
  const Bytes without = Concat({BiosInformation(), EndOfTable()});
  const Case cases[] = {
      {"reset, descriptor", HostTable(), "Invoke-KorvoHardReset-direct", "-F", "", 0, 1},
      {"reset, bit 25 clear", HostTable(Descriptor(0x01000000)), "Invoke-KorvoHardReset-direct",
       "-F", kResetFailed, 4, 0},
      {"reset, no descriptor", without, "Invoke-KorvoHardReset-direct", "-F", kResetFailed, 4, 0},
      {"reset, no table", {}, "Invoke-KorvoHardReset-direct", "-F", kResetFailed, 4, 0},
      {"status, descriptor", HostTable(), "Invoke-ACPowerCycle-direct", "get-status", kNonePending,
       0, 2},
      {"status, no descriptor", without, "Invoke-ACPowerCycle-direct", "get-status", kNotSupported,
       0, 0},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    std::string dir = sb.Root() + "/tables";
    if (!c.table.empty()) WriteTables(dir, EntryPoint64(static_cast<u32>(c.table.size())), c.table);
    sb.SetScenario(FirmwareScenario(dir));
    RunResult r = RunQuiet(sb, c.tool, Args({c.arg}));
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    std::vector<json> smbios = Calls(sb, "qxhsabios", "QXHBASSMBIOSCommand");
    ASSERT_FALSE(smbios.empty()) << c.label;
    for (const json &rec : smbios) EXPECT_EQ(rec["source"], "firmware") << c.label;
    if (c.table.empty()) {
      EXPECT_EQ(smbios[0]["Status"], QXHBAS_STATUS_NO_SMBIOS) << c.label;
      EXPECT_EQ(smbios[0]["reason"], dir + "/smbios_entry_point: No such file or directory")
          << c.label;
    }
    std::vector<json> cmds = Calls(sb, "qxhsabios", "QXHBASCallingInterfaceCommand");
    EXPECT_EQ(cmds.size(), c.commands) << c.label;
    for (const json &cmd : cmds) {
      EXPECT_EQ(cmd["CommandAddress"], 0xB2) << c.label;
      EXPECT_EQ(cmd["CommandCode"], 0x17) << c.label;
    }
  }
}

}  // namespace
