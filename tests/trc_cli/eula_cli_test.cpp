// The terms step of an upload on an unregistered system: pager, question, remembered
// acceptance, refusal, and the failures that stop the upload.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_texts.h"
#include "trc_cli_common.h"

namespace {

using namespace trccli;

const char kUnregistered[] = R"({"agent":{"upload":{"registration":{"isSystemRegistered":0}}}})";
const char kTerms[] = "TERMS OF THE TRIAGE SERVICE\nline two of the terms\n";
const char kIniFile[] = "install/ini/qxhsady64.ini";
// The same text as the default pager of TermsWorld, named here because the failure cases pass a
// pager each time. "$1" is the terms file, and exec makes the exit status of cat that of the
// pager.
const char kCat[] = "exec cat -- \"$1\"";

// A sandbox of an unregistered system with the terms file, whose pager (the `more` of the
// fixed search path) is the shell text `pager` (by default a plain `cat` of the terms file).
struct TermsWorld {
  explicit TermsWorld(const std::string &scenario = kUnregistered,
                      const std::string &pager = "exec cat -- \"$1\"")
      : s(scenario) {
    s.WriteFile(s.PlatformDir() + "/install/ini/triageEula.txt", kTerms);
    s.ReplaceProgram("more", "#!/bin/sh\n" + pager + "\n");
  }
  qxh::RunOptions Upload(const std::string &answer) const {
    qxh::RunOptions opts;
    opts.args = {"-u"};
    opts.stdinData = answer;
    opts.env["SUDO_USER"] = "alice";
    return opts;
  }
  qxh::Sandbox s;
};

TEST(TrcCliEula, AcceptedAnswersAreRememberedAndLogged) {
  for (const char *answer : {"y\n", "Y\n"}) {
    SCOPED_TRACE(answer);
    TermsWorld w;
    qxh::RunResult r = w.s.Run(kTool, w.Upload(answer));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.rfind(std::string(kTerms) + Text(TRC_EULA_ACCEPETANCE_REQUEST) +
                              Line(TRC_HOSTOS_INTERNET_CONNECTION_CHECK),
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.err, "");

    std::vector<qxh::json> pager = w.s.JournalCalls("SMSystem_s");
    ASSERT_EQ(pager.size(), 1u);
    std::vector<qxh::json> writes = w.s.JournalCalls("SMWriteINIPathFileValue");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value("section", ""), "Triage");
    EXPECT_EQ(writes[0].value("key", ""), "treulaaccepted");
    EXPECT_EQ(writes[0].value("type", 0), 4);
    EXPECT_EQ(writes[0].value("size", 0), 2);
    EXPECT_EQ(writes[0].value("status", -1), 0);

    // SRV153 names the invoking user and the tool, in both logs, before the collection.
    std::vector<std::string> os = MessageIds(w.s.JournalCalls("SMAppendToOSSysLog"));
    std::vector<std::string> lc = MessageIds(w.s.JournalCalls("SMHOSMIExportLogLCL"));
    ASSERT_FALSE(os.empty());
    ASSERT_FALSE(lc.empty());
    EXPECT_EQ(os[0], "SRV153");
    EXPECT_EQ(lc[0], "SRV153");
    EXPECT_EQ(w.s.JournalCalls("SMAppendToOSSysLog")[0].value("message", ""),
              qxtest::trc::EventText(TRC_MSG_SRV153, {"alice", "Invoke-TriageCollection"}));
    EXPECT_EQ(w.s.JournalCalls("SMHOSMIExportLogLCL")[0]["arguments"],
              (qxh::json{"alice", "Invoke-TriageCollection"}));

    // A second upload asks no more.
    size_t pagerRuns = w.s.JournalCalls("SMSystem_s").size();
    qxh::RunResult again = w.s.Run(kTool, w.Upload(""));
    EXPECT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_EQ(again.out.find(Text(TRC_EULA_ACCEPETANCE_REQUEST)), std::string::npos);
    EXPECT_EQ(w.s.JournalCalls("SMSystem_s").size(), pagerRuns) << "no pager the second time";
  }
}

// Accepted by a user whose name could not be copied (no memory for it): the acceptance is
// stored and the upload goes on as for a known user, without the events that name the user.
TEST(TrcCliEula, AcceptanceByAnUnknownUserIsStoredWithoutItsEvent) {
  TermsWorld known;
  qxh::RunResult expected = known.s.Run(kTool, known.Upload("y\n"));
  ASSERT_EQ(expected.exitStatus, 0) << expected.out;
  TermsWorld w(R"({"agent":{"upload":{"registration":{"isSystemRegistered":0}}},)"
               R"("faults":{"_dupenv_s":true}})");
  qxh::RunResult r = w.s.Run(kTool, w.Upload("y\n"));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, "");
  std::vector<qxh::json> writes = w.s.JournalCalls("SMWriteINIPathFileValue");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value("key", ""), "treulaaccepted");
  EXPECT_EQ(writes[0].value("status", -1), 0);
  std::vector<qxh::json> copies = w.s.JournalCalls("_dupenv_s");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]["variable"], "SUDO_USER");
  EXPECT_EQ(copies[0]["status"], ENOMEM);

  for (const char *call : {"SMAppendToOSSysLog", "SMHOSMIExportLogLCL"}) {
    SCOPED_TRACE(call);
    std::vector<std::string> ids = MessageIds(known.s.JournalCalls(call));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "SRV153"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "SRV133"), 1);
    ids.erase(
        std::remove_if(ids.begin(), ids.end(),
                       [](const std::string &id) { return id == "SRV153" || id == "SRV133"; }),
        ids.end());
    EXPECT_EQ(MessageIds(w.s.JournalCalls(call)), ids);
  }
}

TEST(TrcCliEula, RefusalsEndTheRunWith18) {
  for (const char *answer : {"\n", "yes\n", "n\n", ""}) {
    SCOPED_TRACE(std::string("answer '") + answer + "'");
    TermsWorld w;
    qxh::RunResult r = w.s.Run(kTool, w.Upload(answer));
    EXPECT_EQ(r.exitStatus, 18);
    EXPECT_EQ(r.out, std::string(kTerms) + Text(TRC_EULA_ACCEPETANCE_REQUEST) +
                         Line(TRC_EULA_NOT_ACCEPTED));
    EXPECT_EQ(MessageIds(w.s.JournalCalls("SMAppendToOSSysLog")),
              std::vector<std::string>{"SRV104"});
    EXPECT_EQ(MessageIds(w.s.JournalCalls("SMHOSMIExportLogLCL")),
              std::vector<std::string>{"SRV104"});
    EXPECT_TRUE(w.s.JournalCalls("SMWriteINIPathFileValue").empty()) << "nothing stored";
    EXPECT_TRUE(w.s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
    // Only the registration query went to the upload interface: no connectivity test.
    EXPECT_EQ(w.s.JournalCalls("SMHOSMIExportTRCUploadReqResInf").size(), 1u);
  }
}

TEST(TrcCliEula, FailuresOfTheStep) {
  struct Case {
    const char *label;
    std::string scenario;
    std::string pager;
    const char *answer;
    int exitStatus;
    std::string out;
  } cases[] = {
      {"pager exits non-zero", kUnregistered, "exit 1", "y\n", 1, Line(TRC_INTERNAL_ERROR)},
      {"pager killed by a signal", kUnregistered, "kill -9 $$", "y\n", 1, Line(TRC_INTERNAL_ERROR)},
      {"flag cannot be stored",
       R"({"agent":{"upload":{"registration":{"isSystemRegistered":0}}},
           "faults":{"SMWriteINIPathFileValue":true}})",
       kCat, "y\n", 1,
       std::string(kTerms) + Text(TRC_EULA_ACCEPETANCE_REQUEST) + Line(TRC_INTERNAL_ERROR)},
      {"registration query refused", R"({"agent":{"upload":{"registration":{"status":17}}}})", kCat,
       "y\n", 1, "\n" + std::string(qxtest::trc::kServiceNotStarted) + "\n"},
      {"interface not ready", R"({"agent":{"upload":{"registration":{"isSystemRegistered":2}}}})",
       kCat, "y\n", 33, std::string(qxtest::kAgentNotReady) + "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TermsWorld w(c.scenario, c.pager);
    qxh::RunResult r = w.s.Run(kTool, w.Upload(c.answer));
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(w.s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
  }
}

// A terms file that is not a readable regular file is never paged (a pager may report it
// and still exit 0): message 1 and status 1, and nothing is asked, stored or logged. The
// system's own pager runs where the terms are paged.
TEST(TrcCliEula, TermsFileNotReadableIsNotPagedNorAccepted) {
  const std::string terms = "install/ini/triageEula.txt";
  struct Case {
    const char *label;
    std::string scenario;
    void (*prepare)(const std::string &hostPath);
  } cases[] = {
      {"withheld by the platform",
       R"({"agent":{"termsFile":false,"upload":{"registration":{"isSystemRegistered":0}}}})",
       [](const std::string &) {}},
      {"dangling link", kUnregistered,
       [](const std::string &host) {
         unlink(host.c_str());
         if (symlink((host + ".gone").c_str(), host.c_str()) != 0) ADD_FAILURE() << "symlink";
       }},
      {"directory", kUnregistered,
       [](const std::string &host) {
         unlink(host.c_str());
         if (mkdir(host.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s(c.scenario);
    c.prepare(s.HostPath(s.PlatformDir() + "/" + terms));
    qxh::RunOptions opts;
    opts.args = {"-u"};
    opts.stdinData = "y\n";
    qxh::RunResult r = s.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, Line(TRC_INTERNAL_ERROR));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(s.JournalCalls("SMSystem_s").empty()) << "the pager ran";
    EXPECT_TRUE(s.JournalCalls("SMWriteINIPathFileValue").empty()) << "acceptance stored";
    EXPECT_TRUE(s.JournalCalls("SMAppendToOSSysLog").empty());
    EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
  }
}

TEST(TrcCliEula, AcceptanceNotStoredIsAskedAgain) {
  TermsWorld w(R"({"agent":{"upload":{"registration":{"isSystemRegistered":0}}},
                   "faults":{"SMWriteINIPathFileValue":true}})");
  qxh::RunResult r = w.s.Run(kTool, w.Upload("y\n"));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out,
            std::string(kTerms) + Text(TRC_EULA_ACCEPETANCE_REQUEST) + Line(TRC_INTERNAL_ERROR));
  EXPECT_TRUE(w.s.JournalCalls("SMAppendToOSSysLog").empty()) << "no SRV153 without the flag";
  // The next upload shows the terms and asks again; this time the answer is stored.
  w.s.SetScenario(R"({"faults":{"SMWriteINIPathFileValue":false}})");
  qxh::RunResult again = w.s.Run(kTool, w.Upload("y\n"));
  EXPECT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_EQ(again.out.rfind(std::string(kTerms) + Text(TRC_EULA_ACCEPETANCE_REQUEST) +
                                Line(TRC_HOSTOS_INTERNET_CONNECTION_CHECK),
                            0),
            0u)
      << again.out;
  EXPECT_EQ(w.s.JournalCalls("SMSystem_s").size(), 2u);
}

TEST(TrcCliEula, RegisteredSystemSkipsTheTerms) {
  TermsWorld w(R"({"agent":{"upload":{"registration":{"isSystemRegistered":1}}}})");
  qxh::RunResult r = w.s.Run(kTool, w.Upload(""));
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(r.out.rfind(Line(TRC_HOSTOS_INTERNET_CONNECTION_CHECK), 0), 0u) << r.out;
  EXPECT_TRUE(w.s.JournalCalls("SMSystem_s").empty());
  EXPECT_TRUE(w.s.JournalCalls("SMReadINIPathFileValue").empty());
}

// The pager comes from the fixed search path whatever the caller's PATH: a `more` planted in
// the working directory (or in a directory of the caller's PATH) never runs, and the pager
// runs with the fixed path.
TEST(TrcCliEula, PagerIsSearchedForAlongTheFixedPathOnly) {
  const char *const paths[] = {"", ":/usr/bin:/bin", "/usr/bin::/bin", ".", "/tmp:/usr/bin:/bin"};
  for (const char *path : paths) {
    SCOPED_TRACE(std::string("PATH=") + path);
    TermsWorld w(kUnregistered, "echo \"$PATH\" > /tmp/pager-path; exec cat -- \"$1\"");
    w.s.WriteFile("/tmp/more", "#!/bin/sh\necho planted > /tmp/planted-ran\n", 0755);
    qxh::RunOptions opts = w.Upload("y\n");
    opts.env["PATH"] = path;
    qxh::RunResult r = w.s.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.rfind(std::string(kTerms) + Text(TRC_EULA_ACCEPETANCE_REQUEST) +
                              Line(TRC_HOSTOS_INTERNET_CONNECTION_CHECK),
                          0),
              0u)
        << r.out;
    EXPECT_FALSE(w.s.ReadFile("/tmp/planted-ran").has_value()) << "the planted pager ran";
    EXPECT_EQ(w.s.ReadFile("/tmp/pager-path").value_or("(not run)"), "/usr/bin:/bin\n");
  }
}

TEST(TrcCliEula, RealPagerOnATerminal) {
  // The terms are longer than one screen so that the pager stops and waits for a key.
  qxh::Sandbox s(kUnregistered);
  std::string terms;
  for (int i = 1; i <= 120; i++) terms += "Terms line " + std::to_string(i) + "\n";
  s.WriteFile(s.PlatformDir() + "/install/ini/triageEula.txt", terms);
  qxh::RunOptions opts;
  opts.args = {"-u"};
  qxh::PtyRun run(s, kTool, opts);
  ASSERT_TRUE(run.WaitFor("Terms line 1\r\n")) << run.Screen();
  // Quit the pager, then answer.
  run.Send("q");
  ASSERT_TRUE(run.WaitFor(Text(TRC_EULA_ACCEPETANCE_REQUEST))) << run.Screen();
  EXPECT_EQ(run.Screen().find("Terms line 120"), std::string::npos) << "the pager paged";
  run.Send("y\n");
  ASSERT_TRUE(run.WaitFor(Text(TRC_HOSTOS_INTERNET_CONNECTION_CHECK))) << run.Screen();
  qxh::RunResult r = run.Wait();
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(s.JournalCalls("SMWriteINIPathFileValue").size(), 1u);
}

}  // namespace
