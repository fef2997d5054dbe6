// The emulated BIOS library and management API in-process, on the default platform in a
// temporary platform directory of this test process: structures never copied beyond the
// caller's size, table information, class-25 commands, the signature and cookie checks of
// the channel, parameter counts and directions, and stale handles.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxhbasapi.h"
#include "qxhsa_esxcommmodule.h"
#include "vmkmgmtapi.h"
#include "qxtest_fixture.h"

namespace {

// Registration happens during static initialisation, before the tests run, so the temporary
// platform is set up ahead of the first one. googletest owns and deletes the environment, so this
// pointer must not be deleted here.
qxtest::PlatformEnvironment *const g_platform = static_cast<qxtest::PlatformEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new qxtest::PlatformEnvironment("qxreset-platform")));

// The two structures counted are the 19-byte type 218 and the 14-byte type 177 that the tests
// below read. The larger one decides both maxima: 19 is its 17-byte formatted part plus the two
// zero bytes that close an SMBIOS structure.
TEST(PlatformBios, TableInformation) {
  SMBIOSReq req;
  memset(&req, 0, sizeof(req));
  req.ReqType = SMBIOS_REQ_TABLE_INFO;
  ASSERT_EQ(QXHBASSMBIOSCommand(&req), 1);
  EXPECT_EQ(req.Status, 0);
  EXPECT_EQ(req.Parameters.EPSTableInfo.SMBIOSPresent, 1);
  EXPECT_EQ(req.Parameters.EPSTableInfo.StructCount, 2);
  EXPECT_EQ(req.Parameters.EPSTableInfo.MaxStructTotalSize, 19);
  EXPECT_EQ(req.Parameters.EPSTableInfo.MaxStructSize, 17);
  EXPECT_EQ(QXHBASSMBIOSCommand(nullptr), 0);
  // The return value and Status answer different questions. An unknown request type still returns
  // 1 because the call was delivered, and the refusal shows up in Status; a return of 0 goes with
  // a null request.
  req.ReqType = 9;
  ASSERT_EQ(QXHBASSMBIOSCommand(&req), 1);
  EXPECT_EQ(req.Status, QXHBAS_STATUS_BAD_REQUEST);
}

// This request is all or nothing: a buffer of 18 bytes for a 19-byte structure gets an error and
// no bytes, not a cut copy. SMBIOSGetStructUser, tested next, cuts instead.
TEST(PlatformBios, StructureByTypeNeverBeyondTheGivenSize) {
  struct Case {
    const char *label;
    u8 type;
    u16 size;
    s32 status;
    size_t copied;
  };
  const Case cases[] = {{"exact size", 218, 19, 0, 19},
                        {"larger buffer", 218, 40, 0, 19},
                        {"one byte short", 218, 18, QXHBAS_STATUS_BUFFER_TOO_SMALL, 0},
                        {"no such type", 200, 40, QXHBAS_STATUS_NOT_FOUND, 0},
                        {"size 0", 218, 0, QXHBAS_STATUS_BAD_REQUEST, 0}};
  for (const Case &c : cases) {
    // The vector is larger than the largest StructSize given (64 against 40), so a copy running
    // past the stated size lands in bytes the test owns and shows up as a changed 0xEE.
    std::vector<u8> buf(64, 0xEE);
    SMBIOSReq req;
    memset(&req, 0, sizeof(req));
    req.ReqType = SMBIOS_REQ_STRUCT_BY_TYPE;
    req.Parameters.DMIByType.Type = c.type;
    req.Parameters.DMIByType.StructSize = c.size;
    req.Parameters.DMIByType.pStructBuffer = buf.data();
    ASSERT_EQ(QXHBASSMBIOSCommand(&req), 1) << c.label;
    EXPECT_EQ(req.Status, c.status) << c.label;
    // The check starts at the number of bytes expected, so a refused request, with copied at 0,
    // must leave the whole buffer as it was.
    for (size_t i = c.copied; i < buf.size(); ++i)
      ASSERT_EQ(buf[i], 0xEE) << c.label << " byte " << i;
    if (c.copied > 0) {
      // Byte 0 is the type, 0xDA being 218. Bytes 4 and 6 hold the command port 0xB2 and command
      // code 0x17 that CallingInterfaceCommands uses below.
      EXPECT_EQ(buf[0], 0xDA) << c.label;
      EXPECT_EQ(buf[4], 0xB2) << c.label;
      EXPECT_EQ(buf[6], 0x17) << c.label;
    }
  }
}

// The size word works both ways: it brings in the room available and takes back the number of
// bytes copied. A short buffer is no error here: 20 becomes 14, 5 stays 5 and 0 stays 0, each with
// status 0.
TEST(PlatformBios, GetStructUserCopiesAtMostTheSizeWord) {
  struct Case {
    const char *label;
    u16 size;
    s32 status;
    u16 copied;
  };
  const Case cases[] = {{"whole structure", 20, 0, 14}, {"cut", 5, 0, 5}, {"size 0", 0, 0, 0}};
  for (const Case &c : cases) {
    std::vector<u8> buf(32, 0xEE);
    u16 size = c.size;
    EXPECT_EQ(SMBIOSGetStructUser(&size, buf.data(), 1, 177, 0, 0), c.status) << c.label;
    EXPECT_EQ(size, c.copied) << c.label;
    for (size_t i = c.copied; i < buf.size(); ++i)
      ASSERT_EQ(buf[i], 0xEE) << c.label << " byte " << i;
    // Index 4 exists in the copy from five bytes up, which the "cut" case just reaches; the size 0
    // case has nothing to compare.
    if (c.copied > 4) {
      EXPECT_EQ(buf[4], 0x02) << c.label;
    }
  }
  u16 size = 20;
  std::vector<u8> buf(20, 0);
  EXPECT_NE(SMBIOSGetStructUser(&size, buf.data(), 1, 250, 0, 0), 0);
  EXPECT_NE(SMBIOSGetStructUser(nullptr, buf.data(), 1, 177, 0, 0), 0);
}

TEST(PlatformBios, HostIdentity) {
  MachineData md;
  // Filling with 0xEE makes a field that the call forgot to write visible. With zeroed memory,
  // IsDesktop would read 0 whether or not it had been set.
  memset(&md, 0xEE, sizeof(md));
  ASSERT_NE(QXHBASHostInfo(&md), 0);
  EXPECT_EQ(md.IsVarden, 1);
  EXPECT_EQ(md.MachineID, 12);
  EXPECT_EQ(static_cast<booln>(md.IsServer), 1);
  EXPECT_EQ(static_cast<booln>(md.IsDesktop), 0);
  u8 id = 0;
  u16 ext = 0;
  u32 cls = 0;
  ASSERT_NE(QXHBASHostInfoEx(&id, &ext, &cls), 0);
  EXPECT_EQ(ext, 2288);
  // Zero means failure for both calls, and a single null output pointer is enough to make the
  // extended one fail.
  EXPECT_EQ(QXHBASHostInfo(nullptr), 0);
  EXPECT_EQ(QXHBASHostInfoEx(&id, nullptr, &cls), 0);
}

// The rows are one sequence, not independent cases: the pending request lives in the emulated BIOS
// between calls. Argument 1 sets it, the next status query reads 1 in cbRES2, argument 2 clears
// it. Reordering the rows changes the expected results.
TEST(PlatformBios, CallingInterfaceCommands) {
  struct Case {
    const char *label;
    u16 address;
    u8 code;
    u16 cls;
    u16 select;
    u32 arg1;
    u8 descriptors;
    s32 status;
    u32 res1;
    u32 res2;
  };
  const Case cases[] = {
      {"status, none pending", 0xB2, 0x17, 25, 1, 0, 0, 0, 0, 0},
      {"request", 0xB2, 0x17, 25, 1, 1, 0, 0, 0, 0},
      {"status, pending", 0xB2, 0x17, 25, 1, 0, 0, 0, 0, 1},
      {"cancel", 0xB2, 0x17, 25, 1, 2, 0, 0, 0, 0},
      {"status after cancel", 0xB2, 0x17, 25, 1, 0, 0, 0, 0, 0},
      {"unknown argument", 0xB2, 0x17, 25, 1, 3, 0, 0, 0xFFFFFFFE, 0},
      {"other class", 0xB2, 0x17, 11, 0, 0, 0, 0, 0xFFFFFFFE, 0},
      {"other select", 0xB2, 0x17, 25, 3, 0, 0, 0, 0xFFFFFFFE, 0},
      {"wrong code: no handler runs", 0xB2, 0x18, 25, 1, 0, 0, 0, 0x11111111, 0x22222222},
      {"buffer descriptors refused", 0xB2, 0x17, 25, 1, 0, 1, QXHBAS_STATUS_BAD_REQUEST, 0x11111111,
       0x22222222},
  };
  for (const Case &c : cases) {
    EsmCallIntfCmdIoctlReq req;
    memset(&req, 0, sizeof(req));
    req.CommandAddress = c.address;
    req.CommandCode = c.code;
    req.CommandBuffer.cbClass = c.cls;
    req.CommandBuffer.cbSelect = c.select;
    req.CommandBuffer.cbARG1 = c.arg1;
    // The two patterns tell "not written" from a written 0. They must survive when no handler runs
    // or the request is refused, while a handled but unknown command puts 0xFFFFFFFE into cbRES1.
    req.CommandBuffer.cbRES1 = 0x11111111;
    req.CommandBuffer.cbRES2 = 0x22222222;
    req.numBuffDescriptors = c.descriptors;
    ASSERT_EQ(QXHBASCallingInterfaceCommand(&req), 1) << c.label;
    EXPECT_EQ(req.Status, c.status) << c.label;
    EXPECT_EQ(req.CommandBuffer.cbRES1, c.res1) << c.label;
    // cbRES2 is compared for the status queries alone, including the two rows in which no handler
    // answers; for other commands the res2 column is not checked.
    if (c.select == 1 && c.arg1 == 0) {
      EXPECT_EQ(req.CommandBuffer.cbRES2, c.res2) << c.label;
    }
  }
  EXPECT_EQ(QXHBASCallingInterfaceCommand(nullptr), 0);
}

// Opens a channel with the signature given; the handle or null.
vmk_MgmtUserHandle Open(vmk_MgmtApiSignature *pSig, u64 cookie, VMK_ReturnStatus *pStatus) {
  // Starting from null lets callers tell from the handle alone that the open failed.
  vmk_MgmtUserHandle handle = nullptr;
  *pStatus = vmk_MgmtUserInit(pSig, cookie, &handle);
  return handle;
}

// Every part of the signature altered here has to match for the module to be found. A mismatch
// gives VMK_NOT_FOUND, while a matching signature with the wrong cookie gives VMK_NO_ACCESS.
TEST(PlatformVmk, SignatureAndCookieChecks) {
  struct Case {
    const char *label;
    void (*change)(vmk_MgmtApiSignature *, vmk_MgmtCallbackInfo *);
    u64 cookie;
    VMK_ReturnStatus status;
  };
  const Case cases[] = {
      {"the module's signature", [](vmk_MgmtApiSignature *, vmk_MgmtCallbackInfo *) {}, 401,
       VMK_OK},
      {"wrong cookie", [](vmk_MgmtApiSignature *, vmk_MgmtCallbackInfo *) {}, 400, VMK_NO_ACCESS},
      {"other name",
       [](vmk_MgmtApiSignature *s, vmk_MgmtCallbackInfo *) { strcpy(s->name.string, "qxhsa_mod"); },
       401, VMK_NOT_FOUND},
      {"other vendor",
       [](vmk_MgmtApiSignature *s, vmk_MgmtCallbackInfo *) { s->vendor.string[0] = 'v'; }, 401,
       VMK_NOT_FOUND},
      {"other version",
       [](vmk_MgmtApiSignature *s, vmk_MgmtCallbackInfo *) { s->version = 0x01000001; }, 401,
       VMK_NOT_FOUND},
      {"one callback", [](vmk_MgmtApiSignature *s, vmk_MgmtCallbackInfo *) { s->numCallbacks = 1; },
       401, VMK_NOT_FOUND},
      {"other parameter size",
       [](vmk_MgmtApiSignature *, vmk_MgmtCallbackInfo *c) { c[1].parmSizes[1] = 128; }, 401,
       VMK_NOT_FOUND},
      {"other direction",
       [](vmk_MgmtApiSignature *, vmk_MgmtCallbackInfo *c) { c[0].parmTypes[0] = 0; }, 401,
       VMK_NOT_FOUND},
  };
  for (const Case &c : cases) {
    vmk_MgmtCallbackInfo callbacks[2];
    memcpy(callbacks, qxhsa_esxmodule_mgmtCallbacks, sizeof(callbacks));
    vmk_MgmtApiSignature sig = qxhsa_esxmodule_mgmtSig;
    // The signature refers to its callback table by pointer, so copying the signature alone would
    // still share the module's table. Pointing it at the local copy lets a case alter sizes or
    // directions without spoiling later cases.
    sig.callbacks = callbacks;
    c.change(&sig, callbacks);
    VMK_ReturnStatus status = VMK_FAILURE;
    vmk_MgmtUserHandle handle = Open(&sig, c.cookie, &status);
    EXPECT_EQ(status, c.status) << c.label;
    EXPECT_EQ(handle != nullptr, c.status == VMK_OK) << c.label;
    if (handle != nullptr) {
      EXPECT_EQ(vmk_MgmtUserDestroy(handle), VMK_OK) << c.label;
    }
  }
  vmk_MgmtUserHandle handle = nullptr;
  EXPECT_EQ(vmk_MgmtUserInit(nullptr, 401, &handle), VMK_BAD_PARAM);
  EXPECT_EQ(vmk_MgmtUserInit(&qxhsa_esxmodule_mgmtSig, 401, nullptr), VMK_BAD_PARAM);
}

TEST(PlatformVmk, InvokeChecksAndDirections) {
  VMK_ReturnStatus status = VMK_FAILURE;
  vmk_MgmtUserHandle handle = Open(&qxhsa_esxmodule_mgmtSig, 401, &status);
  ASSERT_EQ(status, VMK_OK);
  EXPECT_EQ(vmk_MgmtUserBegin(handle), VMK_OK);

  smi_cmd_req req;
  memset(&req, 0, sizeof(req));
  // The handler checks the magic number before running the command; the same request with magic 0
  // is refused further down.
  req.magic = QXHSA_SMI_CMD_MAGIC;
  req.ecx = QXHSA_SMI_CMD_ECX;
  req.command_address = 0xB2;
  req.command_code = 0x17;
  req.ciBuf.cbClass = 25;
  req.ciBuf.cbSelect = 1;
  req.ciBuf.cbRES1 = 0x11111111;
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 16, 1, &req), VMK_OK);
  EXPECT_EQ(req.ciBuf.cbRES1, 0u);  // written back: the in/out parameter

  u8 flag = 0x50;
  mgmtParmType parm;
  memset(&parm, 0, sizeof(parm));
  parm.eightByteParm = 0x12345;
  // Four ways to call wrongly: two parameters where callback 16 takes one, a callback number the
  // module does not have, an instance other than 0, and a null parameter. An unknown callback has
  // its own status, the others share VMK_BAD_PARAM.
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 16, 2, &req, &parm), VMK_BAD_PARAM);
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 18, 1, &req), VMK_NOT_SUPPORTED);
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 1, 16, 1, &req), VMK_BAD_PARAM);
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 16, 1, nullptr), VMK_BAD_PARAM);
  req.magic = 0;
  // The successful invoke above wrote 0 here, so the pattern has to be set again before it can
  // show that the failed one wrote nothing.
  req.ciBuf.cbRES1 = 0x11111111;
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 16, 1, &req), VMK_BAD_PARAM);
  EXPECT_EQ(req.ciBuf.cbRES1, 0x11111111u);  // a failed invoke leaves the parameters alone

  // Callback 17 with an empty port list: nothing reset, isblocked comes back as sent.
  parm.stringParm[9] = 1;
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 17, 2, &flag, &parm), VMK_OK);
  EXPECT_EQ(parm.stringParm[9], 1);
  // The flag byte is checked too: 0x50 was accepted just above with the same parameter block, 0x51
  // is not.
  flag = 0x51;
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 17, 2, &flag, &parm), VMK_BAD_PARAM);

  // The variable keeps its old value after this call, so the calls that follow present a handle
  // already destroyed. A second destroy must be refused as well, not release the channel twice.
  EXPECT_EQ(vmk_MgmtUserDestroy(handle), VMK_OK);
  // The handle is stale now.
  EXPECT_EQ(vmk_MgmtUserCallbackInvokeInt(handle, 0, 16, 1, &req), VMK_INVALID_HANDLE);
  EXPECT_EQ(vmk_MgmtUserBegin(handle), VMK_INVALID_HANDLE);
  EXPECT_EQ(vmk_MgmtUserDestroy(handle), VMK_INVALID_HANDLE);
}

}  // namespace
