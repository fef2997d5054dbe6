// Invoke-ACPowerCycle driven as a process, both builds (ESXi and direct back-end): the help
// and usage refusals, the XenServer and privilege refusals, the SMM and platform checks, the
// request, cancel and status sequences across runs on one BIOS, the failure paths, and the
// controller log, OS log and MUT records of a success.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reset_test_common.h"
#include "qxtest_oslog.h"
#include "qxtest_power_texts.h"

namespace {

using namespace qxreset;
using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;

using qxtest::vac::Text;

// A message as the tool prints it: on a line of its own.
std::string Line(VAC_MSG m) { return Text(m) + "\n"; }

const std::string kHelp = Line(VAC_MSG_HELP_USAGE) + Line(VAC_MSG_HELP_PURPOSE) +
                          Line(VAC_MSG_HELP_MANDATORY) + Line(VAC_MSG_HELP_REQUEST) +
                          Line(VAC_MSG_HELP_STATUS) + Line(VAC_MSG_HELP_CANCEL);
const std::string kUnsupportedOs = Line(VAC_MSG_UNSUPPORTED_OS);
const std::string kNotSupported = Line(VAC_MSG_NOT_SUPPORTED);
const std::string kSmm = Line(VAC_MSG_SMM_ENABLED);
const std::string kNonePending = Line(VAC_MSG_NONE_PENDING);
const std::string kPending = Line(VAC_MSG_PENDING);
const std::string kAlreadySet = Line(VAC_MSG_ALREADY_SET);
const std::string kActivationFailed = Line(VAC_MSG_ACTIVATION_FAILED);
const std::string kNotPending = Line(VAC_MSG_NOT_PENDING);
const std::string kCancelFailed = Line(VAC_MSG_CANCEL_FAILED);

std::string PrivilegeText(const std::string &user) {
  return Text(VAC_MSG_UNPRIVILEGED_FMT, {user});
}

std::string ActivatedText(const std::string &user, const std::string &stamp) {
  return Text(VAC_MSG_ACTIVATED_FMT, {user, stamp});
}

std::string CancelledText(const std::string &user, const std::string &stamp) {
  return Text(VAC_MSG_CANCELLED_FMT, {user, stamp});
}

// regex_match has to consume the whole string, so a trailing line break fails. The day takes two
// columns padded with a blank: the fifth is " 5", and "05" doesn't match, because the first column
// allows just a blank, 1, 2 or 3.
bool IsTimeStamp(const std::string &s) {
  return std::regex_match(
      s, std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4})"));
}

bool Pending(const Sandbox &sb) {
  json state = sb.State();
  // A state with no bios entry, or with no flag in it, counts as not pending, so the helper also
  // works on a sandbox in which nothing was ever requested.
  return state.contains("bios") && state["bios"].value("fullPowerCyclePending", false);
}

TEST(PowerCli, UsageAndHelp) {
  struct Case {
    const char *label;
    std::vector<std::string> args;
    bool asUser;
    std::string out;
    int exitStatus;
  };
  // The rows show the order of the tests on the argument. A wrong count, -h, --help and
  // get-status1, one character longer than get-status, end in help with 255 even without
  // privileges. An argument of at most 10 characters that matches no command, such as Request or
  // -help, gets further and ends in the same help with 0. 255 is -1 cut to the eight bits of an
  // exit status.
  const Case cases[] = {
      {"no argument", {}, false, kHelp, 255},
      {"two arguments", {"request", "cancel"}, false, kHelp, 255},
      {"-h", {"-h"}, false, kHelp, 255},
      {"--help", {"--help"}, false, kHelp, 255},
      {"--help unprivileged", {"--help"}, true, kHelp, 255},
      {"11 characters", {"get-status1"}, false, kHelp, 255},
      {"11 characters unprivileged", {"get-status1"}, true, kHelp, 255},
      {"capital R", {"Request"}, false, kHelp, 0},
      {"-help is an option", {"-help"}, false, kHelp, 0},
      {"10 characters", {"get-statuz"}, false, kHelp, 0},
  };
  for (const Build &b : kPowerBuilds) {
    for (const Case &c : cases) {
      Sandbox sb;
      RunOptions opts = Args(c.args);
      opts.asUser = c.asUser;
      RunResult r = RunQuiet(sb, b.binary, opts);
      std::string label = Label(b, c.label);
      EXPECT_EQ(r.out, c.out) << label;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(r.exitStatus, c.exitStatus) << label;
      EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty()) << label;
      EXPECT_TRUE(sb.JournalCalls("fullPowerCycle").empty()) << label;
      EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty()) << label;
    }
  }
}

TEST(PowerCli, XenServerIsRefusedBeforeAnything) {
  // Help requests and bad argument lists are included because they would otherwise print kHelp
  // with 255. Getting kUnsupportedOs for them shows that the operating system is checked before
  // the arguments, and -7 arrives as 249 in eight bits.
  const std::vector<std::vector<std::string>> argLists = {{"-h"}, {"request"}, {}, {"get-status1"}};
  for (const Build &b : kPowerBuilds) {
    for (const auto &args : argLists) {
      Sandbox sb;
      sb.WriteFile("/etc/os-release", kXenOsRelease);
      RunResult r = RunQuiet(sb, b.binary, Args(args));
      std::string label = Label(b, args.empty() ? "no argument" : args[0]);
      EXPECT_EQ(r.out, kUnsupportedOs) << label;
      EXPECT_EQ(r.exitStatus, 256 - 7) << label;
      EXPECT_TRUE(sb.JournalCalls("fullPowerCycle").empty()) << label;
    }
  }
}

TEST(PowerCli, UnprivilegedUserIsRefusedAndLogged) {
  struct Case {
    const char *label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string user;
  };
  const Case cases[] = {
      {"request", {"request"}, {{"USER", "nobody"}}, "nobody"},
      {"-help", {"-help"}, {{"USER", "nobody"}}, "nobody"},
      {"USER unset", {"get-status"}, {}, "root"},
  };
  for (const Build &b : kPowerBuilds) {
    for (const Case &c : cases) {
      Sandbox sb;
      RunOptions opts = Args(c.args);
      opts.asUser = true;
      opts.env = c.env;
      if (c.env.empty()) opts.unsetEnv = {"USER"};
      RunResult r = RunQuiet(sb, b.binary, opts);
      std::string label = Label(b, c.label);
      EXPECT_EQ(r.out, PrivilegeText(c.user) + "\n") << label;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(r.exitStatus, 3) << label;
      std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
      ASSERT_EQ(logs.size(), 1u) << label;
      qxtest::ExpectOsLog(
          logs[0],
          {2, 4, qxtest::kOsLogPrivilege, "Invoke-ACPowerCycle", PrivilegeText(c.user), "HSA0033"},
          label);
      EXPECT_TRUE(sb.JournalCalls("fullPowerCycle").empty()) << label;
      EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty()) << label;
    }
  }
}

TEST(PowerCli, SmmAndPlatformChecks) {
  struct Case {
    const char *label;
    std::string scenario;
    std::string out;
    int exitStatus;
    // True means that the direct build must give the same output and exit status as the ESXi
    // build, on accepting rows as well. The one false row has isVarden off: the ESXi build goes on
    // to the status query there, while the direct build must print kNotSupported with 253.
    bool directOut;  // the direct build refuses too
  };
  // The refused ids 1812 and 1864 stand beside the accepted 1813 and 1865, so each pair pins an
  // edge. The failed SMM passthrough carries Enabled in its reply and still passes, because the
  // reply counts only when the passthrough succeeded. Platform refusals exit with 253, and the SMM
  // one prints its own text before kNotSupported.
  const Case cases[] = {
      {"SMM mitigation enabled", SmmScenario("Enabled"), kSmm + kNotSupported, 253, true},
      {"SMM passthrough fails with a reply",
       R"({"controller":{"ctlcfg":{"status":1,"reply":"SmmSecurityMitigation=Enabled\n"}}})",
       kNonePending, 0, true},
      {"SysIdExt 1812", R"({"bios":{"sysIdExt":1812}})", kNotSupported, 253, true},
      {"SysIdExt 1813", R"({"bios":{"sysIdExt":1813}})", kNonePending, 0, true},
      {"SysIdExt 1864", R"({"bios":{"sysIdExt":1864}})", kNotSupported, 253, true},
      {"SysIdExt 1865", R"({"bios":{"sysIdExt":1865}})", kNonePending, 0, true},
      {"host information fails", R"({"bios":{"hostInfo":false}})", kNotSupported, 253, true},
      {"extended host information fails", R"({"bios":{"hostInfoEx":false}})", kNotSupported, 253,
       true},
      {"not a maker's system", R"({"bios":{"isVarden":false}})", kNonePending, 0, false},
      {"capital R after the checks", "", kHelp, 0, true},
      {"capital R, SMM mitigation enabled", SmmScenario("Enabled"), kSmm + kNotSupported, 253,
       true},
      {"capital R, SysIdExt 1864", R"({"bios":{"sysIdExt":1864}})", kNotSupported, 253, true},
  };
  for (const Build &b : kPowerBuilds) {
    for (const Case &c : cases) {
      Sandbox sb(c.scenario);
      // The option is chosen by the label's prefix, so renaming a capital R row changes what it
      // runs. Those rows pass Request, which is unknown but gets past the first argument test. It
      // prints help when the platform checks pass and the refusal when one fails, so the checks
      // come before the option is matched.
      bool capital = std::string(c.label).starts_with("capital R");
      RunResult r = RunQuiet(sb, b.binary, Args({capital ? "Request" : "get-status"}));
      std::string label = Label(b, c.label);
      if (b.esxi || c.directOut) {
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.exitStatus, c.exitStatus) << label;
      } else {
        EXPECT_EQ(r.out, kNotSupported) << label;
        EXPECT_EQ(r.exitStatus, 253) << label;
      }
      EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty()) << label;
    }
  }
}

// Request, status and cancel across runs: the pending power cycle is the BIOS's state, so a
// request of one run is pending in the next, whichever build makes the call.
TEST(PowerCli, RequestStatusCancelAcrossRuns) {
  for (const Build &b : kPowerBuilds) {
    const Build &other = b.esxi ? kPowerBuilds[1] : kPowerBuilds[0];
    Sandbox sb;
    RunOptions opts = Args({"get-status"});
    opts.env = {{"USER", "admin"}};
    struct Step {
      const char *label;
      const Build *build;
      const char *option;
      std::string out;  // "" for a success report, checked below
      int exitStatus;
      bool pendingAfter;
    };
    const Step steps[] = {
        {"status, none", &b, "get-status", kNonePending, 0, false},
        {"cancel, none", &b, "cancel", kNotPending, 0, false},
        {"request", &b, "request", "", 0, true},
        {"status, pending", &b, "get-status", kPending, 1, true},
        {"status from the other build", &other, "get-status", kPending, 1, true},
        {"request again", &b, "request", kAlreadySet, 0, true},
        {"cancel", &b, "cancel", "", 0, false},
        {"status after cancel", &other, "get-status", kNonePending, 0, false},
    };
    // Requests and cancels that reached the BIOS (status queries aside).
    auto commands = [&sb]() {
      size_t n = 0;
      for (const json &a : sb.JournalCalls("fullPowerCycle")) n += a["action"] != "status";
      return n;
    };
    for (const Step &s : steps) {
      size_t commandsBefore = commands();
      size_t lclBefore = sb.JournalCalls("SMHOSMIExportLogLCL").size();
      size_t mutBefore = sb.JournalCalls("SMlogHSAMUTMessages").size();
      size_t logBefore = sb.JournalCalls("SMAppendToOSSysLog").size();
      opts.args = {s.option};
      RunResult r = RunQuiet(sb, s.build->binary, opts);
      std::string label = Label(*s.build, s.label);
      EXPECT_EQ(r.exitStatus, s.exitStatus) << label;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(Pending(sb), s.pendingAfter) << label;
      std::vector<json> lcl = sb.JournalCalls("SMHOSMIExportLogLCL");
      std::vector<json> mut = sb.JournalCalls("SMlogHSAMUTMessages");
      std::vector<json> logs = sb.JournalCalls("SMAppendToOSSysLog");
      EXPECT_EQ(commands(), commandsBefore + (s.out.empty() ? 1 : 0)) << label;
      if (!s.out.empty()) {
        EXPECT_EQ(r.out, s.out) << label;
        EXPECT_EQ(lcl.size(), lclBefore) << label;
        EXPECT_EQ(mut.size(), mutBefore) << label;
        EXPECT_EQ(logs.size(), logBefore) << label;
        continue;
      }
      bool isRequest = std::string(s.option) == "request";
      ASSERT_EQ(lcl.size(), lclBefore + 1) << label;
      const json &entry = lcl.back();
      EXPECT_EQ(entry["messageID"], isRequest ? "HSA0031" : "HSA0032") << label;
      EXPECT_EQ(entry["argumentCount"], 2) << label;
      ASSERT_EQ(entry["arguments"].size(), 2u) << label;
      EXPECT_EQ(entry["arguments"][0], "admin") << label;
      std::string stamp = entry["arguments"][1];
      EXPECT_TRUE(IsTimeStamp(stamp)) << label << ": " << stamp;
      std::string text = isRequest ? ActivatedText("admin", stamp) : CancelledText("admin", stamp);
      EXPECT_EQ(r.out, text + "\n") << label;
      ASSERT_EQ(logs.size(), logBefore + 1) << label;
      qxtest::ExpectOsLog(logs.back(),
                          {4, 4, isRequest ? qxtest::kOsLogInfo : qxtest::kOsLogCancel,
                           "Invoke-ACPowerCycle", text, isRequest ? "HSA0031" : "HSA0032"},
                          label);
      ASSERT_EQ(mut.size(), mutBefore + 1) << label;
      EXPECT_EQ(mut.back()["feature"], "Full Power Cycle") << label;
      EXPECT_EQ(mut.back()["details"],
                std::string("command=") + (isRequest ? "Activate" : "Cancel") + ",method=ESXi CLI")
          << label;
    }
  }
}

// The success report's order: controller log, console, OS log, then the MUT line at exit.
TEST(PowerCli, SuccessRecordsInOrder) {
  for (const Build &b : kPowerBuilds) {
    Sandbox sb;
    RunResult r = RunQuiet(sb, b.binary, Args({"request"}));
    EXPECT_EQ(r.exitStatus, 0) << b.binary;
    std::vector<json> journal = sb.Journal();
    long req = -1;
    for (size_t i = 0; i < journal.size(); ++i) {
      if (journal[i].value("call", "") == "fullPowerCycle" && journal[i]["action"] == "request")
        req = (long)i;
    }
    ASSERT_GE(req, 0) << b.binary;
    long lcl = FindRecord(journal, "qxsupt", "SMHOSMIExportLogLCL", req);
    long log = FindRecord(journal, "qxsupt", "SMAppendToOSSysLog", req);
    long mut = FindRecord(journal, "qxsupt", "SMlogHSAMUTMessages", req);
    EXPECT_GT(lcl, req) << b.binary;
    EXPECT_GT(log, lcl) << b.binary;
    EXPECT_GT(mut, log) << b.binary;
    // One status query, then the request; the ESXi build opens a channel for each.
    std::vector<json> actions = sb.JournalCalls("fullPowerCycle");
    ASSERT_EQ(actions.size(), 2u) << b.binary;
    EXPECT_EQ(actions[0]["action"], "status") << b.binary;
    EXPECT_EQ(actions[1]["action"], "request") << b.binary;
    // The direct build must not open this channel at all. For the ESXi build the opens and the
    // closes both equal the number of actions, so no channel is shared between two actions or left
    // open.
    EXPECT_EQ(Calls(sb, "vmkmgmt", "vmk_MgmtUserInit").size(), b.esxi ? 2u : 0u) << b.binary;
    EXPECT_EQ(Calls(sb, "vmkmgmt", "vmk_MgmtUserDestroy").size(), b.esxi ? 2u : 0u) << b.binary;
  }
}

// One run under a scripted scenario: pendingBefore asks for a successful request first, and the
// later fields are what the run must show. An empty out here means that nothing may be printed,
// unlike in the sequence test, where it marks a success report.
struct FailCase {
  const char *label;
  std::string scenario;
  bool pendingBefore;
  const char *option;
  std::string out;
  int exitStatus;
  bool pendingAfter;
};

void RunFailCases(const Build &b, const std::vector<FailCase> &cases) {
  for (const FailCase &c : cases) {
    Sandbox sb;
    if (c.pendingBefore) {
      // The preparing request runs before the scenario is set, so the fault strikes only the run
      // under test and list positions count that run's calls. A failing ASSERT returns from this
      // helper alone: the remaining cases of this call are skipped, but the calling test goes on.
      ASSERT_EQ(RunQuiet(sb, b.binary, Args({"request"})).exitStatus, 0) << c.label;
    }
    sb.SetScenario(c.scenario);
    // Counted after the preparing request, which writes a record of each kind itself; the run
    // under test must add none.
    size_t lclBefore = sb.JournalCalls("SMHOSMIExportLogLCL").size();
    size_t logBefore = sb.JournalCalls("SMAppendToOSSysLog").size();
    size_t mutBefore = sb.JournalCalls("SMlogHSAMUTMessages").size();
    RunResult r = RunQuiet(sb, b.binary, Args({c.option}));
    std::string label = Label(b, c.label);
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << label;
    EXPECT_EQ(Pending(sb), c.pendingAfter) << label;
    EXPECT_EQ(sb.JournalCalls("SMHOSMIExportLogLCL").size(), lclBefore) << label;
    EXPECT_EQ(sb.JournalCalls("SMAppendToOSSysLog").size(), logBefore) << label;
    EXPECT_EQ(sb.JournalCalls("SMlogHSAMUTMessages").size(), mutBefore) << label;
  }
}

TEST(PowerCli, FeatureNotAvailableAndRefusedCommands) {
  for (const Build &b : kPowerBuilds) {
    // The ESXi build returns the BIOS's result word; the direct build -1 for any failed command.
    int refused = b.esxi ? 7 : 255;
    // List entries answer the run's BIOS calls in order. A request makes one status query first,
    // so [0,7] fails the request itself; a cancel makes two, so it takes [0,0,7] to fail the
    // cancel. A feature reported as not available prints kNotSupported with exit status 0, whereas
    // a platform refusal prints the same text with 253.
    const std::vector<FailCase> cases = {
        {"status, feature not available", R"({"bios":{"powerCycle":{"supported":false}}})", false,
         "get-status", kNotSupported, 0, false},
        {"request, feature not available", R"({"bios":{"powerCycle":{"supported":false}}})", false,
         "request", kNotSupported, 0, false},
        {"cancel, feature not available", R"({"bios":{"powerCycle":{"supported":false}}})", true,
         "cancel", kNotSupported, 0, true},
        {"request refused by the BIOS", R"({"bios":{"powerCycle":{"result":[0,7]}}})", false,
         "request", kActivationFailed, refused, false},
        {"cancel refused by the BIOS", R"({"bios":{"powerCycle":{"result":[0,0,7]}}})", true,
         "cancel", kCancelFailed, refused, true},
    };
    RunFailCases(b, cases);
  }
}

// The ESXi build returns the status word even when the first result word reports a failure;
// the direct build counts such a command as failed.
TEST(PowerCli, StatusWordDespiteFailedResult) {
  const std::vector<FailCase> esxi = {
      {"pending", R"({"bios":{"powerCycle":{"result":5}}})", true, "get-status", kPending, 1, true},
      {"none", R"({"bios":{"powerCycle":{"result":5}}})", false, "get-status", kNonePending, 0,
       false},
  };
  const std::vector<FailCase> direct = {
      {"pending", R"({"bios":{"powerCycle":{"result":5}}})", true, "get-status", kNotSupported, 0,
       true},
  };
  // Index 0 is the ESXi build and index 1 the direct one, so the order of kPowerBuilds matters to
  // the tests that pick a build by number.
  RunFailCases(kPowerBuilds[0], esxi);
  RunFailCases(kPowerBuilds[1], direct);
}

// A status word other than 0 (none) and 1 (pending) is no message and the word as the
// exit status, in both builds.
TEST(PowerCli, StatusWordOtherThanNoneOrPending) {
  const std::vector<FailCase> cases = {
      {"status word 5", R"({"bios":{"powerCycle":{"statusWord":5}}})", false, "get-status", "", 5,
       false},
  };
  for (const Build &b : kPowerBuilds) RunFailCases(b, cases);
}

// The ESXi channel: a failed invoke is a failure (-1), never the zero-filled "done"; a
// channel that cannot be opened before the command leaves the query's operation standing
// and ends the run silently with -1.
TEST(PowerCliEsxi, ChannelFailures) {
  // The position in a list selects the call that fails. With init [0,5] the first status query
  // works and the second channel fails, giving no output and 255; with a plain 5 the first query
  // itself fails, which prints kNotSupported with 0. A cancel needs [0,0,5], as two queries come
  // before its command.
  const std::vector<FailCase> cases = {
      {"status invoke fails", R"({"esxi":{"invoke":9}})", false, "get-status", kNotSupported, 0,
       false},
      {"request invoke fails", R"({"esxi":{"invoke":[0,9]}})", false, "request", kActivationFailed,
       255, false},
      {"cancel invoke fails", R"({"esxi":{"invoke":[0,0,9]}})", true, "cancel", kCancelFailed, 255,
       true},
      {"channel does not open", R"({"esxi":{"init":5}})", false, "get-status", kNotSupported, 0,
       false},
      {"second status query cannot open", R"({"esxi":{"init":[0,5]}})", false, "get-status", "",
       255, false},
      {"request cannot open", R"({"esxi":{"init":[0,5]}})", false, "request", "", 255, false},
      {"cancel cannot open", R"({"esxi":{"init":[0,0,5]}})", true, "cancel", "", 255, true},
      {"module not loaded", R"({"esxi":{"moduleLoaded":false}})", false, "request", kNotSupported,
       0, false},
  };
  RunFailCases(kPowerBuilds[0], cases);
}

// A calling-interface descriptor whose type byte is wrong reaches the tool (the BIOS hands it
// out), and the tool's own check refuses it.
TEST(PowerCliDirect, DescriptorWithAWrongTypeByteIsTheToolsRefusal) {
  const std::vector<FailCase> cases = {
      {"type byte 0",
       R"({"bios":{"rawStructures":{"218":"00 11 00 da b2 00 17 ff ff ff 03 ff ff 00 00 00 00 00 00"}}})",
       false, "get-status", kNotSupported, 0, false},
  };
  RunFailCases(kPowerBuilds[1], cases);
  Sandbox sb(
      R"({"bios":{"rawStructures":{"218":"00 11 00 da b2 00 17 ff ff ff 03 ff ff 00 00 00 00 00 00"}}})");
  RunQuiet(sb, kPowerBuilds[1].binary, Args({"get-status"}));
  // Set by a type 218 read that ended with status 0. Without this check the test would also pass
  // if the structure had never been handed out, as a missing descriptor gives the same text and
  // exit status.
  bool delivered = false;
  for (const json &r : sb.JournalCalls("QXHBASSMBIOSCommand"))
    delivered = delivered || (r.value("Type", 0) == 218 && r["Status"] == 0);
  EXPECT_TRUE(delivered);
}

TEST(PowerCliDirect, DescriptorFailures) {
  // In the two request rows the first list entry serves the status query and the second the
  // request, so [true,false] and [0,4] both let the query through and fail the command. Either
  // failure ends as 255, so the status 4 is not passed on. In the last row the query has to
  // succeed, which kNonePending shows.
  const std::vector<FailCase> cases = {
      {"no descriptor", R"({"bios":{"structures":{"218":false}}})", false, "get-status",
       kNotSupported, 0, false},
      {"command not issued", R"({"bios":{"callIntf":{"issued":[true,false]}}})", false, "request",
       kActivationFailed, 255, false},
      {"command status", R"({"bios":{"callIntf":{"status":[0,4]}}})", false, "request",
       kActivationFailed, 255, false},
      {"bit 25 is not examined",
       R"({"bios":{"structures":{"218":"da 11 00 da b2 00 17 00 00 00 00 ff ff 00 00 00 00 00 00"}}})",
       false, "get-status", kNonePending, 0, false},
  };
  RunFailCases(kPowerBuilds[1], cases);
}

// A controller log failure after a done request undoes nothing: printed, logged, MUT line,
// and the exit status shows the failure.
TEST(PowerCli, ControllerLogFailureOnlyChangesTheExitStatus) {
  for (const Build &b : kPowerBuilds) {
    Sandbox sb(R"({"agent":{"exportLogLCL":33}})");
    RunResult r = RunQuiet(sb, b.binary, Args({"request"}));
    // The export's own code 33 becomes the exit status although the request was carried out, so a
    // nonzero status does not mean that nothing is pending.
    EXPECT_EQ(r.exitStatus, 33) << b.binary;
    EXPECT_TRUE(r.out.starts_with("The Full Power Cycle operation is triggered"))
        << b.binary << r.out;
    EXPECT_TRUE(Pending(sb)) << b.binary;
    EXPECT_EQ(sb.JournalCalls("SMAppendToOSSysLog").size(), 1u) << b.binary;
    EXPECT_EQ(sb.JournalCalls("SMlogHSAMUTMessages").size(), 1u) << b.binary;
  }
}

}  // namespace
