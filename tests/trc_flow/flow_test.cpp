// Invoke-TriageCollection end to end against the emulated agent: the collection job, the
// local save, the upload and connectivity test flows, the single instance, the signals.
// Every run is a process in a sandbox of its own, with the sped-up clock.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxharness.h"
#include "qxtest_files.h"
#include "qxtest_texts.h"
#include "qxtest_trc_texts.h"

namespace {

using qxh::json;
using qxh::PtyRun;
using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;
using qxtest::Exists;

// Also the name the tool prints in its refusals, unless a test starts it under another argv[0].
const std::string kTool = "Invoke-TriageCollection";
// The last component of the agent's path, which the local save keeps as the name of the copy.
const std::string kFile = "TSR_Collection.zip";

// ---- Expected output ----

using qxtest::trc::Line;
using qxtest::trc::Text;

// The tests compare the complete standard output, so each blank line has to belong to one of these
// constants.
const std::string kStarted = Line(TRC_COLLECTION_IN_PROGRESS) + "\n";
// A bar starts with a carriage return and ends without a newline. The leading newline here is what
// finishes the bar's line.
const std::string kDownloading = "\n" + Line(TRC_DOWNLOAD_IN_PROGRESS);
const std::string kChecking = Line(TRC_HOSTOS_INTERNET_CONNECTION_CHECK);
const std::string kUploadStarted = Line(TRC_UPLOAD_START, "Upload to Varden");
const std::string kUploaded = Line(TRC_UPLOAD_SUCCESS, kFile);
const std::string kUploadFailed = Line(TRC_UPLOAD_FAIL);
const std::string kMismatch = Line(TRC_HSA_SERVICE_STOPPED, kTool);
const std::string kNotStarted = "\n" + std::string(qxtest::trc::kServiceNotStarted) + "\n";
const std::string kNotReady = std::string(qxtest::kAgentNotReady) + "\n";

// One redraw of the progress bar at P percent, written out as the tool prints it: 60 columns,
// filled in proportion, the percentage in three.
std::string Bar(unsigned p) {
  // Literal text, so the expected bar does not depend on a formula like the tool's own. The filled
  // part is rounded down: 57 percent of 60 columns is 34.2 and 58 percent is 34.8, and both show
  // 34 marks. 99 percent is 59.4 and leaves one column blank.
  static const std::map<unsigned, std::string> kBars = {
      {0, "\r[                                                            ]  0%"},
      {10, "\r[||||||                                                      ] 10%"},
      {29, "\r[|||||||||||||||||                                           ] 29%"},
      {40, "\r[||||||||||||||||||||||||                                    ] 40%"},
      {50, "\r[||||||||||||||||||||||||||||||                              ] 50%"},
      {57, "\r[||||||||||||||||||||||||||||||||||                          ] 57%"},
      {58, "\r[||||||||||||||||||||||||||||||||||                          ] 58%"},
      {99, "\r[||||||||||||||||||||||||||||||||||||||||||||||||||||||||||| ] 99%"},
      {100, "\r[||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||]100%"},
  };
  auto it = kBars.find(p);
  if (it == kBars.end()) {
    // A percentage without a row is reported as a failure of the test. Add its line to the table
    // before using it in a scenario.
    ADD_FAILURE() << "no expected progress line for " << p << "%";
    return "";
  }
  return it->second;
}

// The line for the saved path is followed by an empty one, the last output of a successful local
// save.
std::string Saved(const std::string &path) { return Line(TRC_LOCAL_SAVE_PATH, path) + "\n"; }

// The bar of the default agent: 0, 50 and 100 percent.
std::string DefaultBars() { return Bar(0) + Bar(50) + Bar(100); }

using qxh::Args;

// ---- Journal helpers ----

std::vector<json> DownloadRequests(const Sandbox &sb, int code) {
  // The codes used below are 257 to start the collection, 258 to ask for its progress and 259 to
  // fetch the path of the finished file. A record without a code counts as 0 and matches none of
  // them.
  std::vector<json> out;
  for (const json &r : sb.JournalCalls("SMHOSMIExportTRDownloadRequest")) {
    if (r.value("requestCode", 0) == code) out.push_back(r);
  }
  return out;
}

// Event identifiers in journal order, "OS:SRV133" / "LC:SRV133".
std::vector<std::string> Events(const Sandbox &sb) {
  std::vector<std::string> events;
  // Both logs go into one list in the order of the calls. Comparing it therefore also checks that
  // an event reaches the OS log before the controller log.
  for (const json &r : sb.Journal()) {
    std::string call = r.value("call", "");
    if (call == "SMAppendToOSSysLog") events.push_back("OS:" + r.value("messageID", ""));
    if (call == "SMHOSMIExportLogLCL") events.push_back("LC:" + r.value("messageID", ""));
  }
  return events;
}

std::vector<int> UploadTypes(const Sandbox &sb) {
  // The types in the order they were sent: 4 is the registration query, 0 starts the connectivity
  // test, 1 polls it, 2 starts the upload and 3 polls that. A request without a type shows as -1.
  std::vector<int> types;
  for (const json &r : sb.JournalCalls("SMHOSMIExportTRCUploadReqResInf")) {
    types.push_back(r["request"].value("reqResType", -1));
  }
  return types;
}

// The collection as the agent wrote it, seen from outside the sandbox. Tests use it to tell the
// agent's file from the copy the tool saves.
std::string AgentFile(const Sandbox &sb) { return sb.PlatformDir() + "/agent/" + kFile; }

// Every response of the upload interface went back to the library.
void ExpectResponsesReleased(const Sandbox &sb, const std::string &label) {
  // The blocks given out and the blocks freed are compared as ordered lists. A response that is
  // kept, freed twice or freed out of turn makes them differ.
  std::vector<std::string> given;
  for (const json &r : sb.JournalCalls("SMHOSMIExportTRCUploadReqResInf")) {
    // A call that returned no response has nothing to release and is left out.
    if (r.contains("response") && r["response"].is_object())
      given.push_back(r["response"]["block"]);
  }
  std::vector<std::string> freed;
  for (const json &r : sb.JournalCalls("SMHOSMIFree")) {
    // The block must be one that the library itself handed out.
    EXPECT_EQ(r.value("ours", false), true) << label;
    freed.push_back(r.value("block", ""));
  }
  EXPECT_EQ(freed, given) << label;
}

// The instance event was released: the last event call is its destruction.
void ExpectEventReleased(const Sandbox &sb, const std::string &label) {
  std::vector<json> created = sb.JournalCalls("SMEventCreate");
  std::vector<json> destroyed = sb.JournalCalls("SMEventDestroy");
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(created.size(), 1u) << label;
  EXPECT_EQ(destroyed.size(), 1u) << label;
}

// ---- Local save ----

TEST(TrcFlowSave, DefaultRunSavesUnderTmpAndRemovesTheAgentFile) {
  // Owner 1, group 4 and mode 0604 are unusual on purpose: a copy that kept the attributes of a
  // newly made file would not match them by chance.
  Sandbox sb(R"({"agent":{"collection":{"file":{"uid":1,"gid":4,"mode":"0604","size":100000}}}})");
  RunResult r = sb.Run(kTool);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kStarted + DefaultBars() + kDownloading + Saved("/tmp/" + kFile));
  EXPECT_EQ(r.err, "");

  std::string copy = sb.HostPath("/tmp/" + kFile);
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0) << "the copy stays";
  EXPECT_EQ(st.st_size, 100000);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 4u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_FALSE(Exists(AgentFile(sb))) << "the agent's collection file is removed";

  // One start, three progress queries, one fetch; the buffers of the driver's sizes.
  std::vector<json> all = sb.JournalCalls("SMHOSMIExportTRDownloadRequest");
  // One start, three progress queries for 0, 50 and 100 percent, and one fetch.
  ASSERT_EQ(all.size(), 5u);
  for (const json &q : all) {
    EXPECT_EQ(q["destination"], 7);
    // The three sizes are those of the tool's own buffers: 64 for the job identifier, 4 for the
    // progress text and 256 for the path. AllocationFailuresAreSilent272 meets the same numbers as
    // allocation sizes.
    EXPECT_EQ(q["jobIDSize"], 64);
    EXPECT_EQ(q["progressSize"], 4);
    EXPECT_EQ(q["pathSize"], 256);
  }
  EXPECT_EQ(DownloadRequests(sb, 257).size(), 1u);
  EXPECT_EQ(DownloadRequests(sb, 258).size(), 3u);
  EXPECT_EQ(DownloadRequests(sb, 259).size(), 1u);

  EXPECT_EQ(Events(sb),
            (std::vector<std::string>{"OS:SRV133", "LC:SRV133", "OS:SRV134", "LC:SRV134"}));
  std::vector<json> mut = sb.JournalCalls("SMlogHSAMUTMessages");
  ASSERT_EQ(mut.size(), 1u);
  EXPECT_EQ(mut[0]["feature"], "Invoke-TriageCollection");
  // "Typical" stands for a run without options; a run with "-f" or "-u" is recorded as "Custom".
  EXPECT_EQ(mut[0]["details"], "Options=Typical: Collection Saving");
  ExpectEventReleased(sb, "default run");
}

TEST(TrcFlowSave, FilePathOptionSavesIntoTheDirectory) {
  // A single "100" keeps the run to one bar, and the fixed content lets the copy be compared
  // directly.
  Sandbox sb(R"({"agent":{"collection":{"progress":["100"],"file":{"content":"collected"}}}})");
  RunResult r = sb.Run(kTool, Args({"-f", "/tmp/out/dir"}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kStarted + Bar(100) + kDownloading + Saved("/tmp/out/dir/" + kFile));
  EXPECT_EQ(sb.ReadFile("/tmp/out/dir/" + kFile).value_or("<none>"), "collected");
  // The chosen directory replaces the default place, so no second copy may appear in /tmp.
  EXPECT_FALSE(sb.ReadFile("/tmp/" + kFile).has_value());
  std::vector<json> mut = sb.JournalCalls("SMlogHSAMUTMessages");
  ASSERT_EQ(mut.size(), 1u);
  EXPECT_EQ(mut[0]["details"], "Options=Custom: Collection Saving");
  std::vector<json> lc = sb.JournalCalls("SMHOSMIExportLogLCL");
  // One record for the start of the job and one for the saved file; the second names the full
  // destination.
  ASSERT_EQ(lc.size(), 2u);
  EXPECT_EQ(lc[1]["arguments"], json::array({"root", "/tmp/out/dir/" + kFile}));
}

TEST(TrcFlowSave, ActingUserNamedInBothLogs) {
  struct Case {
    const char *label;
    std::map<std::string, std::string> env;
    const char *user;
  } cases[] = {
      {"SUDO_USER first", {{"SUDO_USER", "alice"}, {"USER", "bob"}}, "alice"},
      {"USER without SUDO_USER", {{"USER", "bob"}}, "bob"},
      {"neither", {}, "root"},
  };
  for (const Case &c : cases) {
    Sandbox sb(R"({"agent":{"collection":{"progress":["100"]}}})");
    RunOptions opts;
    opts.env = c.env;
    for (const char *name : {"SUDO_USER", "USER"}) {
      // The variables have to be unset by name, or the "neither" case could pick up the user name
      // of whoever runs the tests.
      if (c.env.count(name) == 0) opts.unsetEnv.push_back(name);
    }
    RunResult r = sb.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    std::string user = c.user;
    std::string dest = "/tmp/" + kFile;
    std::vector<json> os = sb.JournalCalls("SMAppendToOSSysLog");
    ASSERT_EQ(os.size(), 2u) << c.label;
    EXPECT_EQ(os[0]["messageID"], "SRV133") << c.label;
    // The OS log gets the finished sentence, while the controller log below gets the bare
    // arguments. SRV133 names the user alone, SRV134 the user and the destination.
    EXPECT_EQ(os[0]["message"], qxtest::trc::EventText(TRC_MSG_SRV133, {user})) << c.label;
    EXPECT_EQ(os[1]["messageID"], "SRV134") << c.label;
    EXPECT_EQ(os[1]["message"], qxtest::trc::EventText(TRC_MSG_SRV134, {user, dest})) << c.label;
    std::vector<json> lc = sb.JournalCalls("SMHOSMIExportLogLCL");
    ASSERT_EQ(lc.size(), 2u) << c.label;
    EXPECT_EQ(lc[0]["arguments"], json::array({user})) << c.label;
    EXPECT_EQ(lc[1]["arguments"], json::array({user, dest})) << c.label;
  }
}

// A user name that cannot be copied (no memory for it) leaves the user unknown: the run goes
// on, without the events that name the user. A set variable whose copy fails is not passed
// over for the next one.
TEST(TrcFlowSave, UserNameThatCannotBeCopiedLeavesOutItsEvents) {
  struct Case {
    const char *label;
    std::map<std::string, std::string> env;
    const char *fault;                // the routine whose allocations fail
    std::vector<std::string> copies;  // "routine:variable" of every copy tried, in order
  } cases[] = {
      {"SUDO_USER",
       {{"SUDO_USER", "alice"}, {"USER", "bob"}},
       "_dupenv_s",
       {"_dupenv_s:SUDO_USER"}},
      {"USER", {{"USER", "bob"}}, "_dupenv_s", {"_dupenv_s:USER"}},
      {"neither", {}, "strdup_s", {"strdup_s:"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The scenario names the routine as a fault, and it then fails whenever the tool calls it.
    Sandbox sb(std::string(R"({"agent":{"collection":{"file":{"content":"data"}}},"faults":{")") +
               c.fault + R"(":true}})");
    RunOptions opts;
    opts.env = c.env;
    for (const char *name : {"SUDO_USER", "USER"}) {
      if (c.env.count(name) == 0) opts.unsetEnv.push_back(name);
    }
    RunResult r = sb.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kStarted + DefaultBars() + kDownloading + Saved("/tmp/" + kFile));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sb.ReadFile("/tmp/" + kFile).value_or("<none>"), "data");
    EXPECT_TRUE(Events(sb).empty()) << "no SRV133, no SRV134";
    // The usage record does not name the user, so it is still written.
    EXPECT_EQ(sb.JournalCalls("SMlogHSAMUTMessages").size(), 1u);
    std::vector<std::string> copies;
    for (const json &rec : sb.Journal()) {
      std::string call = rec.value("call", "");
      // The journal holds other calls as well. Only the two copy routines count here, so the list
      // shows that USER is not tried once copying SUDO_USER has failed.
      if (call != "strdup_s" && call != "_dupenv_s") continue;
      // In the "neither" case the default name is copied by strdup_s, not read from a variable, so
      // nothing follows the colon.
      copies.push_back(call + ":" + rec.value("variable", ""));
      EXPECT_EQ(rec["status"], ENOMEM);
      EXPECT_TRUE(rec["block"].is_null());
    }
    EXPECT_EQ(copies, c.copies);
  }
}

TEST(TrcFlowSave, RefusedLogsLeaveTheRunUnchanged) {
  struct Case {
    const char *label;
    // A piece of JSON without its outer braces, which are added where the sandbox is made, so that
    // a row can set "agent" and "faults" side by side.
    const char *scenario;  // beside the collection file
  } cases[] = {
      {"controller log refused",
       R"("agent":{"exportLogLCL":-2,"collection":{"file":{"content":"data"}}})"},
      {"OS log refused",
       R"("agent":{"collection":{"file":{"content":"data"}}},"faults":{"SMAppendToOSSysLog":true})"},
      {"both refused", R"("agent":{"exportLogLCL":17,"collection":{"file":{"content":"data"}}},)"
                       R"("faults":{"SMAppendToOSSysLog":true})"},
  };
  for (const Case &c : cases) {
    Sandbox sb(std::string("{") + c.scenario + "}");
    RunResult r = sb.Run(kTool);
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    EXPECT_EQ(r.out, kStarted + DefaultBars() + kDownloading + Saved("/tmp/" + kFile)) << c.label;
    EXPECT_EQ(sb.ReadFile("/tmp/" + kFile).value_or("<none>"), "data") << c.label;
    EXPECT_FALSE(Exists(AgentFile(sb))) << c.label;
    // Both events were still offered to both logs, in order, and the run went on.
    EXPECT_EQ(Events(sb),
              (std::vector<std::string>{"OS:SRV133", "LC:SRV133", "OS:SRV134", "LC:SRV134"}))
        << c.label;
    EXPECT_EQ(sb.JournalCalls("SMlogHSAMUTMessages").size(), 1u) << c.label;
  }
}

TEST(TrcFlowSave, ProgressRedrawsAndPhaseEnds) {
  // Exactly 100 ends the phase and prints the download line. 250 ends it as well, but without that
  // line, and the bar stays at 60 marks while the number is printed as it is. A null entry is a
  // query that brings no new text, so the last value is drawn again: 40, null, 40 gives three bars
  // at 40 percent.
  struct Case {
    const char *label;
    const char *progress;  // agent.collection.progress
    std::string expectedOut;
    size_t queries;  // progress requests
  } cases[] = {
      {"100 first: one bar, then the download", R"(["100"])",
       kStarted + Bar(100) + kDownloading + Saved("/tmp/" + kFile), 1},
      {"unchanged and silent queries redraw the last text", R"(["40", null, "40", "100"])",
       kStarted + Bar(40) + Bar(40) + Bar(40) + Bar(100) + kDownloading + Saved("/tmp/" + kFile),
       4},
      {"above 100 ends the phase after the wait", R"(["250"])",
       kStarted + "\r[" + std::string(60, '|') + "]250%" + Saved("/tmp/" + kFile), 1},
      {"99 goes on, exact percentages", R"(["29", "57", "58", "99", "100"])",
       kStarted + Bar(29) + Bar(57) + Bar(58) + Bar(99) + Bar(100) + kDownloading +
           Saved("/tmp/" + kFile),
       5},
  };
  for (const Case &c : cases) {
    Sandbox sb(std::string(R"({"agent":{"collection":{"progress":)") + c.progress + "}}}");
    RunResult r = sb.Run(kTool);
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    EXPECT_EQ(r.out, c.expectedOut) << c.label;
    // The scripted entries are used one per query, so the count shows that polling stops at the
    // entry that ends the phase.
    EXPECT_EQ(DownloadRequests(sb, 258).size(), c.queries) << c.label;
    EXPECT_EQ(DownloadRequests(sb, 259).size(), 1u) << c.label;
  }
}

TEST(TrcFlowSave, FetchRetriesUntilTheFileIsReady) {
  // Fetch status 1 means the file is not ready yet. Two of these and a 0 make three fetches, while
  // the download line is printed just once.
  Sandbox sb(R"({"agent":{"collection":{"progress":["100"],"fetchStatus":[1,1,0]}}})");
  RunResult r = sb.Run(kTool);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kStarted + Bar(100) + kDownloading + Saved("/tmp/" + kFile));
  EXPECT_EQ(DownloadRequests(sb, 259).size(), 3u);
}

TEST(TrcFlowSave, TimeRunsOut) {
  // The agent stays at 10 percent: the fetch begins after the first wait beyond 2099 s.
  {
    Sandbox sb(R"({"agent":{"collection":{"progress":["10"],"fetchStatus":[7]}}})");
    RunResult r = sb.Run(kTool);
    // Status 7 is neither success nor the retry status 1, and it becomes the exit status of the
    // tool.
    EXPECT_EQ(r.exitStatus, 7) << "the last fetch's status, no message";
    size_t queries = DownloadRequests(sb, 258).size();
    // 70 waits of 30 s pass 2099 s; the sped clock also multiplies the real time each query
    // takes, so a loaded machine reaches the limit with fewer queries, never with more.
    EXPECT_GE(queries, 35u);
    EXPECT_LE(queries, 70u);
    std::string bars;
    // Built from the number of queries actually made, because that number depends on the load of
    // the machine.
    for (size_t i = 0; i < queries; i++) bars += Bar(10);
    // 100 percent was not reached, so the download line is missing here too.
    EXPECT_EQ(r.out, kStarted + bars);
    // The fetch phase starts beyond the limit, so one fetch, then its wait ends the run.
    EXPECT_EQ(DownloadRequests(sb, 259).size(), 1u);
    // The usage record belongs to a finished run; a failed fetch leaves it out.
    EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty());
    ExpectEventReleased(sb, "time-out");
  }
  // Time running out still allows one fetch; when it succeeds the collection is saved.
  {
    // The same slow agent, but without a scripted fetch status, so the one fetch after the limit
    // succeeds.
    Sandbox sb(R"({"agent":{"collection":{"progress":["10"]}}})");
    RunResult r = sb.Run(kTool);
    EXPECT_EQ(r.exitStatus, 0);
    size_t queries = DownloadRequests(sb, 258).size();
    std::string bars;
    for (size_t i = 0; i < queries; i++) bars += Bar(10);
    EXPECT_EQ(r.out, kStarted + bars + Saved("/tmp/" + kFile));
    EXPECT_EQ(DownloadRequests(sb, 259).size(), 1u);
  }
}

// The exit status keeps the low eight bits of the tool's status. 309 becomes 309 - 256 = 53 and -2
// becomes 254.
TEST(TrcFlowSave, StartRefused) {
  struct Case {
    const char *label;
    int status;
    std::string expectedOut;
    int exitStatus;
  } cases[] = {
      {"collection running", 2, Line(TRC_KORVO_TRC_JOB_RUNNING), 2},
      {"earlier generation", 309, "\n" + std::string(qxtest::trc::kGenerationNotSupported) + "\n",
       53},
      {"service not started", -2, kNotStarted, 254},
      {"other status", 5, std::string(qxtest::trc::kCollectionFailed) + "\n", 5},
  };
  for (const Case &c : cases) {
    Sandbox sb(R"({"agent":{"collection":{"startStatus":)" + std::to_string(c.status) + "}}}");
    RunResult r = sb.Run(kTool);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.out, c.expectedOut) << c.label;
    EXPECT_EQ(DownloadRequests(sb, 257).size(), 1u) << c.label;
    // After a refused start there is no job to ask about, so no progress query may follow.
    EXPECT_TRUE(DownloadRequests(sb, 258).empty()) << c.label;
    EXPECT_TRUE(Events(sb).empty()) << c.label << ": no SRV133 for a refused job";
    // A refusal is an early way out of the tool, and the instance event has to be released on it
    // as well.
    ExpectEventReleased(sb, c.label);
  }
}

TEST(TrcFlowSave, AgentNotRunningRefusesTheStart) {
  // Here the running mode of the agent causes the refusal, not a scripted start status. The output
  // and exit status match the -2 row of StartRefused.
  Sandbox sb(R"({"agent":{"runningMode":-2}})");
  RunResult r = sb.Run(kTool);
  EXPECT_EQ(r.exitStatus, 254);
  EXPECT_EQ(r.out, kNotStarted);
}

TEST(TrcFlowSave, DeliveryFailures) {
  // The agent names a file that is not there.
  {
    Sandbox sb(R"({"agent":{"collection":{"progress":["100"],"fetchPath":"/nonexistent/c.zip"}}})");
    RunResult r = sb.Run(kTool);
    // -1 as an exit status. A path that leads to no file counts as a failed download, not as a
    // failed copy.
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, kStarted + Bar(100) + kDownloading + Line(TRC_DOWNLOAD_FAIL));
  }
  // The copy fails (a directory holds the destination's name): the agent's file still goes.
  {
    Sandbox sb(R"({"agent":{"collection":{"progress":["100"]}}})");
    // Made before the run, so the copy meets a directory under the name it has to write.
    ASSERT_EQ(mkdir(sb.HostPath("/tmp/" + kFile).c_str(), 0755), 0);
    RunResult r = sb.Run(kTool);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, kStarted + Bar(100) + kDownloading + Line(TRC_COPY_FAIL));
    EXPECT_FALSE(Exists(AgentFile(sb))) << "removed after a failed copy too";
    // SRV134 reports a saved file, so it must not appear after a failed copy; SRV133 was logged
    // when the job started.
    EXPECT_EQ(Events(sb), (std::vector<std::string>{"OS:SRV133", "LC:SRV133"}));
    EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty());
  }
}

TEST(TrcFlowSave, AllocationFailuresAreSilent272) {
  struct Case {
    const char *label;
    std::vector<std::string> args;
    // Counted from 1, so the failing call is at index failAt - 1 in the journal.
    int failAt;      // the SMAllocMem call of the run that fails
    long long size;  // the size that call asks for
    std::string out;
  } cases[] = {
      {"job identifier", {}, 1, 64, ""},
      {"progress text", {}, 2, 4, ""},
      {"collection path", {}, 3, 256, ""},
      {"connectivity test request", {"-u"}, 2, 417, kChecking},
  };
  for (const Case &c : cases) {
    Sandbox sb(R"({"faults":{"SMAllocMem":{"failAt":)" + std::to_string(c.failAt) + "}}}");
    RunResult r = sb.Run(kTool, Args(c.args));
    // 272 does not fit the eight bits of an exit status: 272 - 256 = 16.
    EXPECT_EQ(r.exitStatus, 272 & 0xff) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    std::vector<json> allocs = sb.JournalCalls("SMAllocMem");
    ASSERT_GE(allocs.size(), static_cast<size_t>(c.failAt)) << c.label;
    EXPECT_EQ(allocs[c.failAt - 1]["size"], c.size) << c.label;
    EXPECT_TRUE(allocs[c.failAt - 1]["block"].is_null()) << c.label;
    // Even when the third buffer fails, no start request has gone out. All three buffers are
    // obtained before the job starts, so a lack of memory cannot leave a job running at the agent.
    EXPECT_TRUE(DownloadRequests(sb, 257).empty()) << c.label;
    ExpectEventReleased(sb, c.label);
  }
}

// ---- Privilege and single instance ----

TEST(TrcFlowInstance, NonRootRefused) {
  // The privilege check comes before the options: help and bad usage are refused the same.
  const std::vector<std::string> argLists[] = {{}, {"-h"}, {"-u", "-u"}, {"-f", "/tmp/nonroot"}};
  for (const std::vector<std::string> &args : argLists) {
    std::string label = "args:";
    for (const std::string &a : args) label += " " + a;
    Sandbox sb;
    RunOptions opts = Args(args);
    // Runs the tool without root privilege.
    opts.asUser = true;
    RunResult r = sb.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 2) << label;
    EXPECT_EQ(r.out, Line(TRC_ADMINISTRATOR_PRIVILEGE, kTool)) << label;
    // The refusal comes before the instance event, so an unprivileged user cannot block a run by
    // root.
    EXPECT_TRUE(sb.JournalCalls("SMEventCreate").empty()) << label;
    EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportTRDownloadRequest").empty()) << label;
    // "-f" makes its directory during parsing, so a missing directory shows that the options were
    // not reached.
    EXPECT_FALSE(Exists(sb.HostPath("/tmp/nonroot"))) << label << ": no directory made";
  }
}

TEST(TrcFlowInstance, ToolNameFromTheInvocation) {
  Sandbox sb;
  RunOptions opts;
  opts.asUser = true;
  // The message names the last component of argv[0], not a fixed tool name. The privilege refusal
  // shows this without involving the agent.
  opts.argv0 = "/usr/local/sbin/trc-alias";
  RunResult r = sb.Run(kTool, opts);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, Line(TRC_ADMINISTRATOR_PRIVILEGE, "trc-alias"));
}

TEST(TrcFlowInstance, SecondInstanceRefusedWhileOneRuns) {
  // The first run stays in its progress phase until time runs out (about 2 s).
  Sandbox sb(R"({"agent":{"collection":{"progress":["10"]}}})");
  // Start returns while the tool is still running, and Wait below collects its result.
  pid_t first = sb.Start(kTool);
  ASSERT_GT(first, 0);
  // Wait (real time, bounded) until the first run has its job going.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A progress query can come only after the first run has its instance event and its job.
  // Starting the second run earlier would leave open which of the two is refused.
  while (DownloadRequests(sb, 258).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Tells a wait that ran out from one that ended with a query.
  ASSERT_FALSE(DownloadRequests(sb, 258).empty());
  RunResult second = sb.Run(kTool);
  EXPECT_EQ(second.exitStatus, 3);
  EXPECT_EQ(second.out, Line(TRC_SINGLE_INSTANCE_RUN, kTool));
  // The instance check comes before the options.
  RunResult help = sb.Run(kTool, Args({"--help"}));
  EXPECT_EQ(help.exitStatus, 3);
  EXPECT_EQ(help.out, Line(TRC_SINGLE_INSTANCE_RUN, kTool));
  RunResult r = sb.Wait(first);
  EXPECT_EQ(r.exitStatus, 0) << "the first is not disturbed";
  // How many bars the first run draws depends on timing, so only the beginning of its output and
  // the saved path are checked.
  EXPECT_EQ(r.out.rfind(kStarted, 0), 0u);
  EXPECT_NE(r.out.find(Saved("/tmp/" + kFile)), std::string::npos);
  EXPECT_EQ(DownloadRequests(sb, 257).size(), 1u) << "the second never reached the agent";
  // Released at the end: a third run may go.
  sb.SetScenario(R"({"agent":{"collection":{"progress":["100"]}}})");
  EXPECT_EQ(sb.Run(kTool).exitStatus, 0);
}

TEST(TrcFlowInstance, InterruptEndsTheRunWithZero) {
  Sandbox sb(R"({"agent":{"collection":{"progress":["10"]}}})");
  // Run on a terminal, so that Ctrl-C reaches the tool as the interrupt signal.
  PtyRun pty(sb, kTool);
  ASSERT_TRUE(pty.WaitFor(Text(TRC_COLLECTION_IN_PROGRESS)));
  // The first bar shows that the job is going, so the interrupt falls into the progress phase.
  ASSERT_TRUE(pty.WaitFor("] 10%"));
  pty.SendCtrlC();
  RunResult r = pty.Wait();
  EXPECT_EQ(r.exitStatus, 0);
  // The exit status is 0, the same as for a finished run. The missing fetch is what shows that the
  // run was cut short.
  EXPECT_TRUE(DownloadRequests(sb, 259).empty());
  EXPECT_EQ(sb.JournalCalls("SMEventDestroy").size(), 1u) << "the handler releases the event";
  sb.SetScenario(R"({"agent":{"collection":{"progress":["100"]}}})");
  EXPECT_EQ(sb.Run(kTool).exitStatus, 0) << "the next run is not blocked";
}

// ---- Upload and connectivity test ----

TEST(TrcFlowUpload, UploadAccepted) {
  Sandbox sb(R"({"agent":{"collection":{"progress":["100"]}}})");
  RunResult r = sb.Run(kTool, Args({"-u"}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out,
            kChecking + kStarted + Bar(100) + kDownloading + kUploadStarted + kUploaded + "\n");
  // Registration, test, one test poll, the collection, upload, one upload poll.
  EXPECT_EQ(UploadTypes(sb), (std::vector<int>{4, 0, 1, 2, 3}));
  std::vector<json> calls = sb.JournalCalls("SMHOSMIExportTRCUploadReqResInf");
  ASSERT_EQ(calls.size(), 5u);
  // Indices follow the types above: 0 is the registration, 1 the test, 2 its poll, 3 the upload
  // and 4 its poll.
  EXPECT_EQ(calls[1]["request"]["isProxyInfoAvail"], 0);
  // The test and the upload have transaction numbers of their own, 4097 and 8193, and a poll must
  // carry the number of the operation it asks about.
  EXPECT_EQ(calls[2]["request"]["connTestTransactionId"], 4097);
  const json &upload = calls[3]["request"];
  EXPECT_EQ(upload["path"], AgentFile(sb));
  // The length counts the terminating null character.
  EXPECT_EQ(upload["uploadFilePathLen"], AgentFile(sb).size() + 1);
  EXPECT_EQ(upload["isProxyInfoAvail"], 0);
  // The request is a fixed part of 417 bytes followed by the path with its null character: 417 +
  // size + 1. The fixed part alone is the size of the connectivity test request in
  // AllocationFailuresAreSilent272.
  EXPECT_EQ(calls[3]["requestSize"], 418 + AgentFile(sb).size());
  EXPECT_EQ(calls[4]["request"]["uploadTransactionId"], 8193);
  ExpectResponsesReleased(sb, "upload accepted");

  // Five events, each in both logs. The first pair belongs to the collection; the other four
  // follow once the upload has been accepted.
  EXPECT_EQ(Events(sb), (std::vector<std::string>{
                            "OS:SRV133", "LC:SRV133", "OS:SRV002", "LC:SRV002", "OS:SRV137",
                            "LC:SRV137", "OS:SRV093", "LC:SRV093", "OS:SRV088", "LC:SRV088"}));
  std::vector<json> mut = sb.JournalCalls("SMlogHSAMUTMessages");
  ASSERT_EQ(mut.size(), 1u);
  EXPECT_EQ(mut[0]["details"], "Options=Custom: Collection Upload");
  EXPECT_FALSE(Exists(AgentFile(sb)));
  EXPECT_FALSE(sb.ReadFile("/tmp/" + kFile).has_value()) << "no local copy with --upload";
}

TEST(TrcFlowUpload, UploadPollsWhileTheAgentAsksToRetry) {
  Sandbox sb(
      R"({"agent":{"collection":{"progress":["100"]},"upload":{"uploadStatus":{"retry":[1,1,0]}}}})");
  RunResult r = sb.Run(kTool, Args({"--upload"}));
  EXPECT_EQ(r.exitStatus, 0);
  // The retry list 1, 1, 0 gives three polls of type 3. The connectivity test before it needs just
  // one, since the two lists are separate.
  EXPECT_EQ(UploadTypes(sb), (std::vector<int>{4, 0, 1, 2, 3, 3, 3}));
}

TEST(TrcFlowUpload, UploadFailures) {
  const std::string collected = kChecking + kStarted + Bar(100) + kDownloading;
  struct Case {
    const char *label;
    // The key "upload" can occur twice in the finished scenario: the outer one is the agent's
    // upload interface, the inner one the answer to the upload request, beside "uploadStatus" for
    // its polls.
    const char *upload;  // agent.upload
    int exitStatus;
    // With a zero upload id or a refused request this has no "started" line. That line and the
    // SRV002 pair appear only after the agent has given a usable transaction number.
    std::string tail;                 // output after the collection
    std::vector<std::string> events;  // after SRV133
  } cases[] = {
      {"antivirus scan",
       R"({"uploadStatus":{"sub":1,"code":102}})",
       255,
       kUploadStarted + kUploadFailed,
       {"OS:SRV002", "LC:SRV002", "OS:SRV138", "LC:SRV138", "OS:SRV115", "LC:SRV115", "OS:SRV090",
        "LC:SRV090"}},
      {"retrieval not reachable",
       R"({"uploadStatus":{"sub":0,"code":101}})",
       255,
       kUploadStarted + kUploadFailed,
       {"OS:SRV002", "LC:SRV002", "OS:SRV139", "LC:SRV139", "OS:SRV115", "LC:SRV115", "OS:SRV090",
        "LC:SRV090"}},
      {"transaction mismatch",
       R"({"uploadStatus":{"sub":128,"code":2}})",
       14,
       kUploadStarted + kMismatch,
       {"OS:SRV002", "LC:SRV002"}},
      {"zero upload id", R"({"upload":{"transactionId":0}})", 255, "", {}},
      {"upload refused by the library",
       R"({"upload":{"status":34}})",
       34,
       std::string(qxtest::kAgentLimitedFunctionality) + "\n",
       {}},
      {"no response record",
       R"({"uploadStatus":{"noResponse":true}})",
       255,
       kUploadStarted,
       {"OS:SRV002", "LC:SRV002"}},
      {"response cut short",
       R"({"uploadStatus":{"responseSize":16}})",
       255,
       kUploadStarted,
       {"OS:SRV002", "LC:SRV002"}},
  };
  for (const Case &c : cases) {
    Sandbox sb(std::string(R"({"agent":{"collection":{"progress":["100"]},"upload":)") + c.upload +
               "}}");
    RunResult r = sb.Run(kTool, Args({"-u"}));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.out, collected + c.tail) << c.label;
    // The collection itself succeeded in these rows, so its pair comes first and the row lists
    // what follows.
    std::vector<std::string> events = {"OS:SRV133", "LC:SRV133"};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(Events(sb), events) << c.label;
    // The agent's file is removed however the upload ends; a row that adds another way to fail has
    // to keep this.
    EXPECT_FALSE(Exists(AgentFile(sb))) << c.label << ": the agent's file is removed";
    EXPECT_TRUE(sb.JournalCalls("SMlogHSAMUTMessages").empty()) << c.label;
    ExpectResponsesReleased(sb, c.label);
    ExpectEventReleased(sb, c.label);
  }
}

TEST(TrcFlowUpload, ConnectivityTestFailures) {
  struct Case {
    const char *label;
    const char *upload;
    int exitStatus;
    std::string out;
    std::vector<std::string> events;
    // How many polls of type 1 are expected. It is 0 where the test did not start, as there is no
    // transaction to ask about.
    size_t polls;
  } cases[] = {
      {"no connection",
       R"({"connTestStatus":{"code":101}})",
       255,
       kChecking + Line(TRC_NO_HOSTOS_CONNECTION_FOUND),
       {"OS:SRV105", "LC:SRV105"},
       1},
      {"proxy authorization",
       R"({"connTestStatus":{"code":103}})",
       255,
       kChecking + Line(TRC_HOST_PROXY_AUTH_FAILURE),
       {"OS:SRV059", "LC:SRV059"},
       1},
      {"transaction mismatch",
       R"({"connTestStatus":{"sub":128,"code":2,"retry":1}})",
       14,
       kChecking + kMismatch,
       {},
       1},
      {"gives up after 16 polls", R"({"connTestStatus":{"retry":1}})", 255, kChecking, {}, 16},
      {"finished on the third poll",
       R"({"connTestStatus":{"retry":[1,1,0],"code":101}})",
       255,
       kChecking + Line(TRC_NO_HOSTOS_CONNECTION_FOUND),
       {"OS:SRV105", "LC:SRV105"},
       3},
      {"another upload in progress",
       R"({"connTest":{"transactionId":0,"sub":128,"code":3}})",
       255,
       kChecking + Line(TRC_UPLOAD_IN_PROGRESS),
       {},
       0},
      {"zero test id",
       R"({"connTest":{"transactionId":0}})",
       255,
       kChecking + Line(TRC_INTERNAL_ERROR),
       {},
       0},
      {"test refused: not ready",
       R"({"connTest":{"status":33}})",
       33,
       kChecking + kNotReady,
       {},
       0},
  };
  for (const Case &c : cases) {
    // In the mismatch row the agent also asks for a retry, yet one poll is expected: a mismatch
    // ends the polling at once. Without a mismatch, an agent that keeps asking for a retry is
    // given up after 16 polls, with no message.
    Sandbox sb(std::string(R"({"agent":{"upload":)") + c.upload + "}}");
    RunResult r = sb.Run(kTool, Args({"-u"}));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    // None of the rows has SRV133, because the connectivity test comes before the collection.
    EXPECT_EQ(Events(sb), c.events) << c.label;
    size_t polls = 0;
    for (int t : UploadTypes(sb)) polls += t == 1 ? 1 : 0;
    EXPECT_EQ(polls, c.polls) << c.label;
    // A failed test ends the run before the agent is asked to collect anything.
    EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportTRDownloadRequest").empty())
        << c.label << ": no collection";
    ExpectResponsesReleased(sb, c.label);
  }
}

TEST(TrcFlowUpload, ProxyRecordReachesTheAgentOnlyWithTheTest) {
  Sandbox sb(R"({"agent":{"collection":{"progress":["100"]}}})");
  RunResult r = sb.Run(kTool, Args({"-u", "-p", "proxy.example:3128"}));
  EXPECT_EQ(r.exitStatus, 0);
  std::vector<json> calls = sb.JournalCalls("SMHOSMIExportTRCUploadReqResInf");
  ASSERT_EQ(calls.size(), 5u);
  const json &test = calls[1]["request"];
  EXPECT_EQ(test["reqResType"], 0);
  EXPECT_EQ(test["isProxyInfoAvail"], 1);
  EXPECT_EQ(test["proxy"]["proxyIP"], "proxy.example");
  // The text after the colon arrives as a number.
  EXPECT_EQ(test["proxy"]["portNum"], 3128);
  // Without "-i" the record still goes out, with an empty user name and no password.
  EXPECT_EQ(test["proxy"]["proxyUserName"], "");
  EXPECT_EQ(test["proxy"]["hasPassword"], false);
  EXPECT_EQ(calls[3]["request"]["isProxyInfoAvail"], 0) << "the upload carries no proxy";
  EXPECT_EQ(calls[3]["request"]["proxy"]["proxyIP"], "");
}

TEST(TrcFlowUpload, PasswordGoesOnlyToTheConnectivityTest) {
  Sandbox sb(R"({"agent":{"collection":{"progress":["100"]}}})");
  RunOptions opts = Args({"-u", "-p", "10.0.0.1:8080", "-i", "bob"});
  PtyRun pty(sb, kTool, opts);
  // The password is sent only after the prompt has appeared, so the tool is ready to read it.
  ASSERT_TRUE(pty.WaitFor(Text(TRC_PASSWD_PROMPT_MSG, "bob")));
  pty.Send("pw-4711\n");
  RunResult r = pty.Wait();
  EXPECT_EQ(r.exitStatus, 0);
  std::vector<json> calls = sb.JournalCalls("SMHOSMIExportTRCUploadReqResInf");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1]["request"]["proxy"]["proxyUserName"], "bob");
  EXPECT_EQ(calls[1]["request"]["proxy"]["hasPassword"], true);
  // The agent's journal notes just whether a password was there, not how long it was.
  EXPECT_FALSE(calls[1]["request"]["proxy"].contains("passwordLength"));
  EXPECT_EQ(calls[3]["request"]["proxy"]["hasPassword"], false);
  // Searches the full text of every record, so the password would be found in whatever call or
  // field it turned up, log messages included.
  for (const json &rec : sb.Journal()) {
    EXPECT_EQ(rec.dump().find("pw-4711"), std::string::npos) << "journal record " << rec.dump();
  }
}

TEST(TrcFlowUpload, InterruptAtThePasswordPromptRestoresEcho) {
  Sandbox sb;
  PtyRun pty(sb, kTool, Args({"-u", "-p", "10.0.0.1:8080", "-i", "bob"}));
  ASSERT_TRUE(pty.WaitFor(Text(TRC_PASSWD_PROMPT_MSG, "bob")));
  // The prompt is already on the screen, so echo has to be switched off before the prompt is
  // printed. Otherwise fast typing could show part of the password.
  EXPECT_FALSE(pty.EchoOn());
  pty.SendCtrlC();
  // The handler restores the terminal before the process ends (bounded real-time wait).
  bool echo = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The reading is stored inside the condition, so the check after the loop uses the last value
  // seen, whether the loop ended by success or by time.
  while (!(echo = pty.EchoOn()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(echo);
  RunResult r = pty.Wait();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(sb.JournalCalls("SMEventDestroy").size(), 1u);
  // Not even the registration query was sent: the password is asked for before the first call to
  // the upload interface, so an interrupt here leaves nothing started at the agent.
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportTRCUploadReqResInf").empty());
}

}  // namespace
