// The BIOS helper and the hard reset back-ends against the scripted fake platform: record
// builders byte by byte, the feature structure check, the descriptor search, the command
// success test, the SMM mitigation reply, the Xen host check, the INI user value, and the
// ESXi and direct back-ends.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KorvoHardReset.h"
#include "fake_platform.h"
#include "qxhsa_esxcommmodule.h"
#include "qxsmihelper.h"
#include "qxsupapi.h"
#include "qxhsatable.h"
#include "qxtest_oslog.h"
#include "qxtest_reset_texts.h"
#include "qxtest_tables.h"

namespace {

// A type-218 structure, 19 bytes long, that most tests below feed to the fake as a good
// descriptor. Byte 0 is the type (0xda = 218) and byte 1 the length 0x11, so 17 formatted bytes
// are followed by the two zero bytes that end an SMBIOS structure. Bytes 4-5 give the port 0x00B2,
// byte 6 the code 0x17, and bytes 7-10, little-endian, the command mask 0x03FFFFFF. Tests patch
// bytes 0 and 10 by index, so the layout must not shift.
const std::vector<u8> kDescriptor = {0xda, 0x11, 0x00, 0xda, 0xb2, 0x00, 0x17, 0xff, 0xff, 0xff,
                                     0x03, 0x7e, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Fixture over the one global fake platform. A test scripts answers through fake::P(), calls the
// code under test, then reads back what the fake recorded and checks LiveBlocks() for leaks. SetUp
// runs once per test, not once per table row, so loops that script the fake call fake::Reset()
// themselves; without it, recorded calls and allocation counts would carry over from the row
// before.
class ResetUnit : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
};

TEST_F(ResetUnit, CallingInterfaceCommandRecordBytes) {
  struct Case {
    const char *label;
    u16 address;
    u8 code;
    u16 select;
    u32 arg1;
  };
  const Case cases[] = {{"hard reset", 0xB2, 0x17, 0, 0},
                        {"power cycle request", 0xB2, 0x17, 1, 1},
                        {"port write", 0xE4, 0x5A, 0, 0},
                        {"wide values", 0xFFFF, 0xFF, 1, 0xFFFFFFFF}};
  for (const Case &c : cases) {
    EsmCallIntfCmdIoctlReq req;
    memset(&req, 0xAB, sizeof(req));
    SMIBuildCallIntfCommand(&req, c.address, c.code, c.select, c.arg1);
    const u8 *b = (const u8 *)&req;
    std::vector<u8> expected(73, 0);
    expected[20] = static_cast<u8>(c.address & 0xFF);
    expected[21] = static_cast<u8>(c.address >> 8);
    expected[22] = c.code;
    expected[24] = 25;
    expected[26] = static_cast<u8>(c.select & 0xFF);
    expected[27] = static_cast<u8>(c.select >> 8);
    for (int i = 0; i < 4; ++i) expected[28 + i] = static_cast<u8>((c.arg1 >> (8 * i)) & 0xFF);
    EXPECT_EQ(std::vector<u8>(b, b + 73), expected) << c.label;
  }
}

// The 52-byte request for callback 16. It opens with the magic 0x534D4931 in little-endian order,
// then at offset 12 come the address 0xB2, the code 0x17 and the class 25, each as two bytes.
// Select and the arguments stay zero up to the result field at offset 36.
TEST_F(ResetUnit, SmiCommandRequestBytes) {
  smi_cmd_req req;
  memset(&req, 0xAB, sizeof(req));
  SMIEsxBuildSmiCmdReq(&req, CBSELECT_HARDRESET, 0, 0xFFFFFFFD);
  const u8 *b = (const u8 *)&req;
  std::vector<u8> expected(52, 0);
  const u8 head[] = {0x31, 0x49, 0x4D, 0x53, 0,    0,    0,    0,  0x31,
                     0x49, 0x53, 0x42, 0xB2, 0x00, 0x17, 0x00, 25, 0};
  memcpy(expected.data(), head, sizeof(head));
  // The preset result 0xFFFFFFFD (-3) is stored as FD FF FF FF. Offset 36 is first set with its
  // neighbours and then overwritten with the low byte, so these lines depend on their order.
  expected[36] = expected[37] = expected[38] = 0xFF;
  expected[36] = 0xFD;
  expected[39] = 0xFF;
  EXPECT_EQ(std::vector<u8>(b, b + 52), expected);
}

// The parameters of callback 17: a flag byte and a 136-byte block made of an eight-byte value,
// 0x12345, and a byte string that starts at offset 8. Index 4 of that string is therefore offset
// 12, holding 0x5A.
TEST_F(ResetUnit, PortSequenceBytes) {
  u8 flag = 0;
  mgmtParmType parm;
  memset(&parm, 0xAB, sizeof(parm));
  SMIEsxBuildPortSequence(&flag, &parm);
  EXPECT_EQ(flag, 0x50);
  const u8 *b = (const u8 *)&parm;
  std::vector<u8> expected(136, 0);
  const u8 head[] = {0x45, 0x23, 0x01, 0,    0,    0,    0,    0,    0xE4,
                     0xE0, 0x0D, 0xE4, 0x5A, 0xE0, 0x08, 0xE4, 0x04, 0x01};
  memcpy(expected.data(), head, sizeof(head));
  EXPECT_EQ(std::vector<u8>(b, b + 136), expected);
  // A freshly built block already reads as blocked, so a call that hands it back unchanged cannot
  // pass for a reset that was carried out.
  EXPECT_EQ(SMIEsxPortSequenceIsBlocked(&parm), 1);
}

// The signature describes both callbacks to the management channel. Its parameter sizes, 52 for
// callback 16 and 1 and 136 for callback 17, equal the record lengths checked in the two tests
// above, so a change to either structure has to be made here too. Each callback has four parameter
// slots, and those past numParms must be zero.
TEST_F(ResetUnit, SignatureOfTheModule) {
  EXPECT_EQ(qxhsa_esxmodule_mgmtSig.version, 0x01000000u);
  EXPECT_STREQ(qxhsa_esxmodule_mgmtSig.name.string, "qxhsa_module");
  EXPECT_STREQ(qxhsa_esxmodule_mgmtSig.vendor.string, "Vardenix");
  ASSERT_EQ(qxhsa_esxmodule_mgmtSig.numCallbacks, 2);
  const vmk_MgmtCallbackInfo &cb16 = qxhsa_esxmodule_mgmtSig.callbacks[0];
  const vmk_MgmtCallbackInfo &cb17 = qxhsa_esxmodule_mgmtSig.callbacks[1];
  EXPECT_EQ(cb16.callbackId, 16u);
  EXPECT_EQ(cb16.location, VMK_MGMT_CALLBACK_KERNEL);
  EXPECT_EQ(cb16.callback, nullptr);
  EXPECT_EQ(cb16.synchronous, 1);
  EXPECT_EQ(cb16.numParms, 1u);
  EXPECT_EQ(std::vector<u32>(cb16.parmSizes, cb16.parmSizes + 4), (std::vector<u32>{52, 0, 0, 0}));
  EXPECT_EQ(std::vector<s32>(cb16.parmTypes, cb16.parmTypes + 4), (std::vector<s32>{2, 0, 0, 0}));
  EXPECT_EQ(cb17.callbackId, 17u);
  EXPECT_EQ(cb17.numParms, 2u);
  EXPECT_EQ(std::vector<u32>(cb17.parmSizes, cb17.parmSizes + 4), (std::vector<u32>{1, 136, 0, 0}));
  EXPECT_EQ(std::vector<s32>(cb17.parmTypes, cb17.parmTypes + 4), (std::vector<s32>{0, 2, 0, 0}));
}

// The feature is judged by bit 1 of byte 4 alone: 0x02 passes, while 0xFD, every other bit, does
// not. The 64-byte row even starts with 0x02 instead of 177 and still passes, so the type byte is
// not looked at here. A failed allocation has its own status, 272, distinct from the -1 for a
// missing structure or a clear bit.
TEST_F(ResetUnit, FeatureStructureCheck) {
  struct Case {
    const char *label;
    std::vector<u8> structure;  // empty: none
    u32 failAllocAt;
    s32 status;
    u8 flag;
  };
  const Case cases[] = {
      {"bit 1 set", {0xb1, 0x0c, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1},
      {"other bits only", {0xb1, 0x0c, 0, 0, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, -1, 0},
      {"no structure", {}, 0, -1, 0},
      {"structure longer than the buffer", std::vector<u8>(64, 0x02), 0, 0, 1},
      {"allocation fails", {0xb1, 0x0c, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 272, 0},
  };
  for (const Case &c : cases) {
    fake::Reset();
    if (!c.structure.empty()) fake::P().structures[177] = c.structure;
    fake::P().failAllocAt = c.failAllocAt;
    u8 flag = 0;
    EXPECT_EQ(SMIFetchSMBIOSTableB1(&flag), c.status) << c.label;
    EXPECT_EQ(flag, c.flag) << c.label;
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
    // The row with the failing allocation is exempt from this check. The others must ask for the
    // structure once, passing the fixed buffer size however long the structure is.
    if (c.failAllocAt == 0) {
      ASSERT_EQ(fake::P().getStructSizes.size(), 1u) << c.label;
      EXPECT_EQ(fake::P().getStructSizes[0], B1_STRUCT_BUFFER_SIZE) << c.label;
    }
  }
}

// The search asks for the table information, allocates a buffer of the reported maximum size,
// requests the type-218 structure into it and builds a separate record from the bytes. Each
// failing row breaks one of these steps, and whichever it is, the caller sees -1, unchanged output
// pointers and no memory left behind.
TEST_F(ResetUnit, LocateCallingInterface) {
  struct Case {
    const char *label;
    std::vector<booln> results;
    std::vector<s32> statuses;
    booln present;
    u16 maxTotal;
    bool haveDescriptor;
    u32 failAllocAt;
    bool found;
  };
  // The lists are answers in call order: {1, 0} lets the table information call succeed and fails
  // the structure request, and {0, 2} does the same with statuses. An empty list leaves the fake
  // at its successful default. Result and present flag must be exactly 1, which is why 2 is
  // refused. Of the sizes, 19 just fits the descriptor, 18 is one byte short, and 11 ends right
  // after the command mask.
  const Case cases[] = {
      {"found", {}, {}, 1, 64, true, 0, true},
      {"exact size", {}, {}, 1, (u16)kDescriptor.size(), true, 0, true},
      {"table info fails", {0}, {}, 1, 64, true, 0, false},
      {"table info result 2", {2}, {}, 1, 64, true, 0, false},
      {"table info status", {}, {4}, 1, 64, true, 0, false},
      {"no SMBIOS", {}, {}, 0, 64, true, 0, false},
      {"present flag 2", {}, {}, 2, 64, true, 0, false},
      {"size too small for the fields", {}, {}, 1, 11, true, 0, false},
      {"size too small for the structure", {}, {}, 1, 18, true, 0, false},
      {"structure request fails", {1, 0}, {}, 1, 64, true, 0, false},
      {"structure status", {}, {0, 2}, 1, 64, true, 0, false},
      {"no descriptor", {}, {}, 1, 64, false, 0, false},
      {"buffer allocation fails", {}, {}, 1, 64, true, 1, false},
      {"record allocation fails", {}, {}, 1, 64, true, 2, false},
  };
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().smbiosResult.values = c.results;
    fake::P().smbiosStatus.values = c.statuses;
    fake::P().smbiosPresent = c.present;
    fake::P().maxStructTotalSize = c.maxTotal;
    if (c.haveDescriptor) fake::P().structures[218] = kDescriptor;
    fake::P().failAllocAt = c.failAllocAt;
    // Non-null markers that are never dereferenced. They prove that a failed search leaves both
    // outputs as they were, which a null start value could not tell apart from being cleared.
    DATableInfo *pInfo = (DATableInfo *)0x1;
    u8 *pBuf = (u8 *)0x1;
    s32 status = SMILocateCallingInterface(&pInfo, &pBuf);
    EXPECT_EQ(status, c.found ? 0 : -1) << c.label;
    if (c.found) {
      EXPECT_EQ(pInfo->type, 218) << c.label;
      EXPECT_EQ(pInfo->length, 0x11) << c.label;
      // The record is expected to carry 0 here although bytes 2 and 3 of the descriptor are 0x00
      // and 0xda, so this field does not mirror those bytes.
      EXPECT_EQ(pInfo->Handle, 0) << c.label;
      EXPECT_EQ(pInfo->commandIOAddress, 0xB2) << c.label;
      EXPECT_EQ(pInfo->commandIOCode, 0x17) << c.label;
      EXPECT_EQ(pInfo->supportedCommands, 0x03FFFFFFu) << c.label;
      EXPECT_EQ(pInfo->tokenArray[0], 0x7e) << c.label;
      ASSERT_EQ(fake::P().byTypeRequests.size(), 1u) << c.label;
      EXPECT_EQ(fake::P().byTypeRequests[0].Type, 218) << c.label;
      EXPECT_EQ(static_cast<u16>(fake::P().byTypeRequests[0].Instance), 0) << c.label;
      EXPECT_EQ(static_cast<u16>(fake::P().byTypeRequests[0].StructSize), c.maxTotal) << c.label;
      // On success the caller owns two blocks, the record and the raw buffer, and hands both back
      // through SMIReleaseCallingInterface.
      EXPECT_EQ(fake::LiveBlocks(), 2u) << c.label;
      SMIReleaseCallingInterface(pInfo, pBuf);
    } else {
      EXPECT_EQ(pInfo, (DATableInfo *)0x1) << c.label;
      EXPECT_EQ(pBuf, (u8 *)0x1) << c.label;
    }
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

// A structure whose first byte is not 218 is not the descriptor, whatever the library's
// status says: its bytes would otherwise name the I/O port the command is written to.
TEST_F(ResetUnit, LocateRefusesAStructureOfAnotherType) {
  struct Case {
    const char *label;
    u8 firstByte;
    s32 status;
  };
  const Case cases[] = {{"type 218", 0xda, 0}, {"zero-filled", 0x00, -1}, {"type 177", 0xb1, -1}};
  for (const Case &c : cases) {
    fake::Reset();
    std::vector<u8> structure = kDescriptor;
    // Only the type byte changes. The port, code and command mask stay valid, so nothing but the
    // type test can turn the structure down.
    structure[0] = c.firstByte;
    fake::P().structures[218] = structure;
    DATableInfo *pInfo = nullptr;
    u8 *pBuf = nullptr;
    EXPECT_EQ(SMILocateCallingInterface(&pInfo, &pBuf), c.status) << c.label;
    EXPECT_EQ(pInfo != nullptr, c.status == 0) << c.label;
    // In the refused rows both pointers are still null at this point, so the release function has
    // to accept null.
    SMIReleaseCallingInterface(pInfo, pBuf);
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

// Each failing row breaks exactly one of the three conditions, so dropping any single check from
// SMIIssueCallIntfCommand makes one row fail. A command that was issued with status 0 still counts
// as failed when the BIOS leaves a nonzero cbRES1.
TEST_F(ResetUnit, CommandSucceedsOnlyWhenAllThreeHold) {
  struct Case {
    const char *label;
    booln issued;
    s32 status;
    u32 res1;
    s32 expected;
  };
  const Case cases[] = {{"all hold", 1, 0, 0, 0},
                        {"not issued", 0, 0, 0, -1},
                        {"status nonzero", 1, 5, 0, -1},
                        {"cbRES1 nonzero", 1, 0, 0xFFFFFFFD, -1}};
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().callIntfIssued.values = {c.issued};
    fake::P().callIntfStatus.values = {c.status};
    fake::P().callIntfRes1.values = {c.res1};
    EsmCallIntfCmdIoctlReq req;
    SMIBuildCallIntfCommand(&req, 0xB2, 0x17, CBSELECT_HARDRESET, 0);
    EXPECT_EQ(SMIIssueCallIntfCommand(&req), c.expected) << c.label;
  }
}

// The reply is searched for the text "Enabled" with case respected, wherever it stands, so
// "note=Enabledness" counts too. The return value is 0 for enabled and -1 for everything else,
// which means a silent or failing controller looks the same as a disabled setting.
TEST_F(ResetUnit, SmmMitigationReply) {
  struct Case {
    const char *label;
    s32 status;
    std::optional<std::string> reply;
    s32 expected;
  };
  const Case cases[] = {
      {"enabled", 0, "SmmSecurityMitigation=Enabled\n", 0},
      {"disabled", 0, "SmmSecurityMitigation=Disabled\n", -1},
      {"Enabled anywhere", 0, "x=1\nnote=Enabledness\n", 0},
      {"lower case", 0, "SmmSecurityMitigation=enabled\n", -1},
      {"passthrough fails with a reply", 1, "SmmSecurityMitigation=Enabled\n", -1},
      {"no reply", 0, std::nullopt, -1},
      {"empty reply", 0, "", -1},
  };
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().ctlcfgStatus = c.status;
    fake::P().ctlcfgReply = c.reply;
    EXPECT_EQ(GetSmmSecurityMitigationState(), c.expected) << c.label;
    ASSERT_EQ(fake::P().ctlcfgCommands.size(), 1u) << c.label;
    EXPECT_EQ(fake::P().ctlcfgCommands[0], "ctlcfg get bios.SysSecurity.SmmSecurityMitigation")
        << c.label;
    // This also covers the row where the passthrough fails but still delivers a reply: that reply
    // has to be freed as well.
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

// The first file decides whenever it exists, and the second is read only when the first is
// missing. A Debian os-release therefore gives 0 even beside a redhat-release that names
// XenServer. The search continues past a 300-character line and does not need a final newline.
TEST_F(ResetUnit, XenHostCheck) {
  std::string base = std::filesystem::temp_directory_path().string() + "/qxreset-unit-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the template.
  std::vector<char> dirBuf(base.begin(), base.end());
  dirBuf.push_back('\0');
  ASSERT_NE(mkdtemp(dirBuf.data()), nullptr);
  std::string dir = dirBuf.data();
  struct Case {
    const char *label;
    std::optional<std::string> primary;
    std::optional<std::string> fallback;
    booln expected;
  };
  const std::string longLine = std::string(300, 'a') + "\n";
  const Case cases[] = {
      {"os-release names XenServer", "NAME=\"XenServer\"\n", std::nullopt, 1},
      {"on a later line", "ID=xenenterprise\nPRETTY_NAME=\"XenServer 7.1\"\n", std::nullopt, 1},
      {"os-release without it wins over redhat-release", "NAME=Debian\n", "XenServer release 7\n",
       0},
      {"only redhat-release", std::nullopt, "XenServer release 7\n", 1},
      {"neither file", std::nullopt, std::nullopt, 0},
      {"case matters", "NAME=xenserver\n", std::nullopt, 0},
      {"after a long line", longLine + "XenServer\n", std::nullopt, 1},
      {"no final newline", "NAME=XenServer", std::nullopt, 1},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string primary = dir + "/os-release-" + std::to_string(n);
    // The counter moves on only after both names are built, so the two files of a row share a
    // number and no row sees the files of another.
    std::string fallback = dir + "/redhat-release-" + std::to_string(n++);
    if (c.primary) std::ofstream(primary) << *c.primary;
    if (c.fallback) std::ofstream(fallback) << *c.fallback;
    EXPECT_EQ(SMIIsXenFromFiles(primary.c_str(), fallback.c_str()), c.expected) << c.label;
    // For a file the row did not create, unlink just fails and the result is ignored. Both names
    // must be gone before the final rmdir, which removes only an empty directory.
    unlink(primary.c_str());
    unlink(fallback.c_str());
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
  rmdir(dir.c_str());
}

// The name comes from the USER environment variable, with "root" as the fallback when it is unset.
TEST_F(ResetUnit, ActingUser) {
  fake::ScopedUser user("operator");
  EXPECT_STREQ(SMIGetActingUser(), "operator");
  unsetenv("USER");
  EXPECT_STREQ(SMIGetActingUser(), "root");
}

// The value is wrapped in quotes, and quotes, backslashes and control characters, DEL included,
// each become one underscore. A newline would otherwise end the INI line and let "b=c" stand as an
// entry of its own. Bytes from 0x80 up are kept, so UTF-8 names survive.
TEST_F(ResetUnit, QuotedUserName) {
  struct Case {
    const char *label;
    std::string user;
    std::string value;
  };
  const Case cases[] = {{"plain", "root", "\"root\""},
                        {"empty", "", "\"\""},
                        {"quote", "a\"b", "\"a_b\""},
                        {"newline", "a\nb=c", "\"a_b=c\""},
                        {"backslash", "a\\", "\"a_\""},
                        {"delete", "a\x7f", "\"a_\""},
                        {"utf-8 kept", "j\xc3\xb6rg", "\"j\xc3\xb6rg\""}};
  for (const Case &c : cases) {
    astring *p = KHRQuoteUserName(c.user.c_str());
    ASSERT_NE(p, nullptr) << c.label;
    EXPECT_EQ(std::string(p), c.value) << c.label;
    // Replacement is one for one, so the block is the name plus two quotes and the terminator: 7
    // bytes for "root". The caller owns it and frees it with SMFreeMem.
    EXPECT_EQ(fake::P().liveBlocks[p], c.user.size() + 3) << c.label;
    SMFreeMem(p);
  }
  // The fake was not reset after the loop, so the failing allocation is given relative to the
  // count so far, which hits the very next one.
  fake::P().failAllocAt = fake::P().allocCount + 1;
  EXPECT_EQ(KHRQuoteUserName("root"), nullptr);
}

// The mitigation reply picks the route: "Enabled" leads to callback 17 with the port sequence,
// while anything else, including no reply, leads to callback 16 with the SMI request. Errors from
// opening the channel or from the invoke are returned unchanged, and a call that went through
// without the reset being done gives 4.
TEST_F(ResetUnit, EsxiBackEnd) {
  struct Case {
    const char *label;
    std::optional<std::string> smmReply;
    std::vector<s32> init;
    std::vector<s32> invoke;
    u32 smiRes1;
    u8 isblocked;
    s32 result;
    u64 callback;  // 0: none
  };
  // For callback 16 success means cbRES1 came back as 0; the preset -3 makes an untouched field
  // count as failure. For callback 17 only bit 2 of the returned byte matters: 5 (101 in binary)
  // and 4 (100) succeed, and 1 (001) does not.
  const Case cases[] = {
      {"callback 16 done", "x=Disabled\n", {}, {}, 0, 0, 0, 16},
      {"callback 16, cbRES1 left at the preset -3", "x=Disabled\n", {}, {}, 0xFFFFFFFD, 0, 4, 16},
      {"callback 16, BIOS refuses with 1", "x=Disabled\n", {}, {}, 1, 0, 4, 16},
      {"callback 16, controller silent", std::nullopt, {}, {}, 0, 0, 0, 16},
      {"callback 16 invoke fails", "x=Disabled\n", {}, {0x0BAD0001}, 0, 0, 0x0BAD0001, 16},
      {"callback 17, bit 2 set", "x=Enabled\n", {}, {}, 0, 5, 0, 17},
      {"callback 17, only bit 2", "x=Enabled\n", {}, {}, 0, 4, 0, 17},
      {"callback 17, blocked", "x=Enabled\n", {}, {}, 0, 1, 4, 17},
      {"callback 17 invoke fails", "x=Enabled\n", {}, {7}, 0, 5, 7, 17},
      {"channel does not open", "x=Disabled\n", {0x0BAD0002}, {}, 0, 0, 0x0BAD0002, 0},
  };
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().ctlcfgReply = c.smmReply;
    fake::P().initStatus.values = c.init;
    fake::P().invokeStatus.values = c.invoke;
    fake::P().smiRes1 = c.smiRes1;
    fake::P().isblockedBack = c.isblocked;
    EXPECT_EQ(KorvoHardResetESXi(), c.result) << c.label;
    ASSERT_EQ(fake::P().initNames.size(), 1u) << c.label;
    EXPECT_EQ(fake::P().initNames[0], "qxhsa_module/Vardenix") << c.label;
    EXPECT_EQ(fake::P().initCookies[0], 401u) << c.label;
    // A channel that did not open must be neither used nor destroyed. In the other rows it is
    // destroyed exactly once, even when the invoke fails.
    if (c.callback == 0) {
      EXPECT_EQ(fake::P().begins, 0u) << c.label;
      EXPECT_EQ(fake::P().destroys, 0u) << c.label;
      EXPECT_TRUE(fake::P().invokes.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(fake::P().begins, 1u) << c.label;
    EXPECT_EQ(fake::P().destroys, 1u) << c.label;
    ASSERT_EQ(fake::P().invokes.size(), 1u) << c.label;
    const fake::Invoke &inv = fake::P().invokes[0];
    EXPECT_EQ(inv.callbackId, c.callback) << c.label;
    if (c.callback == 16) {
      EXPECT_EQ(inv.numParms, 1u) << c.label;
      EXPECT_EQ(inv.smi.magic, 0x534D4931u) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbClass, 25) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbSelect, 0) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbRES1, 0xFFFFFFFDu) << c.label;
    } else {
      EXPECT_EQ(inv.numParms, 2u) << c.label;
      EXPECT_EQ(inv.flag, 0x50) << c.label;
      EXPECT_EQ(static_cast<u64>(inv.parm.eightByteParm), 0x12345u) << c.label;
      EXPECT_EQ(inv.parm.stringParm[4], QXHSA_CPLD_RESET_CODE) << c.label;
    }
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

// Without a usable descriptor the back-end returns 4 and issues no command, although a type-177
// structure is present in both rows.
TEST_F(ResetUnit, DirectBackEndBeforeTheHostCheck) {
  struct Case {
    const char *label;
    std::vector<u8> descriptor;
    s32 result;
  };
  std::vector<u8> noBit25 = kDescriptor;
  // Byte 10 is the top byte of the command mask and holds bits 24 to 31, so bit 25 is its bit 1.
  // Going from 0x03 to 0x01 clears just that bit and keeps bit 24.
  noBit25[10] = 0x01;
  const Case cases[] = {{"bit 25 clear", noBit25, 4}, {"no descriptor", {}, 4}};
  for (const Case &c : cases) {
    fake::Reset();
    if (!c.descriptor.empty()) fake::P().structures[218] = c.descriptor;
    fake::P().structures[177] = fake::kWmiRouteOffered;
    EXPECT_EQ(KorvoHardReset(), c.result) << c.label;
    EXPECT_TRUE(fake::P().commands.empty()) << c.label;
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

}  // namespace

// Declared between the two unnamed namespaces on purpose: inside one of them it would name a
// function local to this file, and the call would not link to the tool's entry point.
int Invoke_KorvoHardReset_direct_main(int argc, char **argv);

namespace {

using qxtest::khr::Text;

const std::string kSecureBootLine = Text(KHR_MSG_DISABLE_SECURE_BOOT) + "\n";
const std::string kFailedLine = Text(KHR_MSG_RESET_FAILED) + "\n";
const std::string kBiosText = Text(KHR_MSG_BIOS_NOT_SUPPORTED);
const std::string kFailedText = Text(KHR_MSG_RESET_FAILED_TEXT);
// The success text up to the opening quote of its date, which is the run's own (the user and
// the date are quoted): the text with a lone quote for the date, less its final ".".
const std::string kPerformed = Text(KHR_MSG_PERFORMED_FMT, {"\"root\"", "\""});
const std::string kPerformedPrefix = kPerformed.substr(0, kPerformed.size() - 1);

// The entry point with the direct back-end, on a host whose descriptor offers the hard reset:
// the secure-boot refusal, the WSMT protections and the WMI route. A run that resets prints
// nothing, leaves the MUT line and logs "HSA0026"; the WMI route, when it is offered and
// answers 0, is the whole reset and the calling interface is not used.
TEST_F(ResetUnit, EntryPointSecurityStateAndWmiRoute) {
  struct Case {
    const char *label;
    s32 secureBoot;
    s32 wsmt;
    bool wmiOffered;  // the type-177 feature bit
    std::vector<s32> wmi;
    std::string out;
    int status;
    const char *messageId;
    const char *logText;  // null: the success text
    size_t wmiCalls;
    size_t commands;
  };
  const Case cases[] = {
      {"secure boot enabled",
       0,
       -1,
       true,
       {0},
       kSecureBootLine,
       1,
       "HSA0029",
       kBiosText.c_str(),
       0,
       0},
      {"secure boot answer 1: not enabled", 1, -1, false, {}, "", 0, "HSA0026", nullptr, 0, 1},
      {"WSMT on, route fails",
       -1,
       0,
       true,
       {-1},
       kFailedLine,
       4,
       "HSA0028",
       kFailedText.c_str(),
       1,
       0},
      {"WSMT on, no route",
       -1,
       0,
       false,
       {0},
       kFailedLine,
       4,
       "HSA0028",
       kFailedText.c_str(),
       0,
       0},
      {"WSMT answer 1: not in force", -1, 1, true, {-1}, "", 0, "HSA0026", nullptr, 1, 1},
      {"route done", -1, -1, true, {0}, "", 0, "HSA0026", nullptr, 1, 0},
      {"route done, WSMT on", -1, 0, true, {0}, "", 0, "HSA0026", nullptr, 1, 0},
      {"route answers 1", -1, -1, true, {1}, "", 0, "HSA0026", nullptr, 1, 1},
      {"route not offered", -1, -1, false, {0}, "", 0, "HSA0026", nullptr, 0, 1},
  };
  fake::ScopedUser user("root");
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().structures[218] = kDescriptor;
    if (c.wmiOffered) fake::P().structures[177] = fake::kWmiRouteOffered;
    fake::P().secureBoot = c.secureBoot;
    fake::P().wsmt = c.wsmt;
    fake::P().wmiResult.values = c.wmi;
    fake::MainRun run =
        fake::RunMain(Invoke_KorvoHardReset_direct_main, {"Invoke-KorvoHardReset", "-F"});
    EXPECT_EQ(run.out, c.out) << c.label;
    EXPECT_EQ(run.status, c.status) << c.label;
    EXPECT_EQ(fake::P().secureBootQueries, 1u) << c.label;
    EXPECT_EQ(fake::P().wsmtQueries, c.secureBoot == 0 ? 0u : 1u) << c.label;
    ASSERT_EQ(fake::P().osLog.size(), 1u) << c.label;
    const fake::OsLogEntry &log = fake::P().osLog[0];
    EXPECT_EQ(log.severity, 4u) << c.label;
    EXPECT_EQ(log.category, 4u) << c.label;
    EXPECT_EQ(log.eventId,
              static_cast<u32>(c.status == 0 ? qxtest::kOsLogInfo : qxtest::kOsLogFailure))
        << c.label;
    EXPECT_EQ(log.source, qxtest::kOsLogSource) << c.label;
    EXPECT_EQ(log.messageId, std::optional<std::string>(c.messageId)) << c.label;
    if (c.logText != nullptr) {
      EXPECT_EQ(log.text, c.logText) << c.label;
      EXPECT_TRUE(fake::P().mutLines.empty()) << c.label;
    } else {
      EXPECT_EQ(log.text.rfind(kPerformedPrefix, 0), 0u) << c.label << ": " << log.text;
      EXPECT_EQ(log.text.substr(log.text.size() - 2), "\".") << c.label << ": " << log.text;
      EXPECT_EQ(fake::P().mutLines,
                std::vector<std::string>{"Invoke-KorvoHardReset|method=ESXi CLI"})
          << c.label;
    }
    ASSERT_EQ(fake::P().wmiCalls.size(), c.wmiCalls) << c.label;
    for (const fake::WmiCall &w : fake::P().wmiCalls) {
      EXPECT_EQ(w.dimmNumber, 0) << c.label;
      EXPECT_FALSE(w.buffGiven) << c.label;
      EXPECT_EQ(w.featureType, 2) << c.label;
      EXPECT_EQ(w.reqstType, 0) << c.label;
      EXPECT_FALSE(w.retValGiven) << c.label;
    }
    // The calling interface: neither the descriptor looked up nor a command issued unless
    // the reset goes that way.
    ASSERT_EQ(fake::P().commands.size(), c.commands) << c.label;
    EXPECT_EQ(fake::P().byTypeRequests.size(), c.commands) << c.label;
    if (c.commands == 1) {
      EXPECT_EQ(fake::P().commands[0].CommandAddress, 0xB2) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandCode, 0x17) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbClass, 25) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbSelect, 0) << c.label;
    }
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

TEST_F(ResetUnit, MessageTableHasEveryText) {
  qxtest::ExpectTextTable(
      "message", KHR_MSG_MAX, [](int i) { return QXHSATableText(g_KHRMessages, KHR_MSG_MAX, i); },
      qxtest::khr::kMessages);
}

}  // namespace
