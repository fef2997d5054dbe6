// kcsrelay as a process: every row of its output table and its edge cases.
#include <gtest/gtest.h>

#include "qxharness.h"

namespace {

using qxh::json;

using qxh::Args;

// Spells the command line in failure messages, so {"2", "3"} reads "kcsrelay 2 3".
std::string Label(const std::vector<std::string> &args) {
  std::string label = "kcsrelay";
  for (const std::string &a : args) label += " " + a;
  return label;
}

struct Row {
  // Printed with a failed expectation, since the rows share one test.
  const char *label;
  // JSON handed to the sandbox; an empty string leaves the simulated controller at its defaults.
  const char *scenario;
  std::vector<std::string> args;
  const char *out;
  // The process status holds only the low byte of the code: c1 gives 193 and ffffffff gives 255.
  // Completion code ff therefore also ends with 255, and only the printed text tells it from a
  // failed exchange.
  int exitStatus;
  bool sent;  // a QXHIPMCommand record is expected
};

const Row kRows[] = {
    {"no arguments", "", {}, "FAILURE: ffffffff\n", 255, false},
    {"three arguments", "", {"2", "3", "18"}, "FAILURE: ffffffff\n", 255, false},
    {"no controller",
     R"({"controller": {"present": false}})",
     {"2", "3", "18", "1"},
     "FAILURE: ffffffff\n",
     255,
     false},
    {"exchange failed",
     R"({"faults": {"QXHIPMCommand": {"fail": true}}})",
     {"2", "3", "18", "1"},
     "FAILURE: ffffffff\n",
     255,
     true},
    {"controller does not answer",
     R"({"controller": {"ipmi": {"18 01": [null]}}})",
     {"2", "3", "18", "1"},
     "FAILURE: ffffffff\n",
     255,
     true},
    {"completion code c1", "", {"2", "3", "18", "2"}, "FAILURE: c1\n", 193, true},
    {"completion code 1",
     R"({"controller": {"ipmi": {"c0 10": "01"}}})",
     {"2", "3", "c0", "10"},
     "FAILURE: 1\n",
     1,
     true},
    {"completion code ff",
     R"({"controller": {"ipmi": {"c0 10": "ff 00"}}})",
     {"2", "4", "c0", "10"},
     "FAILURE: ff\n",
     255,
     true},
    {"success, three bytes", "", {"2", "3", "18", "1"}, "SUCCESS: 1c 01 00\n", 0, true},
    {"success, Get Device ID",
     "",
     {"2", "28", "18", "01"},
     "SUCCESS: 1c 01 00 20 81 07 10 02 bf ef be 00 00 0b 00 0a 00 00\n",
     0,
     true},
    {"success, scripted data",
     R"({"controller": {"ipmi": {"c0 bf 01": "00 04 28"}}})",
     {"3", "d", "c0", "bf", "1"},
     "SUCCESS: c4 bf 00 04 28\n",
     0,
     true},
    {"success, response length 0", "", {"2", "0", "18", "1"}, "SUCCESS:\n", 0, true},
    {"0x prefixes", "", {"0x2", "0x3", "0x18", "0x01"}, "SUCCESS: 1c 01 00\n", 0, true},
    // A request length that names more than the 40-byte buffer fails before anything is
    // sent; a longer response length is sent, and at most the buffer is printed.
    {"request length 41", "", {"29", "3", "18", "1"}, "FAILURE: ffffffff\n", 255, false},
    {"response length 41",
     "",
     {"2", "29", "18", "1"},
     "SUCCESS: 1c 01 00 20 81 07 10 02 bf ef be 00 00 0b 00 0a 00 00\n",
     0,
     true},
    {"response length ffffffff",
     "",
     {"2", "ffffffff", "18", "1"},
     "SUCCESS: 1c 01 00 20 81 07 10 02 bf ef be 00 00 0b 00 0a 00 00\n",
     0,
     true},
    {"an answer longer than the buffer, 16 bytes expected",
     R"({"controller": {"ipmi": {"28 11": "00 25 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25"}}})",
     {"6", "10", "28", "11", "0", "0", "0", "25"},
     "SUCCESS: 2c 11 00 25 01 02 03 04 05 06 07 08 09 0a 0b 0c\n",
     0,
     true},
    {"an answer longer than the buffer, all of it expected",
     R"({"controller": {"ipmi": {"28 11": "00 25 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25"}}})",
     {"6", "ffffffff", "28", "11", "0", "0", "0", "25"},
     "SUCCESS: 2c 11 00 25 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 "
     "19 1a 1b 1c 1d 1e 1f 20 21 22 23 24\n",
     0,
     true},
    {"request length -1", "", {"-1", "3", "18", "1"}, "FAILURE: ffffffff\n", 255, false},
    {"lengths keep 32 bits",
     "",
     {"100000002", "100000003", "18", "1"},
     "SUCCESS: 1c 01 00\n",
     0,
     true},
    {"text reads as 0", "", {"2", "3", "18", "zz"}, "FAILURE: c1\n", 193, true},
};

TEST(KcsRelayCli, OutputTable) {
  for (const Row &row : kRows) {
    // A fresh sandbox for each row keeps one row's scenario and journal out of the next.
    qxh::Sandbox sb(row.scenario);
    qxh::RunResult r = sb.Run("kcsrelay", Args(row.args));
    EXPECT_EQ(r.out, row.out) << row.label;
    EXPECT_EQ(r.exitStatus, row.exitStatus) << row.label;
    EXPECT_EQ(r.err, "") << row.label;
    // Tells a refusal before sending from a failure after it, which print the same line. The exact
    // count also catches a command sent twice.
    EXPECT_EQ(sb.JournalCalls("QXHIPMCommand").size(), row.sent ? 1u : 0u) << row.label;
  }
}

// Fewer than four arguments and an over-long request length stop before the controller is
// asked.
TEST(KcsRelayCli, RefusalsAskNothing) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"2", "3", "18"}, std::vector<std::string>{"29", "3", "18", "1"},
        std::vector<std::string>{"ffffffff", "3", "18", "1"}}) {
    qxh::Sandbox sb;
    qxh::RunResult r = sb.Run("kcsrelay", Args(args));
    EXPECT_EQ(r.out, "FAILURE: ffffffff\n") << Label(args);
    EXPECT_TRUE(sb.JournalCalls("QXHIPMIsBMCPresent").empty()) << Label(args);
  }
}

// Returns the journal record of the one command sent. With no record or several it returns an
// empty json value, so the callers' field comparisons fail instead of checking the wrong record.
json SentRecord(const std::vector<std::string> &args, const std::string &scenario = "") {
  qxh::Sandbox sb(scenario);
  sb.Run("kcsrelay", Args(args));
  std::vector<json> sent = sb.JournalCalls("QXHIPMCommand");
  return sent.size() == 1 ? sent[0] : json();
}

TEST(KcsRelayCli, FourArgumentsSendNoDataBytes) {
  json rec = SentRecord({"6", "3", "18", "1"});
  // Length 6 covers the two bytes given and four more, which must go out as zeros.
  EXPECT_EQ(rec["request"], "18 01 00 00 00 00");
  EXPECT_EQ(rec["reqLen"], 6);
  EXPECT_EQ(rec["reqType"], 11);
  EXPECT_EQ(rec["rspLen"], 3);
}

TEST(KcsRelayCli, DataArgumentKeepsItsLowByte) {
  // 1ff is cut to ff; the next line shows the same cut for the first two bytes, 1c0 to c0 and 2bf
  // to bf.
  EXPECT_EQ(SentRecord({"3", "3", "c0", "bf", "1ff"})["request"], "c0 bf ff");
  EXPECT_EQ(SentRecord({"3", "3", "1c0", "2bf", "01"})["request"], "c0 bf 01");
}

TEST(KcsRelayCli, FortyDataArgumentsSendOnlyTheFirst35) {
  // Hexadecimal 28 is a length of 40, the largest accepted.
  std::vector<std::string> args = {"28", "3", "c0", "20"};
  for (int i = 1; i <= 40; ++i) {
    char hex[8];
    snprintf(hex, sizeof hex, "%x", i);
    args.push_back(hex);
  }
  std::string expected = "c0 20";
  for (int i = 1; i <= 35; ++i) {
    char hex[8];
    // The journal writes two digits a byte, while the arguments above are passed unpadded.
    snprintf(hex, sizeof hex, " %02x", i);
    expected += hex;
  }
  // Two leading bytes and 35 data bytes make 37, so three zero bytes fill the length of 40.
  expected += " 00 00 00";
  json rec = SentRecord(args);
  EXPECT_EQ(rec["request"], expected);
  EXPECT_EQ(rec["reqLen"], 40);
}

TEST(KcsRelayCli, PrintsNoMoreThanTheResponseLengthLeftByTheCall) {
  qxh::Sandbox sb(R"({"controller": {"ipmi": {"c0 20": "00 01 02 03 04 05"}}})");
  qxh::RunResult r = sb.Run("kcsrelay", Args({"2", "5", "c0", "20"}));
  // The full answer is 8 bytes: c4 20 and the six scripted ones. A response length of 5 cuts it
  // after 02.
  EXPECT_EQ(r.out, "SUCCESS: c4 20 00 01 02\n");
  r = sb.Run("kcsrelay", Args({"2", "28", "c0", "20"}));
  // With room for 40 bytes only the 8 received are printed, with no padding.
  EXPECT_EQ(r.out, "SUCCESS: c4 20 00 01 02 03 04 05\n");
}

TEST(KcsRelayCli, RunsAsAnUnprivilegedUser) {
  qxh::Sandbox sb;
  qxh::RunOptions opts = Args({"2", "3", "18", "1"});
  // The default transport must need no privileges, unlike the device node of mode 0600 in the next
  // test.
  opts.asUser = true;
  qxh::RunResult r = sb.Run("kcsrelay", opts);
  EXPECT_EQ(r.out, "SUCCESS: 1c 01 00\n");
  EXPECT_EQ(r.exitStatus, 0);
}

// The device transport where the device cannot be had: a node that is missing, one the user
// may not open, one that is no IPMI device. The failure line, and the journal says why.
TEST(KcsRelayCli, DeviceTransportWithoutADevice) {
  struct Case {
    const char *pNode;
    bool asUser;
    const char *pWhy;
  } cases[] = {
      {"/tmp/missing", false, "open: No such file or directory"},
      {"/tmp/ipmi0", true, "open: Permission denied"},
      {"/tmp/ipmi0", false, "send: Inappropriate ioctl for device"},
  };
  for (const Case &c : cases) {
    qxh::Sandbox sb(std::string(R"({"controller": {"transport": "device", "device": ")") + c.pNode +
                    R"("}})");
    // An empty regular file that only its owner may open. The second case is stopped by its mode;
    // the third opens it and fails at the first ioctl. The first case names another path, which
    // stays missing.
    sb.WriteFile("/tmp/ipmi0", "", 0600);
    qxh::RunOptions opts = Args({"2", "3", "18", "1"});
    opts.asUser = c.asUser;
    qxh::RunResult r = sb.Run("kcsrelay", opts);
    EXPECT_EQ(r.out, "FAILURE: ffffffff\n") << c.pWhy;
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.err, "");
    std::vector<json> present = sb.JournalCalls("QXHIPMIsBMCPresent");
    ASSERT_EQ(present.size(), 1u);
    // The three causes print the same failure line, so only the journal's reason tells them apart.
    EXPECT_EQ(present[0].value("refused", ""), c.pWhy);
    EXPECT_EQ(present[0]["device"], c.pNode);
    EXPECT_EQ(present[0]["status"], 0);
    // An unusable device counts as an absent controller, so the run ends after the presence query.
    EXPECT_TRUE(sb.JournalCalls("QXHIPMCommand").empty());
  }
}

}  // namespace
