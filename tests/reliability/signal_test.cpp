// Signals at random moments of collection runs: the handler only records the signal and the
// run takes it at a safe point, so no signal ever lands in the middle of the heap's work.
// Every run ends with status 0 (saved, or ended by the signal), nothing on standard error,
// no copy temporary left behind, and the instance event free for the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qxharness.h"
#include "reliability_common.h"
#include "qxtest_files.h"
#include "qxtest_oslog.h"

namespace {

const char kTrc[] = "Invoke-TriageCollection";
const std::string kSavedLine =
    "\nTriage Collection logs can be found in path /tmp/TSR_Collection.zip\n\n";

int Turns(int normal) {
  const char *v = getenv("QXHSA_VALGRIND");
  bool valgrind = v != nullptr && v[0] != '\0' && strcmp(v, "0") != 0;
  return valgrind ? 2 : normal;
}

int CopyTemporaries(const qxh::Sandbox &s) {
  return static_cast<int>(qxtest::ListDir(s.HostPath("/tmp"), ".trccopy.").size());
}

TEST(SignalStorm, SignalsAtRandomMomentsNeverAbortARun) {
  // Several sandboxes side by side (one instance event each), one run in each per round,
  // each run signalled once at its own random moment across the length of a whole run.
  const int kSandboxes = 8;
  const int kRounds = Turns(30);
  const int kSignals[] = {SIGTERM, SIGINT, SIGQUIT};
  std::vector<std::unique_ptr<qxh::Sandbox>> boxes;
  for (int i = 0; i < kSandboxes; ++i) boxes.push_back(std::make_unique<qxh::Sandbox>());
  auto t0 = std::chrono::steady_clock::now();
  qxh::RunResult first = boxes[0]->Run(kTrc);
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  long runUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::mt19937 rng(20261221);
  int runs = 0, saved = 0, endedBySignal = 0, beforeHandler = 0, aborted = 0;
  for (int round = 0; round < kRounds; ++round) {
    struct Shot {
      long atUs;
      int box;
      int sig;
    };
    std::vector<pid_t> pids(kSandboxes);
    std::vector<Shot> shots;
    for (int b = 0; b < kSandboxes; ++b) {
      pids[b] = boxes[b]->Start(kTrc);
      ASSERT_GT(pids[b], 0);
      shots.push_back({std::uniform_int_distribution<long>(0, runUs)(rng), b,
                       kSignals[std::uniform_int_distribution<int>(0, 2)(rng)]});
    }
    std::sort(shots.begin(), shots.end(),
              [](const Shot &a, const Shot &b) { return a.atUs < b.atUs; });
    long now = 0;
    for (const Shot &shot : shots) {
      qxrel::PauseMicroseconds(shot.atUs - now);
      now = shot.atUs;
      kill(pids[shot.box], shot.sig);
    }
    std::vector<int> sent(kSandboxes);
    for (const Shot &shot : shots) sent[shot.box] = shot.sig;
    for (int b = 0; b < kSandboxes; ++b) {
      qxh::RunResult r = boxes[b]->Wait(pids[b]);
      ++runs;
      std::string label = "round " + std::to_string(round) + ", sandbox " + std::to_string(b);
      EXPECT_EQ(r.err, "") << label;
      if (r.termSignal == sent[b] && r.out.empty()) {
        // Signalled before the tool set its handler (in the exec or the integrity check).
        ++beforeHandler;
        continue;
      }
      if (r.termSignal != 0 || r.exitStatus != 0) ++aborted;
      EXPECT_EQ(r.termSignal, 0) << label << ": " << r.out;
      EXPECT_EQ(r.exitStatus, 0) << label << ": " << r.out;
      if (qxrel::EndsWith(r.out, kSavedLine))
        ++saved;
      else
        ++endedBySignal;
    }
  }
  for (int b = 0; b < kSandboxes; ++b) {
    EXPECT_EQ(CopyTemporaries(*boxes[b]), 0) << "sandbox " << b;
    // Each sandbox's event is free: a last run saves.
    qxh::RunResult next = boxes[b]->Run(kTrc);
    EXPECT_EQ(next.exitStatus, 0) << "sandbox " << b << ": " << next.out;
    EXPECT_TRUE(qxrel::EndsWith(next.out, kSavedLine)) << "sandbox " << b << ": " << next.out;
  }
  EXPECT_EQ(aborted, 0);
  printf(
      "[ figures  ] %d collection runs signalled at random moments: %d ended by the signal "
      "with status 0, %d saved first, %d signalled before the handler was set, %d aborted or "
      "failed\n",
      runs, endedBySignal, saved, beforeHandler, aborted);
}

// A SIGINT that arrives while one platform call of the run is held by its delay fault (the
// preload sends it from within the delay) is taken as soon as that call returns: the call
// completes, and nothing of the run's next steps happens. Each run ends with 0.
TEST(SignalInCall, SignalDuringAPlatformCallIsTakenWhenTheCallReturns) {
  const std::string kSaved = "Triage Collection logs can be found in path /tmp/TSR_Collection.zip";
  struct Case {
    const char *label;
    const char *faults;  // the held call's delay: 7 s in the held call, 0 before it
    std::vector<std::string> osLog, controllerLog;
    bool saved;     // the copy was made and announced before the held call
    size_t usages;  // usage log lines
  } cases[] = {
      {"OS log of the start",
       R"({"SMAppendToOSSysLog": {"delay": [7]}})",
       {"SRV133"},
       {},
       false,
       0},
      {"OS log of the save",
       R"({"SMAppendToOSSysLog": {"delay": [0, 7]}})",
       {"SRV133", "SRV134"},
       {"SRV133"},
       true,
       0},
      {"controller log of the save",
       R"({"SMHOSMIExportLogLCL": {"delay": [0, 7]}})",
       {"SRV133", "SRV134"},
       {"SRV133", "SRV134"},
       true,
       0},
      {"usage log of the save",
       R"({"SMlogHSAMUTMessages": {"delay": [7]}})",
       {"SRV133", "SRV134"},
       {"SRV133", "SRV134"},
       true,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s(std::string(R"({"faults": )") + c.faults + "}");
    qxh::RunOptions opts;
    opts.env = {{"LD_PRELOAD", QXTEST_SIGNAL_IN_DELAY_LIB},
                {"QXTEST_SIGNAL_IN_DELAY", std::to_string(SIGINT)},
                {"QXTEST_SIGNAL_DELAY_SECONDS", "7"}};
    qxh::RunResult r = s.Run(kTrc, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(kSaved) != std::string::npos, c.saved) << r.out;
    EXPECT_EQ(qxtest::MessageIds(s.JournalCalls("SMAppendToOSSysLog")), c.osLog);
    EXPECT_EQ(qxtest::MessageIds(s.JournalCalls("SMHOSMIExportLogLCL")), c.controllerLog);
    EXPECT_EQ(s.JournalCalls("SMlogHSAMUTMessages").size(), c.usages);
    if (!c.saved) {
      EXPECT_EQ(s.JournalCalls("SMHOSMIExportTRDownloadRequest").size(), 1u) << "only the start";
    }
  }
}

}  // namespace
