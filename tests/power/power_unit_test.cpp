// The full power cycle back-ends against the scripted fake platform: the operation each one
// reports, what it sends, which result word it returns, and what a failed channel gives.
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "qxhsatable.h"
#include "qxsupapi.h"
#include "qxtest_oslog.h"
#include "qxtest_power_texts.h"
#include "qxtest_tables.h"
#include "virtualAC.h"

namespace {

using qxtest::vac::Text;

const std::vector<u8> kDescriptor = {0xda, 0x11, 0x00, 0xda, 0xb2, 0x00, 0x17, 0xff, 0xff, 0xff,
                                     0x03, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The fake platform is one shared state, reached through fake::P(). Resetting on both sides of a
// test keeps scripted replies and recorded calls from leaking into the next one. The loops below
// reset again for each case, since their checks count calls from zero.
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
  // Request and cancel return the first result word, a status query the second: with res1
  // 0xFFFFFFFF and res2 1 the query still gives 1, and with res2 0xFFFFFFFF it gives -1 as a
  // signed number. The operations 0, 1 and 2 go out as arguments 1, 2 and 0.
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
    // Starting from -1 shows whether the call wrote the operation. The -1 stays for an unknown
    // operation and for a channel that does not open, but a failed invoke comes after the write.
    int operation = -1;
    EXPECT_EQ(virtualACOperationEsxi(c.opr, &operation), c.result) << c.label;
    EXPECT_EQ(operation, c.operation) << c.label;
    ASSERT_EQ(fake::P().invokes.size(), c.sent ? 1u : 0u) << c.label;
    // The channel opens unless the init list scripts a failure. That includes the unknown
    // operation, which opens and closes the channel without sending anything, so the destroy count
    // has to match there too.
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
    // Compared only for an opr above 2. For 0 to 2 the check expects opr itself, as the WMI route
    // reports the operation before the calling interface is tried, even when no descriptor is
    // found afterwards.
    int operation;
    size_t commands;
    u32 arg1;
  };
  // Unlike the ESXi back-end, this one treats a nonzero first word as a failed command: with res1
  // 7 and res2 1 a status query gives -1, not 1, and a refused request gives -1, not 7.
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
    fake::P().structures[177] = fake::kWmiRouteOffered;
    if (c.haveDescriptor) fake::P().structures[218] = kDescriptor;
    fake::P().callIntfRes1.values = {c.res1};
    fake::P().callIntfRes2.values = {c.res2};
    int operation = -1;
    EXPECT_EQ(virtualACOperation(c.opr, &operation), c.result) << c.label;
    // The WMI route is tried first (the feature bit is set) and reports the operation; it
    // fails here (the scripted route's default), so the calling interface follows.
    EXPECT_EQ(operation, c.opr <= 2 ? (int)c.opr : c.operation) << c.label;
    ASSERT_EQ(fake::P().commands.size(), c.commands) << c.label;
    if (c.commands == 1) {
      EXPECT_EQ(fake::P().commands[0].CommandAddress, 0xB2) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandCode, 0x17) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbClass, 25) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbSelect, 1) << c.label;
      EXPECT_EQ(fake::P().commands[0].CommandBuffer.cbARG1, c.arg1) << c.label;
    }
    // Memory taken for a call must be given back on each path, including those that fail or send
    // no command.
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
  // The standard ctime form is 24 characters followed by a line break. The stamp goes into the
  // middle of the messages, where that break would split the text.
  EXPECT_EQ(strlen(g_timeBuffer), 24u) << g_timeBuffer;
  EXPECT_EQ(strchr(g_timeBuffer, '\n'), nullptr);
}

}  // namespace

// Declared outside the unnamed namespace, because a declaration inside it would name a separate
// function local to this file.
int Invoke_ACPowerCycle_direct_main(int argc, char **argv);

namespace {

// "{time}" in `text` replaced by the run's time stamp.
std::string WithTime(const std::string &text) {
  std::string out = text;
  // Texts without the mark come back unchanged, and 6 is the length of {time}. This has to be
  // called after the run, since g_timeBuffer is overwritten when a new stamp is taken.
  size_t at = out.find("{time}");
  if (at != std::string::npos) out.replace(at, 6, g_timeBuffer);
  return out;
}

// The entry point with the direct back-end: the WMI route carries each query, request and
// cancel when it is offered and answers 0 (a status through the result word), and the
// calling interface is then not used; with the WSMT protections in force a failed route is
// the end. A request or cancel carried out is reported, logged and counted.
TEST_F(PowerUnit, EntryPointSecurityStateAndWmiRoute) {
  struct Case {
    const char *label;
    const char *option;
    s32 wsmt;
    bool wmiOffered;  // the type-177 feature bit
    std::vector<s32> wmi;
    std::vector<s32> retVals;
    const char *out;
    int status;
    std::vector<u8> wmiRequests;  // request types, in order
    size_t commands;
  };
  // Each text on its own line; {time} stands for the run's time stamp. The rows below hold
  // these texts' own pointers, by which the success rows are told apart.
  const std::string lines[] = {
      Text(VAC_MSG_NOT_SUPPORTED) + "\n",
      Text(VAC_MSG_NONE_PENDING) + "\n",
      Text(VAC_MSG_PENDING) + "\n",
      Text(VAC_MSG_ALREADY_SET) + "\n",
      Text(VAC_MSG_NOT_PENDING) + "\n",
      Text(VAC_MSG_ACTIVATION_FAILED) + "\n",
      Text(VAC_MSG_CANCEL_FAILED) + "\n",
      Text(VAC_MSG_ACTIVATED_FMT, {"root", "{time}"}) + "\n",
      Text(VAC_MSG_CANCELLED_FMT, {"root", "{time}"}) + "\n",
  };
  const char *const notSupported = lines[0].c_str();
  const char *const none = lines[1].c_str();
  const char *const pending = lines[2].c_str();
  const char *const alreadySet = lines[3].c_str();
  const char *const notPending = lines[4].c_str();
  const char *const requestFail = lines[5].c_str();
  const char *const cancelFail = lines[6].c_str();
  const char *const activated = lines[7].c_str();
  const char *const cancelled = lines[8].c_str();
  const Case cases[] = {
      {"status none", "get-status", -1, true, {0}, {0}, none, 0, {2, 2}, 0},
      {"status pending", "get-status", -1, true, {0}, {1}, pending, 1, {2, 2}, 0},
      {"status another value", "get-status", -1, true, {0}, {0, 5}, "", 5, {2, 2}, 0},
      {"status negative", "get-status", -1, true, {0}, {-2}, notSupported, 0, {2}, 0},
      {"request", "request", -1, true, {0}, {0}, activated, 0, {2, 0}, 0},
      {"request while pending", "request", -1, true, {0}, {1}, alreadySet, 0, {2}, 0},
      {"cancel", "cancel", -1, true, {0}, {1}, cancelled, 0, {2, 2, 1}, 0},
      {"cancel, none pending", "cancel", -1, true, {0}, {1, 0}, notPending, 0, {2, 2}, 0},
      {"WSMT on, route fails", "get-status", 0, true, {-1}, {}, notSupported, 0, {2}, 0},
      {"WSMT on, no route", "get-status", 0, false, {}, {}, notSupported, 0, {}, 0},
      {"WSMT on, request fails", "request", 0, true, {0, -1}, {0}, requestFail, 255, {2, 0}, 0},
      {"WSMT on, cancel fails", "cancel", 0, true, {0, 0, -1}, {1}, cancelFail, 255, {2, 2, 1}, 0},
      {"no route", "get-status", -1, false, {0}, {1}, none, 0, {}, 2},
      {"route fails, WSMT off", "request", -1, true, {-1}, {}, activated, 0, {2, 0}, 2},
  };
  fake::ScopedUser user("root");
  for (const Case &c : cases) {
    fake::Reset();
    fake::P().structures[218] = kDescriptor;
    if (c.wmiOffered) fake::P().structures[177] = fake::kWmiRouteOffered;
    fake::P().wsmt = c.wsmt;
    fake::P().wmiResult.values = c.wmi;
    fake::P().wmiRetVal.values = c.retVals;
    fake::MainRun run =
        fake::RunMain(Invoke_ACPowerCycle_direct_main, {"Invoke-ACPowerCycle", c.option});
    // The host is a scripted Debian one (not XenServer), never the machine's own.
    EXPECT_EQ(fake::P().xenQueries, 1u) << c.label;
    EXPECT_EQ(run.out, WithTime(c.out)) << c.label;
    EXPECT_EQ(run.status, c.status) << c.label;
    std::vector<u8> requests;
    for (const fake::WmiCall &w : fake::P().wmiCalls) {
      requests.push_back(w.reqstType);
      EXPECT_EQ(w.dimmNumber, 0) << c.label;
      EXPECT_FALSE(w.buffGiven) << c.label;
      EXPECT_EQ(w.featureType, 3) << c.label;
      EXPECT_TRUE(w.retValGiven) << c.label;
    }
    EXPECT_EQ(requests, c.wmiRequests) << c.label;
    EXPECT_EQ(fake::P().commands.size(), c.commands) << c.label;
    EXPECT_EQ(fake::P().byTypeRequests.size(), c.commands) << c.label;
    bool isRequest = std::string(c.option) == "request";
    if (c.out != activated && c.out != cancelled) {
      EXPECT_TRUE(fake::P().osLog.empty()) << c.label;
      EXPECT_TRUE(fake::P().lclIds.empty()) << c.label;
      EXPECT_TRUE(fake::P().mutLines.empty()) << c.label;
    } else {
      const char *messageId = isRequest ? "HSA0031" : "HSA0032";
      EXPECT_EQ(fake::P().lclIds, std::vector<std::string>{messageId}) << c.label;
      ASSERT_EQ(fake::P().osLog.size(), 1u) << c.label;
      const fake::OsLogEntry &log = fake::P().osLog[0];
      EXPECT_EQ(log.severity, 4u) << c.label;
      EXPECT_EQ(log.category, 4u) << c.label;
      EXPECT_EQ(log.eventId,
                static_cast<u32>(isRequest ? qxtest::kOsLogInfo : qxtest::kOsLogCancel))
          << c.label;
      EXPECT_EQ(log.source, "Invoke-ACPowerCycle") << c.label;
      EXPECT_EQ(log.text + "\n", run.out) << c.label;
      EXPECT_EQ(log.messageId, std::optional<std::string>(messageId)) << c.label;
      EXPECT_EQ(fake::P().mutLines,
                std::vector<std::string>{std::string("Full Power Cycle|command=") +
                                         (isRequest ? "Activate" : "Cancel") + ",method=ESXi CLI"})
          << c.label;
    }
    EXPECT_EQ(fake::LiveBlocks(), 0u) << c.label;
  }
}

TEST_F(PowerUnit, MessageTableHasEveryText) {
  qxtest::ExpectTextTable(
      "message", VAC_MSG_MAX, [](int i) { return QXHSATableText(g_VACMessages, VAC_MSG_MAX, i); },
      qxtest::vac::kMessages);
}

}  // namespace
