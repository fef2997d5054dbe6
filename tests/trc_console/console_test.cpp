// Console message table, the three message functions and the status-to-message table.
#include <gtest/gtest.h>

#include <string>

#include "TriageCollection.h"
#include "fake_support.h"
#include "qxtest_tables.h"

namespace {

// The texts as the tool prints them, by message number.
const char *const kTexts[] = {
    "TRC success",
    "Internal error.. Example: Operating system resource exhaustion.",
    "Run %s as an administrative user.",
    "Another instance of %s is already running.",
    "Proxy option is supported with single colon delimeter. For more information, see help option.",
    "Creds option is supported with single colon delimeter. For more information, see help option.",
    "Maximum length for proxy IP is exceeded.",
    "Maximum length for proxy username is exceeded.",
    "Maximum length for proxy password is exceeded.",
    "Non-negative integral value [range (1-65535)] is allowed for proxy port.",
    "Triage End User License Agreement (EULA) is corrupted. Re-install Korvo Service Module.",
    "Do you agree to the above license terms? ('y' for yes | 'Enter' to exit): ",
    "The Triage Collection %s is successfully uploaded to Triage server.",
    "The Triage Upload to Varden operation did not complete successfully.",
    "An unexpected error occured. Ensure that Korvo Service Module is running and re-run the %s.",
    "Another instance of Triage Collection is in progress.",
    "Invalid command usage. For more information, see help option.",
    "Invalid combination of options. For more information, see help option.",
    "Triage End User License Agreement (EULA) is not accepted by the user.",
    "Host operating system is unable to access the internet. Check the host operating system "
    "internet connectivity and retry.",
    "The Triage %s operation is started.",
    "Checking the host operating system internet connectivity.",
    "Unable to detect the host network connection because the host proxy authentication did not "
    "complete successfully.",
    "Proxy IP field is empty.Enter the minimum Proxy IP length greater than zero.",
    "Another instance of Triage upload is in progress.",
    "Enter a valid password for %s:",
};
// The array is indexed by message number, so it needs one entry per message. This stops the build
// when the counts differ, while a wrong order is found by the table walk below.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == TRC_CONSOLE_MSG_MAX, "expected texts");

// Takes the print functions that need only a number. A capture has to be read before the next one
// starts, so this must not be called while another capture is open. The function with a parameter
// has a different signature and is captured by hand in the tests.
std::string Printed(void (*pPrint)(s32), s32 n) {
  testing::internal::CaptureStdout();
  pPrint(n);
  return testing::internal::GetCapturedStdout();
}

TEST(TrcConsoleTable, EveryIndexFromMinusOneToMaxPlusOne) {
  qxtest::WalkTable("message", TRC_CONSOLE_MSG_MAX, [](s32 i, bool inTable) {
    const astring *pText = TRCGetConsoleMsg(i);
    // Outside the table the lookup gives null and both print functions write nothing, not even the
    // surrounding newlines. The return keeps an index such as -1 from reaching kTexts.
    if (!inTable) {
      EXPECT_EQ(pText, nullptr);
      EXPECT_EQ(Printed(TRCPutsConsoleMsg, i), "");
      testing::internal::CaptureStdout();
      TRCPutsConsoleMsgWithParam(i, "x");
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      return;
    }
    // Inside the lambda this ends the work for the current index only, before the null pointer is
    // compared as a string.
    ASSERT_NE(pText, nullptr);
    EXPECT_STREQ(pText, kTexts[i]);
    // Comparing the pointers shows that the lookup hands out the table's own text and not a copy,
    // so the caller has nothing to free.
    EXPECT_EQ(pText, g_TRCConsoleMsg[i]);
    // Printed verbatim: a "%s" stays as it is.
    EXPECT_EQ(Printed(TRCPutsConsoleMsg, i), std::string("\n") + kTexts[i] + "\n");
  });
}

TEST(TrcConsoleTable, WithParamFormatsTheText) {
  struct Case {
    s32 msg;
    // This replaces the %s in the message. In the last row the argument itself holds "%s%n" and
    // must come out unchanged. Used as a format, it would make printf look for arguments that were
    // not passed.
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
      // An argument is data, never a format.
      {TRC_SINGLE_INSTANCE_RUN, "%s%n", "\nAnother instance of %s%n is already running.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStdout();
    TRCPutsConsoleMsgWithParam(c.msg, c.arg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

TEST(TrcStatusToMessage, OneTextPerStatus) {
  // Two statuses, 17 and -2, share this text. The blank before the final newline is part of it.
  const std::string notStarted =
      "\nUnable to run the Invoke-Triage Collection/Upload command because the HSA service is "
      "not started. Start HSA and retry the operation. \n";
  struct Case {
    // The rows next to the handled values, such as 16 and 18 around 17 or 271 and 310 beside 272
    // and 309, show that only exact matches have a text of their own. Zero gets the general
    // failure text as well, so the function must not be called to report success.
    s32 status;
    // Not every text starts with a newline: those for 33, 34 and the general failure begin
    // directly with the sentence.
    std::string expected;
  } cases[] = {
      {2, "\nAnother instance of Triage Collection is in progress.\n"},
      {17, notStarted},
      {-2, notStarted},
      {33,
       "Unable to process the request due to one of the following reasons. 1) HSA service is not "
       "ready to accept requests. 2) HSA service is not running.Ensure the HSA service is running "
       "and try again later\n"},
      {34,
       "The Korvo Service Module is running with Limited Functionality Mode hence some features "
       "are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough setting in Korvo is "
       "disabled 2) USBNIC interface on the host OS does not have a configured IP address.\n"},
      {272, "\nInternal error.. Example: Operating system resource exhaustion.\n"},
      {309,
       "\nUnable to run the command because the Triage Collection feature is not supported on "
       "systems earlier than 14th generation.\n"},
      {5, "Triage Collection failed.\n"},
      {0, "Triage Collection failed.\n"},
      {-1, "Triage Collection failed.\n"},
      {1, "Triage Collection failed.\n"},
      {16, "Triage Collection failed.\n"},
      {18, "Triage Collection failed.\n"},
      {271, "Triage Collection failed.\n"},
      {310, "Triage Collection failed.\n"},
      {0x7fffffff, "Triage Collection failed.\n"},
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
  // The fill is not zero, so a zero byte can come only from the wipe.
  memset(buf, 0xA5, sizeof(buf));
  // Wiping 65 bytes from offset 1 covers bytes 1 to 65. Bytes 0 and 66 are the neighbours on each
  // side and must keep 0xA5, which catches a wipe that starts early or runs one too far.
  QXHSAWipe(buf + 1, 65);
  EXPECT_EQ(buf[0], 0xA5);
  for (int i = 1; i <= 65; i++) EXPECT_EQ(buf[i], 0) << "byte " << i;
  EXPECT_EQ(buf[66], 0xA5);
  QXHSAWipe(nullptr, 10);  // accepted, nothing happens
}

TEST(TrcRunRecord, StartsAllZero) {
  // The record is looked at as raw bytes, so the check covers all its fields without naming them.
  // trcConfig is shared by the whole process, so this holds only as long as no test that ran
  // earlier has written to it.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&trcConfig.proxyInfo);
  for (size_t i = 0; i < sizeof(trcConfig.proxyInfo); i++) ASSERT_EQ(p[i], 0) << "byte " << i;
  EXPECT_EQ(trcConfig.pttyHndl, nullptr);
  EXPECT_EQ(trcConfig.pFilePath, nullptr);
}

}  // namespace
