// qxhsacfg driven as a process: dispatch and usage, the status query, the order of checks of
// the periodic SMART log switch, the enable and disable paths, the confirmation prompt, the
// controller feature change with its undo, the feature store and the OS log entries.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxharness.h"
#include "qxtest_files.h"
#include "qxtest_oslog.h"
#include "qxtest_qxhsacfg_texts.h"

namespace {

using qxh::json;

const std::string kUsage =
    "\n"
    "Usage: qxhsacfg options\n\n"
    " options:\n"
    "      [--help/-h] \n"
    "            To display the help content.\n"
    "      [--collectperiodicsmartlog/-c]  {TRUE,FALSE}\n"
    "            Use TRUE/FALSE to Enable/Disable Periodic SMART log collection feature.\n"
    "      [--gethsastatus/-g]\n"
    "            Korvo service Module status.\n"
    "\n";
using qxtest::cfg::Text;

// Each text as the tool prints it: on a line of its own, the status texts after a blank line.
const std::string kConnected = "\n" + Text(QXHSACFG_MSG_HSA_CONNECTED) + "\n";
const std::string kNotRunning = "\n" + Text(QXHSACFG_MSG_HSA_NOT_RUNNING) + "\n";
const std::string kNotStarted = "\n" + Text(QXHSACFG_MSG_HSA_NOT_STARTED) + "\n";
const std::string kLimited = Text(QXHSACFG_MSG_LIMITED_FUNCTIONALITY) + "\n";
const std::string kNotReady = Text(QXHSACFG_MSG_NOT_READY) + "\n";
const std::string kCommFailed = Text(QXHSACFG_MSG_KORVO_COMM_FAILED) + "\n";
const std::string kUnsupported = Text(QXHSACFG_MSG_UNSUPPORTED_PLATFORM, "qxhsacfg") + "\n";
const std::string kNotAhci = Text(QXHSACFG_MSG_NOT_AHCI) + "\n";
const std::string kInvalidValue = Text(QXHSACFG_MSG_INVALID_OPTION_VALUE) + "\n";
const std::string kAlreadyEnabled = Text(QXHSACFG_MSG_ALREADY_ENABLED) + "\n";
const std::string kAlreadyDisabled = Text(QXHSACFG_MSG_ALREADY_DISABLED) + "\n";
const std::string kEnableFailed = Text(QXHSACFG_MSG_ENABLE_FAILED) + "\n";
const std::string kDisableFailed = Text(QXHSACFG_MSG_DISABLE_FAILED) + "\n";
const std::string kEnabledOk = Text(QXHSACFG_MSG_ENABLED_SUCCESS) + "\n";
const std::string kDisabledOk = Text(QXHSACFG_MSG_DISABLED_SUCCESS) + "\n";
const std::string kPrompt = Text(QXHSACFG_MSG_CONFIRM_PROMPT);
const std::string kInvalidInput = Text(QXHSACFG_MSG_INVALID_INPUT) + "\n";

const char *const kSmartFqdd = "Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported";
// Makes the tool read the SMART feature as "Disabled", which is what brings up the prompt. The
// sandbox's own default has the feature on, as the direct enable cases show, so a test that needs
// the prompt has to start from this text.
const char *const kSmartOff =
    R"({"controller":{"attributes":{"korvo.servicemodule.ChipsetSATASupported":"Disabled"}}})";

struct Case {
  const char *label;
  // JSON that overrides the simulated platform. Where a value is a list, successive requests take
  // successive elements and the last one repeats: a completionCode of [255] fails all three
  // requests, while [255,null,0] lets the third succeed.
  std::string scenario;
  std::vector<std::string> args;
  std::string stdinData;
  std::string out;
  // The status as the parent process sees it, one byte wide, so a tool result of -1 appears here
  // as 255.
  int exitStatus;
};

// Runs one case in a sandbox of its own and checks its exact output and exit status.
void RunCase(const Case &c, bool storeTrue = false) {
  qxh::Sandbox sb(c.scenario);
  // The sandbox must exist first, because the store file lives in its platform directory. The
  // stream is a temporary that is flushed and closed at the end of the statement, so the tool
  // finds the complete file when it starts.
  if (storeTrue) {
    std::ofstream(sb.PlatformDir() + "/install/ini/qxcs.ini")
        << "[qxcsfphistoricsmartlog]\nfeature.enabled=1\n";
  }
  qxh::RunOptions opts;
  opts.args = c.args;
  opts.argv0 = "qxhsacfg";
  opts.stdinData = c.stdinData;
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  // EXPECT rather than ASSERT lets the exit status and the error output be reported as well after
  // a mismatch, and the label tells which row of the table failed.
  EXPECT_EQ(r.out, c.out) << c.label;
  EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
  EXPECT_EQ(r.err, "") << c.label;
}

// The stored feature flag as the next run of the tool would read it.
std::string StoredFlag(qxh::Sandbox &sb) {
  return qxtest::ReadText(sb.PlatformDir() + "/install/ini/qxcs.ini");
}

std::string SmartAttribute(qxh::Sandbox &sb) {
  // The copy is deliberately not const: on a mutable json object, operator[] adds a null for a
  // missing key, so a path that was never written ends as null instead of being an invalid access.
  json st = sb.State();
  const json &v = st["controller"]["attributes"]["korvo.servicemodule.ChipsetSATASupported"];
  return v.is_string() ? v.get<std::string>() : std::string("<none>");
}

// ------------------------------------------------------------------------------------------

TEST(QxhsacfgCli, DispatchAndStatusQuery) {
  // With one argument only the exact lower case spellings of the status option are accepted, so -G
  // ends in the usage text, unlike -C in the two argument form. Mode -2 becomes exit status 255,
  // while 33, 34 and 40 come back unchanged as the exit status, 40 without any text.
  const Case cases[] = {
      {"no argument", "", {}, "", kUsage, 0},
      {"five arguments", "", {"-c", "true", "a", "b", "c"}, "", kUsage, 0},
      {"-h", "", {"-h"}, "", kUsage, 0},
      {"--help", "", {"--help"}, "", kUsage, 0},
      {"unknown single option", "", {"--status"}, "", kUsage, 0},
      {"status option in capitals", "", {"-G"}, "", kUsage, 0},
      {"long status option in capitals", "", {"--GETHSASTATUS"}, "", kUsage, 0},
      {"-c alone", "", {"-c"}, "", kUsage, 0},
      {"-g connected", "", {"-g"}, "", kConnected, 0},
      {"--gethsastatus connected", "", {"--gethsastatus"}, "", kConnected, 0},
      {"not running", R"({"agent":{"runningMode":-2}})", {"-g"}, "", kNotRunning, 255},
      {"limited functionality", R"({"agent":{"runningMode":34}})", {"-g"}, "", kLimited, 34},
      {"not ready", R"({"agent":{"runningMode":33}})", {"--gethsastatus"}, "", kNotReady, 33},
      {"other mode 40", R"({"agent":{"runningMode":40}})", {"-g"}, "", "", 40},
  };
  for (const Case &c : cases) RunCase(c);
}

// The not running state is used because it is an error result with a message. Even then the query
// must leave no entry in the OS log and make no lifecycle log export call.
TEST(QxhsacfgCli, StatusQueryWritesNoLog) {
  qxh::Sandbox sb(R"({"agent":{"runningMode":-2}})");
  qxh::RunOptions opts;
  opts.args = {"-g"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty());
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportLogLCL").empty());
}

TEST(QxhsacfgCli, ChecksBeforeTheArguments) {
  // The rows pin the order service, firmware, AHCI mode, number of arguments. Each early failure
  // is paired with surplus arguments where that matters: firmware 3.50 with four arguments reports
  // the platform, not the arguments. The running mode comes later still, since mode 34 with three
  // arguments gives the usage text and not kLimited. Firmware 3.99 and 5.0 show that the minor
  // number counts only when the major number is 4.
  const Case cases[] = {
      {"service not started",
       R"({"agent":{"runningMode":-2}})",
       {"-c", "true"},
       "",
       kNotStarted,
       255},
      {"service not started, three arguments",
       R"({"agent":{"runningMode":-2}})",
       {"-c", "true", "x"},
       "",
       kNotStarted,
       255},
      {"firmware 4.39",
       R"({"controller":{"fwVersion":{"major":4,"minor":39}}})",
       {"-c", "true"},
       "",
       kUnsupported,
       255},
      {"firmware 3.99",
       R"({"controller":{"fwVersion":{"major":3,"minor":99}}})",
       {"-c", "true"},
       "",
       kUnsupported,
       255},
      {"firmware 3.50, four arguments",
       R"({"controller":{"fwVersion":{"major":3,"minor":50}}})",
       {"-c", "true", "a", "b"},
       "",
       kUnsupported,
       255},
      {"firmware 4.40",
       R"({"controller":{"fwVersion":{"major":4,"minor":40}}})",
       {"-c", "true"},
       "",
       kEnabledOk,
       0},
      {"firmware 5.0",
       R"({"controller":{"fwVersion":{"major":5,"minor":0}}})",
       {"-c", "true"},
       "",
       kEnabledOk,
       0},
      {"first request not completed",
       R"({"controller":{"fwVersion":{"completionCode":[null,0]}}})",
       {"-c", "true"},
       "",
       kCommFailed + kEnabledOk,
       0},
      {"second request not completed, scripted as false",
       R"({"controller":{"fwVersion":{"completionCode":[255,false,0]}}})",
       {"-c", "true"},
       "",
       kCommFailed + kCommFailed + kEnabledOk,
       0},
      {"first request with completion code C1",
       R"({"controller":{"fwVersion":{"completionCode":[193,0]}}})",
       {"-c", "true"},
       "",
       kCommFailed + kEnabledOk,
       0},
      {"third request succeeds",
       R"({"controller":{"fwVersion":{"completionCode":[255,null,0]}}})",
       {"-c", "true"},
       "",
       kCommFailed + kCommFailed + kEnabledOk,
       0},
      {"three failed requests",
       R"({"controller":{"fwVersion":{"completionCode":[255]}}})",
       {"-c", "true"},
       "",
       kCommFailed + kCommFailed + kCommFailed,
       255},
      {"exchange fault on every request",
       R"({"faults":{"QXHIPMCommand":true}})",
       {"-c", "true"},
       "",
       kCommFailed + kCommFailed + kCommFailed,
       255},
      {"AHCI check reads firmware below 4",
       R"({"controller":{"fwVersion":{"major":[5,3]}}})",
       {"-c", "true"},
       "",
       kNotAhci,
       255},
      {"AHCI with more characters",
       R"({"controller":{"attributes":{"BIOS.SataSettings.EmbSata":"AhciModeSATA"}}})",
       {"-c", "true"},
       "",
       kEnabledOk,
       0},
      {"AHCI cut short",
       R"({"controller":{"attributes":{"BIOS.SataSettings.EmbSata":"AhciMod"}}})",
       {"-c", "true"},
       "",
       kNotAhci,
       255},
      {"RAID mode",
       R"({"controller":{"attributes":{"BIOS.SataSettings.EmbSata":"RaidMode"}}})",
       {"-c", "true"},
       "",
       kNotAhci,
       255},
      {"AHCI in other letter case",
       R"({"controller":{"attributes":{"BIOS.SataSettings.EmbSata":"ahcimode"}}})",
       {"-c", "true"},
       "",
       kNotAhci,
       255},
      {"EmbSata reply without the key",
       R"({"controller":{"ctlcfg":[{"status":0,"reply":"Other=AhciMode\n"},0]}})",
       {"-c", "true"},
       "",
       kNotAhci,
       255},
      {"SATA command fails with -1",
       R"({"controller":{"ctlcfg":[-1,0]}})",
       {"-c", "true"},
       "",
       kNotAhci,
       255},
      {"SATA command fails with 2: goes on",
       R"({"controller":{"ctlcfg":[2,0]}})",
       {"-c", "true", "x"},
       "",
       kInvalidValue + kUsage,
       2},
      {"SATA command without reply text",
       R"({"controller":{"ctlcfg":[{"status":0,"reply":null},0]}})",
       {"-c", "true"},
       "",
       kEnabledOk,
       0},
      {"three arguments", "", {"-c", "true", "x"}, "", kInvalidValue + kUsage, 0},
      {"four arguments", "", {"-c", "true", "x", "y"}, "", kInvalidValue + kUsage, 0},
      {"three arguments, limited functionality",
       R"({"agent":{"runningMode":34}})",
       {"-c", "true", "x"},
       "",
       kInvalidValue + kUsage,
       0},
  };
  // Each row gets a fresh sandbox, so a row that enables the feature can't turn the next one into
  // "already enabled".
  for (const Case &c : cases) RunCase(c);
}

TEST(QxhsacfgCli, OptionAndValueChecks) {
  // The option must be 2 or 25 characters long before anything else about it is looked at. The
  // running mode is checked next and the spelling after that: in mode 34, -cx gives the usage text
  // but -x gives kLimited. A value that is not 4 or 5 characters long gives the usage text alone,
  // while "abcd" or "truee" has a possible length and gets kInvalidValue in front of it. Letter
  // case is ignored in both option and value.
  const Case cases[] = {
      {"option of length 3", "", {"-cc", "true"}, "", kUsage, 0},
      {"option of length 24", "", {"--collectperiodicsmartlo", "true"}, "", kUsage, 0},
      {"wrong option of length 25", "", {"--collectperiodicsmartlox", "true"}, "", kUsage, 0},
      {"wrong option of length 2", "", {"-x", "true"}, "", kUsage, 0},
      {"option of 60 characters", "", {std::string(60, 'c'), "true"}, "", kUsage, 0},
      {"limited functionality after the length check",
       R"({"agent":{"runningMode":34}})",
       {"-c", "true"},
       "",
       kLimited,
       34},
      {"limited functionality, wrong option of length 2",
       R"({"agent":{"runningMode":34}})",
       {"-x", "true"},
       "",
       kLimited,
       34},
      {"limited functionality, option of wrong length",
       R"({"agent":{"runningMode":34}})",
       {"-cx", "true"},
       "",
       kUsage,
       0},
      {"not ready after the length check",
       R"({"agent":{"runningMode":33}})",
       {"--collectperiodicsmartlog", "false"},
       "",
       kNotReady,
       33},
      {"-C TRUE", "", {"-C", "TRUE"}, "", kEnabledOk, 0},
      {"long option in mixed case", "", {"--CollectPeriodicSmartLog", "True"}, "", kEnabledOk, 0},
      {"value tRuE", "", {"-c", "tRuE"}, "", kEnabledOk, 0},
      {"FALSE when disabled", "", {"-c", "FALSE"}, "", kAlreadyDisabled, 0},
      {"value of 3 letters", "", {"-c", "yes"}, "", kUsage, 0},
      {"value of 1 letter", "", {"-c", "t"}, "", kUsage, 0},
      {"empty value", "", {"-c", ""}, "", kUsage, 0},
      {"value of 6 letters", "", {"-c", "enable"}, "", kUsage, 0},
      {"value of 60 letters", "", {"-c", std::string(60, 't')}, "", kUsage, 0},
      {"other value of 4 letters", "", {"-c", "abcd"}, "", kInvalidValue + kUsage, 0},
      {"other value of 5 letters", "", {"-c", "truee"}, "", kInvalidValue + kUsage, 0},
      {"number of 4 digits", "", {"-c", "1234"}, "", kInvalidValue + kUsage, 0},
  };
  for (const Case &c : cases) RunCase(c);
}

TEST(QxhsacfgCli, EnablePathOutcomes) {
  // The SMART value must match "Enabled" completely, so one extra character counts as off and
  // leads to the prompt. The AHCI value is treated differently: there "AhciModeSATA" is accepted
  // because only its beginning is compared.
  const std::string smartOnPlus1 =
      R"({"controller":{"attributes":{"korvo.servicemodule.ChipsetSATASupported":"EnabledX"}}})";
  // In the ctlcfg lists the first element answers the SATA mode command and the second the SMART
  // read, so [0,7] passes the AHCI check and fails on SMART. A nonzero status fails the switch
  // even when the reply says Enabled. The store write is tried three times: failures at calls 1
  // and 2 still end in success, failures at every call do not.
  const Case cases[] = {
      {"SMART on: enabled directly", "", {"-c", "true"}, "", kEnabledOk, 0},
      {"SMART reply without the key",
       R"({"controller":{"ctlcfg":[0,{"status":0,"reply":"Other=Enabled\n"}]}})",
       {"-c", "true"},
       "",
       kEnableFailed,
       255},
      {"SMART command fails",
       R"({"controller":{"ctlcfg":[0,7]}})",
       {"-c", "true"},
       "",
       kEnableFailed,
       255},
      {"SMART command without reply",
       R"({"controller":{"ctlcfg":[0,{"status":0,"reply":null}]}})",
       {"-c", "true"},
       "",
       kEnableFailed,
       255},
      {"SMART command refused with a reply",
       R"({"controller":{"ctlcfg":[0,{"status":2,"reply":"ChipsetSATASupported=Enabled\n"}]}})",
       {"-c", "true"},
       "",
       kEnableFailed,
       255},
      {"store write fails three times",
       R"({"faults":{"SMWriteINIPathFileValue":true}})",
       {"-c", "true"},
       "",
       kEnableFailed,
       255},
      {"store write fails twice",
       R"({"faults":{"SMWriteINIPathFileValue":{"failAt":[1,2]}}})",
       {"-c", "true"},
       "",
       kEnabledOk,
       0},
      {"OS log entry fails",
       R"({"faults":{"SMAppendToOSSysLog":true}})",
       {"-c", "true"},
       "",
       kEnableFailed,
       255},
      {"Enabled with one more character asks",
       smartOnPlus1,
       {"-c", "true"},
       "n\n",
       kPrompt + kDisabledOk,
       0},
  };
  for (const Case &c : cases) RunCase(c);
}

TEST(QxhsacfgCli, AlreadyEnabledAsksNothing) {
  // SMART is off here and "y" is waiting on the input, so a tool that asked before looking at the
  // stored flag would show the prompt and change the controller. The test holds only if the flag
  // is read first.
  qxh::Sandbox sb(kSmartOff);
  std::ofstream(sb.PlatformDir() + "/install/ini/qxcs.ini")
      << "[qxcsfphistoricsmartlog]\nfeature.enabled=1\n";
  qxh::RunOptions opts;
  opts.args = {"-c", "TRUE"};
  opts.stdinData = "y\n";
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kAlreadyEnabled);
  EXPECT_EQ(r.exitStatus, 0);
  // The passthrough call also serves the SATA mode check, which still runs, so the test can't
  // demand an empty journal. It rules out just the one command that reads the SMART feature.
  for (const json &rec : sb.JournalCalls("QXHIPMCtlcfgPassthru")) {
    EXPECT_NE(rec["command"], "ctlcfg get korvo.servicemodule.ChipsetSATASupported")
        << "the SMART feature was read";
  }
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportConfigureFeature").empty());
  EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty());
}

TEST(QxhsacfgCli, StoredFlagOtherThanOneReadsFalse) {
  qxh::Sandbox sb;
  // The value 2 separates "equal to one" from "nonzero". Disabling must find the feature already
  // off, and enabling must then replace the 2 by a 1.
  std::ofstream(sb.PlatformDir() + "/install/ini/qxcs.ini")
      << "[qxcsfphistoricsmartlog]\nfeature.enabled=2\n";
  qxh::RunOptions opts;
  opts.args = {"-c", "false"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kAlreadyDisabled);
  EXPECT_EQ(r.exitStatus, 0);
  // The same sandbox is used again, so this run starts from the store as the first run left it.
  opts.args = {"-c", "true"};
  r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kEnabledOk);
  EXPECT_NE(StoredFlag(sb).find("feature.enabled=1"), std::string::npos) << StoredFlag(sb);
}

TEST(QxhsacfgCli, UnreadableStoreEndsWithTheLibraryStatus) {
  qxh::Sandbox sb;
  std::ofstream(sb.PlatformDir() + "/install/ini/qxcs.ini") << "this is not an ini file\n";
  qxh::RunOptions opts;
  opts.args = {"-c", "true"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, "");
  // Only a nonzero status is required, because the value comes from the library that reads the
  // file. What matters is that the tool stops silently and doesn't overwrite a store it couldn't
  // read.
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty());
}

TEST(QxhsacfgCli, EnableStoresAndLogs) {
  qxh::Sandbox sb;
  qxh::RunOptions opts;
  opts.args = {"--collectperiodicsmartlog", "TRUE"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  ASSERT_EQ(r.out, kEnabledOk);
  ASSERT_EQ(r.exitStatus, 0);
  std::vector<json> writes = sb.JournalCalls("SMWriteINIPathFileValue");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["section"], "qxcsfphistoricsmartlog");
  EXPECT_EQ(writes[0]["key"], "feature.enabled");
  EXPECT_EQ(writes[0]["type"], 4);
  EXPECT_EQ(writes[0]["size"], 2);
  EXPECT_EQ(writes[0]["value"], "1");
  EXPECT_EQ(writes[0]["path"], sb.PlatformDir() + "/install/ini/qxcs.ini");
  std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
  ASSERT_EQ(logs.size(), 1u);
  qxtest::ExpectOsLog(
      logs[0],
      {4, 4, qxtest::kOsLogInfo, qxtest::kOsLogSource,
       "The Periodic SMART log collection feature is enabled successfully.", "HSA0054"},
      "enable");
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportConfigureFeature").empty())
      << "the SMART feature was already on";
  std::vector<json> fw = sb.JournalCalls("QXHIPMCommand");
  ASSERT_EQ(fw.size(), 1u);
  EXPECT_EQ(fw[0]["request"], "c0 bf 01");
  EXPECT_EQ(fw[0]["rspLen"], 13);

  r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kAlreadyEnabled) << "second run";
}

TEST(QxhsacfgCli, DisableStoresAndLogsWithoutTouchingTheController) {
  qxh::Sandbox sb;
  std::ofstream(sb.PlatformDir() + "/install/ini/qxcs.ini")
      << "[qxcsfphistoricsmartlog]\nfeature.enabled=1\n";
  qxh::RunOptions opts;
  opts.args = {"-c", "False"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  ASSERT_EQ(r.out, kDisabledOk);
  ASSERT_EQ(r.exitStatus, 0);
  std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
  ASSERT_EQ(logs.size(), 1u);
  qxtest::ExpectOsLog(
      logs[0],
      {4, 4, qxtest::kOsLogInfo, qxtest::kOsLogSource,
       "The Periodic SMART log collection feature is disabled successfully.", "HSA0055"},
      "disable");
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportConfigureFeature").empty());
  EXPECT_NE(StoredFlag(sb).find("feature.enabled=0"), std::string::npos) << StoredFlag(sb);
  r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kAlreadyDisabled) << "second run";
}

TEST(QxhsacfgCli, DisableFailures) {
  const Case cases[] = {
      {"store write fails",
       R"({"faults":{"SMWriteINIPathFileValue":true}})",
       {"-c", "false"},
       "",
       kDisableFailed,
       255},
      {"OS log entry fails",
       R"({"faults":{"SMAppendToOSSysLog":true}})",
       {"-c", "false"},
       "",
       kDisableFailed,
       255},
  };
  // The second argument stores the flag as enabled first. Without it both rows would end in
  // kAlreadyDisabled before reaching the fault.
  for (const Case &c : cases) RunCase(c, true);
}

TEST(QxhsacfgCli, LogFailureAfterTheStoreChangedReportsFailure) {
  // The store is written before the OS log entry, so a failing entry is reported as a failure
  // although the flag has already changed. The store isn't rolled back, and callers can't take
  // exit status 255 to mean that nothing was saved.
  qxh::Sandbox sb(R"({"faults":{"SMAppendToOSSysLog":true}})");
  qxh::RunOptions opts;
  opts.args = {"-c", "true"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kEnableFailed);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_NE(StoredFlag(sb).find("feature.enabled=1"), std::string::npos) << StoredFlag(sb);
  // Changes the simulated faults but keeps the sandbox's files, so the next run works without the
  // fault on the store left by the failed one.
  sb.SetScenario(R"({"faults":{"SMAppendToOSSysLog":false}})");
  r = sb.Run("qxhsacfg", opts);
  EXPECT_EQ(r.out, kAlreadyEnabled) << "the store holds the new value";
}

TEST(QxhsacfgCli, PromptAnswers) {
  // An answer counts only if it is exactly one letter and a line end. "y" at end of input and
  // "yes" are both invalid, and so is an empty line. Declining prints kDisabledOk, and an invalid
  // answer prints kEnableFailed, yet both end with exit status 0, so a script can't tell them from
  // success by the status.
  const Case cases[] = {
      {"n", kSmartOff, {"-c", "true"}, "n\n", kPrompt + kDisabledOk, 0},
      {"N", kSmartOff, {"-c", "true"}, "N\n", kPrompt + kDisabledOk, 0},
      {"yes", kSmartOff, {"-c", "true"}, "yes\n", kPrompt + kInvalidInput + kEnableFailed, 0},
      {"Enter", kSmartOff, {"-c", "true"}, "\n", kPrompt + kInvalidInput + kEnableFailed, 0},
      {"end of input", kSmartOff, {"-c", "true"}, "", kPrompt + kInvalidInput + kEnableFailed, 0},
      {"other letter",
       kSmartOff,
       {"-c", "true"},
       "x\n",
       kPrompt + kInvalidInput + kEnableFailed,
       0},
      {"y without line end",
       kSmartOff,
       {"-c", "true"},
       "y",
       kPrompt + kInvalidInput + kEnableFailed,
       0},
      // Two characters are an answer only when the second is the line end.
      {"y and another character, no line end",
       kSmartOff,
       {"-c", "true"},
       "yx",
       kPrompt + kInvalidInput + kEnableFailed,
       0},
      {"n and another character, no line end",
       kSmartOff,
       {"-c", "true"},
       "nx",
       kPrompt + kInvalidInput + kEnableFailed,
       0},
      {"long line",
       kSmartOff,
       {"-c", "true"},
       "yyyyyyyyyyyy\n",
       kPrompt + kInvalidInput + kEnableFailed,
       0},
  };
  // The loop is written out instead of calling RunCase because the sandbox is needed after the
  // run: whatever the refused answer prints, neither the controller nor the store may have been
  // touched.
  for (const Case &c : cases) {
    qxh::Sandbox sb(c.scenario);
    qxh::RunOptions opts;
    opts.args = c.args;
    opts.stdinData = c.stdinData;
    qxh::RunResult r = sb.Run("qxhsacfg", opts);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportConfigureFeature").empty()) << c.label;
    EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty()) << c.label;
    EXPECT_EQ(SmartAttribute(sb), "<none>") << c.label << ": controller changed";
  }
}

TEST(QxhsacfgCli, PromptYesSwitchesTheControllerFeatureOn) {
  for (const char *answer : {"y\n", "Y\n"}) {
    qxh::Sandbox sb(kSmartOff);
    qxh::RunOptions opts;
    opts.args = {"-c", "true"};
    opts.stdinData = answer;
    qxh::RunResult r = sb.Run("qxhsacfg", opts);
    EXPECT_EQ(r.out, kPrompt + kEnabledOk) << answer;
    EXPECT_EQ(r.exitStatus, 0) << answer;
    // One call is expected, as the change is repeated only after a failure. State 1 switches the
    // attribute on, and the undo cases further down use 0.
    std::vector<json> calls = sb.JournalCalls("SMHOSMIExportConfigureFeature");
    ASSERT_EQ(calls.size(), 1u) << answer;
    EXPECT_EQ(calls[0]["attributeFQDD"], kSmartFqdd) << answer;
    EXPECT_EQ(calls[0]["state"], 1) << answer;
    EXPECT_EQ(SmartAttribute(sb), "Enabled") << answer;
    EXPECT_NE(StoredFlag(sb).find("feature.enabled=1"), std::string::npos) << answer;

    // A later read of the controller sees the feature on: disabling and enabling again goes
    // without the prompt.
    opts.args = {"-c", "false"};
    // With no input left, a prompt in the later runs would read end of input and end in
    // kInvalidInput, and its text would also break the exact output match. The "Enabled" written
    // by the first run takes precedence over the "Disabled" of the scenario.
    opts.stdinData = "";
    r = sb.Run("qxhsacfg", opts);
    EXPECT_EQ(r.out, kDisabledOk) << answer;
    EXPECT_EQ(SmartAttribute(sb), "Enabled") << answer << ": disabling changed the controller";
    opts.args = {"-c", "true"};
    r = sb.Run("qxhsacfg", opts);
    EXPECT_EQ(r.out, kEnabledOk) << answer;
  }
}

TEST(QxhsacfgCli, ControllerFeatureChange) {
  struct FeatureCase {
    const char *label;
    std::string scenario;
    std::string out;
    int exitStatus;
    std::vector<int> states;  // the states of the attribute changes, in order
    std::string attribute;    // the controller attribute afterwards
    // This is separate from the attribute because the two can differ at the end. When the OS log
    // entry fails, the controller goes back to "Disabled" but the store keeps true.
    bool stored;              // the feature store holds true afterwards
  } cases[] = {
      {"third change succeeds",
       R"({"agent":{"configureFeature":[5,5,0]}})",
       kPrompt + kEnabledOk,
       0,
       {1, 1, 1},
       "Enabled",
       true},
      {"three changes fail",
       R"({"agent":{"configureFeature":[5]}})",
       kPrompt + kEnableFailed,
       5,
       {1, 1, 1},
       "<none>",
       false},
      {"three changes fail, not ready",
       R"({"agent":{"configureFeature":[33]}})",
       kPrompt + kEnableFailed + kNotReady,
       33,
       {1, 1, 1},
       "<none>",
       false},
      {"three changes fail, limited",
       R"({"agent":{"configureFeature":[34]}})",
       kPrompt + kEnableFailed + kLimited,
       34,
       {1, 1, 1},
       "<none>",
       false},
      {"store fails: undone",
       R"({"faults":{"SMWriteINIPathFileValue":true}})",
       kPrompt + kEnableFailed,
       255,
       {1, 0},
       "Disabled",
       false},
      {"store fails: undone at the third attempt",
       R"({"agent":{"configureFeature":[0,9,9,0]},"faults":{"SMWriteINIPathFileValue":true}})",
       kPrompt + kEnableFailed,
       255,
       {1, 0, 0, 0},
       "Disabled",
       false},
      {"store fails: undo fails",
       R"({"agent":{"configureFeature":[0,9]},"faults":{"SMWriteINIPathFileValue":true}})",
       kPrompt,
       9,
       {1, 0, 0, 0},
       "Enabled",
       false},
      {"store fails: undo fails, limited",
       R"({"agent":{"configureFeature":[0,34]},"faults":{"SMWriteINIPathFileValue":true}})",
       kPrompt + kLimited,
       34,
       {1, 0, 0, 0},
       "Enabled",
       false},
      {"log fails: undone, store keeps true",
       R"({"faults":{"SMAppendToOSSysLog":true}})",
       kPrompt + kEnableFailed,
       255,
       {1, 0},
       "Disabled",
       true},
  };
  for (const FeatureCase &c : cases) {
    json scenario = json::parse(c.scenario);
    // The merge is recursive and adds the "controller" branch beside "agent" and "faults". A row
    // that set the same SMART attribute itself would be overwritten by kSmartOff.
    scenario.merge_patch(json::parse(kSmartOff));
    qxh::Sandbox sb(scenario.dump());
    qxh::RunOptions opts;
    opts.args = {"-c", "true"};
    opts.stdinData = "y\n";
    qxh::RunResult r = sb.Run("qxhsacfg", opts);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    std::vector<json> calls = sb.JournalCalls("SMHOSMIExportConfigureFeature");
    std::vector<int> states;
    for (const json &call : calls) {
      states.push_back(call["state"].get<int>());
      EXPECT_EQ(call["attributeFQDD"], kSmartFqdd) << c.label;
    }
    // Comparing the whole list checks the number of attempts and their order together, so a
    // missing retry or an undo before the last enable attempt would show.
    EXPECT_EQ(states, c.states) << c.label;
    EXPECT_EQ(SmartAttribute(sb), c.attribute) << c.label;
    EXPECT_EQ(StoredFlag(sb).find("feature.enabled=1") != std::string::npos, c.stored) << c.label;
  }
}

// The allocation whose failure a case injects is found in a first, undisturbed run.
TEST(QxhsacfgCli, MemoryExhaustionEndsWithoutMessage) {
  struct MemCase {
    const char *label;
    // The two argument copies have the same size, so the size alone can't tell them apart and nth,
    // counted from 0, chooses between them.
    unsigned size;  // the size of the allocation that fails
    size_t nth;     // which allocation of that size
    std::string out;
    int exitStatus;
  } cases[] = {
      {"option copy", 51, 0, "", 16},
      {"value copy", 51, 1, "", 16},
      {"answer buffer", 5, 0, "", 16},
  };
  for (const MemCase &c : cases) {
    size_t index = 0;
    {
      qxh::Sandbox probe(kSmartOff);
      qxh::RunOptions opts;
      opts.args = {"-c", "true"};
      // Declining ends the probe with status 0 after the answer buffer was allocated. The run
      // under test answers "y" instead, but the allocations up to the reading of the answer are
      // the same, so the index found here still fits.
      opts.stdinData = "n\n";
      ASSERT_EQ(probe.Run("qxhsacfg", opts).exitStatus, 0) << c.label;
      std::vector<json> allocs = probe.JournalCalls("SMAllocMem");
      size_t seen = 0;
      for (size_t i = 0; i < allocs.size(); ++i) {
        // The count goes up only for entries of the right size, because && skips the right side
        // otherwise. For size 51 and nth 1, the first match compares 0 with 1 and moves on, and
        // the second compares 1 with 1 and is taken.
        if (allocs[i]["size"] == c.size && seen++ == c.nth) {
          // failAt counts calls from 1 while the vector counts from 0. This also leaves 0 free to
          // mean that nothing was found.
          index = i + 1;
          break;
        }
      }
      ASSERT_NE(index, 0u) << c.label << ": no such allocation";
    }
    json scenario = json::parse(kSmartOff);
    scenario["faults"]["SMAllocMem"]["failAt"] = index;
    qxh::Sandbox sb(scenario.dump());
    qxh::RunOptions opts;
    opts.args = {"-c", "true"};
    // If the tool went on after the failed allocation, this answer would let it change the
    // controller, and the journal check below would notice. The empty expected output also shows
    // that the answer buffer is obtained before the prompt is printed.
    opts.stdinData = "y\n";
    qxh::RunResult r = sb.Run("qxhsacfg", opts);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportConfigureFeature").empty()) << c.label;
  }
}

TEST(QxhsacfgCli, SwitchWithoutMemoryForItsTextsSavesNothing) {
  size_t index = 0;
  {
    qxh::Sandbox probe;
    qxh::RunOptions opts;
    opts.args = {"-c", "true"};
    ASSERT_EQ(probe.Run("qxhsacfg", opts).exitStatus, 0);
    std::vector<json> allocs = probe.JournalCalls("SMAllocMem");
    // The switch's first working text is the OS log message.
    const unsigned messageSize =
        sizeof("The Periodic SMART log collection feature is enabled successfully.");
    for (size_t i = 0; i < allocs.size(); ++i) {
      if (allocs[i]["size"] == messageSize) {
        index = i + 1;
        break;
      }
    }
    // Without this check a search that found nothing would pass 0 on as the call to fail, and the
    // real run would not test the intended allocation.
    ASSERT_NE(index, 0u);
  }
  json scenario = json::object();
  scenario["faults"]["SMAllocMem"]["failAt"] = index;
  qxh::Sandbox sb(scenario.dump());
  qxh::RunOptions opts;
  opts.args = {"-c", "true"};
  qxh::RunResult r = sb.Run("qxhsacfg", opts);
  // Unlike a failure while the arguments are copied, which is silent, one inside the switch still
  // prints kEnableFailed. Both end with status 16, and since the log text is allocated before the
  // store is written, nothing has been saved.
  EXPECT_EQ(r.out, kEnableFailed);
  EXPECT_EQ(r.exitStatus, 16);
  EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty());
}

TEST(QxhsacfgCli, PromptOnATerminal) {
  qxh::Sandbox sb(kSmartOff);
  qxh::RunOptions opts;
  opts.args = {"-c", "true"};
  qxh::PtyRun run(sb, "qxhsacfg", opts);
  // The answer is sent only once the prompt is on the screen, so the test also proves that the
  // prompt, which has no line end, is flushed before the tool waits for input.
  ASSERT_TRUE(run.WaitFor("(Y/N):")) << run.Screen();
  run.Send("y\n");
  qxh::RunResult r = run.Wait();
  EXPECT_EQ(r.exitStatus, 0) << run.Screen();
  // The screen is searched for one sentence rather than compared as a whole, because a terminal
  // can echo the typed answer and change line ends.
  EXPECT_NE(run.Screen().find("Periodic SMART log collection is enabled successfully."),
            std::string::npos)
      << run.Screen();
  EXPECT_EQ(SmartAttribute(sb), "Enabled");
}

}  // namespace
