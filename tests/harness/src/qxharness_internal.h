// CLI test harness, internal: what the sandbox, run, pty and clock files share.
//
// The sandbox's state, the plan of a run, a run in progress, and the helpers each file calls
// in the others.
#ifndef QXHARNESS_INTERNAL_H
#define QXHARNESS_INTERNAL_H

#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qxharness.h"

#ifndef QXH_BIN_DIR
#define QXH_BIN_DIR ""
#endif
#ifndef QXH_BUILD_DIR
#define QXH_BUILD_DIR ""
#endif
#ifndef QXH_SOURCE_DIR
#define QXH_SOURCE_DIR ""
#endif
#ifndef QXH_FAKETIME_LIB
#define QXH_FAKETIME_LIB ""
#endif
#ifndef QXH_LIB_ARCH
#define QXH_LIB_ARCH ""
#endif
#ifndef QXH_VALGRIND
#define QXH_VALGRIND ""
#endif
#ifndef QXH_VALGRIND_SUPPRESSIONS
#define QXH_VALGRIND_SUPPRESSIONS ""
#endif

namespace qxh {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;
constexpr int kAbandonSeconds = 5;  // after a kill, how long to wait for the pipes to close

inline std::string ErrnoText(int err) { return std::string(strerror(err)); }

inline void CloseFd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool WriteAll(int fd, const char *data, size_t len);
// Reads a whole file; nullopt with `err` set when it cannot be opened or read.
std::optional<std::string> ReadWhole(const std::string &path, bool noFollow, int *err);

// Whether `path` is `prefix` or lies below it; sets the remainder without leading '/'.
bool UnderPrefix(const std::string &path, const std::string &prefix, std::string *rest);
// The build or source tree bound into the sandbox's /tmp that holds `path`, or nullptr.
const std::string *BoundTree(const std::string &path);

// The clock of a run: FAKETIME for RunOptions::fastClock, and libfaketime's path in
// `preload` (empty for the real clock); false, with a test failure, when it cannot be had.
bool SetClockEnvironment(const RunOptions &opts, std::map<std::string, std::string> *env,
                         std::string *preload);
// Removes what libfaketime left in the sandbox's /dev/shm for a finished process.
void ForgetFaketime(const std::string &shmDir, pid_t pid);

// What a forked child does. Everything is prepared before the fork; the child only makes
// system calls (the test process may have threads).

struct ExecPlan {
  bool ok = false;
  std::string label;  // the command line, for failure messages
  std::string path;
  std::vector<std::string> argStore;
  std::vector<std::string> envStore;
  std::vector<char *> argv;
  std::vector<char *> envp;
  int nsFd = -1;
  bool asUser = false;
  int timeoutSeconds = 120;
  std::string valgrindDir;  // where valgrind writes the run's report, when it runs under it
};

// Reports a failed set-up step and the errno to the parent, then ends the child.
[[noreturn]] void ChildFail(int fd, const char *step);
// Joins the sandbox's namespace, drops privileges when asked, and execs the plan.
[[noreturn]] void ChildExec(const ExecPlan &plan, int setupFd);
// Reads the set-up pipe of a freshly forked child to its end: empty when the exec worked.
std::string ReadSetupReport(int fd);
void DecodeStatus(int status, RunResult *res);

// Fails the test with valgrind's report of a finished run, when there is one. A run killed
void CheckValgrindReport(const std::string &dir, pid_t pid, const std::string &label,
                         const RunResult &res);
// Kills a run and everything it started.
void KillRun(pid_t pid);

// A run started by Sandbox::Start and not yet collected.
struct Running {
  pid_t pid = -1;
  std::string label;
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;
  std::string inData;
  size_t inOff = 0;
  RunResult res;
  std::string valgrindDir;
  Clock::time_point deadline;
  Clock::time_point abandonAt;
  bool reaped = false;
  bool killed = false;

  bool PipesClosed() const { return inFd < 0 && outFd < 0 && errFd < 0; }
  bool Done() const { return reaped && PipesClosed(); }
};

struct Sandbox::Impl {
  std::string root;
  std::string platformDir;
  std::string tmpDir;
  std::string homeDir;
  std::string etcUpper;
  std::string etcWork;
  std::string etcView;        // /proc/<keeper>/root/etc
  std::string shmView;        // /proc/<keeper>/root/dev/shm
  std::string valgrindDir;    // valgrind's reports of the runs
  bool initialising = false;  // the platform's own set-up run, never under valgrind
  pid_t keeper = -1;
  int keeperSock = -1;
  int nsFd = -1;
  bool ready = false;
  std::map<pid_t, std::unique_ptr<Running>> runs;

  bool MakeRoot();
  bool StartKeeper();
  void StopKeeper();
  bool MapPath(const std::string &toolPath, std::string *base, std::string *rest) const;
  ExecPlan Prepare(const std::string &tool, const RunOptions &opts);
  void Pump(Running *target);
  bool WriteHost(const std::string &toolPath, const std::string &content, mode_t mode);
  void InitPlatform(const std::string &scenarioJson, Sandbox *sb);
  void MergeScenario(const std::string &scenarioJson);
};

}  // namespace qxh

#endif
