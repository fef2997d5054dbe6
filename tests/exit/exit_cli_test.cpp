// The end of every tool's run, through the tools: a failure status whose low eight bits are
// zero exits 255, never 0; and the runs whose printed text is their result fail (255) when
// that text cannot be written, while every other status stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_power_texts.h"
#include "qxtest_qxhosmicli_texts.h"
#include "qxtest_reset_texts.h"
#include "qxtest_trc_texts.h"

namespace {

using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;

struct Case {
  const char *label;
  std::string scenario;
  const char *tool;
  std::vector<std::string> args;
  std::string out;
  int exitStatus;
  std::vector<std::string> before = {};  // arguments of a run of the same tool before
};

RunResult RunCase(const Case &c, bool toFullDevice) {
  Sandbox sb(c.scenario);
  RunOptions opts;
  if (!c.before.empty()) {
    opts.args = c.before;
    EXPECT_EQ(sb.Run(c.tool, opts).exitStatus, 0) << c.label << ": the run before";
  }
  if (!toFullDevice) {
    opts.args = c.args;
    return sb.Run(c.tool, opts);
  }
  // Standard output on /dev/full: every write of the tool fails with ENOSPC.
  opts.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", qxh::BinDir() + "/" + c.tool};
  opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
  return sb.Run("/bin/sh", opts);
}

TEST(ExitStatusCli, FailureWhoseLowEightBitsAreZeroExits255) {
  const Case cases[] = {
      {"power cycle request refused with 256",
       R"({"bios":{"powerCycle":{"result":256}}})",
       "Invoke-ACPowerCycle",
       {"request"},
       qxtest::vac::Text(VAC_MSG_ACTIVATION_FAILED) + "\n",
       255},
      {"controller mode, passthrough 256",
       R"({"controller":{"ctlcfg":256}})",
       "Invoke-HSAPKIHelper",
       {"-getControllerMode"},
       "256\n",
       255},
      {"controller mode, passthrough -256",
       R"({"controller":{"ctlcfg":-256}})",
       "Invoke-HSAPKIHelper",
       {"-getControllerMode"},
       "-256\n",
       255},
      {"agent status 512", R"({"agent":{"runningMode":512}})", "qxhsacfg", {"-g"}, "", 255},
      {"agent status 257 keeps its low bits",
       R"({"agent":{"runningMode":257}})",
       "qxhsacfg",
       {"-g"},
       "",
       1},
      {"collection start refused with 256",
       R"({"agent":{"collection":{"startStatus":256}}})",
       "Invoke-TriageCollection",
       {},
       std::string(qxtest::trc::kCollectionFailed) + "\n",
       255},
      {"OSC status refused with 512",
       R"({"agent":{"oscStatus":512}})",
       "qxhosmicli",
       {"7", "--oscstatus", "BEGIN"},
       qxtest::osmi::Text(QXHOSMI_MSG_FAILURE) + "\n",
       255},
      {"SMART log refused with 256",
       R"({"agent":{"smartLogCollection":256}})",
       "hsasmartlog",
       {"/tmp/smart"},
       "",
       255},
      {"reset channel status 256",
       R"({"esxi":{"init":256}})",
       "Invoke-KorvoHardReset",
       {"-F"},
       qxtest::khr::Text(KHR_MSG_DEFAULT_CASE) + "\n",
       255},
  };
  for (const Case &c : cases) {
    RunResult r = RunCase(c, false);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
  }
}

TEST(ExitStatusCli, ResultTextThatCannotBeWritten) {
  const Case cases[] = {
      // The four runs whose printed text is their result: lost text fails the run...
      {"raw request", "", "kcsrelay", {"2", "28", "18", "1"}, "", 255},
      {"power cycle status", "", "Invoke-ACPowerCycle", {"get-status"}, "", 255},
      {"agent status", "", "qxhsacfg", {"-g"}, "", 255},
      {"controller mode", "", "Invoke-HSAPKIHelper", {"-getControllerMode"}, "", 255},
      // ... and their failure statuses stay as they are.
      {"raw request, completion code", "", "kcsrelay", {"2", "3", "18", "2"}, "", 193},
      {"power cycle pending", "", "Invoke-ACPowerCycle", {"get-status"}, "", 1, {"request"}},
      {"agent limited", R"({"agent":{"runningMode":34}})", "qxhsacfg", {"-g"}, "", 34},
      // A run whose text only reports a job done keeps its status.
      {"power cycle request", "", "Invoke-ACPowerCycle", {"request"}, "", 0},
      {"OSC status", "", "qxhosmicli", {"7", "--oscstatus", "BEGIN"}, "", 0},
  };
  for (const Case &c : cases) {
    RunResult r = RunCase(c, true);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
  }
}

}  // namespace
