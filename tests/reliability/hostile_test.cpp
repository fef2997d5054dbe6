// Hostile input of the platform's own files and of the tools' start: locks taken by an
// unprivileged user, JSON nested 100,000 deep, FIFOs in place of platform files, closed
// standard descriptors, control characters and huge names in USER and SUDO_USER, a full
// usage-log directory, and state writers killed at any moment.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "qxharness.h"
#include "reliability_common.h"
#include "qxtest_files.h"

namespace {

using qxh::json;

// Every tool on its main job, each of which succeeds on the default platform (the
// configuration tool's switch wants an older controller firmware: kCfgScenario).
struct MainJob {
  const char *tool;
  std::vector<std::string> args;
  bool hsaDir = false;  // needs the agent's certificate directory
  // Runs on the real clock: the certificate exchange's time limits, at a thousandfold speed,
  // leave too little real time on a loaded machine.
  bool realClock = false;
};
const char kCfgScenario[] = R"({"controller": {"fwVersion": {"major": 5}}})";
const std::vector<MainJob> &MainJobs() {
  static const std::vector<MainJob> jobs = {
      {"Invoke-TriageCollection", {}},
      {"Invoke-HSAPKIHelper", {"-install"}, true, true},
      {"Invoke-KorvoHardReset", {"-F"}},
      {"Invoke-ACPowerCycle", {"request"}},
      {"qxhsacfg", {"-c", "true"}},
      {"qxhosmicli", {"0", "2", "\"Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable=1\""}},
      {"hsasmartlog", {"/tmp/smart"}},
      {"hsamutlogger", {"Feature", "details"}},
      {"kcsrelay", {"2", "20", "18", "1"}},
  };
  return jobs;
}

// A sandbox ready for `job` on the scenario given.
std::unique_ptr<qxh::Sandbox> SandboxFor(const MainJob &job,
                                         const std::string &scenario = kCfgScenario) {
  auto s = std::make_unique<qxh::Sandbox>(scenario);
  if (job.hsaDir) {
    std::string path = s->HostPath("/etc/cim/varden/sysmgmt/HSA");
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
      mkdir(path.substr(0, pos).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
  return s;
}

using qxh::Args;

// A program of the host run in the sandbox's namespace, without the sped-up clock.
qxh::RunResult RunHost(qxh::Sandbox &s, const std::string &program, std::vector<std::string> args) {
  qxh::RunOptions o = Args(std::move(args));
  o.fastClock = false;
  return s.Run(program, o);
}

// ------------------------------------------------------------------ locks

struct ToolRun {
  const char *tool;
  std::vector<std::string> args;
};

// Runs each as root: none may hang, fail or print on standard error.
void ExpectEachSucceeds(qxh::Sandbox &s, const std::vector<ToolRun> &runs) {
  for (const ToolRun &c : runs) {
    qxh::RunOptions o = Args(c.args);
    o.timeoutSeconds = 60;
    qxh::RunResult r = s.Run(c.tool, o);
    EXPECT_FALSE(r.timedOut) << c.tool;
    EXPECT_EQ(r.exitStatus, 0) << c.tool << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.tool;
  }
}

TEST(HostileLocks, LocksOfAnUnprivilegedUserDoNotStopRootTools) {
  qxh::Sandbox s(kCfgScenario);
  // The lock files exist (made by root's first runs), as on a machine in use.
  ASSERT_EQ(s.Run("Invoke-TriageCollection").exitStatus, 0);
  ASSERT_EQ(s.Run("qxhsacfg", Args({"-c", "true"})).exitStatus, 0);
  ASSERT_EQ(s.Run("qxhsacfg", Args({"-c", "false"})).exitStatus, 0);
  const std::string dir = s.PlatformDir();
  for (const std::string &lock :
       {dir + "/.lock", dir + "/install/ini/.lock", dir + "/run/TRCInstanceRun.lock"}) {
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0) << lock;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << lock;
    EXPECT_EQ(st.st_uid, 0u) << lock;
    // The user cannot even open it.
    qxh::RunOptions o = Args({"-x", "-n", lock, "/bin/true"});
    o.asUser = true;
    o.fastClock = false;
    EXPECT_NE(s.Run("/usr/bin/flock", o).exitStatus, 0) << lock;
  }
  // What the user can lock (the directories, which anyone may open) it holds from now on.
  std::set<pid_t> holders;
  for (const std::string &d : {dir, dir + "/install/ini", dir + "/run"}) {
    qxh::RunOptions o = Args({"-x", "-n", d, "/bin/sleep", "600"});
    o.asUser = true;
    o.fastClock = false;
    pid_t pid = s.Start("/usr/bin/flock", o);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(qxrel::FlockHolder(d, {pid}, 20000), pid) << d << " is not held by the user";
    holders.insert(pid);
  }
  ExpectEachSucceeds(
      s,
      {
          {"Invoke-KorvoHardReset", {"-F"}},
          {"Invoke-ACPowerCycle", {"request"}},
          {"Invoke-TriageCollection", {}},
          {"qxhosmicli", {"0", "2", "\"Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable=1\""}},
          {"qxhsacfg", {"-c", "true"}},
      });
  EXPECT_EQ(s.State()["bios"].value("controllerResets", 0), 1);
  // The holders and their sleeping children (each run is a session of its own).
  for (pid_t pid : holders) {
    kill(-pid, SIGKILL);
    s.Wait(pid);
  }
}

TEST(HostileLocks, AUserLockOnAFullJournalStopsNoRootTool) {
  // A journal an older tool set made readable (0644), full, so the next record rotates it;
  // the user holds a shared or an exclusive flock on it.
  for (const char *mode : {"-s", "-x"}) {
    SCOPED_TRACE(mode);
    qxh::Sandbox s(kCfgScenario);
    const std::string journal = s.PlatformDir() + "/journal.jsonl";
    qxrel::FillJournal(s, 8 << 20);
    ASSERT_EQ(chmod(journal.c_str(), 0644), 0);
    qxh::RunOptions hold = Args({mode, "-n", journal, "/bin/sleep", "600"});
    hold.asUser = true;
    hold.fastClock = false;
    pid_t holder = s.Start("/usr/bin/flock", hold);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(qxrel::FlockHolder(journal, {holder}, 20000), holder) << "the user holds no lock";
    const std::vector<ToolRun> runs = {
        {"qxhsacfg", {"-g"}},
        {"kcsrelay", {"2", "20", "18", "1"}},
        {"Invoke-KorvoHardReset", {"-F"}},
        {"Invoke-ACPowerCycle", {"get-status"}},
    };
    ExpectEachSucceeds(s, runs);
    kill(-holder, SIGKILL);
    s.Wait(holder);
    // The full journal was rotated, the new one holds every tool's records and is kept from
    // other users.
    EXPECT_GE(qxrel::FileSize(journal + ".1"), 8 << 20);
    std::set<std::string> tools;
    for (const json &rec : s.Journal()) tools.insert(rec.value("tool", ""));
    for (const ToolRun &c : runs) EXPECT_EQ(tools.count(c.tool), 1u) << c.tool;
    struct stat st;
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(s.State()["bios"].value("controllerResets", 0), 1);
  }
}

TEST(HostileLocks, AWaitForAHeldLockEndsWithAClearFailure) {
  // A lock held for good (a stuck holder of root's own): the wait ends after 30 s of the
  // tool's clock, 30 ms under the sped-up one, and the tool fails.
  qxh::Sandbox s(kCfgScenario);
  struct Case {
    const char *lock;  // in the platform directory
    const char *tool;
    std::vector<std::string> args;
  } cases[] = {
      {".lock",
       "qxhosmicli",
       {"0", "2", "\"Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable=1\""}},
      {".lock", "Invoke-ACPowerCycle", {"request"}},
      {"install/ini/.lock", "qxhsacfg", {"-c", "true"}},
      // The BIOS cannot record the reset, so it reports it failed (never a reset reported
      // as done that the world never saw).
      {".lock", "Invoke-KorvoHardReset", {"-F"}},
      {".lock", "Invoke-KorvoHardReset-direct", {"-F"}},
  };
  for (const Case &c : cases) {
    std::string lock = s.PlatformDir() + "/" + c.lock;
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << lock;
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << lock;
    qxh::RunOptions o = Args(c.args);
    o.timeoutSeconds = 60;
    qxh::RunResult r = s.Run(c.tool, o);
    close(fd);
    EXPECT_FALSE(r.timedOut) << c.tool;
    EXPECT_EQ(r.termSignal, 0) << c.tool;
    EXPECT_NE(r.exitStatus, 0) << c.tool << ": " << r.out;
    EXPECT_NE(r.err.find("qxhsa-platform: " + lock +
                         ": another process has held the lock for 30 s; given up\n"),
              std::string::npos)
        << c.tool << ": " << r.err;
  }
  EXPECT_FALSE(s.State().contains("bios")) << "no power cycle is pending, no reset recorded";
}

// ------------------------------------------------------------------ nesting and file types

TEST(HostileFiles, ScenarioNestedDeeperThanTheLimitMakesEveryToolFailWithOneLine) {
  const std::string deep =
      "{\"agent\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n";
  for (const MainJob &job : MainJobs()) {
    std::unique_ptr<qxh::Sandbox> sb = SandboxFor(job);
    qxh::Sandbox &s = *sb;
    s.WriteFile(s.PlatformDir() + "/scenario.json", deep);
    qxh::RunResult r = s.Run(job.tool, Args(job.args));
    EXPECT_EQ(r.termSignal, 0) << job.tool;
    EXPECT_NE(r.exitStatus, 0) << job.tool << ": " << r.out;
    EXPECT_EQ(r.err, "qxhsa-platform: " + s.PlatformDir() +
                         "/scenario.json: JSON nested deeper than 64 levels at line 1, column 74\n")
        << job.tool;
  }
}

TEST(HostileFiles, StateNestedDeeperThanTheLimitIsRecovered) {
  qxh::Sandbox s;
  qxh::RunOptions reset = Args({"-F"});
  ASSERT_EQ(s.Run("Invoke-KorvoHardReset", reset).exitStatus, 0);
  ASSERT_EQ(s.Run("Invoke-KorvoHardReset", reset).exitStatus, 0);
  const std::string state = s.PlatformDir() + "/state.json";
  s.WriteFile(state, std::string(100000, '[') + std::string(100000, ']'));
  qxh::RunResult r = s.Run("Invoke-KorvoHardReset", reset);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(
      r.err,
      "qxhsa-platform: " + state +
          ": JSON nested deeper than 64 levels at line 1, column 65; the broken file is kept as "
          "state.json.broken and the state continues from state.json.prev\n");
  EXPECT_EQ(qxrel::FileSize(state + ".broken"), 200000);
  // The earlier state (one reset) and this run's reset.
  EXPECT_EQ(s.State()["bios"].value("controllerResets", 0), 2);
}

// Numbers past what their readers hold would wrap there: agent.runningMode 4294967331 read as
// 35 ("running and connected"), a reset count of 2^64-1 as -1.
TEST(HostileFiles, NumbersPastTheirFieldAreRefusedOrRecovered) {
  struct Case {
    const char *scenario;
    const char *line;  // after "qxhsa-platform: <dir>/scenario.json: "
  } cases[] = {
      {R"({"agent": {"runningMode": 4294967331}})",
       "agent.runningMode: 4294967331 is outside -2147483648 to 2147483647\n"},
      {R"({"agent": {"runningMode": [33, 4294967331]}})",
       "agent.runningMode: 4294967331 is outside -2147483648 to 2147483647\n"},
      {R"({"faults": {"SMHOSMIGetHSARunningMode": {"delay": 1e300}}})",
       "faults.SMHOSMIGetHSARunningMode.delay: 1e+300 is outside 0 to 9007199254740992\n"},
  };
  for (const Case &c : cases) {
    qxh::Sandbox s;
    s.WriteFile(s.PlatformDir() + "/scenario.json", c.scenario);
    qxh::RunResult r = s.Run("qxhsacfg", Args({"-g"}));
    EXPECT_EQ(r.termSignal, 0) << c.scenario;
    EXPECT_NE(r.exitStatus, 0) << c.scenario << ": " << r.out;
    EXPECT_EQ(r.out.find("running and connected"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "qxhsa-platform: " + s.PlatformDir() + "/scenario.json: " + c.line);
  }
  for (const char *count : {"18446744073709551615", "\"7\"", "7.5"}) {
    qxh::Sandbox s;
    qxh::RunOptions reset = Args({"-F"});
    ASSERT_EQ(s.Run("Invoke-KorvoHardReset", reset).exitStatus, 0);
    ASSERT_EQ(s.Run("Invoke-KorvoHardReset", reset).exitStatus, 0);
    const std::string state = s.PlatformDir() + "/state.json";
    s.WriteFile(state, std::string(R"({"bios": {"controllerResets": )") + count + "}}");
    qxh::RunResult r = s.Run("Invoke-KorvoHardReset", reset);
    EXPECT_EQ(r.exitStatus, 0) << count << ": " << r.out;
    EXPECT_EQ(r.err, "qxhsa-platform: " + state + ": bios.controllerResets: " + count +
                         " is not a count (0 to 9223372036854775806); the broken file is kept "
                         "as state.json.broken and the state continues from state.json.prev\n");
    // The earlier state (one reset) and this run's reset.
    EXPECT_EQ(s.State()["bios"].value("controllerResets", 0), 2) << count;
  }
}

TEST(HostileFiles, AFifoInPlaceOfAPlatformFileIsRefusedAtOnce) {
  struct Case {
    const char *file;  // in the platform directory
    const char *tool;
    std::vector<std::string> args;
    bool succeeds;
    const char *err;  // after "qxhsa-platform: <dir>/<file>: "
  } cases[] = {
      {"scenario.json", "kcsrelay", {"2", "20", "18", "1"}, false, "not a regular file\n"},
      {"state.json",
       "Invoke-KorvoHardReset",
       {"-F"},
       true,
       "not a regular file; the broken file is kept as state.json.broken and no earlier state "
       "exists, "
       "the state starts empty\n"},
      {"journal.jsonl", "kcsrelay", {"2", "20", "18", "1"}, true, nullptr},
      {"install/ini/qxcs.ini", "qxhsacfg", {"-c", "true"}, false, nullptr},
      {"install/ini/qxhsady64.ini", "Invoke-HSAPKIHelper", {"-install"}, false, nullptr},
      {"install/log/mut.log", "hsamutlogger", {"Feature"}, false, nullptr},
  };
  for (const Case &c : cases) {
    qxh::Sandbox s(kCfgScenario);
    std::string path = s.PlatformDir() + "/" + c.file;
    remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << c.file;
    qxh::RunOptions o = Args(c.args);
    o.timeoutSeconds = 30;
    qxh::RunResult r = s.Run(c.tool, o);
    EXPECT_FALSE(r.timedOut) << c.file;
    EXPECT_EQ(r.termSignal, 0) << c.file;
    EXPECT_EQ(r.exitStatus == 0, c.succeeds) << c.file << ": " << r.exitStatus << " " << r.out;
    std::string err = c.err != nullptr ? "qxhsa-platform: " + path + ": " + c.err : "";
    EXPECT_EQ(r.err, err) << c.file;
    // The FIFO stays (a broken state moved aside).
    struct stat st;
    std::string left = path + (std::string(c.file) == "state.json" ? ".broken" : "");
    EXPECT_EQ(lstat(left.c_str(), &st), 0) << c.file;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.file;
  }
}

// ------------------------------------------------------------------ standard descriptors

TEST(HostileStart, ToolsStartedWithAStandardDescriptorClosedWriteNothingIntoTheirFiles) {
  for (int fd = 0; fd <= 2; ++fd) {
    for (const MainJob &job : MainJobs()) {
      std::string label =
          std::string(job.tool) + " with descriptor " + std::to_string(fd) + " closed";
      std::unique_ptr<qxh::Sandbox> sb = SandboxFor(job);
      qxh::Sandbox &s = *sb;
      std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + std::to_string(fd) + ">&-",
                                       qxh::BinDir() + "/" + job.tool};
      args.insert(args.end(), job.args.begin(), job.args.end());
      qxh::RunOptions o = Args(args);
      o.fastClock = !job.realClock;
      qxh::RunResult r = s.Run("/bin/sh", o);
      EXPECT_EQ(r.exitStatus, 0) << label << ": " << r.out;
      EXPECT_EQ(r.err, "") << label;
      // Every journal line is a record (the harness fails the test on any other line)...
      std::vector<json> journal = s.Journal();
      EXPECT_FALSE(journal.empty()) << label;
      // ...and the lock files hold nothing.
      for (const char *lock : {".lock", "install/ini/.lock", "run/TRCInstanceRun.lock"}) {
        long long size = qxrel::FileSize(s.PlatformDir() + "/" + lock);
        EXPECT_LE(size, 0) << label << ": " << lock;
      }
    }
  }
}

// ------------------------------------------------------------------ log texts

// True when `text` holds a control character.
bool HasControl(const std::string &text) {
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

TEST(HostileLogs, UserNamesWithLineBreaksOrOfTenKilobytesReachTheLogsAsOneBoundedLine) {
  const std::string forged = "admin\nHSA0054: forged entry";
  const std::string huge(10240, 'u');
  struct Case {
    const char *label;
    const char *tool;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string name;  // the name the tool takes
  } cases[] = {
      {"collection, SUDO_USER with a line break",
       "Invoke-TriageCollection",
       {},
       {{"SUDO_USER", forged}},
       {},
       forged},
      {"collection, 10 kB USER",
       "Invoke-TriageCollection",
       {},
       {{"USER", huge}},
       {"SUDO_USER"},
       huge},
      {"power cycle, USER with a line break",
       "Invoke-ACPowerCycle",
       {"request"},
       {{"USER", forged}},
       {},
       forged},
      {"power cycle, 10 kB USER", "Invoke-ACPowerCycle", {"request"}, {{"USER", huge}}, {}, huge},
  };
  for (const Case &c : cases) {
    qxh::Sandbox s;
    qxh::RunOptions o = Args(c.args);
    o.env = c.env;
    o.unsetEnv = c.unset;
    qxh::RunResult r = s.Run(c.tool, o);
    EXPECT_EQ(r.exitStatus, 0) << c.label << ": " << r.out;
    size_t withName = 0, longest = 0;
    for (const json &e : s.JournalCalls("SMAppendToOSSysLog")) {
      std::string message = e.value("message", ""), logged = e.value("logged", "");
      EXPECT_FALSE(HasControl(logged)) << c.label << ": " << logged;
      longest = std::max(longest, logged.size());
      // The tools may cut a long name themselves: its first hundred bytes are looked for.
      if (message.find(c.name.substr(0, 100)) == std::string::npos) continue;
      ++withName;
      // The text as the tool gave it stays in the journal; the log has it escaped or cut.
      if (c.name == forged) {
        EXPECT_NE(logged.find("admin\\nHSA0054: forged entry"), std::string::npos) << logged;
      } else if (message.size() > 1024) {
        EXPECT_NE(logged.find("uuu... (event "), std::string::npos) << c.label;
      }
    }
    EXPECT_GE(withName, 1u) << c.label;
    // Message ID (at most 32), ": ", text (at most 1024), " (event N, category N)".
    EXPECT_LE(longest, 32u + 2 + 1024 + 40) << c.label;
    size_t entries = 0;
    json state = s.State();
    for (const json &entry : state["controller"]["lcLog"]) {
      for (const json &a : entry["arguments"]) {
        std::string text = a.get<std::string>();
        EXPECT_FALSE(HasControl(text)) << c.label << ": " << text;
        if (c.name == forged && text.find("admin") != std::string::npos) {
          EXPECT_EQ(text, "admin\\nHSA0054: forged entry");
        }
        EXPECT_LE(text.size(), 1024u) << c.label;
      }
      ++entries;
    }
    EXPECT_GE(entries, 1u) << c.label;
    printf("[ figures  ] %s: longest OS log entry %zu bytes\n", c.label, longest);
  }
}

// ------------------------------------------------------------------ usage log on a full disk

TEST(HostileDisk, AUsageLogEntryCutShortByAFullDiskLeavesTheNextOnALineOfItsOwn) {
  qxh::Sandbox s;
  const std::string log = s.PlatformDir() + "/install/log";
  // Two pages: the log's first (nearly full) and a filler's. The next entry fits six bytes.
  ASSERT_EQ(RunHost(s, "/bin/mount", {"-t", "tmpfs", "-o", "size=8k,mode=0755", "qxrel-log", log})
                .exitStatus,
            0);
  const std::string first(4089, 'x');
  qxh::RunResult fill = RunHost(
      s, "/bin/sh",
      {"-c", "printf '%s\\n' \"$1\" > \"$2/mut.log\" && head -c 4096 /dev/zero > \"$2/filler\"",
       "sh", first, log});
  ASSERT_EQ(fill.exitStatus, 0) << fill.err;
  qxh::RunResult cut = s.Run("hsamutlogger", Args({"Cut", "short"}));
  EXPECT_EQ(cut.exitStatus, 255) << "a short write is a failure";
  ASSERT_EQ(RunHost(s, "/bin/rm", {log + "/filler"}).exitStatus, 0);
  qxh::RunResult next = s.Run("hsamutlogger", Args({"Next", "entry"}));
  EXPECT_EQ(next.exitStatus, 0);
  qxh::RunResult text = RunHost(s, "/bin/cat", {log + "/mut.log"});
  ASSERT_EQ(text.exitStatus, 0);
  ASSERT_EQ(text.out.compare(0, first.size() + 1, first + "\n"), 0);
  std::string rest = text.out.substr(first.size() + 1);
  // Six bytes of the cut entry, then the next one whole on its own line.
  EXPECT_TRUE(std::regex_match(
      rest, std::regex("20[0-9]{2}-[0-9]\\n"
                       "20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\\tNext\\tentry\\n")))
      << rest;
}

TEST(HostileDisk, StateWritesOnAFullDiskLeaveNoTemporaries) {
  // The platform directory on a 1 MiB tmpfs (in the sandbox's namespace only), laid out, then
  // filled to the last page.
  qxh::Sandbox s;
  const std::string dir = s.PlatformDir();
  ASSERT_EQ(RunHost(s, "/bin/mount", {"-t", "tmpfs", "-o", "size=1m,mode=0755", "qxrel-state", dir})
                .exitStatus,
            0);
  ASSERT_EQ(RunHost(s, "hsaplatform", {"init"}).exitStatus, 0);
  ASSERT_EQ(s.Run("Invoke-ACPowerCycle", Args({"request"})).exitStatus, 0);
  // Without an earlier state.json.prev, whose page a write would free and use, a new state
  // finds no room; state.json.prev then is state.json.
  RunHost(
      s, "/bin/sh",
      {"-c", "rm -f \"$1/state.json.prev\"; head -c 2097152 /dev/zero > \"$1/filler\"", "sh", dir});
  const int kRuns = 20;
  int failed = 0;
  for (int i = 0; i < kRuns; ++i) {
    qxh::RunResult r = s.Run("Invoke-ACPowerCycle", Args({"cancel"}));
    EXPECT_EQ(r.termSignal, 0);
    if (r.exitStatus != 0) ++failed;
  }
  EXPECT_EQ(failed, kRuns) << "a change the state cannot keep is a failure";
  qxh::RunResult left = RunHost(s, "/usr/bin/find", {dir, "-maxdepth", "1", "-name", "*.tmp.*"});
  EXPECT_EQ(left.exitStatus, 0);
  EXPECT_EQ(left.out, "") << "no temporaries";
  qxh::RunResult state = RunHost(s, "/bin/cat", {dir + "/state.json"});
  EXPECT_EQ(json::parse(state.out, nullptr, false)["bios"]["fullPowerCyclePending"], true)
      << state.out;
  printf("[ figures  ] %d state writes on a full disk: %d failed, %zu temporaries left\n", kRuns,
         failed, static_cast<size_t>(std::count(left.out.begin(), left.out.end(), '\n')));
}

// ------------------------------------------------------------------ state writers killed

// The state temporaries in the platform directory, by name.
std::vector<std::string> StateTemporaries(const qxh::Sandbox &s) {
  std::vector<std::string> names = qxtest::ListDir(s.PlatformDir(), "state.json.tmp.");
  for (const std::string &n : qxtest::ListDir(s.PlatformDir(), "state.json.prev.tmp."))
    names.push_back(n);
  return names;
}

TEST(HostileKills, TemporariesOfKilledStateWritersAreSweptByTheNextWrite) {
  qxh::Sandbox s;
  qxh::RunOptions reset = Args({"-F"});
  reset.fastClock = false;  // nothing in this path waits
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(s.Run("Invoke-KorvoHardReset", reset).exitStatus, 0);
  long runUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::mt19937 rng(1221);
  const int kKills = 200;
  size_t mostLeft = 0;
  int finished = 1, midWrite = 0;
  for (int i = 0; i < kKills; ++i) {
    pid_t pid = s.Start("Invoke-KorvoHardReset", reset);
    ASSERT_GT(pid, 0);
    qxrel::PauseMicroseconds(std::uniform_int_distribution<long>(0, runUs)(rng));
    kill(pid, SIGKILL);
    if (s.Wait(pid).exitStatus == 0) ++finished;
    // Killed between a temporary file and its rename: the temporary names the writer.
    std::string tmp = s.PlatformDir() + "/state.json.tmp." + std::to_string(pid);
    std::string prevTmp = s.PlatformDir() + "/state.json.prev.tmp." + std::to_string(pid);
    if (qxrel::Exists(tmp) || qxrel::Exists(prevTmp)) ++midWrite;
    mostLeft = std::max(mostLeft, StateTemporaries(s).size());
    // The state always parses.
    ASSERT_TRUE(s.State().is_object()) << "kill " << i;
  }
  pid_t last = s.Start("Invoke-KorvoHardReset", reset);
  ASSERT_EQ(s.Wait(last).exitStatus, 0);
  ++finished;
  std::vector<std::string> left = StateTemporaries(s);
  EXPECT_TRUE(left.empty()) << "temporaries of killed writers are left: " << left[0]
                            << ", last writer " << last;
  EXPECT_GE(s.State()["bios"].value("controllerResets", 0), finished);
  printf(
      "[ figures  ] %d state writers killed with SIGKILL: %d left a temporary, at most %zu "
      "at a time, none after the next write\n",
      kKills, midWrite, mostLeft);
}

}  // namespace
