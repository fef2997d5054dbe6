// qxhosmicli, hsasmartlog and hsamutlogger driven as processes.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxharness.h"
#include "qxtest_files.h"
#include "qxtest_qxhosmicli_texts.h"

#ifndef QXTEST_SLEEP_SHIM
// Fallback for builds that name no preload library. The file still compiles, and the one test that
// needs the shim checks for it before running its cases.
#define QXTEST_SLEEP_SHIM ""
#endif

namespace {

using qxh::json;

const std::string kHelp =
    "\n\n**************************************************\n"
    "                 HOSMI CLI USAGE                  \n\n"
    "qxhosmicli.exe <destination>  [options]  \"value\"\n\n"
    "Available Options: --oscstatus\n\n"
    "Example: qxhosmicli.exe  7  --oscstatus \"BEGIN\"\n\n"
    "**************************************************\n\n";
using qxtest::osmi::Text;

// Each message as the tool prints it: on a line of its own.
const std::string kLimited = Text(QXHOSMI_MSG_LIMITED_FUNCTIONALITY) + "\n";
const std::string kNotReady = Text(QXHOSMI_MSG_NOT_READY) + "\n";
const std::string kSuccess = Text(QXHOSMI_MSG_SUCCESS) + "\n";
const std::string kFailure = Text(QXHOSMI_MSG_FAILURE) + "\n";
const std::string kInvalidOption = Text(QXHOSMI_MSG_INVALID_OPTION) + "\n";
const std::string kDebugOn = Text(QXHOSMI_MSG_DEBUG_ENABLED) + "\n";
const std::string kDebugOff = Text(QXHOSMI_MSG_DEBUG_DISABLED) + "\n";
const std::string kDebugFailed = Text(QXHOSMI_MSG_DEBUG_FAILED) + "\n";
const std::string kSmartFqdd = "Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported";

// One run of a tool with everything it must print, return and ask of the agent. The scenario is
// JSON that sets up the simulated agent, and an empty one keeps the defaults.
struct Case {
  const char *label;
  std::string scenario;
  std::vector<std::string> args;
  std::string out;
  // The status as the parent process sees it, which keeps only the low 8 bits: an agent result of
  // -2 shows up as 254, and 272 as 16.
  int exitStatus;
  const char *call;  // the agent call expected, or null for none
  size_t calls;      // how many of it
};

// Every agent call qxhosmicli may make.
const char *const kAgentCalls[] = {"SMHOSMIExportConfigureFeature", "SMHOSMIFPIDebugEnable",
                                   "SMHOSMIExportOSCStatusToKorvo"};

// Gives each case its own sandbox, so the call counts of one case cannot leak into the next.
// Failures are reported with the case label and do not stop the remaining cases.
void RunCases(const char *tool, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    qxh::Sandbox sb(c.scenario);
    qxh::RunOptions opts;
    opts.args = c.args;
    qxh::RunResult r = sb.Run(tool, opts);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    for (const char *call : kAgentCalls) {
      // Every listed agent call other than the expected one must have a count of zero, so a case
      // also fails when the tool makes an additional call of another kind. The null test comes
      // first because a std::string cannot be built from a null pointer.
      size_t expected = (c.call != nullptr && std::string(c.call) == call) ? c.calls : 0;
      EXPECT_EQ(sb.JournalCalls(call).size(), expected) << c.label << ": " << call;
    }
  }
}

// The argument is echoed as received, quotes included, before it is parsed. Malformed text
// therefore still produces this line.
std::string Entry(const std::string &text) { return "EnableDisableFeature: Entry, " + text + "\n"; }
// Printed once the name has been cut out of the text, which happens even when the closing quote is
// missing.
std::string FqddLine(const std::string &fqdd) {
  return "EnableDisableFeature: pFQDD = " + fqdd + "\n";
}
// Printed only when the agent has been called. The state shown is the full parsed number, so 256
// appears as 256 although the agent receives 0; the status is what the agent returned.
std::string StateLines(int state, int status) {
  return "EnableDisableFeature: state = " + std::to_string(state) +
         "\nEnableDisableFeature: SMHOSMIExportConfigureFeature returned " +
         std::to_string(status) + "\n";
}

// ------------------------------------------------------------------------------------------
// qxhosmicli

TEST(QxhosmicliCli, ArgumentsAndCommands) {
  const std::vector<Case> cases = {
      {"no argument", "", {}, kHelp, 1, nullptr, 0},
      {"one argument", "", {"7"}, kHelp, 1, nullptr, 0},
      {"four arguments", "", {"7", "--oscstatus", "BEGIN", "x"}, kHelp + kFailure, 1, nullptr, 0},
      {"service module enable", "", {"0", "3"}, kSuccess, 0, "SMHOSMIExportConfigureFeature", 1},
      {"service module enable, limited",
       R"({"agent":{"configureFeature":34}})",
       {"0", "3"},
       kLimited,
       34,
       "SMHOSMIExportConfigureFeature",
       1},
      {"service module enable, not ready",
       R"({"agent":{"configureFeature":33}})",
       {"0", "3"},
       kNotReady,
       33,
       "SMHOSMIExportConfigureFeature",
       1},
      {"service module enable fails",
       R"({"agent":{"configureFeature":5}})",
       {"0", "3"},
       kFailure,
       5,
       "SMHOSMIExportConfigureFeature",
       1},
      {"destination 0, command 4", "", {"0", "4"}, kFailure, 1, nullptr, 0},
      {"destination 5, command 3", "", {"5", "3"}, kFailure, 1, nullptr, 0},
      {"text destination reads as 0",
       "",
       {"zero", "3"},
       kSuccess,
       0,
       "SMHOSMIExportConfigureFeature",
       1},
      {"debug on", "", {"7", "260"}, kDebugOn + kSuccess, 0, "SMHOSMIFPIDebugEnable", 1},
      {"debug off", "", {"7", "261"}, kDebugOff + kSuccess, 0, "SMHOSMIFPIDebugEnable", 1},
      {"debug 262", "", {"7", "262"}, kFailure, 1, nullptr, 0},
      {"debug on, limited",
       R"({"agent":{"debugEnable":34}})",
       {"7", "260"},
       kDebugFailed + kLimited,
       34,
       "SMHOSMIFPIDebugEnable",
       1},
      {"debug off, not ready",
       R"({"agent":{"debugEnable":33}})",
       {"7", "261"},
       kDebugFailed + kNotReady,
       33,
       "SMHOSMIFPIDebugEnable",
       1},
      {"debug fails",
       R"({"agent":{"debugEnable":9}})",
       {"7", "260"},
       kDebugFailed + kFailure,
       9,
       "SMHOSMIFPIDebugEnable",
       1},
      {"debug, service not started",
       R"({"agent":{"runningMode":-2}})",
       {"7", "260"},
       kDebugFailed + kFailure,
       254,
       "SMHOSMIFPIDebugEnable",
       1},
      {"OSC status",
       "",
       {"7", "--oscstatus", "BEGIN"},
       kSuccess,
       0,
       "SMHOSMIExportOSCStatusToKorvo",
       1},
      {"OSC option in capitals",
       "",
       {"7", "--OSCSTATUS", "BEGIN"},
       kInvalidOption + kFailure,
       1,
       nullptr,
       0},
      {"OSC option misspelt",
       "",
       {"7", "--oscstat", "BEGIN"},
       kInvalidOption + kFailure,
       1,
       nullptr,
       0},
      {"OSC status, limited",
       R"({"agent":{"oscStatus":34}})",
       {"7", "--oscstatus", "BEGIN"},
       kLimited,
       34,
       "SMHOSMIExportOSCStatusToKorvo",
       1},
      {"OSC status, not ready",
       R"({"agent":{"oscStatus":33}})",
       {"7", "--oscstatus", "END"},
       kNotReady,
       33,
       "SMHOSMIExportOSCStatusToKorvo",
       1},
      {"OSC status, memory",
       R"({"agent":{"oscStatus":272}})",
       {"7", "--oscstatus", "END"},
       kFailure,
       16,
       "SMHOSMIExportOSCStatusToKorvo",
       1},
      {"OSC status text empty",
       "",
       {"7", "--oscstatus", ""},
       kFailure,
       15,
       "SMHOSMIExportOSCStatusToKorvo",
       1},
      {"three arguments, destination 3",
       "",
       {"3", "--oscstatus", "BEGIN"},
       kFailure,
       1,
       nullptr,
       0},
      {"three arguments, destination 0 command 3", "", {"0", "3", "x"}, kFailure, 1, nullptr, 0},
  };
  RunCases("qxhosmicli", cases);
}

// Checks the values handed to the agent, which the table above does not look at. All four runs
// share one sandbox, so its journal and state carry over from run to run.
TEST(QxhosmicliCli, CommandArgumentsReachTheAgent) {
  qxh::Sandbox sb;
  qxh::RunOptions opts;
  opts.args = {"7", "--oscstatus", "BEGIN"};
  ASSERT_EQ(sb.Run("qxhosmicli", opts).exitStatus, 0);
  std::vector<json> osc = sb.JournalCalls("SMHOSMIExportOSCStatusToKorvo");
  ASSERT_EQ(osc.size(), 1u);
  EXPECT_EQ(osc[0]["statusText"], "BEGIN");
  EXPECT_EQ(osc[0]["destination"], 7);

  opts.args = {"0", "3"};
  ASSERT_EQ(sb.Run("qxhosmicli", opts).exitStatus, 0);
  std::vector<json> feature = sb.JournalCalls("SMHOSMIExportConfigureFeature");
  ASSERT_EQ(feature.size(), 1u);
  // The command line holds only "0" and "3", so the tool itself supplies this attribute name. The
  // 3 is passed on as the state.
  EXPECT_EQ(feature[0]["attributeFQDD"], "Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable");
  EXPECT_EQ(feature[0]["state"], 3);

  opts.args = {"7", "260"};
  ASSERT_EQ(sb.Run("qxhosmicli", opts).exitStatus, 0);
  opts.args = {"7", "261"};
  ASSERT_EQ(sb.Run("qxhosmicli", opts).exitStatus, 0);
  // Two runs are behind these entries, and the journal keeps their order: 260 first, then 261.
  std::vector<json> debug = sb.JournalCalls("SMHOSMIFPIDebugEnable");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0]["destination"], 7);
  EXPECT_EQ(debug[0]["commandID"], 260);
  EXPECT_EQ(debug[1]["commandID"], 261);
  // Run 260 turned triage debug on and 261 turned it off again, so the state left behind is that
  // of the last run. Swapping the two runs would break this check.
  EXPECT_EQ(sb.State()["agent"]["triageDebug"], false);
  EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty()) << "qxhosmicli writes no logs";
}

// Covers the quoted "name=state" argument of command 0 2 from the parser through to the printed
// trace. The parser's own edge cases are in the unit test; here the point is which lines appear
// and whether the agent is called.
TEST(QxhosmicliCli, FeatureText) {
  const std::string on = "\"" + kSmartFqdd + "=1\"";
  const std::string off = "\"" + kSmartFqdd + "=0\"";
  const std::string s256 = "\"" + kSmartFqdd + "=256\"";
  const std::string noClose = "\"" + kSmartFqdd + "=1";
  const std::string noEquals = "\"" + kSmartFqdd + "1\"";
  const std::string unquoted = kSmartFqdd + "=1";
  const std::string shortText = "\"A=1\"";
  // One character below the minimum: 1 quote, 31 letters and 3 closing characters make 35.
  const std::string len35 = "\"" + std::string(31, 'A') + "=1\"";
  // The trace grows with each stage passed, so the output shows where a text was turned down.
  // Short, unquoted or '='-less text yields just the entry line. A missing closing quote adds the
  // name line, because the name is already known. The state lines need an agent call. Every
  // malformed text exits with 1 and makes no call. The 5000-letter name checks that neither the
  // entry line nor the name line is cut.
  const std::vector<Case> cases = {
      {"state 1",
       "",
       {"0", "2", on},
       Entry(on) + FqddLine(kSmartFqdd) + StateLines(1, 0) + kSuccess,
       0,
       "SMHOSMIExportConfigureFeature",
       1},
      {"state 0",
       "",
       {"0", "2", off},
       Entry(off) + FqddLine(kSmartFqdd) + StateLines(0, 0) + kSuccess,
       0,
       "SMHOSMIExportConfigureFeature",
       1},
      {"limited",
       R"({"agent":{"configureFeature":34}})",
       {"0", "2", on},
       Entry(on) + FqddLine(kSmartFqdd) + StateLines(1, 34) + kLimited,
       34,
       "SMHOSMIExportConfigureFeature",
       1},
      {"agent refuses",
       R"({"agent":{"configureFeature":6}})",
       {"0", "2", on},
       Entry(on) + FqddLine(kSmartFqdd) + StateLines(1, 6) + kFailure,
       6,
       "SMHOSMIExportConfigureFeature",
       1},
      {"missing closing quote",
       "",
       {"0", "2", noClose},
       Entry(noClose) + FqddLine(kSmartFqdd) + kFailure,
       1,
       nullptr,
       0},
      {"missing '='", "", {"0", "2", noEquals}, Entry(noEquals) + kFailure, 1, nullptr, 0},
      {"unquoted", "", {"0", "2", unquoted}, Entry(unquoted) + kFailure, 1, nullptr, 0},
      {"short", "", {"0", "2", shortText}, Entry(shortText) + kFailure, 1, nullptr, 0},
      {"35 characters", "", {"0", "2", len35}, Entry(len35) + kFailure, 1, nullptr, 0},
      {"empty", "", {"0", "2", ""}, Entry("") + kFailure, 1, nullptr, 0},
      {"long text",
       "",
       {"0", "2", "\"" + std::string(5000, 'F') + "=1"},
       Entry("\"" + std::string(5000, 'F') + "=1") + FqddLine(std::string(5000, 'F')) + kFailure,
       1,
       nullptr,
       0},
      {"state 256",
       "",
       {"0", "2", s256},
       Entry(s256) + FqddLine(kSmartFqdd) + StateLines(256, 0) + kSuccess,
       0,
       "SMHOSMIExportConfigureFeature",
       1},
  };
  RunCases("qxhosmicli", cases);
}

// Follows the state from the argument through the agent call to the stored controller attribute.
// The agent is handed only the low 8 bits: 256 is 0x100 and becomes 0, so the feature ends up
// disabled, while 257 is 0x101 and becomes 1, which enables it.
TEST(QxhosmicliCli, FeatureStateReachesTheController) {
  struct StateCase {
    const char *label;
    std::string state;
    // The state the agent must receive, after the cut to 8 bits.
    int passed;
    const char *attribute;
  } cases[] = {
      {"0", "0", 0, "Disabled"},
      {"1", "1", 1, "Enabled"},
      {"256 passes its low 8 bits", "256", 0, "Disabled"},
      {"257", "257", 1, "Enabled"},
  };
  for (const StateCase &c : cases) {
    qxh::Sandbox sb;
    qxh::RunOptions opts;
    opts.args = {"0", "2", "\"" + kSmartFqdd + "=" + c.state + "\""};
    qxh::RunResult r = sb.Run("qxhosmicli", opts);
    EXPECT_EQ(r.exitStatus, 0) << c.label << "\n" << r.out;
    std::vector<json> calls = sb.JournalCalls("SMHOSMIExportConfigureFeature");
    ASSERT_EQ(calls.size(), 1u) << c.label;
    EXPECT_EQ(calls[0]["attributeFQDD"], kSmartFqdd) << c.label;
    EXPECT_EQ(calls[0]["state"], c.passed) << c.label;
    // The controller stores the setting under its own key, not under the full name given on the
    // command line, so the two spellings must be kept in step here.
    EXPECT_EQ(sb.State()["controller"]["attributes"]["korvo.servicemodule.ChipsetSATASupported"],
              c.attribute)
        << c.label;
  }
}

// With memory allocation made to fail, a well-formed text ends just like a malformed one: the
// entry line, the failure message and exit status 1. The name line is absent, so the run stops
// before the name is printed, and the agent must not be called.
TEST(QxhosmicliCli, FeatureTextWithoutMemoryIsMalformed) {
  qxh::Sandbox sb(R"({"faults":{"SMAllocMem":true}})");
  qxh::RunOptions opts;
  const std::string on = "\"" + kSmartFqdd + "=1\"";
  opts.args = {"0", "2", on};
  qxh::RunResult r = sb.Run("qxhosmicli", opts);
  EXPECT_EQ(r.out, Entry(on) + kFailure);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportConfigureFeature").empty());
}

// ------------------------------------------------------------------------------------------
// hsasmartlog

const std::string kInvalidArgs = "[main]:Invalid no of argument\n";

// The tool goes to work only with exactly one argument. None, three or four print the message,
// while two exit with the same 255 but print nothing, so callers cannot rely on the text to notice
// a wrong count.
TEST(HsasmartlogCli, Arguments) {
  struct ArgCase {
    const char *label;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"no argument", {}, kInvalidArgs},
      {"three arguments", {"/tmp/a", "b", "c"}, kInvalidArgs},
      {"four arguments", {"/tmp/a", "b", "c", "d"}, kInvalidArgs},
      {"two arguments", {"/tmp/a", "b"}, ""},
  };
  for (const ArgCase &c : cases) {
    qxh::Sandbox sb;
    qxh::RunOptions opts;
    opts.args = c.args;
    qxh::RunResult r = sb.Run("hsasmartlog", opts);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, 255) << c.label;
    // A wrong count must be caught before anything has an effect: no directory is made and no
    // request is sent.
    EXPECT_TRUE(sb.JournalCalls("SMMkDirExist").empty()) << c.label;
    EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportSmartLogCollection").empty()) << c.label;
    EXPECT_FALSE(sb.ReadFile("/tmp/a").has_value()) << c.label;
  }
}

// The plain successful run: the directory exists afterwards, one request is enough and nothing is
// printed.
TEST(HsasmartlogCli, MakesTheDirectoryAndRequestsOnce) {
  qxh::Sandbox sb;
  qxh::RunOptions opts;
  opts.args = {"/tmp/smart/logs"};
  qxh::RunResult r = sb.Run("hsasmartlog", opts);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitStatus, 0);
  struct stat st;
  // The tool sees a path inside the sandbox, so the check has to translate it to the real location
  // on the host first.
  EXPECT_EQ(stat(sb.HostPath("/tmp/smart/logs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::vector<json> calls = sb.JournalCalls("SMHOSMIExportSmartLogCollection");
  ASSERT_EQ(calls.size(), 1u);
  // The command line carries only the directory; the destination and request code come from the
  // tool itself.
  EXPECT_EQ(calls[0]["destination"], 51);
  EXPECT_EQ(calls[0]["requestCode"], 265);
  EXPECT_EQ(calls[0]["directory"], "/tmp/smart/logs");
}

// A regular file stands where the parent directory would have to be, so the directory cannot be
// created. The tool must then give up with 255 before it sends a request, as there would be
// nowhere to put the logs.
TEST(HsasmartlogCli, DirectoryThatCannotBeMade) {
  qxh::Sandbox sb;
  sb.WriteFile("/tmp/file", "not a directory\n");
  qxh::RunOptions opts;
  opts.args = {"/tmp/file/sub"};
  qxh::RunResult r = sb.Run("hsasmartlog", opts);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportSmartLogCollection").empty());
}

// The pauses are recorded by a preload that returns at once (no real waiting).
TEST(HsasmartlogCli, RetriesWithOneSecondPauses) {
  // A list in the scenario answers the requests one after another, while a single number answers
  // them all alike. With [5,34,0] the first two requests are refused, each followed by a pause,
  // and the third succeeds, giving exit status 0. With [5,6,7,0] the tool stops after the third
  // request, never reaches the 0, and exits with the last status, 7. A pause follows the third
  // refusal too, hence three pauses for three requests.
  struct RetryCase {
    const char *label;
    std::string scenario;
    int exitStatus;
    size_t requests;
    // The expected shim log, one "<seconds> <nanoseconds>" line per pause, so "1 0" is exactly one
    // second.
    std::string pauses;
  } cases[] = {
      {"first request accepted", "", 0, 1, ""},
      {"second request accepted", R"({"agent":{"smartLogCollection":[5,0]}})", 0, 2, "1 0\n"},
      {"third request accepted", R"({"agent":{"smartLogCollection":[5,34,0]}})", 0, 3,
       "1 0\n1 0\n"},
      {"every request refused", R"({"agent":{"smartLogCollection":[5,6,7,0]}})", 7, 3,
       "1 0\n1 0\n1 0\n"},
      {"service not ready", R"({"agent":{"smartLogCollection":33}})", 33, 3, "1 0\n1 0\n1 0\n"},
      {"service not started", R"({"agent":{"runningMode":-2}})", 254, 3, "1 0\n1 0\n1 0\n"},
  };
  // Without the shim the pauses would go unrecorded and every comparison below would mislead, so
  // the test ends here.
  ASSERT_STRNE(QXTEST_SLEEP_SHIM, "");
  for (const RetryCase &c : cases) {
    qxh::Sandbox sb(c.scenario);
    qxh::RunOptions opts;
    opts.args = {"/tmp/smart"};
    // The shim already returns from each pause at once, so these runs do without the sped-up clock
    // and see the durations the tool really asks for.
    opts.fastClock = false;
    opts.env["LD_PRELOAD"] = QXTEST_SLEEP_SHIM;
    opts.env["QXTEST_SLEEP_LOG"] = "/tmp/sleeps.log";
    qxh::RunResult r = sb.Run("hsasmartlog", opts);
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(sb.JournalCalls("SMHOSMIExportSmartLogCollection").size(), c.requests) << c.label;
    // The shim creates its log on the first pause. A run without pauses leaves no file, and that
    // has to count as an empty log.
    EXPECT_EQ(sb.ReadFile("/tmp/sleeps.log").value_or(""), c.pauses) << c.label;
  }
}

// Repeats the refusal case with the default options and no shim. The list holds a single 9, yet
// three requests are made and the exit status is 9, so the last entry keeps answering once the
// list is used up.
TEST(HsasmartlogCli, RefusedRequestsUnderTheSpedUpClock) {
  qxh::Sandbox sb(R"({"agent":{"smartLogCollection":[9]}})");
  qxh::RunOptions opts;
  opts.args = {"/tmp/smart"};
  qxh::RunResult r = sb.Run("hsasmartlog", opts);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitStatus, 9);
  EXPECT_EQ(sb.JournalCalls("SMHOSMIExportSmartLogCollection").size(), 3u);
}

// ------------------------------------------------------------------------------------------
// hsamutlogger

TEST(HsamutloggerCli, Statuses) {
  // One or two arguments are accepted; other counts exit with 255 before the library is called.
  // Unlike the other two tools, this one does not pass a library status on: a refusal with 5 also
  // gives 255. An empty feature or one with a line break is still handed to the library, as the
  // count of 1 shows, and the run then fails.
  struct MutCase {
    const char *label;
    std::string scenario;
    std::vector<std::string> args;
    int exitStatus;
    size_t calls;
  } cases[] = {
      {"no argument", "", {}, 255, 0},
      {"three arguments", "", {"a", "b", "c"}, 255, 0},
      {"feature only", "", {"Invoke-Something"}, 0, 1},
      {"feature and details", "", {"Invoke-Something", "method=ESXi CLI"}, 0, 1},
      {"library refuses",
       R"({"faults":{"SMlogHSAMUTMessages":{"fail":true,"status":5}}})",
       {"Feature"},
       255,
       1},
      {"library fails with -1",
       R"({"faults":{"SMlogHSAMUTMessages":true}})",
       {"Feature", "d"},
       255,
       1},
      {"empty feature", "", {""}, 255, 1},
      {"feature with a line break", "", {"two\nlines"}, 255, 1},
  };
  for (const MutCase &c : cases) {
    qxh::Sandbox sb(c.scenario);
    qxh::RunOptions opts;
    opts.args = c.args;
    qxh::RunResult r = sb.Run("hsamutlogger", opts);
    // The tool stays silent on both streams even when it fails, so the exit status is the only
    // sign a caller gets.
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    std::vector<json> calls = sb.JournalCalls("SMlogHSAMUTMessages");
    ASSERT_EQ(calls.size(), c.calls) << c.label;
    if (c.calls == 1) {
      EXPECT_EQ(calls[0]["feature"], c.args[0]) << c.label;
      if (c.args.size() == 2) {
        EXPECT_EQ(calls[0]["details"], c.args[1]) << c.label;
      } else {
        // Details left out must reach the library as null, not as an empty text.
        EXPECT_TRUE(calls[0]["details"].is_null()) << c.label;
      }
    }
  }
}

TEST(HsamutloggerCli, WritesTheUsageLogLine) {
  qxh::Sandbox sb;
  qxh::RunOptions opts;
  opts.args = {"Invoke-Something", "method=ESXi CLI"};
  ASSERT_EQ(sb.Run("hsamutlogger", opts).exitStatus, 0);
  std::string text = qxtest::ReadText(sb.PlatformDir() + "/install/log/mut.log");
  EXPECT_NE(text.find("\tInvoke-Something\tmethod=ESXi CLI\n"), std::string::npos) << text;
}

}  // namespace
