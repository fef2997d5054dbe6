// The harness's own tests: each facility proven on the helper program.
#include "qxharness.h"
#include "qxtest_files.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using qxh::PtyRun;
using qxh::RunOptions;
using qxh::RunResult;
using qxh::Sandbox;

// Runs a small helper program, and at times /bin/sh, through the harness and checks what comes
// back: output, exit status, signal, files and journal records. A test describes a run in
// RunOptions, then either calls Run or pairs Start with Wait on the returned pid; PtyRun drives a
// run on a terminal instead. Files written by one run stay in its Sandbox for the next, so the
// order of steps inside a test matters, and a second Sandbox serves to prove separation. The
// qxtest functions look at the host's own paths, so a file that escapes shows there.
const std::string kHelper = QXH_SELFTEST_HELPER;

using qxh::Args;

// The seconds a helper's "sleep" reported, or -1.
long Elapsed(const std::string &out) {
  long seconds = -1;
  // The -1 fails every lower bound the tests set, even the 0 of the real-clock case, so output of
  // another shape cannot pass for a short sleep.
  if (sscanf(out.c_str(), "elapsed %ld\n", &seconds) != 1) return -1;
  return seconds;
}

// A name no other test run uses, for files on the host's fixed paths.
std::string UniqueName(const std::string &stem) { return stem + "-" + std::to_string(getpid()); }

TEST(HarnessClock, ThirtySecondSleepIsFastAndSeenAsThirtySeconds) {
  Sandbox sb;
  struct Case {
    const char *label;
    bool asUser;
  } cases[] = {{"root", false}, {"nobody", true}};
  for (const Case &c : cases) {
    RunOptions opts = Args({"sleep", "30"});
    opts.asUser = c.asUser;
    auto start = std::chrono::steady_clock::now();
    RunResult r = sb.Run(kHelper, opts);
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At 1000 times the speed a millisecond of scheduling delay is a second of the tool's
    // time: 30 s is the floor, a few more are noise of a busy machine.
    EXPECT_GE(Elapsed(r.out), 30) << c.label << ": " << r.out;
    EXPECT_LT(Elapsed(r.out), 40) << c.label << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    // The 30 s pass in about 30 ms at this speed. Ten real seconds leave ample room for starting
    // the run, yet a sleep on the real clock would exceed them.
    EXPECT_LT(real, 10.0) << c.label;
  }
}

TEST(HarnessClock, EveryClockAndEveryWaitAgree) {
  Sandbox sb;
  RunOptions opts = Args({"clocks", "90"});
  opts.asUser = true;
  // A lower speed-up keeps the scheduler's delays between the four readings small in tool
  // time; no bound on the elapsed total, which would only measure the machine's load.
  opts.clockSpeedup = 100;
  RunResult r = sb.Run(kHelper, opts);
  long t = -1, tod = -1, real = -1, mono = -1;
  // A reading that was not converted would stay -1, so the test stops here unless all four are
  // there.
  ASSERT_EQ(sscanf(r.out.c_str(), "time %ld gettimeofday %ld realtime %ld monotonic %ld", &t, &tod,
                   &real, &mono),
            4)
      << r.out;
  long lowest = t, highest = t;
  for (long seen : {t, tod, real, mono}) {
    EXPECT_GE(seen, 90) << r.out;
    lowest = std::min(lowest, seen);
    highest = std::max(highest, seen);
  }
  // Five seconds of tool time are 50 ms of real time at 100 times the speed. A clock left at real
  // speed would show about 1 s and already miss the floor of 90.
  EXPECT_LE(highest - lowest, 5) << r.out;
}

TEST(HarnessClock, SlowerSpeedUpOnRequest) {
  Sandbox sb;
  RunOptions opts = Args({"env", "FAKETIME"});
  opts.clockSpeedup = 100;
  EXPECT_EQ(sb.Run(kHelper, opts).out, "FAKETIME=+0 x100\n");
  // Only the arguments change; the speed-up of 100 set above still holds for this run. Its 3 s
  // take about 30 ms, and the ceiling of 10 leaves some 70 ms for delays.
  opts.args = {"sleep", "3"};
  RunResult r = sb.Run(kHelper, opts);
  EXPECT_GE(Elapsed(r.out), 3) << r.out;
  EXPECT_LT(Elapsed(r.out), 10) << r.out;
}

TEST(HarnessClock, PreloadOnlyWhenAskedFor) {
  Sandbox sb;
  RunResult fast = sb.Run(kHelper, Args({"env", "FAKETIME", "LD_PRELOAD"}));
  // The newline belongs to the match: it keeps x1000 from matching x10000, and below it shows
  // libfaketime as the last entry of the list, whatever its folder and whatever precedes it.
  EXPECT_NE(fast.out.find("FAKETIME=+0 x1000\n"), std::string::npos) << fast.out;
  EXPECT_NE(fast.out.find("libfaketime.so.1\n"), std::string::npos) << fast.out;
  RunOptions opts = Args({"env", "FAKETIME", "LD_PRELOAD"});
  opts.fastClock = false;
  RunResult plain = sb.Run(kHelper, opts);
  EXPECT_EQ(plain.out, "FAKETIME unset\nLD_PRELOAD unset\n");
}

// The entries of a run's LD_PRELOAD as the helper's "env LD_PRELOAD" printed them.
std::vector<std::string> PreloadList(const std::string &out) {
  std::vector<std::string> entries;
  const std::string head = "LD_PRELOAD=";
  // Empty output already fails the comparison, so back() is not reached on an empty string. The
  // "unset" form of the line fails it too and gives an empty list.
  if (out.compare(0, head.size(), head) != 0 || out.back() != '\n') return entries;
  // Cuts off the head and the final newline: "LD_PRELOAD=/a:/b\n" has 17 characters, the head 11,
  // so 17 - 11 - 1 = 5 remain, "/a:/b", which splits into two entries.
  std::stringstream list(out.substr(head.size(), out.size() - head.size() - 1));
  for (std::string entry; std::getline(list, entry, ':');) entries.push_back(entry);
  return entries;
}

bool EndsWith(const std::string &s, const std::string &tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a tail longer
  // than the string.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A run's own preload joins libfaketime instead of replacing it: the run's library comes
// first (it sees the 30 s the program asked for, and libfaketime's sleep is the next one it
// reaches), and the sleep still passes on the sped-up clock. On the real clock the run's
// library is the whole list. Either way only a sanitizer runtime may come before it.
TEST(HarnessClock, RunsOwnPreloadJoinsTheClock) {
  const std::string probe = QXH_PRELOAD_PROBE;
  const struct {
    const char *label;
    bool fastClock;
    const char *seconds;
    // What the probe library writes to its log: the seconds as asked for, then the base name of
    // the library whose sleep() it calls next. The whole file is compared, so a second sleep() in
    // the run would fail the case as well.
    const char *record;
    const char *last;  // the last entry of LD_PRELOAD ends so
  } cases[] = {
      {"sped-up clock", true, "30", "sleep 30 next libfaketime.so.1\n", "/libfaketime.so.1"},
      {"real clock", false, "0", "sleep 0 next libc.so.6\n", QXH_PRELOAD_PROBE},
  };
  for (const auto &c : cases) {
    // A fresh sandbox for each case, because the probe appends to its log: in a shared /tmp the
    // second case would read both records.
    Sandbox sb;
    RunOptions opts = Args({"sleep", c.seconds});
    opts.fastClock = c.fastClock;
    opts.env = {{"LD_PRELOAD", probe}, {"QXH_PROBE_LOG", "/tmp/probe.log"}};
    RunResult r = sb.Run(kHelper, opts);
    EXPECT_EQ(r.exitStatus, 0) << c.label << ": " << r.err;
    EXPECT_GE(Elapsed(r.out), atol(c.seconds)) << c.label << ": " << r.out;
    EXPECT_LT(Elapsed(r.out), atol(c.seconds) + 10) << c.label << ": " << r.out;
    EXPECT_EQ(sb.ReadFile("/tmp/probe.log").value_or(""), c.record) << c.label;

    // The environment and the clock setting stay as they were, so the list printed is built from
    // the same options as that of the sleep above.
    opts.args = {"env", "LD_PRELOAD"};
    std::vector<std::string> list = PreloadList(sb.Run(kHelper, opts).out);
    auto own = std::find(list.begin(), list.end(), probe);
    // Also guards list.back() below: for an empty list find returns end(), and the test stops
    // here.
    ASSERT_NE(own, list.end()) << c.label;
    EXPECT_TRUE(EndsWith(list.back(), c.last)) << c.label << ": " << list.back();
    // Counts from the probe to the end of the list: 2 is the probe and then libfaketime, 1 is the
    // probe alone.
    EXPECT_EQ(list.end() - own, c.fastClock ? 2 : 1) << c.label;
    // Runs zero times when the probe is the first entry, which is the case without a sanitizer.
    for (auto before = list.begin(); before != own; ++before)
      EXPECT_NE(before->find("asan"), std::string::npos) << c.label << ": " << *before;
  }
}

TEST(HarnessUser, UnprivilegedRunHasAnotherEffectiveUser) {
  Sandbox sb;
  RunResult root = sb.Run(kHelper, Args({"ids"}));
  EXPECT_EQ(root.out, "uid=0 euid=0 gid=0 egid=0\n");
  RunOptions opts = Args({"ids"});
  opts.asUser = true;
  RunResult user = sb.Run(kHelper, opts);
  // The real ids change along with the effective ones, so a program that looks at either pair
  // finds an unprivileged user.
  EXPECT_EQ(user.out, "uid=65534 euid=65534 gid=65534 egid=65534\n");
  EXPECT_EQ(user.exitStatus, 0);
}

TEST(HarnessUser, UnprivilegedRunFindsThePlatformAsAUserWould) {
  Sandbox sb;
  sb.WriteFile(sb.PlatformDir() + "/owner-only", "secret", 0600);
  sb.WriteFile(sb.PlatformDir() + "/readable", "open", 0644);
  RunOptions opts = Args({"read", sb.PlatformDir() + "/owner-only"});
  opts.asUser = true;
  // The helper reports a file it may not open in the same words as one that is absent. The
  // readable file next to it then proves that the folder itself can be reached, so it is the mode
  // 0600 that kept this one out.
  EXPECT_EQ(sb.Run(kHelper, opts).out, "missing " + sb.PlatformDir() + "/owner-only\n");
  opts.args = {"read", sb.PlatformDir() + "/readable"};
  EXPECT_EQ(sb.Run(kHelper, opts).out, "open");
  // The journal takes an unprivileged run's records.
  opts.args = {"-c", "echo '{\"call\":\"X\"}' >> \"$QXHSA_PLATFORM_DIR/journal.jsonl\""};
  RunResult r = sb.Run("/bin/sh", opts);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(sb.JournalCalls("X").size(), 1u);
}

TEST(HarnessMounts, TmpIsPrivate) {
  Sandbox sb;
  std::string name = "/tmp/" + UniqueName("qxh-selftest-tmp");
  ASSERT_FALSE(qxtest::Exists(name)) << name << " exists on the host already";
  RunResult r = sb.Run(kHelper, Args({"write", name, "inside"}));
  EXPECT_EQ(r.out, "wrote " + name + "\n");
  EXPECT_FALSE(qxtest::Exists(name)) << "the run wrote the host's " << name;
  // The file is read straight from the place HostPath names and then by its path in the sandbox,
  // so the two ways to it have to agree.
  EXPECT_EQ(qxtest::ReadText(sb.HostPath(name)), "inside");
  EXPECT_EQ(sb.ReadFile(name), std::optional<std::string>("inside"));

  // And the other way: a file the test puts in /tmp is what the tool reads there.
  sb.WriteFile("/tmp/given/input", "from the test");
  EXPECT_EQ(sb.Run(kHelper, Args({"read", "/tmp/given/input"})).out, "from the test");
  EXPECT_FALSE(qxtest::Exists("/tmp/given/input"));

  // Another sandbox has its own /tmp.
  Sandbox other;
  EXPECT_EQ(other.Run(kHelper, Args({"read", name})).out, "missing " + name + "\n");
}

TEST(HarnessMounts, EtcFilesArePrivate) {
  Sandbox sb;
  std::string hostOsRelease = qxtest::ReadText("/etc/os-release");
  ASSERT_FALSE(hostOsRelease.empty());
  // The checks below tell the sandbox from the host by the absence of this file, so a host that
  // has one ends the test here.
  ASSERT_FALSE(qxtest::Exists("/etc/redhat-release")) << "test host has a redhat-release";

  // Defaults: the host's os-release, no redhat-release.
  EXPECT_EQ(sb.Run(kHelper, Args({"read", "/etc/os-release"})).out, hostOsRelease);
  EXPECT_EQ(sb.ReadFile("/etc/os-release"), std::optional<std::string>(hostOsRelease));
  EXPECT_EQ(sb.Run(kHelper, Args({"read", "/etc/redhat-release"})).out,
            "missing /etc/redhat-release\n");
  // An absent file is nullopt, which differs from the empty string of a file without contents.
  EXPECT_EQ(sb.ReadFile("/etc/redhat-release"), std::nullopt);

  // Written by the test, seen by the tool; the host keeps its own.
  sb.WriteFile("/etc/os-release", "ID=\"rhel\"\n");
  sb.WriteFile("/etc/redhat-release", "Red Hat Enterprise Linux release 9.4 (Plow)\n");
  EXPECT_EQ(sb.Run(kHelper, Args({"read", "/etc/os-release"})).out, "ID=\"rhel\"\n");
  EXPECT_EQ(sb.Run(kHelper, Args({"read", "/etc/redhat-release"})).out,
            "Red Hat Enterprise Linux release 9.4 (Plow)\n");
  EXPECT_EQ(qxtest::ReadText("/etc/os-release"), hostOsRelease);
  EXPECT_FALSE(qxtest::Exists("/etc/redhat-release"));

  // The tool's own files under /etc stay in the sandbox.
  std::string ini = "/etc/cim/varden/sysmgmt/HSA/" + UniqueName("probe.ini");
  // The folder is made by the run itself, as a tool would do it, and not by WriteFile.
  RunResult w = sb.Run("/bin/sh", Args({"-c",
                                        "mkdir -p /etc/cim/varden/sysmgmt/HSA && "
                                        "printf 'x=1' > " +
                                            ini}));
  EXPECT_EQ(w.exitStatus, 0) << w.out << w.err;
  EXPECT_EQ(sb.ReadFile(ini), std::optional<std::string>("x=1"));
  EXPECT_FALSE(qxtest::Exists(ini));

  // The first sandbox is still alive with its changed files, and the second must start from the
  // defaults all the same.
  Sandbox other;
  EXPECT_EQ(other.Run(kHelper, Args({"read", "/etc/redhat-release"})).out,
            "missing /etc/redhat-release\n");
  EXPECT_EQ(other.ReadFile(ini), std::nullopt);
}

TEST(HarnessMounts, SharedMemoryIsPrivateAndClockLeftoversGo) {
  Sandbox sb;
  // A killed run cannot tidy up after libfaketime; the harness does, inside the sandbox.
  RunOptions opts = Args({"hang"});
  opts.timeoutSeconds = 1;
  // Start instead of Run, because libfaketime puts the process's pid into the name of its shared
  // memory, and the test needs that pid to know which file to look for.
  pid_t pid = sb.Start(kHelper, opts);
  std::string shm = "/dev/shm/faketime_shm_" + std::to_string(pid);
  RunResult r = sb.Wait(pid);
  // Shows that the run was killed. Had it ended by itself, the absence of the file would say
  // nothing about the harness's tidying up.
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(qxtest::Exists(shm));
  EXPECT_FALSE(qxtest::Exists(sb.HostPath(shm)));
  // The private folder has to remain usable after the tidying up.
  RunResult w = sb.Run(kHelper, Args({"write", "/dev/shm/qxh-probe", "x"}));
  EXPECT_EQ(w.exitStatus, 0) << w.out;
  EXPECT_EQ(sb.ReadFile("/dev/shm/qxh-probe"), std::optional<std::string>("x"));
  EXPECT_FALSE(qxtest::Exists("/dev/shm/qxh-probe"));
}

TEST(HarnessMounts, ReplacedProgramIsTheSandboxsOwn) {
  Sandbox sb;
  // Systems keep this program in one folder or the other. The search path below names both, so the
  // replacement is found in either place.
  const std::string host = qxtest::Exists("/usr/bin/more") ? "/usr/bin/more" : "/bin/more";
  std::string hostMore = qxtest::ReadText(host);
  ASSERT_FALSE(hostMore.empty());
  sb.ReplaceProgram("more", "#!/bin/sh\necho stand-in \"$@\"\n");
  const RunOptions search = Args({"-c", "PATH=/usr/bin:/bin; exec more a b"});
  EXPECT_EQ(sb.Run("/bin/sh", search).out, "stand-in a b\n");
  EXPECT_EQ(qxtest::ReadText(host), hostMore) << "the host's program is untouched";
  Sandbox other;
  EXPECT_EQ(other.Run("/bin/sh", search).out, "") << "another sandbox runs the real one";
  // The macro passes only if the statement raises exactly one nonfatal failure whose message
  // contains the given text, and that failure then does not count against this test.
  EXPECT_NONFATAL_FAILURE(sb.ReplaceProgram("no-such-program-here", ""), "no program");
}

TEST(HarnessMounts, UnmappedPathIsATestFailure) {
  Sandbox sb;
  EXPECT_NONFATAL_FAILURE(sb.HostPath("/var/lib/x"), "not a path private to the sandbox");
  // The path starts with /tmp but leaves it again, so comparing the prefix alone would let it
  // through. Doubled slashes and single dots, below, are merely tidied away.
  EXPECT_NONFATAL_FAILURE(sb.HostPath("/tmp/../etc/passwd"), "not a path private");
  EXPECT_NONFATAL_FAILURE(sb.WriteFile("/usr/x", "no"), "not a file private");
  EXPECT_EQ(sb.HostPath("/tmp//a/./b"), sb.HostPath("/tmp/a/b"));
  // The platform folder has the same path inside and outside, so its files map to themselves.
  EXPECT_EQ(sb.HostPath(sb.PlatformDir() + "/x"), sb.PlatformDir() + "/x");
}

TEST(HarnessMounts, WriteFileReplacesALinkInsteadOfFollowingIt) {
  Sandbox sb;
  std::string target = sb.Root() + "/outside";
  sb.WriteFile(target, "keep");
  // The link lies in the private /tmp and leads to a file outside it. Writing through the link
  // would turn "keep" into "new".
  ASSERT_EQ(symlink(target.c_str(), sb.HostPath("/tmp/link").c_str()), 0);
  sb.WriteFile("/tmp/link", "new");
  EXPECT_EQ(qxtest::ReadText(target), "keep");
  EXPECT_EQ(sb.ReadFile("/tmp/link"), std::optional<std::string>("new"));
  ASSERT_EQ(mkdir(sb.HostPath("/tmp/realdir").c_str(), 0755), 0);
  // A link in the middle of a path is treated differently from one at its end: it is not replaced
  // but refused, even though it leads to a real folder.
  ASSERT_EQ(symlink(sb.HostPath("/tmp/realdir").c_str(), sb.HostPath("/tmp/dirlink").c_str()), 0);
  EXPECT_NONFATAL_FAILURE(sb.WriteFile("/tmp/dirlink/f", "x"), "is not a directory");
}

TEST(HarnessRun, ArgumentsReachTheProgram) {
  Sandbox sb;
  // These arguments suffer when a command line is joined and split again: a space inside, nothing
  // at all, a leading dash, a character outside ASCII. The helper's brackets show where each one
  // ends.
  RunResult r = sb.Run(kHelper, Args({"args", "a b", "", "-f", "ü"}));
  EXPECT_EQ(r.out, "argv0=" + kHelper + "\n[a b]\n[]\n[-f]\n[ü]\n");
  RunOptions opts = Args({"args"});
  // Changes only the name the program sees for itself; the file that is run is still kHelper.
  opts.argv0 = "renamed";
  EXPECT_EQ(sb.Run(kHelper, opts).out, "argv0=renamed\n");
}

TEST(HarnessRun, EnvironmentIsMinimalPlusTheTestsOwn) {
  Sandbox sb;
  // Set in the test's own process, where a run that simply inherited its environment would pick it
  // up. It is removed after the run so that later tests do not see it.
  setenv("QXH_SELFTEST_LEAK", "1", 1);
  RunOptions opts = Args({"env", "PATH", "LANG", "HOME", "QXHSA_PLATFORM_DIR", "QXH_SELFTEST_LEAK",
                          "SUDO_USER", "USER"});
  opts.env = {{"SUDO_USER", "alice"}, {"USER", "bob"}};
  RunResult r = sb.Run(kHelper, opts);
  unsetenv("QXH_SELFTEST_LEAK");
  EXPECT_EQ(r.out, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C\nHOME=" + sb.Root() +
                       "/home\nQXHSA_PLATFORM_DIR=" + sb.PlatformDir() +
                       "\nQXH_SELFTEST_LEAK unset\nSUDO_USER=alice\nUSER=bob\n");

  RunOptions unset = Args({"env", "LANG", "HOME", "USER"});
  unset.env = {{"USER", "bob"}};
  // LANG is one of the harness's defaults and USER is set by the test just above; both must end up
  // unset, so unsetEnv wins over either source.
  unset.unsetEnv = {"LANG", "USER"};
  EXPECT_EQ(sb.Run(kHelper, unset).out, "LANG unset\nHOME=" + sb.Root() + "/home\nUSER unset\n");
}

TEST(HarnessRun, StandardInputReachesTheProgram) {
  Sandbox sb;
  RunOptions opts = Args({"cat"});
  opts.stdinData = "yes\nno\n";
  EXPECT_EQ(sb.Run(kHelper, opts).out, "yes\nno\n");
  // More than a pipe holds, fed while the program reads.
  opts.stdinData = std::string(1 << 20, 'q');
  EXPECT_EQ(sb.Run(kHelper, opts).out, opts.stdinData);
  // No data: standard input is at its end at once.
  EXPECT_EQ(sb.Run(kHelper, Args({"cat"})).out, "");
}

TEST(HarnessRun, StandardErrorIsSeparate) {
  Sandbox sb;
  RunResult r = sb.Run(kHelper, Args({"stderr"}));
  EXPECT_EQ(r.out, "to stdout\n");
  EXPECT_EQ(r.err, "to stderr\n");
}

TEST(HarnessRun, ExitStatusAndSignal) {
  Sandbox sb;
  struct Case {
    const char *label;
    std::vector<std::string> args;
    // The exit status, or -1 when a signal ended the run. 255, the highest status a process can
    // report, has to stay distinct from that -1.
    int status;
    // The signal that ended the run, or 0 when it exited by itself.
    int signal;
  } cases[] = {
      {"exit 0", {"exit", "0"}, 0, 0},
      {"exit 3", {"exit", "3"}, 3, 0},
      {"exit 255", {"exit", "255"}, 255, 0},
      {"abort", {"abort"}, -1, SIGABRT},
  };
  for (const Case &c : cases) {
    RunResult r = sb.Run(kHelper, Args(c.args));
    EXPECT_EQ(r.exitStatus, c.status) << c.label;
    EXPECT_EQ(r.termSignal, c.signal) << c.label;
    EXPECT_FALSE(r.timedOut) << c.label;
  }
}

TEST(HarnessRun, TimeoutKillsTheRun) {
  Sandbox sb;
  RunOptions opts = Args({"hang"});
  opts.timeoutSeconds = 1;
  RunResult r = sb.Run(kHelper, opts);
  EXPECT_TRUE(r.timedOut);
  // A killed run has no exit status. It is timedOut that tells this end from a SIGKILL of another
  // origin.
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.termSignal, SIGKILL);
}

TEST(HarnessRun, StartsInPrivateTmpWithoutTerminal) {
  Sandbox sb;
  EXPECT_EQ(sb.Run(kHelper, Args({"cwd"})).out, "/tmp\n");
  // A run that needs a terminal goes through PtyRun instead.
  EXPECT_EQ(sb.Run(kHelper, Args({"tty"})).out, "no tty\n");
}

TEST(HarnessRun, ManyRunsAtOnce) {
  Sandbox sb;
  std::vector<pid_t> pids;
  for (int i = 0; i < 50; ++i) {
    RunOptions opts = Args({"sleep", "2"});
    // Odd numbers run as the unprivileged user, so 25 runs of each kind overlap.
    opts.asUser = (i % 2) == 1;
    pids.push_back(sb.Start(kHelper, opts));
  }
  // Collected in reverse order: the others keep running meanwhile.
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
    // Most of the runs may have ended by now, so Wait must pick out the given pid and keep each
    // run's output with it.
    RunResult r = sb.Wait(*it);
    // There is no upper bound, because fifty runs at once can delay each other by many seconds of
    // tool time.
    EXPECT_GE(Elapsed(r.out), 2) << "pid " << *it << ": " << r.out;
    EXPECT_EQ(r.exitStatus, 0) << "pid " << *it;
  }
}

TEST(HarnessRun, ConcurrentRunsShareTheSandboxsFiles) {
  Sandbox sb;
  // Starts before the file exists and polls for it. The shell's sleep inherits the fast clock, so
  // a round costs little real time.
  RunOptions reader = Args({"-c", "while [ ! -e /tmp/flag ]; do sleep 1; done; cat /tmp/flag"});
  pid_t waiting = sb.Start("/bin/sh", reader);
  RunResult w = sb.Run(kHelper, Args({"write", "/tmp/flag", "seen"}));
  EXPECT_EQ(w.exitStatus, 0);
  // The loop ends only when the other run's file appears. If each run had a /tmp of its own, this
  // one would go on until its timeout.
  RunResult r = sb.Wait(waiting);
  EXPECT_EQ(r.out, "seen");
  EXPECT_FALSE(r.timedOut);
}

TEST(HarnessPty, EchoIsOffWhileAskedAndBackAfter) {
  Sandbox sb;
  struct Case {
    const char *label;
    bool asUser;
  } cases[] = {{"root", false}, {"nobody", true}};
  for (const Case &c : cases) {
    RunOptions opts = Args({"ask"});
    opts.asUser = c.asUser;
    PtyRun run(sb, kHelper, opts);
    // The echo state is worth reading only once the prompt is on the screen; before that the
    // program may not have switched it off yet.
    ASSERT_TRUE(run.WaitFor("Secret: ")) << c.label << ": " << run.Screen();
    EXPECT_FALSE(run.EchoOn()) << c.label;
    run.Send("hunter2\n");
    // The second prompt shows that the program is done with the secret, so the echo must be back.
    ASSERT_TRUE(run.WaitFor("Press enter: ")) << c.label << ": " << run.Screen();
    EXPECT_TRUE(run.EchoOn()) << c.label;
    run.Send("\n");
    RunResult r = run.Wait();
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    // The secret shows once, in the program's own report, never as typed.
    EXPECT_EQ(r.out, "Secret: \r\ngot hunter2\r\nPress enter: \r\nbye\r\n") << c.label;
  }
}

TEST(HarnessPty, CtrlCInterrupts) {
  Sandbox sb;
  PtyRun run(sb, kHelper, Args({"interrupt"}));
  // Ctrl-C must not be sent earlier: an interrupt that arrives before the program is ready for it
  // would end the program by signal.
  ASSERT_TRUE(run.WaitFor("waiting")) << run.Screen();
  run.SendCtrlC();
  ASSERT_TRUE(run.WaitFor("interrupted")) << run.Screen();
  RunResult r = run.Wait();
  // 130 is 128 + 2, the shell convention for SIGINT. The program catches the signal and exits with
  // this status itself.
  EXPECT_EQ(r.exitStatus, 130);
}

TEST(HarnessPty, WaitForMovesOnAndGivesUp) {
  Sandbox sb;
  RunOptions opts = Args({"-c", "echo one; echo two; echo one"});
  PtyRun run(sb, "/bin/sh", opts);
  EXPECT_TRUE(run.WaitFor("one"));
  // Each call searches on from the end of the previous match, so this one passes "two" and finds
  // the second "one". A search from the start would find the first again, and the third call would
  // wrongly succeed.
  EXPECT_TRUE(run.WaitFor("one"));
  EXPECT_FALSE(run.WaitFor("one", 200));
  EXPECT_EQ(run.Wait().exitStatus, 0);
}

TEST(HarnessPty, TimeoutKillsTheRun) {
  Sandbox sb;
  RunOptions opts = Args({"hang"});
  opts.timeoutSeconds = 1;
  PtyRun run(sb, kHelper, opts);
  // Nothing was waited for on the screen, so Wait alone has to enforce the time limit.
  RunResult r = run.Wait();
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
}

TEST(HarnessPlatform, ScenarioLiteralIsMerged) {
  Sandbox sb(R"({"agent": {"runningMode": 3, "names": ["a", "b"]}, "qxhSelftest": true})");
  std::optional<std::string> text = sb.ReadFile(sb.PlatformDir() + "/scenario.json");
  ASSERT_TRUE(text.has_value());
  qxh::json scenario = qxh::json::parse(*text);
  EXPECT_EQ(scenario["agent"]["runningMode"], 3);
  EXPECT_EQ(scenario["qxhSelftest"], true);
  // The literal has two top-level keys, so more than two can come only from the default scenario,
  // which is expected only where the platform program is there to run.
  if (access((qxh::BinDir() + "/hsaplatform").c_str(), X_OK) == 0) {
    // Merged over the platform's default scenario, whose other sections stay.
    EXPECT_GT(scenario.size(), 2u) << *text;
  }
  // Merged over the scenario as it stands now: objects combine key by key, so runningMode keeps
  // its 3; an array is replaced whole, so the names become just "c"; and null removes its key.
  sb.SetScenario(R"({"agent": {"names": ["c"]}, "qxhSelftest": null})");
  scenario = qxh::json::parse(*sb.ReadFile(sb.PlatformDir() + "/scenario.json"));
  EXPECT_EQ(scenario["agent"]["runningMode"], 3);
  EXPECT_EQ(scenario["agent"]["names"], qxh::json::array({"c"}));
  EXPECT_FALSE(scenario.contains("qxhSelftest"));
  EXPECT_NONFATAL_FAILURE(sb.SetScenario("{not json"), "is not a JSON object");
}

TEST(HarnessPlatform, JournalAndStateAreParsed) {
  Sandbox sb;
  sb.WriteFile(sb.PlatformDir() + "/journal.jsonl",
               "{\"lib\":\"qxsupt\",\"call\":\"SMAllocMem\",\"status\":0}\n"
               "{\"lib\":\"qxsupt\",\"call\":\"SMFreeMem\",\"status\":0}\n"
               "{\"lib\":\"qxsupt\",\"call\":\"SMAllocMem\",\"size\":8,\"status\":0}\n");
  sb.WriteFile(sb.PlatformDir() + "/state.json", "{\"tls\": {\"capable\": true}}\n");
  EXPECT_EQ(sb.Journal().size(), 3u);
  std::vector<qxh::json> allocs = sb.JournalCalls("SMAllocMem");
  // Guards the index below. The records keep the order of the file, so the second match is its
  // third line, the one with a size.
  ASSERT_EQ(allocs.size(), 2u);
  EXPECT_EQ(allocs[1]["size"], 8);
  EXPECT_TRUE(sb.JournalCalls("SMHOSMIExportLogLCL").empty());
  EXPECT_EQ(sb.State()["tls"]["capable"], true);
}

TEST(HarnessPlatform, BrokenFilesAreTestFailures) {
  Sandbox sb;
  // A sandbox in which nothing has run yet is no error: the journal has no records, and the state
  // is an empty object rather than a JSON null.
  EXPECT_TRUE(sb.Journal().empty());
  EXPECT_EQ(sb.State(), qxh::json::object());
  sb.WriteFile(sb.PlatformDir() + "/journal.jsonl",
               "{\"call\":\"SMAllocMem\"}\n{\"call\":\"SMFree\n");
  std::vector<qxh::json> records;
  EXPECT_NONFATAL_FAILURE(records = sb.Journal(), "journal.jsonl line 2 is not a JSON object");
  // The good first line is still returned; only the broken second one is reported and dropped.
  EXPECT_EQ(records.size(), 1u);
  sb.WriteFile(sb.PlatformDir() + "/state.json", "[1,");
  EXPECT_NONFATAL_FAILURE(sb.State(), "is not a JSON object");
}

}  // namespace
