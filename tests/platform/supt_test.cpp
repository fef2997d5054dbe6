// The support library's memory, paths, programs, logs, named events and HOSMI calls.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "qxisocppsecurecompat.h"
#include "qxtest_fixture.h"
#include "qxsupapi.h"
#include "qxworldio.h"

namespace qxtest {
namespace {

// Calls the support library on a platform directory set up for the test. Scenario sets scripted
// answers and faults; the tests then compare return values and outputs, the journal records the
// calls left, and files or state kept by the platform. Refused calls are often journaled too, so
// record counts can include them. The event tests fork, because holding an event is a matter
// between processes, and take the event through TakeInstance, which returns null when another
// process has it.
class SuptTest : public PlatformTest {};

TEST_F(SuptTest, NthAllocationOfTheProcessFails) {
  // failAt counts calls from 1, so 3 hits blocks[2] and nothing else: the fourth call succeeds
  // again.
  Scenario(R"({"faults": {"SMAllocMem": {"failAt": [3]}}})");
  void *blocks[4];
  for (void *&b : blocks) b = SMAllocMem(16);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  // The loop also passes the null pointer, which is accepted and leaves no record, hence three
  // records for four calls.
  for (void *b : blocks) SMFreeMem(b);
  std::vector<json> allocs = Journal("SMAllocMem");
  ASSERT_EQ(allocs.size(), 4u);
  EXPECT_EQ(allocs[2]["status"], SM_STATUS_NO_MEMORY);
  EXPECT_EQ(Journal("SMFreeMem").size(), 3u);
  EXPECT_EQ(allocs[0]["block"], Journal("SMFreeMem")[0]["block"]);
}

TEST_F(SuptTest, AllocatedMemoryIsZeroAndReallocKeepsIt) {
  u8 *p = static_cast<u8 *>(SMAllocMem(8));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  memcpy(p, "abcdefg", 8);
  // The fault hits the first reallocation only. Its null answer leaves p valid, so the second try
  // may pass the same pointer; once that one succeeds, q takes its place and p may not be used
  // again.
  Scenario(R"({"faults": {"SMReAllocMem": {"failAt": 1}}})");
  EXPECT_EQ(SMReAllocMem(p, 64), nullptr);  // the block stays the caller's
  u8 *q = static_cast<u8 *>(SMReAllocMem(p, 64));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(q), "abcdefg");
  SMFreeGeneric(q);
  SMFreeMem(nullptr);
}

// The bounded routines this library carries fail their allocation on their own fault and
// answer as after a failed malloc (the fault's status is not theirs); only allocations are
// counted and recorded.
TEST_F(SuptTest, BoundedRoutinesAllocationFailsOnItsFault) {
  ASSERT_EQ(setenv("QXPT_DUPENV", "value", 1), 0);
  ASSERT_EQ(unsetenv("QXPT_UNSET"), 0);
  // failAt takes a single number or a list. The status of 5 is there to be ignored: the failing
  // _dupenv_s call has to answer ENOMEM.
  Scenario(R"({"faults": {"strdup_s": {"failAt": 2}, "_dupenv_s": {"failAt": [2], "status": 5}}})");
  // A null source is refused before anything is allocated and so is not counted; the second of the
  // three copies below is the one that fails.
  EXPECT_EQ(strdup_s(nullptr), nullptr);
  astring *copies[3];
  for (astring *&copy : copies) copy = strdup_s("abc");
  EXPECT_STREQ(copies[0], "abc");
  EXPECT_EQ(copies[1], nullptr);
  EXPECT_STREQ(copies[2], "abc");
  for (astring *copy : copies) free(copy);

  char other = 'x';
  char *value = &other;
  size_t size = 99;
  EXPECT_EQ(_dupenv_s(&value, &size, "QXPT_UNSET"), EINVAL);
  const errno_t expected[] = {0, ENOMEM, 0};
  for (size_t i = 0; i < 3; ++i) {
    // Both outputs are set to values no correct answer has, so a failing call that left them
    // alone, instead of clearing them, would be noticed.
    value = &other;
    size = 99;
    EXPECT_EQ(_dupenv_s(&value, &size, "QXPT_DUPENV"), expected[i]) << "call " << i + 1;
    if (expected[i] == 0) {
      EXPECT_STREQ(value, "value");
      EXPECT_EQ(size, 6u);
      free(value);
    } else {
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(size, 0u);
    }
  }

  for (const char *call : {"strdup_s", "_dupenv_s"}) {
    SCOPED_TRACE(call);
    std::vector<json> records = Journal(call);
    ASSERT_EQ(records.size(), 3u) << "the refused calls allocated nothing";
    std::vector<int> statuses;
    for (const json &r : records) {
      statuses.push_back(r["status"]);
      EXPECT_EQ(r["lib"], "qxsupt");
      EXPECT_EQ(r["size"], std::string(call) == "strdup_s" ? 4 : 6);
      EXPECT_EQ(r["block"].is_null(), r["status"] != 0);
      EXPECT_EQ(r.value("variable", ""), std::string(call) == "_dupenv_s" ? "QXPT_DUPENV" : "");
    }
    EXPECT_EQ(statuses, (std::vector<int>{0, ENOMEM, 0}));
  }
  ASSERT_EQ(unsetenv("QXPT_DUPENV"), 0);
}

TEST_F(SuptTest, InstallPath) {
  char buf[SM_PATH_BUFFER_SIZE];
  // Goes in as the buffer's capacity and comes back as the path's length with its NUL, which is
  // why it is set again before the later calls.
  u32 size = sizeof buf;
  ASSERT_EQ(SMGetPathByProductIDandType(34, 64, buf, &size), 0);
  EXPECT_EQ(std::string(buf), Path("install"));
  EXPECT_EQ(size, Path("install").size() + 1);
  // Too small for the path: the call must fail without writing a cut path, leaving buffer and size
  // as they were.
  char small[4] = "xyz";
  u32 smallSize = sizeof small;
  EXPECT_NE(SMGetPathByProductIDandType(34, 64, small, &smallSize), 0);
  EXPECT_EQ(smallSize, 4u);
  EXPECT_STREQ(small, "xyz");
  size = sizeof buf;
  EXPECT_NE(SMGetPathByProductIDandType(34, 65, buf, &size), 0);
  EXPECT_EQ(SMGetPathByProductIDandType(34, 64, nullptr, &size), SM_STATUS_NULL_ARGUMENT);
  Scenario(R"({"faults": {"SMGetPathByProductIDandType": {"fail": true}}})");
  EXPECT_EQ(SMGetPathByProductIDandType(34, 64, buf, &size), -1);
}

TEST_F(SuptTest, MkDirExist) {
  std::string nested = root_ + "/a/b/c";
  // Missing parents are created as well, and an existing directory counts as success. A regular
  // file fails the call both as the last part of the path and as a parent.
  EXPECT_EQ(SMMkDirExist(nested.c_str()), 0);
  EXPECT_EQ(SMMkDirExist(nested.c_str()), 0);
  WriteText(root_ + "/file", "x");
  EXPECT_NE(SMMkDirExist((root_ + "/file").c_str()), 0);
  EXPECT_NE(SMMkDirExist((root_ + "/file/sub").c_str()), 0);
  EXPECT_EQ(SMMkDirExist(""), SM_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(SMMkDirExist(nullptr), SM_STATUS_NULL_ARGUMENT);
}

TEST_F(SuptTest, SystemReturnsTheWaitStatus) {
  char sh[] = "sh", c[] = "-c", exit3[] = "exit 3", kill[] = "kill -TERM $$";
  char *args3[] = {sh, c, exit3, nullptr};
  s32 err = -1, pid = -1;
  // The result is the raw wait status, to be taken apart with the W macros: exit code 3 arrives as
  // 3 << 8 = 768, and a shell that kills itself shows its signal.
  s32 status = SMSystem_s("sh", args3, environ, 1, &err, &pid, 1, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(err, 0);
  EXPECT_GT(pid, 0);
  char *argsKill[] = {sh, c, kill, nullptr};
  status = SMSystem_s("sh", argsKill, environ, 1, &err, &pid, 1, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  char missing[] = "qxhsa-no-such-program";
  char *argsMissing[] = {missing, nullptr};
  // A program that cannot be found gives -1 and leaves the cause in err, which is reset here so
  // that an older value cannot pass for it.
  err = -1;
  EXPECT_EQ(SMSystem_s(missing, argsMissing, environ, 1, &err, &pid, 1, 0), -1);
  EXPECT_EQ(err, ENOENT);
  std::vector<json> r = Journal("SMSystem_s");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["program"], "sh");
  EXPECT_EQ(r[0]["args"], json::parse(R"(["sh", "-c", "exit 3"])"));
  EXPECT_EQ(r[0]["status"], 3 << 8);
}

TEST_F(SuptTest, OsLogIsJournaled) {
  EXPECT_EQ(SMAppendToOSSysLog(4, 4, 8196, "Korvo Service Module", "done", "HSA0054", 0, 0), 0);
  EXPECT_EQ(SMAppendToOSSysLog(4, 4, 8196, nullptr, "done", "HSA0054", 0, 0),
            SM_STATUS_NULL_ARGUMENT);
  std::vector<json> r = Journal("SMAppendToOSSysLog");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(
      Body(r[0]),
      json::parse(R"J({"lib": "qxsupt", "call": "SMAppendToOSSysLog", "severity": 4, "category": 4,
      "eventID": 8196, "source": "Korvo Service Module", "message": "done", "messageID": "HSA0054",
      "reserved1": 0, "reserved2": 0, "logged": "HSA0054: done (event 8196, category 4)", "status": 0})J"));
  // The entry is kept in the platform directory too, under an ident of one word.
  std::regex kept("20[0-9-]{8}T[0-9:]{8}Z Korvo-Service-Module\\[" + std::to_string(getpid()) +
                  "\\]: info: HSA0054: done \\(event 8196, category 4\\)\n");
  // The pattern has to match the whole file, so this also proves that the call with the null
  // source, though journaled, wrote no line.
  EXPECT_TRUE(std::regex_match(ReadText(Path("syslog.log")), kept)) << ReadText(Path("syslog.log"));
  Scenario(R"({"faults": {"SMAppendToOSSysLog": {"fail": true}}})");
  EXPECT_EQ(SMAppendToOSSysLog(2, 4, 8194, "Korvo Service Module", "x", "HSA0051", 0, 0), -1);
  std::string log = ReadText(Path("syslog.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(SuptTest, UsageLogLines) {
  ASSERT_EQ(SMlogHSAMUTMessages("Invoke-KorvoHardReset", "method=ESXi CLI"), 0);
  ASSERT_EQ(SMlogHSAMUTMessages("hsamutlogger", nullptr), 0);
  // An entry is one line, so a newline in either text would split it. Such calls are refused but
  // still journaled, which gives five records for two lines.
  EXPECT_NE(SMlogHSAMUTMessages("bad\nfeature", nullptr), 0);
  EXPECT_NE(SMlogHSAMUTMessages("f", "two\nlines"), 0);
  EXPECT_EQ(SMlogHSAMUTMessages("", nullptr), SM_STATUS_NULL_ARGUMENT);
  std::string log = ReadText(Path("install/log/mut.log"));
  std::istringstream in(log);
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_FALSE(std::getline(in, l3));
  // A line is a time of 20 characters, a tab and the feature, then a second tab and the details.
  // Without details the second tab is left out.
  ASSERT_EQ(l1.size(), 20u + 1 + strlen("Invoke-KorvoHardReset\tmethod=ESXi CLI"));
  EXPECT_EQ(l1.substr(20), "\tInvoke-KorvoHardReset\tmethod=ESXi CLI");
  EXPECT_EQ(l1[4], '-');
  EXPECT_EQ(l1[19], 'Z');
  EXPECT_EQ(l2.substr(20), "\thsamutlogger");
  std::vector<json> r = Journal("SMlogHSAMUTMessages");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0]["feature"], "Invoke-KorvoHardReset");
  EXPECT_EQ(r[0]["details"], "method=ESXi CLI");
  EXPECT_TRUE(r[1]["details"].is_null());
}

// syslog.log and the usage log are bounded as the journal is: a full one is rotated to .1
// under its own owner-only lock; one whose rotation lock another process holds loses the
// entry (the OS log's still went to syslog(3); the usage log's is a failure) and grows no
// further.
TEST_F(SuptTest, OsAndUsageLogsAreBoundedByRotation) {
  struct Case {
    const char *pFile;
    const char *pLock;
    std::function<s32()> write;
    s32 statusWhenLost;
  } cases[] = {
      {"syslog.log", "syslog.lock",
       [] { return SMAppendToOSSysLog(4, 4, 8196, "Korvo Service Module", "x", "HSA0054", 0, 0); },
       0},
      {"install/log/mut.log", "install/log/mut.lock",
       [] { return SMlogHSAMUTMessages("hsamutlogger", "x"); }, SM_STATUS_FAILURE},
  };
  ASSERT_EQ(SMlogHSAMUTMessages("hsamutlogger", "lays the log directory out"), 0);
  std::string fill;
  for (int i = 0; i < (8 << 20) / 64; ++i) fill += std::string(63, 'f') + "\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pFile);
    WriteText(Path(c.pFile), fill);
    ASSERT_EQ(c.write(), 0);
    EXPECT_EQ(ReadText(Path(std::string(c.pFile) + ".1")), fill);
    std::string now = ReadText(Path(c.pFile));
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1) << now;
    EXPECT_NE(now.find("x"), std::string::npos);

    WriteText(Path(c.pFile), fill);
    int held = qxw::LockFile(Path(c.pLock), 0, nullptr);
    ASSERT_GE(held, 0);
    EXPECT_EQ(c.write(), c.statusWhenLost);
    close(held);
    EXPECT_EQ(ReadText(Path(c.pFile)), fill);
    EXPECT_EQ(ReadText(Path(std::string(c.pFile) + ".1")).size(), fill.size());
  }
}

// The collection tool's single-instance sequence: clean, open, create.
void *TakeInstance(const char *name) {
  SMEventClean(name);
  // An answer means that another process holds the event; the handle is given back and the caller
  // gets null. Two processes can both find nothing here, so SMEventCreate still has to settle
  // which one gets it.
  void *other = SMEventOpen(name);
  if (other != nullptr) {
    SMEventDestroy(other);
    return nullptr;
  }
  return SMEventCreate(name, 0, 0);
}

TEST_F(SuptTest, EventIsHeldByOneProcessAtATime) {
  // With an unusable scenario SMEventCreate returns null, which would look like an event held
  // elsewhere, so that is ruled out first.
  ASSERT_TRUE(qxw::ScenarioOk());
  void *mine = TakeInstance("TRCInstanceRun");
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(Exists(Path("run/TRCInstanceRun.lock")));
  EXPECT_EQ(SMEventOpen("TRCInstanceRun"), nullptr);  // only this process holds it
  EXPECT_EQ(SMEventCreate("TRCInstanceRun", 0, 0), mine);
  // Tries from a second process and reports by its exit code. The child starts as a copy of this
  // process, with all it remembers of the event, and must be refused nevertheless. It leaves by
  // _exit so that it does not run on into the rest of the tests.
  auto otherProcessGets = [&]() {
    pid_t pid = fork();
    if (pid == 0) _exit(TakeInstance("TRCInstanceRun") != nullptr ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(otherProcessGets());
  EXPECT_EQ(SMEventDestroy(mine), 0);
  EXPECT_TRUE(otherProcessGets());
  EXPECT_NE(SMEventDestroy(mine), 0);  // no longer a handle
  EXPECT_EQ(SMEventDestroy(nullptr), SM_STATUS_NULL_ARGUMENT);
}

// Fifty instances started at once: exactly one gets the event, the others see it held.
TEST_F(SuptTest, ExactlyOneOfFiftySimultaneousInstancesRuns) {
  ASSERT_TRUE(qxw::ScenarioOk());
  constexpr int kInstances = 50;
  // go starts the children, results brings one byte back from each, and release keeps them alive.
  // No data passes through go or release: their readers wait for the end of file.
  int go[2], results[2], release[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kInstances; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // End of file comes only when the last copy of a write end is closed, so a child that kept
      // these two would leave itself and the others waiting forever.
      close(go[1]);
      close(release[1]);
      char c;
      (void)!read(go[0], &c, 1);  // all start together when the parent closes the pipe
      char got = TakeInstance("TRCInstanceRun") != nullptr ? '1' : '0';
      (void)!write(results[1], &got, 1);
      (void)!read(release[0], &c, 1);  // hold it until every instance has tried
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  close(results[1]);
  close(release[0]);
  int winners = 0;
  for (int i = 0; i < kInstances; ++i) {
    char got = 0;
    ASSERT_EQ(read(results[0], &got, 1), 1);
    winners += got == '1';
  }
  // Comes after all fifty answers: if the winner could exit earlier, the event would be free again
  // and a late child could win too. Waiting for the children before this would hang, as they are
  // still reading.
  close(release[1]);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  close(results[0]);
  EXPECT_EQ(winners, 1);
}

TEST_F(SuptTest, KilledHolderReleasesTheEvent) {
  ASSERT_TRUE(qxw::ScenarioOk());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // The answer is sent after the attempt, so the parent does not try for the event before the
    // holder has it.
    char ok = TakeInstance("TRCInstanceRun") != nullptr ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(TakeInstance("TRCInstanceRun"), nullptr);
  // SIGKILL cannot be caught, so no cleanup of the holder runs and its end alone must free the
  // event. waitpid makes sure that it has ended before the next try.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  void *taken = TakeInstance("TRCInstanceRun");
  EXPECT_NE(taken, nullptr);
  if (taken != nullptr) SMEventDestroy(taken);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(SuptTest, EventNamesCannotLeaveTheRunDirectory) {
  // The name becomes part of the lock file's path under run, so a slash, an empty name and ".."
  // are refused by create and open alike.
  for (const char *name : {"../escape", "a/b", "", ".."}) {
    EXPECT_EQ(SMEventCreate(name, 0, 0), nullptr) << name;
    EXPECT_EQ(SMEventOpen(name), nullptr) << name;
  }
  EXPECT_FALSE(Exists(root_ + "/escape.lock"));
}

TEST_F(SuptTest, RunningModeScriptedPerCall) {
  // One answer per call, in order. When the list is used up its last entry repeats, so the fifth
  // call gives -2 again.
  Scenario(R"({"agent": {"runningMode": [33, 34, 35, -2]}})");
  std::vector<s32> got;
  for (int i = 0; i < 5; ++i) got.push_back(SMHOSMIGetHSARunningMode());
  EXPECT_EQ(got, (std::vector<s32>{33, 34, 35, -2, -2}));
  EXPECT_EQ(Journal("SMHOSMIGetHSARunningMode").back()["status"], -2);
}

TEST_F(SuptTest, HosmiStatusesFollowTheRunningModeUnlessScripted) {
  struct Case {
    const char *label;
    const char *scenario;
    // What all five calls must answer. Mode 35 becomes 0 and the other modes are passed on
    // unchanged; a value scripted for the call itself goes before the mode, so 17 comes back
    // although the mode is 35.
    s32 expected;
  } cases[] = {
      {"running", R"({"agent": {"runningMode": 35}})", 0},
      {"not started", R"({"agent": {"runningMode": -2}})", -2},
      {"not ready", R"({"agent": {"runningMode": 33}})", 33},
      {"limited", R"({"agent": {"runningMode": 34}})", 34},
      {"scripted",
       R"({"agent": {"runningMode": 35, "debugEnable": 17, "oscStatus": 17, "smartLogCollection": 17,
                      "exportLogLCL": 17, "configureFeature": 17}})",
       17},
      {"fault", R"({"faults": {"SMHOSMIFPIDebugEnable": true, "SMHOSMIExportOSCStatusToKorvo": true,
                    "SMHOSMIExportSmartLogCollection": true, "SMHOSMIExportLogLCL": true,
                    "SMHOSMIExportConfigureFeature": true}})",
       -1},
  };
  for (const Case &c : cases) {
    // Gives each case a fresh platform. The framework runs SetUp before the loop and TearDown
    // after it, so this order keeps the two paired.
    TearDown();
    SetUp();
    Scenario(c.scenario);
    char arg[] = "x";
    char *args[] = {arg};
    EXPECT_EQ(SMHOSMIFPIDebugEnable(7, 260), c.expected) << c.label;
    EXPECT_EQ(SMHOSMIExportOSCStatusToKorvo("BEGIN", 7), c.expected) << c.label;
    EXPECT_EQ(SMHOSMIExportSmartLogCollection(51, 265, "/tmp/x"), c.expected) << c.label;
    EXPECT_EQ(SMHOSMIExportLogLCL("SRV134", 1, args), c.expected) << c.label;
    EXPECT_EQ(
        SMHOSMIExportConfigureFeature("Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported", 0),
        c.expected)
        << c.label;
  }
}

TEST_F(SuptTest, SmartLogCollectionResultsPerAttempt) {
  // One entry is used per attempt, so a caller that retries sees 33 twice and then success.
  Scenario(R"({"agent": {"smartLogCollection": [33, 33, 0]}})");
  EXPECT_EQ(SMHOSMIExportSmartLogCollection(51, 265, "/var/log/smart"), 33);
  EXPECT_EQ(SMHOSMIExportSmartLogCollection(51, 265, "/var/log/smart"), 33);
  EXPECT_EQ(SMHOSMIExportSmartLogCollection(51, 265, "/var/log/smart"), 0);
  EXPECT_EQ(SMHOSMIExportSmartLogCollection(50, 265, "/var/log/smart"), -1);
  EXPECT_EQ(SMHOSMIExportSmartLogCollection(51, 265, nullptr), SM_STATUS_NULL_ARGUMENT);
  std::vector<json> r = Journal("SMHOSMIExportSmartLogCollection");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(
      Body(r[2]),
      json::parse(R"({"lib": "qxsupt", "call": "SMHOSMIExportSmartLogCollection", "destination": 51,
      "requestCode": 265, "directory": "/var/log/smart", "status": 0})"));
}

TEST_F(SuptTest, ConfigureFeatureChangesTheControllerAttribute) {
  // The attribute is looked up by a key made of the parts between the hashes: the first two
  // without their numbers and in lower case, the last as spelled. State 0 is kept as Disabled, 1
  // as Enabled, and 3 as the number itself.
  EXPECT_EQ(
      SMHOSMIExportConfigureFeature("Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported", 0), 0);
  std::string value;
  ASSERT_TRUE(
      qxw::FindControllerAttribute("korvo.servicemodule.ChipsetSATASupported", nullptr, &value));
  EXPECT_EQ(value, "Disabled");
  EXPECT_EQ(
      SMHOSMIExportConfigureFeature("Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported", 1), 0);
  ASSERT_TRUE(
      qxw::FindControllerAttribute("korvo.servicemodule.ChipsetSATASupported", nullptr, &value));
  EXPECT_EQ(value, "Enabled");
  EXPECT_EQ(
      SMHOSMIExportConfigureFeature("Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable", 3), 0);
  ASSERT_TRUE(
      qxw::FindControllerAttribute("korvo.servicemodule.ServiceModuleEnable", nullptr, &value));
  EXPECT_EQ(value, "3");
  EXPECT_EQ(SMHOSMIExportConfigureFeature("NoHashes", 1), -1);
  EXPECT_EQ(SMHOSMIExportConfigureFeature("", 1), SM_STATUS_NULL_ARGUMENT);
  json r = Journal("SMHOSMIExportConfigureFeature").front();
  EXPECT_EQ(r["attributeFQDD"], "Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported");
  EXPECT_EQ(r["state"], 0);
}

TEST_F(SuptTest, OscStatusDebugAndControllerLogAreRemembered) {
  EXPECT_EQ(SMHOSMIExportOSCStatusToKorvo("BEGIN", 7), 0);
  EXPECT_EQ(SMHOSMIExportOSCStatusToKorvo("BEGIN", 6), -1);
  EXPECT_EQ(SMHOSMIFPIDebugEnable(7, 260), 0);
  // 260 switches the debug flag on and 261, further down, switches it off; 262 is refused and must
  // leave the flag as it was.
  EXPECT_EQ(SMHOSMIFPIDebugEnable(7, 262), -1);
  char a1[] = "admin", a2[] = "/tmp/c.zip";
  char *args[] = {a1, a2};
  EXPECT_EQ(SMHOSMIExportLogLCL("SRV134", 2, args), 0);
  // A null list is accepted with a count of 0 but refused with a count of 2, and the refused call
  // adds no entry to the log.
  EXPECT_EQ(SMHOSMIExportLogLCL("SRV059", 0, nullptr), 0);
  EXPECT_EQ(SMHOSMIExportLogLCL("SRV134", 2, nullptr), SM_STATUS_NULL_ARGUMENT);
  json state = qxw::StateRead();
  EXPECT_EQ(state["controller"]["oscStatus"], "BEGIN");
  EXPECT_EQ(state["agent"]["triageDebug"], true);
  EXPECT_EQ(state["controller"]["lcLog"],
            json::parse(R"([{"messageID": "SRV134", "arguments": ["admin", "/tmp/c.zip"]},
      {"messageID": "SRV059", "arguments": []}])"));
  EXPECT_EQ(SMHOSMIFPIDebugEnable(7, 261), 0);
  // Read anew, because the state taken above is a copy from before this change.
  EXPECT_EQ(qxw::StateRead()["agent"]["triageDebug"], false);
  json r = Journal("SMHOSMIExportLogLCL").front();
  EXPECT_EQ(r["messageID"], "SRV134");
  EXPECT_EQ(r["argumentCount"], 2);
  EXPECT_EQ(r["arguments"], json::parse(R"(["admin", "/tmp/c.zip"])"));
  EXPECT_EQ(Journal("SMHOSMIExportOSCStatusToKorvo").front()["statusText"], "BEGIN");
}

TEST_F(SuptTest, MalformedScenarioMakesTheCallsFail) {
  std::string error;
  ASSERT_TRUE(qxw::InitPlatformDir(dir_, &error));
  WriteText(Path("scenario.json"), "{oops");
  // Follows the write, so that the calls below meet the broken text. Each must then fail in its
  // own manner, by null, -1, a nonzero status or ENOMEM, and not answer as if no scenario were
  // set.
  qxw::Reload();
  EXPECT_EQ(SMAllocMem(8), nullptr);
  EXPECT_EQ(SMHOSMIGetHSARunningMode(), -1);
  char buf[256];
  u32 size = sizeof buf;
  EXPECT_NE(SMGetPathByProductIDandType(34, 64, buf, &size), 0);
  EXPECT_EQ(SMEventCreate("TRCInstanceRun", 0, 0), nullptr);
  EXPECT_EQ(strdup_s("abc"), nullptr);
  ASSERT_EQ(setenv("QXPT_DUPENV", "value", 1), 0);
  char *value = nullptr;
  size_t valueSize = 0;
  EXPECT_EQ(_dupenv_s(&value, &valueSize, "QXPT_DUPENV"), ENOMEM);
  ASSERT_EQ(unsetenv("QXPT_DUPENV"), 0);
}

}  // namespace
}  // namespace qxtest
