// Invoke-KorvoHardReset driven as a process, both builds (ESXi and direct back-end): the
// command line and the prompt, the privilege refusal, host identity and platform support,
// each back-end's commands and failure paths with console lines, OS log entries and exit
// statuses, and the reset log-request INI.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reset_test_common.h"
#include "qxtest_oslog.h"
#include "qxtest_reset_texts.h"

namespace {

using namespace qxreset;
using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;

using qxtest::khr::Text;

// These texts are built once and compared whole with what a run prints. The prompt carries no
// newline, because the answer is typed on the same line, while the constants ending in "\n" are
// complete console lines.
const std::string kPrompt = Text(KHR_MSG_PROMPT);
const std::string kUsage = Text(KHR_MSG_USAGE) + "\n";
const std::string kInvalidInput = Text(KHR_MSG_INVALID_INPUT) + "\n";
const std::string kInvalidOption = Text(KHR_MSG_INVALID_OPTION) + "\n";
const std::string kPrivilege = Text(KHR_MSG_PRIVILEGE) + "\n";
// Kept without a newline because the same text also serves as an OS log message; where it is
// expected on the console, the case adds the "\n" itself. kPlatformText and kFailedText are bare
// for the log too.
const std::string kBiosText = Text(KHR_MSG_BIOS_NOT_SUPPORTED);
const std::string kPlatformText = Text(KHR_MSG_PLATFORM_TEXT);
const std::string kPlatform = Text(KHR_MSG_PLATFORM) + "\n";
const std::string kFailed = Text(KHR_MSG_RESET_FAILED) + "\n";
const std::string kFailedText = Text(KHR_MSG_RESET_FAILED_TEXT);
const std::string kDefaultCase = Text(KHR_MSG_DEFAULT_CASE) + "\n";

// The refusal that names the acting user. It has no newline, so one result serves both as the log
// message and, with "\n" added, as the console line.
std::string UnprivilegedText(const std::string &user) {
  return Text(KHR_MSG_UNPRIVILEGED_FMT, {user});
}

// The one OS log entry of a run.
void ExpectOsLog(const Sandbox &sb, const std::string &label, long eventId, const std::string &text,
                 const json &messageId) {
  // Reads the journal of the whole sandbox, so it suits a sandbox in which the tool ran once. A
  // failed ASSERT here leaves this helper alone: the calling test goes on with its next statement.
  std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
  ASSERT_EQ(logs.size(), 1u) << label;
  // Event ID, text and message ID vary between callers; the two leading values and the source are
  // the same for every entry. messageId is json rather than a string so that a caller can pass
  // nullptr and expect a null ID.
  qxtest::ExpectOsLog(
      logs[0], {4, 4, static_cast<int>(eventId), qxtest::kOsLogSource, text, messageId}, label);
}

// Runs every answer against both builds, as the command line and the prompt must behave the same
// whichever back-end is linked. The prompt is expected exactly in the cases that pass no argument.
TEST(ResetCli, CommandLineAndPromptAnswers) {
  // out is the complete standard output expected, and resets tells whether the controller must
  // have been reset once or not at all.
  struct Case {
    const char *label;
    std::vector<std::string> args;
    std::string stdinData;
    std::string out;
    bool resets;
  };
  // Enter alone counts as a plain no, like "n", and prints nothing more. "yes" is refused as
  // invalid input although it begins with y, as is end of input, while a single wrong letter such
  // as "q" gets the invalid option line. An argument after -F brings the usage text instead of a
  // forced reset.
  const Case cases[] = {
      {"-F", {"-F"}, "", "", true},
      {"-f", {"-f"}, "", "", true},
      {"-F and another", {"-F", "x"}, "", kUsage, false},
      {"unknown argument", {"-x"}, "", kUsage, false},
      {"y", {}, "y\n", kPrompt, true},
      {"Y", {}, "Y\n", kPrompt, true},
      {"n", {}, "n\n", kPrompt, false},
      {"N", {}, "N\n", kPrompt, false},
      {"Enter alone", {}, "\n", kPrompt, false},
      {"yes", {}, "yes\n", kPrompt + kInvalidInput, false},
      {"other letter", {}, "q\n", kPrompt + kInvalidOption, false},
      {"end of input", {}, "", kPrompt + kInvalidInput, false},
  };
  for (const Build &b : kResetBuilds) {
    for (const Case &c : cases) {
      // The journal and the reset count add up over the runs made in one sandbox, so each
      // combination gets its own; otherwise the 0 or 1 expected below would include earlier cases.
      Sandbox sb;
      RunOptions opts = Args(c.args);
      opts.stdinData = c.stdinData;
      RunResult r = RunQuiet(sb, b.binary, opts);
      std::string label = Label(b, c.label);
      EXPECT_EQ(r.out, c.out) << label;
      EXPECT_EQ(r.err, "") << label;
      // The exit status is 0 for a reset, a no, bad input and the usage text alike, so it cannot
      // tell them apart. The reset count on the next line does.
      EXPECT_EQ(r.exitStatus, 0) << label;
      EXPECT_EQ(ControllerResets(sb), c.resets ? 1u : 0u) << label;
      // Usage and prompt refusals end before the job: nothing is logged.
      if (!c.resets) {
        EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty()) << label;
      }
    }
  }
}

// The refusal must come whether the reset was forced or confirmed at the prompt, with exit status
// 3, no controller reset and one failure entry in the OS log.
TEST(ResetCli, UnprivilegedUserIsRefusedWithAndWithoutForce) {
  // prefix is what the run prints before the refusal, and user is the name the refusal must
  // contain, which need not be the account that the run really has.
  struct Case {
    const char *label;
    std::vector<std::string> args;
    std::string stdinData;
    std::string prefix;
    std::map<std::string, std::string> env;
    std::string user;
  };
  // In the prompt case the question is asked and answered before the privilege is judged, so the
  // prompt precedes the refusal. With USER unset the text names "root", even though the run is
  // unprivileged.
  const Case cases[] = {
      {"-F, USER set", {"-F"}, "", "", {{"USER", "nobody"}}, "nobody"},
      {"prompt answered y", {}, "y\n", kPrompt, {{"USER", "nobody"}}, "nobody"},
      {"USER unset", {"-F"}, "", "", {}, "root"},
  };
  for (const Build &b : kResetBuilds) {
    for (const Case &c : cases) {
      Sandbox sb;
      RunOptions opts = Args(c.args);
      opts.stdinData = c.stdinData;
      opts.asUser = true;
      opts.env = c.env;
      // An empty env marks the case in which USER must be absent, so its removal is asked for
      // explicitly; leaving it out of env is not relied on.
      if (c.env.empty()) opts.unsetEnv = {"USER"};
      RunResult r = RunQuiet(sb, b.binary, opts);
      std::string label = Label(b, c.label);
      // Two lines follow the optional prompt: the one naming the user, which is also the log
      // message checked below, and the general privilege line, which goes to the console alone.
      EXPECT_EQ(r.out, c.prefix + UnprivilegedText(c.user) + "\n" + kPrivilege) << label;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(r.exitStatus, 3) << label;
      EXPECT_EQ(ControllerResets(sb), 0u) << label;
      ExpectOsLog(sb, label, qxtest::kOsLogFailure, UnprivilegedText(c.user), "HSA0027");
    }
  }
}

// Separates two kinds of refusal: host information that cannot be read exits 1 with HSA0029, and a
// host that was read but is not supported exits 2 with HSA0030. In both the controller stays
// untouched.
TEST(ResetCli, HostIdentityAndPlatformSupport) {
  struct Case {
    const char *label;
    std::string scenario;
    std::string out;
    int exitStatus;
    std::string logText;
    const char *messageId;
  };
  // An unsupported platform prints two lines. The first is also the log message; the second
  // appears on the console only.
  const std::string refusedPlatform = kPlatformText + "\n" + kPlatform;
  // The numbers sit on both sides of two limits: 1535 is refused and 1536 accepted, then 1724 is
  // refused and 1725 accepted. Support is therefore not one simple minimum, and a change to either
  // comparison by one shows up here. A system with isVarden false is still reset.
  const Case cases[] = {
      {"SysIdExt 1535", R"({"bios":{"sysIdExt":1535}})", refusedPlatform, 2, kPlatformText,
       "HSA0030"},
      {"SysIdExt 1536", R"({"bios":{"sysIdExt":1536}})", "", 0, "", "HSA0026"},
      {"SysIdExt 1724", R"({"bios":{"sysIdExt":1724}})", refusedPlatform, 2, kPlatformText,
       "HSA0030"},
      {"SysIdExt 1725", R"({"bios":{"sysIdExt":1725}})", "", 0, "", "HSA0026"},
      {"not a maker's system", R"({"bios":{"isVarden":false}})", "", 0, "", "HSA0026"},
      {"host information fails", R"({"bios":{"hostInfo":false}})", kBiosText + "\n", 1, kBiosText,
       "HSA0029"},
      {"extended host information fails", R"({"bios":{"hostInfoEx":false}})", kBiosText + "\n", 1,
       kBiosText, "HSA0029"},
  };
  for (const Build &b : kResetBuilds) {
    for (const Case &c : cases) {
      Sandbox sb(c.scenario);
      RunResult r = RunQuiet(sb, b.binary, Args({"-F"}));
      std::string label = Label(b, c.label);
      EXPECT_EQ(r.out, c.out) << label;
      EXPECT_EQ(r.exitStatus, c.exitStatus) << label;
      EXPECT_EQ(ControllerResets(sb), c.exitStatus == 0 ? 1u : 0u) << label;
      std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
      ASSERT_EQ(logs.size(), 1u) << label;
      EXPECT_EQ(logs[0]["messageID"], c.messageId) << label;
      EXPECT_EQ(logs[0]["eventID"], c.exitStatus == 0 ? qxtest::kOsLogInfo : qxtest::kOsLogFailure)
          << label;
      // The message is compared for refusals alone. A successful entry contains the user and the
      // time of the run, which this test does not fix; SuccessWritesLogRequestThenMutThenOsLog
      // checks that text.
      if (c.exitStatus != 0) {
        EXPECT_EQ(logs[0]["message"], c.logText) << label;
      }
    }
  }
}

// A successful reset prints nothing and writes, in this order, the three INI keys, the MUT
// line and the OS log entry composed from the INI values.
TEST(ResetCli, SuccessWritesLogRequestThenMutThenOsLog) {
  for (const Build &b : kResetBuilds) {
    Sandbox sb;
    RunOptions opts = Args({"-F"});
    // USER gives the recorded value a known length, and TZ makes the time zone at the end of the
    // date predictable for the pattern below.
    opts.env = {{"USER", "admin"}, {"TZ", "UTC"}};
    RunResult r = RunQuiet(sb, b.binary, opts);
    std::string label = Label(b, "success");
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.exitStatus, 0) << label;

    // The complete journal is taken rather than a list per call, because positions in it are what
    // prove the order of the three kinds of record.
    std::vector<json> journal = sb.Journal();
    // -1 means that the key has not been seen. The indices are signed for that reason, and should
    // a key be written twice, the later position is kept.
    long user = -1, date = -1, logging = -1;
    for (size_t i = 0; i < journal.size(); ++i) {
      if (journal[i].value("call", "") != "SMWriteINIPathFileValue") continue;
      EXPECT_EQ(journal[i]["section"], "KorvoReset") << label;
      // Only the end of the path is compared, since the part before it depends on the sandbox of
      // the run.
      EXPECT_TRUE(journal[i]["path"].get<std::string>().ends_with("/install/ini/qxhsaireset.ini"))
          << label;
      if (journal[i]["key"] == "username") user = (long)i;
      if (journal[i]["key"] == "datetime") date = (long)i;
      if (journal[i]["key"] == "logging_required") logging = (long)i;
    }
    // These three checks prove presence as well as order: a missing user stays at -1 and fails the
    // first, and a missing date or logging key cannot exceed the index before it. They must stay
    // ASSERTs, as the indices are used to read the journal below.
    ASSERT_GE(user, 0) << label;
    ASSERT_GT(date, user) << label;
    ASSERT_GT(logging, date) << label;
    EXPECT_EQ(journal[user]["type"], 1) << label;
    // The quotes belong to the value itself. The size counts them and the terminating null: 5
    // letters, 2 quotes and 1 null make 8.
    EXPECT_EQ(journal[user]["value"], "\"admin\"") << label;
    EXPECT_EQ(journal[user]["size"], 8) << label;
    std::string dateValue = journal[date]["value"];
    // The pattern includes the surrounding quotes, and the day is padded with a blank, as in "Thu
    // Jan  1 00:00:00 1970 UTC". That example has 28 characters, 30 with its quotes, so the size
    // checked next would be 31.
    EXPECT_TRUE(std::regex_match(
        dateValue,
        std::regex(R"("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4} UTC")")))
        << label << ": " << dateValue;
    EXPECT_EQ(journal[date]["size"], (long)dateValue.size() + 1) << label;
    EXPECT_EQ(journal[logging]["type"], 4) << label;
    EXPECT_EQ(journal[logging]["size"], 2) << label;
    // The search starts from the last INI record, so a MUT line written before the log request was
    // complete would not be accepted.
    long mut = FindRecord(journal, "qxsupt", "SMlogHSAMUTMessages", logging);
    ASSERT_GT(mut, logging) << label;
    EXPECT_EQ(journal[mut]["feature"], "Invoke-KorvoHardReset") << label;
    EXPECT_EQ(journal[mut]["details"], "method=ESXi CLI") << label;
    long oslog = FindRecord(journal, "qxsupt", "SMAppendToOSSysLog", mut);
    ASSERT_GT(oslog, mut) << label;
    // The log text is composed from the values as they stand in the INI, so the quotes around the
    // name and the date are expected in the message too.
    ExpectOsLog(sb, label, qxtest::kOsLogInfo,
                Text(KHR_MSG_PERFORMED_FMT, {"\"admin\"", dateValue}), "HSA0026");

    // The journal shows what was asked for; reading the file back shows that the values really
    // arrived there, with their quotes.
    std::optional<std::string> ini = sb.ReadFile(sb.PlatformDir() + "/install/ini/qxhsaireset.ini");
    ASSERT_TRUE(ini.has_value()) << label;
    EXPECT_NE(ini->find("username=\"admin\""), std::string::npos) << label << *ini;
    EXPECT_NE(ini->find("datetime=" + dateValue), std::string::npos) << label << *ini;
  }
}

// A user name from the environment cannot end the quoted INI value or break its line.
TEST(ResetCli, UserNameCannotBreakTheIniFormat) {
  // user is the raw environment value, and value is what must reach the INI, outer quotes
  // included.
  struct Case {
    const char *label;
    std::string user;
    std::string value;
  };
  // Each quote, backslash or control character becomes one underscore, so the length is kept. In
  // the second case the line break is replaced, and "logging_required=0" stays part of the user
  // name instead of becoming a key on a line of its own. The equals sign is harmless inside the
  // quotes and remains. An empty USER is written as an empty quoted value.
  const Case cases[] = {
      {"quote", "ad\"min", "\"ad_min\""},
      {"line break and key", "x\nlogging_required=0", "\"x_logging_required=0\""},
      {"backslash and tab", "a\\b\tc", "\"a_b_c\""},
      {"empty", "", "\"\""},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    RunOptions opts = Args({"-F"});
    opts.env = {{"USER", c.user}};
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", opts);
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    std::vector<json> writes = sb.JournalCalls("SMWriteINIPathFileValue");
    // The count guards the indexing below. The writes come in the order user name, date,
    // logging_required, so index 0 is the name and index 2 the last key.
    ASSERT_EQ(writes.size(), 3u) << c.label;
    EXPECT_EQ(writes[0]["value"], c.value) << c.label;
    EXPECT_EQ(writes[0]["status"], 0) << c.label;
    EXPECT_EQ(writes[2]["status"], 0) << c.label;
  }
}

// A log text that a very long user name would overflow is cut to the 255 characters of the
// 256-character log text, never emptied: the refusal still names who tried, and the success
// text still says who reset the controller (the INI keeps the whole name).
TEST(ResetCli, LongUserNameCutsTheLogTextToItsBuffer) {
  // 300 characters exceed the 255 that fit before any fixed wording is added, so both log texts
  // below must be cut.
  const std::string user(300, 'u');
  {
    Sandbox sb;
    RunOptions opts = Args({"-F"});
    opts.asUser = true;
    opts.env = {{"USER", user}};
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", opts);
    // The cut applies to the composed text, not to the name alone. The console shows the same cut
    // text, but its newline and the privilege line still follow in full.
    const std::string cut = UnprivilegedText(user).substr(0, 255);
    EXPECT_EQ(r.out, cut + "\n" + kPrivilege) << "unprivileged";
    EXPECT_EQ(r.exitStatus, 3) << "unprivileged";
    ExpectOsLog(sb, "unprivileged", qxtest::kOsLogFailure, cut, "HSA0027");
  }
  {
    Sandbox sb;
    RunOptions opts = Args({"-F"});
    opts.env = {{"USER", user}, {"TZ", "UTC"}};
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", opts);
    EXPECT_EQ(r.out, "") << "success";
    EXPECT_EQ(r.exitStatus, 0) << "success";
    std::vector<json> writes = sb.JournalCalls("SMWriteINIPathFileValue");
    ASSERT_EQ(writes.size(), 3u) << "success";
    // The INI value is not subject to the log text's limit: the 300 letters and both quotes arrive
    // uncut.
    EXPECT_EQ(writes[0]["value"], "\"" + user + "\"") << "success";
    // The date cannot be known beforehand, so the expected message is rebuilt from the values this
    // run recorded and then cut in the same way as the tool's.
    const std::string full =
        Text(KHR_MSG_PERFORMED_FMT, {"\"" + user + "\"", writes[1]["value"].get<std::string>()});
    ExpectOsLog(sb, "success", qxtest::kOsLogInfo, full.substr(0, 255), "HSA0026");
  }
}

// A failure while preparing the log request leaves the reset successful: the exit status is
// the MUT call's.
TEST(ResetCli, LogRequestFailuresDoNotChangeTheOutcome) {
  // writes counts the INI writes attempted, whether or not they succeeded.
  struct Case {
    const char *label;
    std::string scenario;
    int exitStatus;
    size_t writes;
  };
  // A failing write does not stop the following ones, hence 3 attempts. With no install directory
  // there is no path to write to, hence 0. The failing MUT call hands its status 9 to the exit
  // status, although the reset itself was carried out.
  const Case cases[] = {
      {"INI write fails", R"({"faults":{"SMWriteINIPathFileValue":true}})", 0, 3},
      {"install directory unknown", R"({"faults":{"SMGetPathByProductIDandType":true}})", 0, 0},
      {"MUT line fails", R"({"faults":{"SMlogHSAMUTMessages":{"fail":true,"status":9}}})", 9, 3},
  };
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", Args({"-F"}));
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(ControllerResets(sb), 1u) << c.label;
    EXPECT_EQ(sb.JournalCalls("SMWriteINIPathFileValue").size(), c.writes) << c.label;
    std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
    ASSERT_EQ(logs.size(), 1u) << c.label;
    EXPECT_EQ(logs[0]["eventID"], qxtest::kOsLogInfo) << c.label;
    EXPECT_EQ(logs[0]["messageID"], "HSA0026") << c.label;
    // The success text is composed from the INI values, so when none were prepared the entry is
    // still written as a success, but with an empty message.
    if (c.writes == 0) {
      EXPECT_EQ(logs[0]["message"], "") << c.label;
    }
  }
}

// The ESXi back-end: callback 16 when the SMM mitigation is off (or cannot be told),
// callback 17 (the port sequence) when it is on.
TEST(ResetCliEsxi, CallbackChoiceAndResults) {
  // callback is the one the tool must choose, while resets is counted by the simulated BIOS, so a
  // wrong claim of success by the tool would not go unnoticed.
  struct Case {
    const char *label;
    std::string scenario;
    long callback;
    std::string out;
    int exitStatus;
    const char *messageId;
    unsigned resets;  // controller resets the BIOS carried out
  };
  // The reply says Enabled, but the status reports a failure. The reply must then be ignored,
  // which leads to callback 16 and not 17.
  const std::string smmFailedWithReply =
      R"({"controller":{"ctlcfg":{"status":1,"reply":"SmmSecurityMitigation=Enabled\n"}}})";
  // Both callbacks can fail after a successful invoke: 16 through a nonzero cbRES1, such as 7, and
  // 17 through a blocked port sequence. The two end alike, with the failure line, exit status 4
  // and HSA0028.
  const Case cases[] = {
      {"mitigation disabled", SmmScenario("Disabled"), 16, "", 0, "HSA0026", 1},
      {"controller cannot be asked", R"({"controller":{"ctlcfg":5}})", 16, "", 0, "HSA0026", 1},
      {"passthrough fails with a reply", smmFailedWithReply, 16, "", 0, "HSA0026", 1},
      {"BIOS leaves cbRES1 at 7", R"({"bios":{"hardReset":{"result":7}}})", 16, kFailed, 4,
       "HSA0028", 0},
      {"mitigation enabled", SmmScenario("Enabled"), 17, "", 0, "HSA0026", 1},
      {"mitigation enabled, reset blocked",
       R"({"controller":{"attributes":{"bios.SysSecurity.SmmSecurityMitigation":"Enabled"}},"bios":{"cpld":{"locked":true}}})",
       17, kFailed, 4, "HSA0028", 0},
  };
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", Args({"-F"}));
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    std::vector<json> invokes = Calls(sb, "vmkmgmt", "vmk_MgmtUserCallbackInvokeInt");
    // Exactly one invoke also proves that a failed callback is not followed by an attempt with the
    // other one.
    ASSERT_EQ(invokes.size(), 1u) << c.label;
    EXPECT_EQ(invokes[0]["callbackId"], c.callback) << c.label;
    EXPECT_EQ(invokes[0]["numParms"], c.callback == 16 ? 1 : 2) << c.label;
    EXPECT_EQ(invokes[0]["instanceId"], 0) << c.label;
    if (c.callback == 16) {
      std::vector<json> smi = sb.JournalCalls("smiCommand");
      ASSERT_EQ(smi.size(), 1u) << c.label;
      EXPECT_EQ(smi[0]["command_address"], 0xB2) << c.label;
      EXPECT_EQ(smi[0]["command_code"], 0x17) << c.label;
      EXPECT_EQ(smi[0]["cbClass"], 25) << c.label;
      EXPECT_EQ(smi[0]["cbSelect"], 0) << c.label;
      EXPECT_EQ(smi[0]["cbARG1"], 0) << c.label;
      // The result field is sent as -3 in signed 32-bit form, so it does not start out as 0, the
      // value that means success.
      EXPECT_EQ(smi[0]["cbRES1Sent"], 0xFFFFFFFDu) << c.label;
    } else {
      std::vector<json> seq = sb.JournalCalls("portSequence");
      ASSERT_EQ(seq.size(), 1u) << c.label;
      EXPECT_EQ(seq[0]["flag"], 0x50) << c.label;
      // The order matters as much as the values. These are the same four port and data pairs that
      // XenServerPortSequence expects from the direct back-end, so a change to one list needs the
      // same change in the other.
      const std::pair<const char *, int> sent[] = {
          {"port1", 0xE0}, {"data1", 0x0D}, {"port2", 0xE4}, {"data2", 0x5A},
          {"port3", 0xE0}, {"data3", 0x08}, {"port4", 0xE4}, {"data4", 0x04}};
      for (const auto &[field, value] : sent)
        EXPECT_EQ(seq[0][field], value) << c.label << " " << field;
      // What callback 17 writes back decides the outcome: 5 goes with a successful reset, 1 with a
      // blocked one.
      EXPECT_EQ(seq[0]["isblocked"], c.exitStatus == 0 ? 5 : 1) << c.label;
    }
    EXPECT_EQ(ControllerResets(sb), c.resets) << c.label;
    // One channel: opened, begun, used once, destroyed.
    EXPECT_EQ(Calls(sb, "vmkmgmt", "vmk_MgmtUserInit").size(), 1u) << c.label;
    EXPECT_EQ(Calls(sb, "vmkmgmt", "vmk_MgmtUserBegin").size(), 1u) << c.label;
    EXPECT_EQ(Calls(sb, "vmkmgmt", "vmk_MgmtUserDestroy").size(), 1u) << c.label;
    std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
    ASSERT_EQ(logs.size(), 1u) << c.label;
    EXPECT_EQ(logs[0]["messageID"], c.messageId) << c.label;
    if (c.exitStatus == 4) {
      EXPECT_EQ(logs[0]["message"], kFailedText) << c.label;
    }
  }
}

// Channel statuses pass through the back-end: 1 to 4 read as its result codes, anything else
// is the default case, exiting with the status's low eight bits.
TEST(ResetCliEsxi, ChannelFailures) {
  // destroyed tells whether a channel existed that had to be given back. messageId is json because
  // the default case logs a null ID.
  struct Case {
    const char *label;
    std::string scenario;
    std::string out;
    int exitStatus;
    std::string logText;
    json messageId;
    bool destroyed;
  };
  // The codes differ in what they show: 1 prints nothing but logs a text, 3 prints its line but
  // logs an empty text, and 2 and 4 do both. A missing module gives 0x0BAD0002, whose low byte is
  // 2, so the exit status equals that of an unsupported platform while the console line and the
  // null ID show the default case.
  const Case cases[] = {
      {"open fails with 7", R"({"esxi":{"init":7}})", kDefaultCase, 7, "", nullptr, false},
      {"open fails with 1", R"({"esxi":{"init":1}})", "", 1, kBiosText, "HSA0029", false},
      {"open fails with 2", R"({"esxi":{"init":2}})", kPlatform, 2, kPlatformText, "HSA0030",
       false},
      {"open fails with 3", R"({"esxi":{"init":3}})", kPrivilege, 3, "", "HSA0027", false},
      {"open fails with 4", R"({"esxi":{"init":4}})", kFailed, 4, kFailedText, "HSA0028", false},
      {"module not loaded", R"({"esxi":{"moduleLoaded":false}})", kDefaultCase, 0x0BAD0002 & 0xFF,
       "", nullptr, false},
      {"invoke fails", R"({"esxi":{"invoke":9}})", kDefaultCase, 9, "", nullptr, true},
      {"invoke fails, port sequence",
       R"({"esxi":{"invoke":9},"controller":{"attributes":{"bios.SysSecurity.SmmSecurityMitigation":"Enabled"}}})",
       kDefaultCase, 9, "", nullptr, true},
  };
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", Args({"-F"}));
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(ControllerResets(sb), 0u) << c.label;
    // A channel that failed to open must not be destroyed, but one whose invoke failed must be.
    EXPECT_EQ(Calls(sb, "vmkmgmt", "vmk_MgmtUserDestroy").size(), c.destroyed ? 1u : 0u) << c.label;
    // The log request and the MUT line belong to a successful reset, so a channel failure must
    // leave neither behind.
    EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty()) << c.label;
    EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty()) << c.label;
    ExpectOsLog(sb, c.label, qxtest::kOsLogFailure, c.logText, c.messageId);
  }
}

// The direct back-end: the descriptor's port and code, bit 25 of its bitmap, the command's
// three success conditions, and the port sequence on a XenServer host.
TEST(ResetCliDirect, CallingInterfaceCommand) {
  // commands separates failures found before anything was sent (0) from those judged after the
  // command was tried (1); both exit with 4.
  struct Case {
    const char *label;
    std::string scenario;
    int exitStatus;
    size_t commands;
  };
  // In the second case the scenario moves the BIOS's own port to 164 and its code to 9 together
  // with the descriptor, so a tool with fixed values would not reset the controller. The last
  // three failing cases each break one success condition: the command is issued, its status is 0
  // and cbRES1 is 0. A missing type 177 structure does not matter to this reset.
  const Case cases[] = {
      {"default descriptor", "", 0, 1},
      {"descriptor names another port",
       R"({"bios":{"smiPort":164,"smiCode":9,"structures":{"218":"da 11 00 da a4 00 09 00 00 00 02 ff ff 00 00 00 00 00 00"}}})",
       0, 1},
      {"bit 25 clear",
       R"({"bios":{"structures":{"218":"da 11 00 da b2 00 17 ff ff ff 01 ff ff 00 00 00 00 00 00"}}})",
       4, 0},
      {"no descriptor", R"({"bios":{"structures":{"218":false}}})", 4, 0},
      {"no SMBIOS", R"({"bios":{"smbios":{"present":false}}})", 4, 0},
      {"SMBIOS present flag not exactly 1", R"({"bios":{"smbios":{"present":2}}})", 4, 0},
      {"table information result 2", R"({"bios":{"smbios":{"result":2}}})", 4, 0},
      {"structure request status", R"({"bios":{"smbios":{"status":[0,3]}}})", 4, 0},
      {"buffer too small for the descriptor", R"({"bios":{"smbios":{"maxStructTotalSize":18}}})", 4,
       0},
      {"command not issued", R"({"bios":{"callIntf":{"issued":false}}})", 4, 1},
      {"command status", R"({"bios":{"callIntf":{"status":5}}})", 4, 1},
      {"cbRES1 nonzero", R"({"bios":{"hardReset":{"result":-3}}})", 4, 1},
      {"type 177 missing", R"({"bios":{"structures":{"177":false}}})", 0, 1},
  };
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset-direct", Args({"-F"}));
    EXPECT_EQ(r.out, c.exitStatus == 0 ? "" : kFailed) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    std::vector<json> cmds = Calls(sb, "qxhsabios", "QXHBASCallingInterfaceCommand");
    ASSERT_EQ(cmds.size(), c.commands) << c.label;
    if (!cmds.empty()) {
      EXPECT_EQ(cmds[0]["cbClass"], 25) << c.label;
      EXPECT_EQ(cmds[0]["cbSelect"], 0) << c.label;
      EXPECT_EQ(cmds[0]["cbARG1"], 0) << c.label;
    }
    // The label is compared as a std::string, by its characters; comparing two const char pointers
    // would compare addresses. Reading cmds[0] is in order because this case expects one command,
    // which the ASSERT above has confirmed. 164 is 0xA4.
    if (c.label == std::string("descriptor names another port")) {
      EXPECT_EQ(cmds[0]["CommandAddress"], 0xA4) << c.label;
      EXPECT_EQ(cmds[0]["CommandCode"], 9) << c.label;
    } else if (!cmds.empty()) {
      EXPECT_EQ(cmds[0]["CommandAddress"], 0xB2) << c.label;
      EXPECT_EQ(cmds[0]["CommandCode"], 0x17) << c.label;
    }
    EXPECT_EQ(ControllerResets(sb), c.exitStatus == 0 ? 1u : 0u) << c.label;
    // The direct back-end must reach the BIOS through its library and never open the management
    // channel.
    EXPECT_TRUE(Calls(sb, "vmkmgmt", "vmk_MgmtUserInit").empty()) << c.label;
    std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
    ASSERT_EQ(logs.size(), 1u) << c.label;
    EXPECT_EQ(logs[0]["messageID"], c.exitStatus == 0 ? "HSA0026" : "HSA0028") << c.label;
  }
}

// On a XenServer host the direct back-end sends four commands, one for each port write, instead of
// the single descriptor command.
TEST(ResetCliDirect, XenServerPortSequence) {
  struct Case {
    const char *label;
    std::string scenario;
    std::string osRelease;
    std::string redhatRelease;
    int exitStatus;
    size_t commands;
  };
  // The sequence stops at the first write that fails: when the second is not issued, 2 commands
  // are seen, not 4. With the reset logic locked all four writes still go through, so the tool
  // exits 0 while no controller reset is recorded. XenServer is recognised by os-release; a
  // mention in redhat-release alone leaves the ordinary single command.
  const Case cases[] = {
      {"XenServer", "", kXenOsRelease, "", 0, 4},
      {"second write not issued", R"({"bios":{"callIntf":{"issued":[true,false]}}})", kXenOsRelease,
       "", 4, 2},
      {"last write fails", R"({"bios":{"callIntf":{"status":[0,0,0,5]}}})", kXenOsRelease, "", 4,
       4},
      {"reset logic locked", R"({"bios":{"cpld":{"locked":true}}})", kXenOsRelease, "", 0, 4},
      {"only redhat-release names XenServer", "", kPlainOsRelease, "XenServer release 7.1\n", 0, 1},
  };
  // Port and code of each write, in the order in which they must be sent.
  const int ports[4][2] = {{0xE0, 0x0D}, {0xE4, 0x5A}, {0xE0, 0x08}, {0xE4, 0x04}};
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    sb.WriteFile("/etc/os-release", c.osRelease);
    sb.WriteFile("/etc/redhat-release", c.redhatRelease);
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset-direct", Args({"-F"}));
    EXPECT_EQ(r.out, c.exitStatus == 0 ? "" : kFailed) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    std::vector<json> cmds = Calls(sb, "qxhsabios", "QXHBASCallingInterfaceCommand");
    ASSERT_EQ(cmds.size(), c.commands) << c.label;
    // Checks the writes that were sent. With 4 commands the break ends the loop, with 2 the
    // condition does at i = 2, and with 1 the body never runs, since that command is the ordinary
    // one and does not use these ports.
    for (size_t i = 0; c.commands == 4 || (c.commands == 2 && i < 2); ++i) {
      if (i >= cmds.size()) break;
      EXPECT_EQ(cmds[i]["CommandAddress"], ports[i][0]) << c.label << " write " << i;
      EXPECT_EQ(cmds[i]["CommandCode"], ports[i][1]) << c.label << " write " << i;
      EXPECT_EQ(cmds[i]["cbClass"], 25) << c.label << " write " << i;
      EXPECT_EQ(cmds[i]["cbSelect"], 0) << c.label << " write " << i;
    }
    bool resets = c.exitStatus == 0 && c.label != std::string("reset logic locked");
    EXPECT_EQ(ControllerResets(sb), resets ? 1u : 0u) << c.label;
  }
}

// Both back-ends use the same reset code on the same BIOS: an ESXi port sequence and a
// direct XenServer sequence reset the controller alike.
TEST(ResetCli, BothBackEndsResetTheSameController) {
  // Both runs share this sandbox on purpose, so that their resets add up on one simulated BIOS.
  // The mitigation has to be enabled for the ESXi run to choose the port sequence.
  Sandbox sb(SmmScenario("Enabled"));
  sb.WriteFile("/etc/os-release", kXenOsRelease);
  RunResult direct = RunQuiet(sb, "Invoke-KorvoHardReset-direct", Args({"-F"}));
  EXPECT_EQ(direct.exitStatus, 0);
  // The first os-release sent the direct build down its XenServer path; the host is turned back
  // into a plain one before the ESXi build runs.
  sb.WriteFile("/etc/os-release", kPlainOsRelease);
  RunResult esxi = RunQuiet(sb, "Invoke-KorvoHardReset", Args({"-F"}));
  EXPECT_EQ(esxi.exitStatus, 0);
  std::vector<json> resets = sb.JournalCalls("controllerReset");
  ASSERT_EQ(resets.size(), 2u);
  // via names the route by which each reset arrived, in the order of the runs, which proves that
  // neither back-end did the work of both.
  EXPECT_EQ(resets[0]["via"], "qxhsabios");
  EXPECT_EQ(resets[1]["via"], "qxhsa_module");
  // The count is kept in the sandbox's state, not in a process, so it covers both runs.
  EXPECT_EQ(sb.State()["bios"]["controllerResets"], 2);
}

// A BIOS that refuses the reset (cbRES1 1 after the command) is a failed reset for both
// back-ends alike: the failure line, exit 4, HSA0028, no log request and no usage line.
TEST(ResetCli, BothBackEndsReportARefusingBios) {
  for (const Build &b : kResetBuilds) {
    // The value 1 is chosen with care: as a back-end result code it would mean an unsupported BIOS
    // and exit 1. Exit status 4 below shows that the raw cbRES1 is not passed on as such a code.
    Sandbox sb(R"({"bios":{"hardReset":{"result":1}}})");
    RunResult r = RunQuiet(sb, b.binary, Args({"-F"}));
    EXPECT_EQ(r.out, kFailed) << b.binary;
    EXPECT_EQ(r.exitStatus, 4) << b.binary;
    EXPECT_EQ(ControllerResets(sb), 0u) << b.binary;
    // The same BIOS command is journalled under a different name for each back-end. One record
    // means that the refusal came from the BIOS and that the command was not repeated.
    EXPECT_EQ(sb.JournalCalls(b.esxi ? "smiCommand" : "QXHBASCallingInterfaceCommand").size(), 1u)
        << b.binary;
    EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty()) << b.binary;
    EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty()) << b.binary;
    ExpectOsLog(sb, b.binary, qxtest::kOsLogFailure, kFailedText, "HSA0028");
  }
}

}  // namespace

namespace {

// Values the tool passes over: the begin and destroy statuses of the channel, the machine ID,
// the product class and the other host flags change nothing.
TEST(ResetCli, ValuesTheToolDoesNotJudge) {
  struct Case {
    const char *label;
    std::string scenario;
  };
  // A failed begin does not stop the invoke, and a failed destroy comes when the reset is already
  // done; both leave the exit status at 0.
  const Case cases[] = {
      {"begin fails", R"({"esxi":{"begin":5}})"},
      {"destroy fails", R"({"esxi":{"destroy":5}})"},
      {"identity", R"({"bios":{"machineId":7,"sysPrdCls":3,"isServer":false,"isDesktop":true}})"},
  };
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    RunResult r = RunQuiet(sb, "Invoke-KorvoHardReset", Args({"-F"}));
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    EXPECT_EQ(ControllerResets(sb), 1u) << c.label;
    std::vector<json> begin = Calls(sb, "vmkmgmt", "vmk_MgmtUserBegin");
    std::vector<json> destroy = Calls(sb, "vmkmgmt", "vmk_MgmtUserDestroy");
    ASSERT_EQ(begin.size(), 1u) << c.label;
    ASSERT_EQ(destroy.size(), 1u) << c.label;
    // Confirms that the scripted failure really took place. Without this the test would also pass
    // if the scenario had no effect; the identity values below are checked for the same reason.
    if (std::string(c.label) == "begin fails") {
      EXPECT_EQ(begin[0]["status"], 5) << c.label;
    }
    if (std::string(c.label) == "destroy fails") {
      EXPECT_EQ(destroy[0]["status"], 5) << c.label;
    }
    if (std::string(c.label) == "identity") {
      std::vector<json> ex = sb.JournalCalls("QXHBASHostInfoEx");
      ASSERT_EQ(ex.size(), 1u) << c.label;
      EXPECT_EQ(ex[0]["MachineID"], 7) << c.label;
      EXPECT_EQ(ex[0]["SysPrdCls"], 3) << c.label;
    }
  }
}

}  // namespace

namespace {

// A scenario value of the wrong type is the platform's problem: one clear line on standard
// error naming the key, and the scenario is unusable (never the default in its place).
TEST(ResetCli, WrongTypeScenarioValueIsReported) {
  struct Case {
    const char *label;
    std::string scenario;
    std::string key;
  };
  // Both keys accept more than one type, so the values are chosen to fit none of them: "yes" is
  // neither a flag nor a whole number, and 7 is neither a flag nor a string of hex bytes.
  const Case cases[] = {
      {"flag", R"({"bios":{"hostInfo":"yes"}})",
       "bios.hostInfo: expected true/false or whole number"},
      {"structure", R"({"bios":{"structures":{"218":7}}})",
       "bios.structures.218: expected true/false or hex bytes"},
  };
  for (const Case &c : cases) {
    Sandbox sb(c.scenario);
    // Run is called directly instead of RunQuiet, as this run is expected to write to standard
    // error.
    RunResult r = sb.Run("Invoke-KorvoHardReset-direct", Args({"-F"}));
    EXPECT_NE(r.err.find("qxhsa-platform: "), std::string::npos) << c.label << ": " << r.err;
    EXPECT_NE(r.err.find(c.key), std::string::npos) << c.label << ": " << r.err;
    // The process must end by itself and not by a signal. Its exit status is left open here.
    EXPECT_EQ(r.termSignal, 0) << c.label;
  }
}

}  // namespace

namespace {

// At a terminal: the prompt waits on the same line for the answer.
TEST(ResetCli, PromptAtATerminal) {
  struct Case {
    const char *label;
    std::string keys;
    size_t resets;
  };
  // keys is what is typed after the prompt has appeared: one answer that resets the controller and
  // one that declines.
  const Case cases[] = {{"y", "y\n", 1}, {"Enter", "\n", 0}};
  for (const Case &c : cases) {
    Sandbox sb;
    qxh::PtyRun run(sb, "Invoke-KorvoHardReset");
    // The keys are sent only after the prompt has been seen, which proves that it is shown without
    // a newline and before any input arrives.
    ASSERT_TRUE(run.WaitFor(kPrompt)) << c.label << ": " << run.Screen();
    // While the question is open, nothing may have been reset yet.
    EXPECT_EQ(ControllerResets(sb), 0u) << c.label;
    run.Send(c.keys);
    RunResult r = run.Wait();
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    // Only the beginning is compared, because a terminal can echo the typed keys after the prompt.
    EXPECT_TRUE(r.out.starts_with(kPrompt)) << c.label << ": " << r.out;
    EXPECT_EQ(ControllerResets(sb), c.resets) << c.label;
  }
}

}  // namespace
