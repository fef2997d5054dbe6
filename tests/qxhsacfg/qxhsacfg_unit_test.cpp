// qxhsacfg: pure helpers (lower-casing, reply values, firmware request and reply, version
// bound) and the message tables.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qxhsacfgcliUtils.h"
#include "qxtest_qxhsacfg_texts.h"
#include "qxtest_tables.h"

namespace {

// The size counts characters, not the terminator: "ABCDEF" with size 3 must give "abc" plus its
// closing zero. Bytes above 0x7F pass through unchanged, so UTF-8 text is not damaged.
TEST(QxhsacfgUnit, ToLowerCopiesUpToSizeLowerCased) {
  struct Case {
    const char *label;
    const char *in;
    u32 size;
    const char *out;
  } cases[] = {
      {"mixed", "--CollectPeriodicSmartLog", MAX_LENGTH, "--collectperiodicsmartlog"},
      {"upper value", "TRUE", MAX_LENGTH, "true"},
      {"already lower", "false", MAX_LENGTH, "false"},
      {"empty", "", MAX_LENGTH, ""},
      {"cut at size", "ABCDEF", 3, "abc"},
      {"size zero", "ABC", 0, ""},
      {"digits and signs", "-C1=X", MAX_LENGTH, "-c1=x"},
      {"high bytes untouched", "\xC3\x84X", MAX_LENGTH, "\xC3\x84x"},
  };
  for (const Case &c : cases) {
    // The extra byte leaves room for the terminator when a full MAX_LENGTH characters are copied.
    char out[MAX_LENGTH + 1];
    // With the buffer filled by '#', a missing terminator shows up as a mismatch; the size-zero
    // case passes only if a zero is written to the first byte.
    memset(out, '#', sizeof(out));
    QXHSACGFUtilsToLower(c.in, c.size, out);
    EXPECT_STREQ(out, c.out) << c.label;
  }
}

// A found key gives status 0 and a pointer with a length; a missing key gives -1. The last
// character is dropped even when it is no line end, so "AhciMode" at the end of the reply has
// length 7, not 8.
TEST(QxhsacfgUnit, ReplyValueIsTheLineAfterTheKeyWithoutItsEnd) {
  // Fifty characters put the line end just past the bound, and sixty run on with no line end at
  // all; both must come back as 49.
  const std::string fifty(50, 'v');
  const std::string sixty(60, 'v');
  struct Case {
    const char *label;
    // The table owns each reply, so its text stays valid while the loop reads the returned
    // pointer.
    std::string reply;
    const char *key;
    s32 status;
    std::string value;
  } cases[] = {
      {"single line", "ChipsetSATASupported=Enabled\n", "ChipsetSATASupported=", 0, "Enabled"},
      {"one more character", "ChipsetSATASupported=EnabledX\n", "ChipsetSATASupported=", 0,
       "EnabledX"},
      {"among other lines", "a=1\nChipsetSATASupported=Disabled\nb=2\n", "ChipsetSATASupported=", 0,
       "Disabled"},
      {"key inside a longer name", "X.EmbSata=AhciMode\n", "EmbSata=", 0, "AhciMode"},
      {"no line end: last character cut", "EmbSata=AhciMode", "EmbSata=", 0, "AhciMod"},
      {"empty value", "EmbSata=\n", "EmbSata=", 0, ""},
      {"key at the very end", "EmbSata=", "EmbSata=", 0, ""},
      {"value bounded by MAX_LENGTH", "EmbSata=" + sixty, "EmbSata=", 0, std::string(49, 'v')},
      {"line end just inside the bound", "EmbSata=" + std::string(49, 'v') + "\n", "EmbSata=", 0,
       std::string(49, 'v')},
      {"line end beyond the bound", "EmbSata=" + fifty + "\n", "EmbSata=", 0, std::string(49, 'v')},
      {"key absent", "ChipsetSATASupported=Enabled\n", "EmbSata=", -1, ""},
      {"empty reply", "", "EmbSata=", -1, ""},
      {"key without '='", "EmbSata AhciMode\n", "EmbSata=", -1, ""},
  };
  for (const Case &c : cases) {
    // This marker address is only compared, never read; a failed lookup must leave it and the
    // length as they were.
    const astring *pValue = reinterpret_cast<const astring *>(0x1);
    u32 len = 12345;
    s32 st = QXHSACFGUtilsReplyValue(c.reply.c_str(), c.key, &pValue, &len);
    // Stopping here keeps a wrong status from leading to a read through the marker address.
    ASSERT_EQ(st, c.status) << c.label;
    if (st == 0) {
      EXPECT_EQ(std::string(pValue, len), c.value) << c.label;
      // A length strictly below MAX_LENGTH leaves space for a terminator in a buffer of that size.
      EXPECT_LT(len, static_cast<u32>(MAX_LENGTH)) << c.label;
    } else {
      EXPECT_EQ(pValue, reinterpret_cast<const astring *>(0x1)) << c.label << ": output written";
      EXPECT_EQ(len, 12345u) << c.label << ": output written";
    }
  }
  const astring *pValue = nullptr;
  u32 len = 0;
  EXPECT_EQ(QXHSACFGUtilsReplyValue(nullptr, "EmbSata=", &pValue, &len), -1) << "null reply";
  EXPECT_EQ(QXHSACFGUtilsReplyValue("EmbSata=x\n", nullptr, &pValue, &len), -1) << "null key";
  // An empty key needs its own refusal, since a plain substring search finds it at the start of
  // any text.
  EXPECT_EQ(QXHSACFGUtilsReplyValue("EmbSata=x\n", "", &pValue, &len), -1) << "empty key";
}

// The major number decides first and the minor counts only within major 4: 3.99 is refused
// although 99 exceeds 40, and 5.0 is accepted although 0 is below it.
TEST(QxhsacfgUnit, FirmwareBoundIsFourFourty) {
  struct Case {
    u16 major;
    u16 minor;
    booln supported;
  } cases[] = {
      {0, 0, 0},  {3, 0, 0},   {3, 99, 0}, {4, 0, 0},  {4, 39, 0},  {4, 40, 1},
      {4, 41, 1}, {4, 255, 1}, {5, 0, 1},  {7, 10, 1}, {255, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QXHSACFGUtilsIsFwSupported(c.major, c.minor), c.supported)
        << c.major << "." << c.minor;
  }
}

TEST(QxhsacfgUnit, FirmwareRequestRecord) {
  EsmIPMICmdIoctlReq req;
  // The 0xAB fill exposes any byte the builder forgets to set, including those that must be zero.
  memset(&req, 0xAB, sizeof(req));
  QXHSACFGUtilsBuildFwVersionRequest(&req);
  const u8 *raw = reinterpret_cast<const u8 *>(&req);
  u8 expected[72] = {0};
  // Status -1 at offset 12, ReqType 11 at 16, RsSA 0x20 at 20, lengths 3 and 13 at 24 and 28.
  expected[12] = expected[13] = expected[14] = expected[15] = 0xFF;
  // Multi-byte fields are expected in little-endian order, so a small value occupies its lowest
  // byte and the following bytes stay zero.
  expected[16] = 11;
  expected[20] = 0x20;
  expected[24] = 3;
  expected[28] = 13;
  // These are the three request bytes counted by the length at offset 24.
  expected[32] = 0xC0;
  expected[33] = 0xBF;
  expected[34] = 0x01;
  for (size_t i = 0; i < sizeof(expected); ++i) {
    EXPECT_EQ(raw[i], expected[i]) << "byte " << i;
  }
}

// The third byte is the completion code and the next two are major and minor. A non-zero code
// becomes the status itself, while a reply too short or too long gives -1.
TEST(QxhsacfgUnit, FirmwareReplyInterpretation) {
  struct Case {
    const char *label;
    u32 rspLen;
    u8 bytes[5];
    s32 status;
    u16 major;
    u16 minor;
  } cases[] = {
      {"4.40", 5, {0xC4, 0xBF, 0x00, 4, 40}, 0, 4, 40},
      {"7.10 with further fields", 7, {0xC4, 0xBF, 0x00, 7, 10}, 0, 7, 10},
      {"completion code C1", 3, {0xC4, 0xBF, 0xC1, 0, 0}, 0xC1, 99, 99},
      {"completion code FF with data", 5, {0xC4, 0xBF, 0xFF, 4, 40}, 0xFF, 99, 99},
      {"success without version bytes", 4, {0xC4, 0xBF, 0x00, 4, 0}, -1, 99, 99},
      {"no completion code", 2, {0xC4, 0xBF, 0x00, 4, 40}, -1, 99, 99},
      {"length beyond the buffer", 41, {0xC4, 0xBF, 0x00, 4, 40}, -1, 99, 99},
  };
  for (const Case &c : cases) {
    EsmIPMICmdIoctlReq rsp;
    memset(&rsp, 0, sizeof(rsp));
    rsp.Parameters.IRREx.RspPhaseBufLen = c.rspLen;
    // All five bytes are copied whatever length is claimed, so the parser must go by the length:
    // with length 2, a plausible 4.40 is present but must be ignored.
    memcpy(rsp.Parameters.IRREx.ReqRspBuffer, c.bytes, sizeof(c.bytes));
    // No case expects 99 as a parsed version, so finding it afterwards proves the output was left
    // alone.
    u16 major = 99;
    u16 minor = 99;
    EXPECT_EQ(QXHSACFGUtilsParseFwVersionResponse(&rsp, &major, &minor), c.status) << c.label;
    EXPECT_EQ(major, c.major) << c.label;
    EXPECT_EQ(minor, c.minor) << c.label;
  }
}

TEST(QxhsacfgUnit, ConsoleMessageTableHasEveryIndexAndNothingOutside) {
  qxtest::ExpectTextTable(
      "message", QXHSACFG_CONSOLE_MSG_MAX, [](int i) { return QXHSACFGConsoleMsg(i); },
      qxtest::cfg::kConsole);
  EXPECT_STREQ(g_QXHSACFGLogEvent[QXHSACFG_LOG_FEATURE_ENABLED].pMessageID, "HSA0054");
  EXPECT_STREQ(g_QXHSACFGLogEvent[QXHSACFG_LOG_FEATURE_DISABLED].pMessageID, "HSA0055");
}

}  // namespace
