// The collection copy's temporary (".trccopy.<pid>.<hex>" beside the destination): a run
// signalled during its copy removes it before it ends, a run killed there leaves it and the
// next copy into that directory sweeps it; temporaries of living writers, of other owners,
// links and other names are never touched.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "qxharness.h"
#include "reliability_common.h"
#include "qxtest_files.h"

namespace {

const char kTrc[] = "Invoke-TriageCollection";
const std::string kSavedLine =
    "\nTriage Collection logs can be found in path /tmp/TSR_Collection.zip\n\n";

std::vector<std::string> CopyTemporaries(const qxh::Sandbox &s) {
  return qxtest::ListDir(s.HostPath("/tmp"), ".trccopy.");
}

// A process id that no process has: a child that has been waited for.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(CopyTemporaries, SignalOrKillDuringTheCopyLeavesNothingBehind) {
  // A collection large enough that the copy lasts a while; each run is signalled as soon as
  // its temporary shows (polled in real time, bounded).
  qxh::Sandbox s(R"({"agent": {"collection": {"file": {"size": 67108864}}}})");
  const int kSignals[] = {SIGTERM, SIGKILL, SIGINT, SIGKILL, SIGQUIT, SIGKILL};
  int caught = 0, killedLeft = 0;
  for (int sig : kSignals) {
    pid_t pid = s.Start(kTrc);
    ASSERT_GT(pid, 0);
    bool inCopy = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!inCopy && std::chrono::steady_clock::now() < until) {
      inCopy = !CopyTemporaries(s).empty();
      if (!inCopy) {
        timespec ts{0, 100 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    kill(pid, sig);
    qxh::RunResult r = s.Wait(pid);
    if (!inCopy) continue;  // the copy was over before it was seen
    ++caught;
    size_t left = CopyTemporaries(s).size();
    if (sig == SIGKILL) {
      EXPECT_EQ(r.termSignal, SIGKILL);
      killedLeft += static_cast<int>(left);
      // The next copy into /tmp sweeps it.
      qxh::RunResult next = s.Run(kTrc);
      EXPECT_EQ(next.exitStatus, 0) << next.out;
      EXPECT_TRUE(qxrel::EndsWith(next.out, kSavedLine)) << next.out;
      EXPECT_TRUE(CopyTemporaries(s).empty()) << "after the run that followed a kill";
    } else {
      EXPECT_EQ(r.exitStatus, 0) << "signal " << sig << ": " << r.out;
      EXPECT_EQ(left, 0u) << "signal " << sig << " during the copy";
    }
  }
  EXPECT_GT(caught, 0) << "no signal reached a run during its copy";
  printf(
      "[ figures  ] %d of %zu runs signalled during their 64 MiB copy: no temporary left by "
      "SIGINT/SIGTERM/SIGQUIT; %d left by SIGKILL, each swept by the next run\n",
      caught, sizeof kSignals / sizeof kSignals[0], killedLeft);
}

TEST(CopyTemporaries, SweepTakesOnlyTheFilesOfDeadWriters) {
  qxh::Sandbox s;
  const std::string dead = std::to_string(DeadPid());
  const std::string alive = std::to_string(getpid());
  struct Planted {
    std::string name;
    bool link;
    uid_t owner;
    bool swept;
  } planted[] = {
      {".trccopy." + dead + ".0badf00d", false, 0, true},
      {".trccopy." + alive + ".0badf00d", false, 0, false},     // its writer still runs
      {".trccopy." + dead + ".00000001", false, 65534, false},  // another user's file
      {".trccopy." + dead + ".00000002", true, 0, false},       // a link
      {".trccopy.notapid", false, 0, false},                    // not a temporary's name
  };
  const std::string tmp = s.HostPath("/tmp");
  for (const Planted &p : planted) {
    std::string path = tmp + "/" + p.name;
    if (p.link) {
      ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0);
    } else {
      s.WriteFile("/tmp/" + p.name, "stale", 0600);
      ASSERT_EQ(lchown(path.c_str(), p.owner, p.owner), 0);
    }
  }
  qxh::RunResult r = s.Run(kTrc);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  for (const Planted &p : planted) EXPECT_EQ(qxrel::Exists(tmp + "/" + p.name), !p.swept) << p.name;
}

}  // namespace
