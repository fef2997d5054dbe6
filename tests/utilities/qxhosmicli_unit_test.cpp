// qxhosmicli: the feature text parser, the argument numbers and the message table.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qxhosmicli.h"
#include "qxhsatable.h"
#include "qxtest_qxhosmicli_texts.h"
#include "qxtest_tables.h"

namespace {

// At 53 characters this name alone passes the parser's 36-character minimum, so each case built on
// it tests the quotes, the '=' or the state and never the length rule.
const std::string kFqdd = "Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported";

TEST(QxhosmicliUnit, FeatureTextParser) {
  // The minimum of 36 counts the whole text, quotes included: an opening quote, 32 letters and =1"
  // make 36 and parse, while 31 letters make 35 and are too short.
  struct Case {
    const char *label;
    std::string text;
    QXHOSMI_FEATURE_PARSE result;
    std::string fqdd;  // for OK and NO_CLOSE_QUOTE
    s32 state;         // for OK
  } cases[] = {
      {"state 1", "\"" + kFqdd + "=1\"", QXHOSMI_FEATURE_OK, kFqdd, 1},
      {"state 0", "\"" + kFqdd + "=0\"", QXHOSMI_FEATURE_OK, kFqdd, 0},
      {"state 256", "\"" + kFqdd + "=256\"", QXHOSMI_FEATURE_OK, kFqdd, 256},
      {"negative state", "\"" + kFqdd + "=-1\"", QXHOSMI_FEATURE_OK, kFqdd, -1},
      {"state not a number", "\"" + kFqdd + "=on\"", QXHOSMI_FEATURE_OK, kFqdd, 0},
      {"state with trailing text", "\"" + kFqdd + "=12ab\"", QXHOSMI_FEATURE_OK, kFqdd, 12},
      {"empty state", "\"" + kFqdd + "=\"", QXHOSMI_FEATURE_OK, kFqdd, 0},
      {"state wraps modulo 2^32", "\"" + kFqdd + "=4294967297\"", QXHOSMI_FEATURE_OK, kFqdd, 1},
      {"digits after the closing quote are not read", "\"" + kFqdd + "=1\"23", QXHOSMI_FEATURE_OK,
       kFqdd, 1},
      {"second '=' belongs to the state", "\"" + kFqdd + "=2=3\"", QXHOSMI_FEATURE_OK, kFqdd, 2},
      {"exactly 36 characters", "\"" + std::string(32, 'A') + "=1\"", QXHOSMI_FEATURE_OK,
       std::string(32, 'A'), 1},
      {"35 characters", "\"" + std::string(31, 'A') + "=1\"", QXHOSMI_FEATURE_TOO_SHORT, "", 0},
      {"short", "\"A=1\"", QXHOSMI_FEATURE_TOO_SHORT, "", 0},
      {"empty", "", QXHOSMI_FEATURE_TOO_SHORT, "", 0},
      {"unquoted", kFqdd + "=1", QXHOSMI_FEATURE_NO_OPEN_QUOTE, "", 0},
      {"single quote", "'" + kFqdd + "=1'", QXHOSMI_FEATURE_NO_OPEN_QUOTE, "", 0},
      {"missing '='", "\"" + kFqdd + "1\"", QXHOSMI_FEATURE_NO_EQUALS, "", 0},
      {"missing closing quote", "\"" + kFqdd + "=1", QXHOSMI_FEATURE_NO_CLOSE_QUOTE, kFqdd, 0},
      {"closing quote only before '='", "\"" + kFqdd + "\"=1", QXHOSMI_FEATURE_NO_CLOSE_QUOTE,
       kFqdd + "\"", 0},
      {"empty FQDD", "\"=0" + std::string(33, ' ') + "\"", QXHOSMI_FEATURE_OK, "", 0},
  };
  for (const Case &c : cases) {
    // The 999 values mark fields the parser has not touched. A missing closing quote still fills
    // the offset and length but must leave the state alone; the other failures must leave the
    // record as it was.
    QXHOSMI_FeatureText out = {999, 999, 999};
    QXHOSMI_FEATURE_PARSE got = QXHOSMIParseFeatureText(c.text.c_str(), &out);
    ASSERT_EQ(got, c.result) << c.label;
    if (got == QXHOSMI_FEATURE_OK || got == QXHOSMI_FEATURE_NO_CLOSE_QUOTE) {
      // This has to stop the test before substr, which throws when the offset lies beyond the end
      // of the text.
      ASSERT_LE(out.fqddOffset + out.fqddLength, c.text.size()) << c.label;
      EXPECT_EQ(c.text.substr(out.fqddOffset, out.fqddLength), c.fqdd) << c.label;
    } else {
      EXPECT_EQ(out.fqddOffset, 999u) << c.label << ": record written";
    }
    if (got == QXHOSMI_FEATURE_OK) {
      EXPECT_EQ(out.state, c.state) << c.label;
    } else {
      EXPECT_EQ(out.state, 999) << c.label << ": state written";
    }
  }
  QXHOSMI_FeatureText out = {0, 0, 0};
  EXPECT_EQ(QXHOSMIParseFeatureText(nullptr, &out), QXHOSMI_FEATURE_TOO_SHORT) << "null text";
}

// Reading stops at the first character that is not a digit, and text without a leading number
// gives 0, the same as a real "0". Large values wrap: 4294967303 is 2^32 + 7 and reads as 7.
TEST(QxhosmicliUnit, ArgumentNumbers) {
  struct Case {
    const char *text;
    s32 value;
  } cases[] = {
      {"0", 0},  {"7", 7}, {"260", 260},       {"261", 261}, {"007", 7}, {"7x", 7},
      {"x7", 0}, {"", 0},  {"--oscstatus", 0}, {" 3", 3},    {"-1", -1}, {"4294967303", 7},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QXHOSMIReadNumber(c.text), c.value) << "'" << c.text << "'";
  }
  EXPECT_EQ(QXHOSMIReadNumber(nullptr), 0) << "null";
}

TEST(QxhosmicliUnit, MessageTable) {
  qxtest::ExpectTextTable(
      "message", QXHOSMI_CONSOLE_MSG_MAX,
      [](int i) { return QXHSATableText(g_QXHOSMIConsoleMsg, QXHOSMI_CONSOLE_MSG_MAX, i); },
      qxtest::osmi::kMessages);
}

}  // namespace
