// The full power cycle back-ends against the scripted fake platform: the operation each one
// reports, what it sends, which result word it returns, and what a failed channel gives.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "qxsupapi.h"
#include "virtualAC.h"

namespace {

const std::vector<u8> kDescriptor = {0xda, 0x11, 0x00, 0xda, 0xb2, 0x00, 0x17, 0xff, 0xff, 0xff,
                                     0x03, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

class PowerUnit : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
};

TEST_F(PowerUnit, EsxiBackEnd) {
  struct Case {
    const char *label;
    u32 opr;
    std::vector<s32> init;
    std::vector<s32> invoke;
    u32 res1;
    u32 res2;
    s32 result;
    int operation;
    bool sent;
    u32 arg1;
  };
  const Case cases[] = {
      {"request done", 0, {}, {}, 0, 0, 0, 0, true, 1},
      {"request refused", 0, {}, {}, 5, 0, 5, 0, true, 1},
      {"cancel done", 1, {}, {}, 0, 0, 0, 1, true, 2},
      {"status pending", 2, {}, {}, 0, 1, 1, 2, true, 0},
      {"status none", 2, {}, {}, 0, 0, 0, 2, true, 0},
      {"status ignores cbRES1", 2, {}, {}, 0xFFFFFFFF, 1, 1, 2, true, 0},
      {"status not available", 2, {}, {}, 0xFFFFFFFF, 0xFFFFFFFF, -1, 2, true, 0},
      {"unknown operation", 3, {}, {}, 0, 0, -1, -1, false, 0},
      {"channel does not open", 0, {0x0BAD0002}, {}, 0, 0, -1, -1, false, 0},
      // A failed invoke never reached the BIOS: a failure, not the zero-filled "done".
      {"request invoke fails", 0, {}, {0x0BAD0001}, 0, 0, -1, 0, true, 1},
      {"status invoke fails", 2, {}, {0x0BAD0001}, 0, 0, -1, 2, true, 0},
  };
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().initStatus.values = c.init;
    fake::P().invokeStatus.values = c.invoke;
    fake::P().smiRes1 = c.res1;
    fake::P().smiRes2 = c.res2;
    int operation = -1;
    EXPECT_EQ(virtualACOperationEsxi(c.opr, &operation), c.result) << c.label;
    EXPECT_EQ(operation, c.operation) << c.label;
    ASSERT_EQ(fake::P().invokes.size(), c.sent ? 1u : 0u) << c.label;
    bool opened = c.init.empty();
    EXPECT_EQ(fake::P().begins, opened ? 1u : 0u) << c.label;
    EXPECT_EQ(fake::P().destroys, opened ? 1u : 0u) << c.label;
    if (c.sent) {
      const fake::Invoke &inv = fake::P().invokes[0];
      EXPECT_EQ(inv.callbackId, 16u) << c.label;
      EXPECT_EQ(inv.numParms, 1u) << c.label;
      EXPECT_EQ(inv.smi.magic, 0x534D4931u) << c.label;
      EXPECT_EQ(inv.smi.ecx, 0x42534931u) << c.label;
      EXPECT_EQ(inv.smi.command_address, 0xB2) << c.label;
      EXPECT_EQ(inv.smi.command_code, 0x17) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbClass, 25) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbSelect, 1) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbARG1, c.arg1) << c.label;
      EXPECT_EQ(inv.smi.ciBuf.cbRES1, 0u) << c.label;
    }
  }
}

TEST_F(PowerUnit, DirectBackEnd) {
  struct Case {
    const char *label;
    u32 opr;
    bool haveDescriptor;
    u32 res1;
    u32 res2;
    s32 result;
    int operation;
    size_t commands;
    u32 arg1;
  };
  const Case cases[] = {
      {"request done", 0, true, 0, 0, 0, 0, 1, 1},
      {"cancel done", 1, true, 0, 0, 0, 1, 1, 2},
      {"status pending", 2, true, 0, 1, 1, 2, 1, 0},
      {"status refused", 2, true, 7, 1, -1, 2, 1, 0},
      {"request refused", 0, true, 7, 0, -1, 0, 1, 1},
      {"unknown operation", 3, true, 0, 0, -1, -1, 0, 0},
      {"no descriptor", 0, false, 0, 0, -1, -1, 0, 0},
  };
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().structures[177] = {0xb1, 0x0c, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (c.haveDescriptor) fake::P().structures[218] = kDescriptor;
    fake::P().callIntfRes1.values = {c.res1};
    fake::P().callIntfRes2.values = {c.res2};
    int operation = -1;
    EXPECT_EQ(virtualACOperation(c.opr, &operation), c.result) << c.label;
    // The WMI route is tried first (the feature bit is set) and reports the operation; it
    // answers -1 on these hosts, so the calling interface follows.
    EXPECT_EQ(operation, c.opr <= 2 ? (int)c.opr : c.operation) << c.label;
    ASSERT_EQ(fake::P().commands.size(), c.commands) << c.label;
    if (c.commands == 1) {
      EXPECT_EQ(fake::P().commands[0].CommandAddress, 0xB2) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandCode, 0x17) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbClass, 25) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbSelect, 1) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbARG1, c.arg1) << c.label;
    }
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

TEST_F(PowerUnit, DirectBuildPlatformCheck) {
  struct Case {
    const char *label;
    bool hostInfo;
    bool isVarden;
    s32 result;
  };
  const Case cases[] = {{"maker's system", true, true, VAC_SUCCESS},
                        {"other system", true, false, VAC_PLATFORM_NOT_SUPPORTED},
                        {"no host information", false, true, VAC_PLATFORM_NOT_SUPPORTED}};
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().hostInfo = c.hostInfo;
    fake::P().isVarden = c.isVarden;
    EXPECT_EQ(supportedPlatformCheckVac(), c.result) << c.label;
  }
}

TEST_F(PowerUnit, TimeStampHasNoLineBreak) {
  getCurrentTime();
  EXPECT_EQ(strlen(g_timeBuffer), 24u) << g_timeBuffer;
  EXPECT_EQ(strchr(g_timeBuffer, '\n'), nullptr);
}

TEST_F(PowerUnit, MessageTableHasEveryText) {
  for (int i = 0; i < VAC_MSG_MAX; ++i) {
    ASSERT_NE(g_VACMessages[i], nullptr) << i;
    EXPECT_GT(strlen(g_VACMessages[i]), 0u) << i;
  }
}

}  // namespace
