// Concurrent and killed runs: fifty collection tools started at once (one runs, the others
// are refused), a killed holder of the instance event never blocks the next run, an INI
// writer killed at any moment leaves the old or the new file, and tools updating the
// platform's state at the same time lose no update.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_trc_texts.h"
#include "reliability_common.h"
#include "qxtest_files.h"

namespace {

using qxh::json;

// Under valgrind a run is a hundred times slower: the kill loops take fewer turns (the kill
// points still fall across the whole run), the point of such a run being the paths, not the
// numbers.
int Turns(int normal) {
  const char *v = getenv("QXHSA_VALGRIND");
  bool valgrind = v != nullptr && v[0] != '\0' && strcmp(v, "0") != 0;
  return valgrind ? 5 : normal;
}

const char kTrc[] = "Invoke-TriageCollection";
const std::string kAnotherInstance = qxtest::trc::Line(TRC_SINGLE_INSTANCE_RUN, kTrc);
const std::string kSavedLine =
    qxtest::trc::Line(TRC_LOCAL_SAVE_PATH, "/tmp/TSR_Collection.zip") + "\n";

TEST(Concurrency, FiftyCollectionsAtOnceOneRunsTheOthersAreRefused) {
  // A job that never completes keeps the holder inside its run until it is killed, so every
  // other start meets a held event whatever the machine's speed.
  qxh::Sandbox s(R"({"agent": {"collection": {"progress": ["0"]}}})");
  qxh::RunOptions slow;
  slow.fastClock = false;
  const int kStarts = 50;
  std::vector<pid_t> pids;
  for (int i = 0; i < kStarts; ++i) pids.push_back(s.Start(kTrc, slow));
  std::set<pid_t> all(pids.begin(), pids.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kStarts));
  ASSERT_EQ(all.count(-1), 0u);

  pid_t holder = qxrel::FlockHolder(s.PlatformDir() + "/run/TRCInstanceRun.lock", all, 60000);
  ASSERT_NE(holder, -1) << "no run holds the instance event";
  int refused = 0;
  for (pid_t pid : pids) {
    if (pid == holder) continue;
    qxh::RunResult r = s.Wait(pid);
    EXPECT_EQ(r.exitStatus, 3) << "run " << pid << ": " << r.out;
    EXPECT_EQ(r.out, kAnotherInstance) << "run " << pid;
    EXPECT_EQ(r.err, "") << "run " << pid;
    if (r.exitStatus == 3 && r.out == kAnotherInstance) ++refused;
  }
  EXPECT_EQ(refused, kStarts - 1);
  // Exactly one run started a job.
  int starts = 0;
  for (const json &rec : s.JournalCalls("SMHOSMIExportTRDownloadRequest"))
    if (rec.value("requestCode", 0) == 257) ++starts;
  EXPECT_EQ(starts, 1);

  // The holder dies without its clean-up; the kernel releases the event.
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  qxh::RunResult killed = s.Wait(holder);
  EXPECT_EQ(killed.termSignal, SIGKILL);
  s.SetScenario(R"({"agent": {"collection": {"progress": ["0", "50", "100"]}}})");
  qxh::RunResult next = s.Run(kTrc);
  EXPECT_EQ(next.exitStatus, 0) << next.out;
  EXPECT_TRUE(qxrel::EndsWith(next.out, kSavedLine)) << next.out;
  printf("[ figures  ] %d collection tools started at once: 1 ran, %d refused with status 3\n",
         kStarts, refused);
}

TEST(Concurrency, HolderKilledAtAnyMomentNeverBlocksTheNextRun) {
  // Runs killed at random moments of their course (before the event, holding it, during the
  // copy, in the clean-up); each following healthy run must get the event and save.
  qxh::Sandbox s;
  std::mt19937 rng(20261220);
  qxh::RunOptions opts;
  // The healthy run's duration bounds the moments chosen.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(s.Run(kTrc, opts).exitStatus, 0);
  long runUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  const int kKills = Turns(25);
  int killedRunning = 0;
  for (int i = 0; i < kKills; ++i) {
    pid_t pid = s.Start(kTrc, opts);
    ASSERT_GT(pid, 0);
    qxrel::PauseMicroseconds(std::uniform_int_distribution<long>(0, runUs)(rng));
    kill(pid, SIGKILL);
    qxh::RunResult r = s.Wait(pid);
    if (r.termSignal == SIGKILL) ++killedRunning;
    qxh::RunResult next = s.Run(kTrc, opts);
    EXPECT_EQ(next.exitStatus, 0) << "after kill " << i << ": " << next.out;
    EXPECT_TRUE(qxrel::EndsWith(next.out, kSavedLine)) << "after kill " << i << ": " << next.out;
  }
  // A run killed during its copy leaves its hidden temporary beside the destination.
  int copyTemporaries = static_cast<int>(qxtest::ListDir(s.HostPath("/tmp"), ".trccopy.").size());
  printf(
      "[ figures  ] %d collection runs killed with SIGKILL (%d while running, %d during the "
      "copy); every next run saved\n",
      kKills, killedRunning, copyTemporaries);
}

// ------------------------------------------------------------------ INI writer killed

const char kStore[] = "install/ini/qxcs.ini";
const int kFillerKeys = 400;

std::string FeatureStore(int enabled) {
  std::string text =
      "; feature store\n[qxcsfphistoricsmartlog]\nfeature.enabled=" + std::to_string(enabled) +
      "\n\n[filler]\n";
  for (int i = 0; i < kFillerKeys; ++i)
    text += "key" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
  return text;
}

// Checks that `text` is a whole feature store: every line well formed, every filler key with
// its value, the feature flag 0 or 1. Gives the flag, or -1 with `*pWhy` set.
int ParseStore(const std::string &text, std::string *pWhy) {
  std::istringstream in(text);
  std::string line, section;
  int flag = -1;
  std::set<int> filler;
  if (text.empty() || text.back() != '\n') {
    *pWhy = "not ended by a line end";
    return -1;
  }
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *pWhy = "broken line: " + line;
      return -1;
    }
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (section == "qxcsfphistoricsmartlog" && key == "feature.enabled") {
      if (value != "0" && value != "1") {
        *pWhy = "flag " + value;
        return -1;
      }
      flag = value == "1";
    } else if (section == "filler" && key.rfind("key", 0) == 0) {
      int i = atoi(key.c_str() + 3);
      if (value != "value number " + std::to_string(i)) {
        *pWhy = "filler value: " + line;
        return -1;
      }
      filler.insert(i);
    } else {
      *pWhy = "unexpected line: " + line;
      return -1;
    }
  }
  if (static_cast<int>(filler.size()) != kFillerKeys) {
    *pWhy = std::to_string(filler.size()) + " filler keys";
    return -1;
  }
  if (flag < 0) *pWhy = "no flag";
  return flag;
}

size_t LeftoverTemporaries(const qxh::Sandbox &s) {
  return qxtest::ListDir(s.PlatformDir() + "/install/ini", "qxcs.ini.tmp.").size();
}

TEST(Concurrency, IniWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  qxh::Sandbox s(R"({"controller": {"fwVersion": {"major": 5}}})");
  const std::string path = s.PlatformDir() + "/" + kStore;
  s.WriteFile(path, FeatureStore(0));
  qxh::RunOptions opts;
  opts.fastClock = false;  // nothing in this path waits
  auto optsFor = [&](int flag) {
    qxh::RunOptions o = opts;
    o.args = {"-c", flag ? "false" : "true"};
    return o;
  };
  // The healthy switch's duration bounds the moments chosen.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(s.Run("qxhsacfg", optsFor(0)).exitStatus, 0);
  ASSERT_EQ(s.Run("qxhsacfg", optsFor(1)).exitStatus, 0);
  long runUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count() /
      2;
  std::string why;
  ASSERT_EQ(ParseStore(*s.ReadFile(path), &why), 0) << why;

  std::mt19937 rng(1220);
  const int kKills = Turns(300);
  int flag = 0, changed = 0, unchanged = 0, midWrite = 0;
  for (int i = 0; i < kKills; ++i) {
    pid_t pid = s.Start("qxhsacfg", optsFor(flag));
    ASSERT_GT(pid, 0);
    qxrel::PauseMicroseconds(std::uniform_int_distribution<long>(0, runUs)(rng));
    kill(pid, SIGKILL);
    qxh::RunResult r = s.Wait(pid);
    // Killed between its temporary file and the rename: the temporary names the writer.
    if (qxrel::Exists(path + ".tmp." + std::to_string(pid))) ++midWrite;
    std::optional<std::string> text = s.ReadFile(path);
    ASSERT_TRUE(text.has_value()) << "kill " << i << ": the store is gone";
    int now = ParseStore(*text, &why);
    ASSERT_GE(now, 0) << "kill " << i << ": " << why << "\n" << *text;
    if (r.exitStatus == 0) {
      EXPECT_NE(now, flag) << "kill " << i << ": a finished switch was lost";
    }
    (now != flag ? changed : unchanged)++;
    flag = now;
  }
  // The next completed write clears what killed writers left beside the file.
  ASSERT_EQ(s.Run("qxhsacfg", optsFor(flag)).exitStatus, 0);
  EXPECT_EQ(LeftoverTemporaries(s), 0u) << "temporaries of killed writers are left";
  printf(
      "[ figures  ] %d INI writers killed with SIGKILL: %d left the new file, %d the old one, "
      "%d between the temporary file and its rename\n",
      kKills, changed, unchanged, midWrite);
}

// ------------------------------------------------------------------ concurrent state updates

TEST(Concurrency, ToolsUpdatingThePlatformStateAtOnceLoseNoUpdate) {
  // Hard resets count controller resets, qxhosmicli sets a distinct controller attribute per
  // run, power cycle requests and cancels add controller-log entries: all at the same time,
  // all read-modify-write of one state file.
  qxh::Sandbox s;
  const int kEach = 30;
  struct Started {
    pid_t pid;
    int kind;  // 0 reset, 1 attribute, 2 request, 3 cancel
    int index;
  };
  std::vector<Started> runs;
  for (int i = 0; i < kEach; ++i) {
    qxh::RunOptions reset, attr, request, cancel;
    // Real time: under the sped-up clock the queue of 120 writers would outlast the bounded
    // wait for the platform lock (none of these tools waits on its own).
    for (qxh::RunOptions *o : {&reset, &attr, &request, &cancel}) o->fastClock = false;
    reset.args = {"-F"};
    attr.args = {"0", "2",
                 "\"Korvo.Embedded.1#ServiceModule.1#ReliabilityAttr" + std::to_string(i) + "=" +
                     std::to_string(100 + i) + "\""};
    request.args = {"request"};
    cancel.args = {"cancel"};
    runs.push_back({s.Start("Invoke-KorvoHardReset", reset), 0, i});
    runs.push_back({s.Start("qxhosmicli", attr), 1, i});
    runs.push_back({s.Start("Invoke-ACPowerCycle", request), 2, i});
    runs.push_back({s.Start("Invoke-ACPowerCycle", cancel), 3, i});
  }
  int activated = 0, cancelled = 0;
  for (const Started &st : runs) {
    ASSERT_GT(st.pid, 0);
    qxh::RunResult r = s.Wait(st.pid);
    std::string label = "kind " + std::to_string(st.kind) + " run " + std::to_string(st.index);
    EXPECT_EQ(r.termSignal, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    if (st.kind == 0 || st.kind == 1) {
      EXPECT_EQ(r.exitStatus, 0) << label << ": " << r.out;
    }
    if (st.kind == 2 && r.out.find("is triggered by") != std::string::npos) ++activated;
    if (st.kind == 3 && r.out.find("successfully cancelled") != std::string::npos) ++cancelled;
  }
  json state = s.State();
  EXPECT_EQ(state["bios"].value("controllerResets", 0), kEach) << state.dump(1);
  const json &attrs = state["controller"]["attributes"];
  for (int i = 0; i < kEach; ++i) {
    std::string want = std::to_string(100 + i);
    bool found = false;
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
      std::string name = it.key();
      for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (name == "korvo.servicemodule.reliabilityattr" + std::to_string(i))
        found = it.value().is_string() ? it.value().get<std::string>() == want
                                       : it.value().dump() == want;
    }
    EXPECT_TRUE(found) << "attribute " << i << " lost: " << attrs.dump(1);
  }
  int logged31 = 0, logged32 = 0;
  for (const json &e : state["controller"]["lcLog"]) {
    if (e.value("messageID", "") == "HSA0031") ++logged31;
    if (e.value("messageID", "") == "HSA0032") ++logged32;
  }
  EXPECT_EQ(logged31, activated);
  EXPECT_EQ(logged32, cancelled);
  printf(
      "[ figures  ] %d tools updating the state at once: %d resets, %d attributes, "
      "%d requests and %d cancels that succeeded, none lost\n",
      4 * kEach, kEach, kEach, activated, cancelled);
}

}  // namespace
