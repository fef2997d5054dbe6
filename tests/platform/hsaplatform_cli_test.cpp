// hsaplatform as a process.
#include <algorithm>

#include <gtest/gtest.h>

#include "qxharness.h"

namespace {

using qxh::json;

qxh::RunOptions Args(std::vector<std::string> args) {
  qxh::RunOptions opts;
  opts.args = std::move(args);
  return opts;
}

TEST(HsaPlatformCli, InitCreatesTheLayoutInTheGivenDirectory) {
  qxh::Sandbox sb;
  std::string dir = sb.Root() + "/other";
  qxh::RunResult r = sb.Run("hsaplatform", Args({"init", dir}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "Platform directory ready: " + dir + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(HsaPlatformCli, SetWritesJsonOrTextAtAKeyPath) {
  qxh::Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"set", "agent.runningMode", "33"}, "agent.runningMode = 33\n"},
      {{"set", "/controller/attributes/BIOS.SataSettings.EmbSata", "RaidMode"},
       "/controller/attributes/BIOS.SataSettings.EmbSata = \"RaidMode\"\n"},
      {{"set", "faults.QXHIPMCommand", "{\"fail\": true}"}, "faults.QXHIPMCommand = {\"fail\":true}\n"},
  };
  for (const Case &c : cases) {
    qxh::RunResult r = sb.Run("hsaplatform", Args(c.args));
    EXPECT_EQ(r.exitStatus, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  json scenario = json::parse(*sb.ReadFile(sb.PlatformDir() + "/scenario.json"));
  EXPECT_EQ(scenario["agent"]["runningMode"], 33);
  EXPECT_EQ(scenario["controller"]["attributes"]["BIOS.SataSettings.EmbSata"], "RaidMode");
  qxh::RunResult r = sb.Run("kcsrelay", Args({"2", "3", "18", "1"}));
  EXPECT_EQ(r.out, "FAILURE: ffffffff\n");
  r = sb.Run("hsaplatform", Args({"set", "a..b", "1"}));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "hsaplatform: not a key path: \"a..b\"\n");
}

// A key the schema does not know, or a value of the wrong type: exit 1, one line naming the
// key, nothing written.
TEST(HsaPlatformCli, SetRefusesUnknownKeysAndWrongTypes) {
  qxh::Sandbox sb;
  sb.Run("hsaplatform", Args({"init"}));
  std::string before = *sb.ReadFile(sb.PlatformDir() + "/scenario.json");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"set", "agent.runingMode", "33"}, "agent.runingMode: not a scenario key"},
      {{"set", "controller.present", "flase"}, "controller.present: expected true/false, per call, not \"flase\""},
      {{"set", "agent.runningMode", "notanumber"}, "agent.runningMode: expected whole number, per call"},
      {{"set", "faults.SMAlocMem", "true"}, "faults.SMAlocMem: not an exported platform call"},
  };
  for (const Case &c : cases) {
    qxh::RunResult r = sb.Run("hsaplatform", Args(c.args));
    EXPECT_EQ(r.exitStatus, 1) << c.args[1];
    std::string prefix = "hsaplatform: " + sb.PlatformDir() + "/scenario.json: " + c.out;
    EXPECT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_EQ(*sb.ReadFile(sb.PlatformDir() + "/scenario.json"), before);
}

TEST(HsaPlatformCli, ShowJournalAndState) {
  qxh::Sandbox sb(R"({"controller": {"ipmi": {"18 02": "cc"}}})");
  sb.Run("kcsrelay", Args({"2", "3", "18", "1"}));
  sb.Run("kcsrelay", Args({"2", "3", "18", "2"}));
  qxh::RunResult r = sb.Run("hsaplatform", Args({"show", "journal", "QXHIPMCommand"}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out,
            "2: qxhsakcs QXHIPMCommand(completionCode=0, reqLen=2, reqType=11, request=\"18 01\", "
            "response=\"1c 01 00 20 81 07 10 02 bf ef be 00 00 0b 00 0a 00 00\", rspLen=3, rspLenOut=3) -> 1\n"
            "4: qxhsakcs QXHIPMCommand(completionCode=204, reqLen=2, reqType=11, request=\"18 02\", "
            "response=\"1c 02 cc\", rspLen=3, rspLenOut=3) -> 1\n");
  r = sb.Run("hsaplatform", Args({"show", "state"}));
  EXPECT_EQ(r.out, "{}\n");
  sb.WriteFile(sb.PlatformDir() + "/state.json", "{\"controller\": {\"oscStatus\": \"BEGIN\"}}");
  r = sb.Run("hsaplatform", Args({"show", "state"}));
  EXPECT_EQ(r.out, "{\n  \"controller\": {\n    \"oscStatus\": \"BEGIN\"\n  }\n}\n");
  r = sb.Run("hsaplatform", Args({"show", "nothing"}));
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(HsaPlatformCli, MalformedScenarioIsOneLineOnStandardError) {
  qxh::Sandbox sb;
  sb.WriteFile(sb.PlatformDir() + "/scenario.json", "{\"agent\": {\"runningMode\": 35,}}\n");
  qxh::RunResult r = sb.Run("kcsrelay", Args({"2", "3", "18", "1"}));
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "FAILURE: ffffffff\n");
  std::string expected = "qxhsa-platform: " + sb.PlatformDir() +
                         "/scenario.json: invalid JSON at line 1, column 30: syntax error while parsing object key - "
                         "unexpected '}'; expected string literal\n";
  EXPECT_EQ(r.err, expected);
  r = sb.Run("hsaplatform", Args({"show", "scenario"}));
  EXPECT_EQ(r.exitStatus, 1);
}

}  // namespace
