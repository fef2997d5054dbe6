// Console message table, the three message functions and the status-to-message table.
#include <gtest/gtest.h>

#include <string>

#include "TriageCollection.h"
#include "fake_support.h"
#include "qxtest_texts.h"
#include "qxtest_tables.h"
#include "qxtest_trc_texts.h"

namespace {

using qxtest::trc::kConsole;
using qxtest::trc::Line;

// Captures what one call prints. GoogleTest allows one stdout capture at a time, so a caller must
// not have its own capture open around this.
std::string Printed(void (*pPrint)(s32), s32 n) {
  testing::internal::CaptureStdout();
  pPrint(n);
  return testing::internal::GetCapturedStdout();
}

TEST(TrcConsoleTable, EveryIndexFromMinusOneToMaxPlusOne) {
  // The callback runs once per index. For an index outside the table the getter gives null and
  // both print functions stay silent; the return there leaves the callback, not the walk.
  qxtest::WalkTable("message", TRC_CONSOLE_MSG_MAX, [](s32 i, bool inTable) {
    const astring *pText = TRCGetConsoleMsg(i);
    if (!inTable) {
      EXPECT_EQ(pText, nullptr);
      EXPECT_EQ(Printed(TRCPutsConsoleMsg, i), "");
      testing::internal::CaptureStdout();
      TRCPutsConsoleMsgWithParam(i, "x");
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      return;
    }
    ASSERT_NE(pText, nullptr);
    EXPECT_STREQ(pText, kConsole[i]);
    // Compares pointers, not text: the getter must hand out the table's own entry rather than a
    // copy.
    EXPECT_EQ(pText, g_TRCConsoleMsg[i]);
    // Printed verbatim: a "%s" stays as it is.
    EXPECT_EQ(Printed(TRCPutsConsoleMsg, i), std::string("\n") + kConsole[i] + "\n");
  });
}

// Each expected text is the message with its argument filled in, between a leading and a trailing
// newline.
TEST(TrcConsoleTable, WithParamFormatsTheText) {
  struct Case {
    s32 msg;
    const char *arg;
    const char *expected;
  } cases[] = {
      {TRC_ADMINISTRATOR_PRIVILEGE, "Invoke-TriageCollection",
       "\nRun Invoke-TriageCollection as an administrative user.\n"},
      {TRC_SINGLE_INSTANCE_RUN, "trc", "\nAnother instance of trc is already running.\n"},
      {TRC_UPLOAD_START, "Upload to Varden",
       "\nThe Triage Upload to Varden operation is started.\n"},
      {TRC_UPLOAD_SUCCESS, "c.zip",
       "\nThe Triage Collection c.zip is successfully uploaded to Triage server.\n"},
      {TRC_PASSWD_PROMPT_MSG, "bob", "\nEnter a valid password for bob:\n"},
      {TRC_LOCAL_SAVE_PATH, "/tmp/c.zip",
       "\nTriage Collection logs can be found in path /tmp/c.zip\n"},
      // An argument is data, never a format.
      {TRC_SINGLE_INSTANCE_RUN, "%s%n", "\nAnother instance of %s%n is already running.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStdout();
    // With "%s%n" as the argument, the output must carry those four characters unchanged. If the
    // argument were used as a format, printf would look for parameters that were not passed.
    TRCPutsConsoleMsgWithParam(c.msg, c.arg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

// Besides the statuses with a text of their own, the table holds direct neighbours such as 1, 16,
// 18, 271 and 310, so a case widened to a range would be noticed. The leading newline is part of
// the expectation: the "not started" and "not supported" texts have one, while the general failure
// and the two agent texts are compared without it.
TEST(TrcStatusToMessage, OneTextPerStatus) {
  const std::string notStarted = "\n" + std::string(qxtest::trc::kServiceNotStarted) + "\n";
  const std::string failed = std::string(qxtest::trc::kCollectionFailed) + "\n";
  struct Case {
    s32 status;
    std::string expected;
  } cases[] = {
      {2, Line(TRC_KORVO_TRC_JOB_RUNNING)},
      {17, notStarted},
      {-2, notStarted},
      {33, std::string(qxtest::kAgentNotReady) + "\n"},
      {34, std::string(qxtest::kAgentLimitedFunctionality) + "\n"},
      {272, Line(TRC_INTERNAL_ERROR)},
      {309, "\n" + std::string(qxtest::trc::kGenerationNotSupported) + "\n"},
      {5, failed},
      {0, failed},
      {-1, failed},
      {1, failed},
      {16, failed},
      {18, failed},
      {271, failed},
      {310, failed},
      {0x7fffffff, failed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    testing::internal::CaptureStdout();
    TRCHosmiStatusProcess(c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

TEST(QxhsaWipe, ClearsEveryByte) {
  unsigned char buf[70];
  memset(buf, 0xA5, sizeof(buf));
  // Wiping 65 bytes from buf + 1 covers indexes 1 to 65. Bytes 0 and 66 keep 0xA5 and show that
  // nothing was cleared on either side of the range.
  QXHSAWipe(buf + 1, 65);
  EXPECT_EQ(buf[0], 0xA5);
  for (int i = 1; i <= 65; i++) EXPECT_EQ(buf[i], 0) << "byte " << i;
  EXPECT_EQ(buf[66], 0xA5);
  QXHSAWipe(nullptr, 10);  // accepted, nothing happens
}

TEST(TrcRunRecord, StartsAllZero) {
  // Looks at the global record as it stands, byte by byte, so padding counts too. It holds only
  // while no earlier test in the same process has written to proxyInfo or the two pointers.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&trcConfig.proxyInfo);
  for (size_t i = 0; i < sizeof(trcConfig.proxyInfo); i++) ASSERT_EQ(p[i], 0) << "byte " << i;
  EXPECT_EQ(trcConfig.pttyHndl, nullptr);
  EXPECT_EQ(trcConfig.pFilePath, nullptr);
}

}  // namespace
