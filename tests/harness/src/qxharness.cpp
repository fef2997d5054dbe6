// CLI test harness: sandboxes with a private mount namespace, runs of the built tools as
// processes (piped or on a pseudo-terminal), and readers of the platform directory.
//
// Mount namespace: each Sandbox forks a small keeper process that unshares its mount
// namespace, makes every mount private, binds the sandbox's tmp/ over /tmp (and, when the
// build or source tree lies under /tmp, binds that tree back at its own path), mounts an
// overlay over /etc (the host's /etc as the read-only lower layer, the upper and work
// layers in the sandbox), mounts a tmpfs over /dev/shm, and hides /etc/redhat-release and
// any host /etc/cim/varden/sysmgmt/HSA. Every run joins that namespace with setns() before
// it execs the tool, so the host's files are never written. The test reaches /etc through
// /proc/<keeper>/root/etc, i.e. through the same overlay the tools see.
//
// Clock: LD_PRELOAD of libfaketime and FAKETIME="+0 x1000" (or the run's own speed-up) are
// put only into the environment of the tool's own execve, after the privilege drop.
// libfaketime keeps a shared-memory object and a semaphore per process in /dev/shm and
// removes them only on a clean exit; the sandbox's private /dev/shm keeps those of killed
// runs off the host (where a stale pair makes a later process of the same pid fail), and
// the harness removes a run's pair when it collects the run.
//
// Sanitized builds: a program linked with the AddressSanitizer runtime refuses to start when
// another preloaded library comes before that runtime, so in a sanitized build of the harness
// the runtime this process loaded is put first in every run's LD_PRELOAD, and the sanitizer
// settings of the test process (or safe defaults) reach the tool's environment.
//
// Memory checking: with QXHSA_VALGRIND=1 in the test process's environment every program of
// the build tree's bin/ runs under valgrind's memcheck (libfaketime still preloaded into it).
// Its report goes to a file of the sandbox; a run whose report is not empty (an invalid read
// or write, a use of uninitialised memory, a block definitely or indirectly lost) is a test
// failure that quotes it. QXHSA_VALGRIND_LOG, an absolute path, collects one line per run.
#include "qxharness.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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

#if defined(__SANITIZE_ADDRESS__)
#define QXH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXH_SANITIZED 1
#endif
#endif

namespace qxh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;
constexpr const char *kBasePath = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char *kHsaDir = "/etc/cim/varden/sysmgmt/HSA";
constexpr int kAbandonSeconds = 5;  // after a kill, how long to wait for the pipes to close

// ---------------------------------------------------------------------------------------
// Small file helpers of the test process.

std::string ErrnoText(int err) { return std::string(strerror(err)); }

bool WriteAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reads a whole file; nullopt with `err` set when it cannot be opened or read.
std::optional<std::string> ReadWhole(const std::string &path, bool noFollow, int *err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    *err = errno;
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// Removes a tree without following symbolic links or crossing into other file systems.
void RemoveTree(const std::string &path) {
  nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

int ChownToNobody(const char *path, const struct stat *, int, struct FTW *) {
  return lchown(path, kNobodyUid, kNobodyGid);
}

std::string TempBase() {
  // The sandbox root must not lie under /tmp: inside the namespace /tmp is the sandbox's own,
  // and the platform directory must keep the same path there as on the host.
  const char *env = getenv("TMPDIR");
  if (env != nullptr && env[0] == '/') {
    char real[PATH_MAX];
    if (realpath(env, real) != nullptr && strcmp(real, "/tmp") != 0 &&
        strncmp(real, "/tmp/", 5) != 0 && strchr(real, ',') == nullptr &&
        strchr(real, ':') == nullptr)
      return std::string(real);
  }
  return "/var/tmp";
}

const std::string &FaketimeLibrary() {
  static const std::string lib = [] {
    std::vector<std::string> candidates;
    if (QXH_FAKETIME_LIB[0] != '\0') candidates.push_back(QXH_FAKETIME_LIB);
    if (QXH_LIB_ARCH[0] != '\0')
      candidates.push_back(std::string("/usr/lib/") + QXH_LIB_ARCH + "/faketime/libfaketime.so.1");
    candidates.push_back("/usr/lib/faketime/libfaketime.so.1");
    candidates.push_back("/usr/local/lib/faketime/libfaketime.so.1");
    for (const std::string &c : candidates)
      if (access(c.c_str(), R_OK) == 0) return c;
    return std::string();
  }();
  return lib;
}

#ifdef QXH_SANITIZED
int FindSanitizerRuntime(struct dl_phdr_info *info, size_t, void *data) {
  const char *name = info->dlpi_name;
  if (name == nullptr || name[0] != '/') return 0;
  const char *base = strrchr(name, '/') + 1;
  if (strncmp(base, "libasan.so", 10) == 0 || strncmp(base, "libclang_rt.asan", 16) == 0) {
    *static_cast<std::string *>(data) = name;
    return 1;
  }
  return 0;
}
#endif

// The shared AddressSanitizer runtime this process runs with; empty in a build without it
// (or with the runtime linked statically, which needs no preload).
const std::string &SanitizerRuntime() {
  static const std::string lib = [] {
    std::string found;
#ifdef QXH_SANITIZED
    dl_iterate_phdr(FindSanitizerRuntime, &found);
#endif
    return found;
  }();
  return lib;
}

// Sanitizer settings of a run: the test process's own, else these defaults. A report ends
// the run with status 99, which no tool uses, so it can never pass for an expected status.
struct SanitizerSetting {
  const char *name;
  const char *defaults;
} const kSanitizerSettings[] = {
    {"ASAN_OPTIONS", "detect_leaks=1:exitcode=99:halt_on_error=1"},
    {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=99"},
    {"LSAN_OPTIONS", "exitcode=99"},
};
// Appended to ASAN_OPTIONS in every case: the allocator's periodic release of memory reads
// the monotonic clock, and a first such read inside libfaketime before it has looked up the
// real clock calls back into the allocator and deadlocks.
constexpr const char *kAsanFaketimeOption = "allocator_release_to_os_interval_ms=-1";

// The valgrind run of a program: QXHSA_VALGRIND set to anything but "" or "0".
bool ValgrindWanted() {
  static const bool wanted = [] {
    const char *v = getenv("QXHSA_VALGRIND");
    return v != nullptr && v[0] != '\0' && strcmp(v, "0") != 0;
  }();
  return wanted;
}

const std::string &ValgrindProgram() {
  static const std::string prog = [] {
    for (const char *c : {QXH_VALGRIND, "/usr/bin/valgrind", "/usr/local/bin/valgrind"})
      if (c[0] != '\0' && access(c, X_OK) == 0) return std::string(c);
    return std::string();
  }();
  return prog;
}

// Normalises an absolute tool path ("//a/./b/" -> "/a/b"); false for relative paths or "..".
bool NormalisePath(const std::string &in, std::string *out) {
  if (in.empty() || in[0] != '/') return false;
  std::string result;
  std::stringstream ss(in);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    result += "/" + part;
  }
  *out = result.empty() ? "/" : result;
  return true;
}

// Whether `path` is `prefix` or lies below it; sets the remainder without leading '/'.
bool UnderPrefix(const std::string &path, const std::string &prefix, std::string *rest) {
  if (path == prefix) {
    rest->clear();
    return true;
  }
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
      path[prefix.size()] == '/') {
    *rest = path.substr(prefix.size() + 1);
    return true;
  }
  return false;
}

// The build and source trees of this harness that lie under /tmp (a clone there): the
// sandbox's private /tmp would hide them, so each is bound into it at its own path. A tree
// inside another one is reached through the outer one.
const std::vector<std::string> &TreesUnderTmp() {
  static const std::vector<std::string> trees = [] {
    std::vector<std::string> found;
    for (const char *dir : {QXH_BUILD_DIR, QXH_SOURCE_DIR}) {
      char real[PATH_MAX];
      std::string rest;
      if (dir[0] == '\0' || realpath(dir, real) == nullptr) continue;
      if (UnderPrefix(real, "/tmp", &rest) && !rest.empty()) found.push_back(real);
    }
    std::vector<std::string> outer;
    for (const std::string &tree : found) {
      bool inner = false;
      for (const std::string &other : found) {
        std::string rest;
        if (other != tree && UnderPrefix(tree, other, &rest)) inner = true;
      }
      if (!inner && std::find(outer.begin(), outer.end(), tree) == outer.end())
        outer.push_back(tree);
    }
    return outer;
  }();
  return trees;
}

constexpr size_t kMaxTrees = 2;  // the build tree and the source tree

// The tree of TreesUnderTmp() that holds `path`, or nullptr.
const std::string *BoundTree(const std::string &path) {
  for (const std::string &tree : TreesUnderTmp()) {
    std::string rest;
    if (UnderPrefix(path, tree, &rest)) return &tree;
  }
  return nullptr;
}

std::optional<json> ParseObject(const std::string &text, const std::string &what) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    ADD_FAILURE() << "qxharness: " << what << " is not a JSON object: " << text;
    return std::nullopt;
  }
  return value;
}

// ---------------------------------------------------------------------------------------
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
[[noreturn]] void ChildFail(int fd, const char *step) {
  int err = errno;
  char num[16];
  int len = 0;
  char rev[16];
  do {
    rev[len++] = static_cast<char>('0' + err % 10);
    err /= 10;
  } while (err > 0 && len < 15);
  for (int i = 0; i < len; ++i) num[i] = rev[len - 1 - i];
  (void)!write(fd, step, strlen(step));
  (void)!write(fd, ": errno ", 8);
  (void)!write(fd, num, static_cast<size_t>(len));
  _exit(127);
}

[[noreturn]] void ChildExec(const ExecPlan &plan, int setupFd) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setns(plan.nsFd, CLONE_NEWNS) != 0) ChildFail(setupFd, "setns");
  if (chdir("/tmp") != 0) ChildFail(setupFd, "chdir /tmp");
  if (plan.asUser) {
    if (isatty(0) && fchown(0, kNobodyUid, kNobodyGid) != 0) ChildFail(setupFd, "fchown tty");
    if (setgroups(0, nullptr) != 0) ChildFail(setupFd, "setgroups");
    if (setresgid(kNobodyGid, kNobodyGid, kNobodyGid) != 0) ChildFail(setupFd, "setresgid");
    if (setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) ChildFail(setupFd, "setresuid");
  }
  // Nothing of the test process but the three standard streams reaches the tool.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) ChildFail(setupFd, "close_range");
  execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  ChildFail(setupFd, "execve");
}

// Reads the set-up pipe of a freshly forked child to its end: empty when the exec worked.
std::string ReadSetupReport(int fd) {
  std::string msg;
  char buf[256];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    msg.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return msg;
}

void DecodeStatus(int status, RunResult *res) {
  if (WIFEXITED(status)) {
    res->exitStatus = WEXITSTATUS(status);
    res->termSignal = 0;
  } else if (WIFSIGNALED(status)) {
    res->exitStatus = -1;
    res->termSignal = WTERMSIG(status);
  }
}

// Fails the test with valgrind's report of a finished run, when there is one. A run killed
// by a signal (SIGKILL from a test, before valgrind wrote anything) may have none.
void CheckValgrindReport(const std::string &dir, pid_t pid, const std::string &label,
                         const RunResult &res) {
  if (dir.empty()) return;
  std::string file = dir + "/vg-" + std::to_string(pid) + ".log";
  int err = 0;
  std::optional<std::string> report = ReadWhole(file, true, &err);
  unlink(file.c_str());
  if (!report && res.termSignal != 0) return;
  // QXHSA_VALGRIND_LOG names a file that takes one line per run checked, for the figures.
  const char *tally = getenv("QXHSA_VALGRIND_LOG");
  if (tally != nullptr && tally[0] == '/') {
    std::string line = std::string(!report           ? "no-report "
                                   : report->empty() ? "clean "
                                                     : "errors ") +
                       label + "\n";
    int fd = open(tally, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteAll(fd, line.data(), line.size());
      close(fd);
    }
  }
  if (!report) {
    ADD_FAILURE() << "qxharness: no valgrind report of " << label << " (" << file
                  << "): " << ErrnoText(err);
    return;
  }
  if (!report->empty())
    ADD_FAILURE() << "qxharness: valgrind found errors in " << label << ":\n" << *report;
}

// Removes what libfaketime left in the sandbox's /dev/shm for a finished process.
void ForgetFaketime(const std::string &shmDir, pid_t pid) {
  if (shmDir.empty()) return;
  std::string id = std::to_string(pid);
  unlink((shmDir + "/faketime_shm_" + id).c_str());
  unlink((shmDir + "/sem.faketime_sem_" + id).c_str());
}

void KillRun(pid_t pid) {
  kill(-pid, SIGKILL);  // the run's session: the tool and anything it started
  kill(pid, SIGKILL);
}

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

void CloseFd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Reads what is there; closes the descriptor at the end of the stream.
void Drain(int *fd, std::string *into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      into->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    CloseFd(fd);
    return;
  }
}

void FeedStdin(Running *r) {
  while (r->inOff < r->inData.size()) {
    ssize_t n = write(r->inFd, r->inData.data() + r->inOff, r->inData.size() - r->inOff);
    if (n > 0) {
      r->inOff += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    break;  // the tool closed its standard input
  }
  CloseFd(&r->inFd);
}

}  // namespace

std::string BinDir() { return QXH_BIN_DIR; }

// ---------------------------------------------------------------------------------------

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

bool Sandbox::Impl::MakeRoot() {
  std::string tmpl = TempBase() + "/qxh-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "qxharness: cannot create a sandbox under " << TempBase() << ": "
                  << ErrnoText(errno);
    return false;
  }
  root = buf.data();
  platformDir = root + "/platform";
  tmpDir = root + "/tmp";
  homeDir = root + "/home";
  etcUpper = root + "/etc-upper";
  etcWork = root + "/etc-work";
  etcView = etcUpper;
  struct Dir {
    const std::string *path;
    mode_t mode;
  } dirs[] = {{&platformDir, 0755},
              {&tmpDir, 01777},
              {&homeDir, 0755},
              {&etcUpper, 0755},
              {&etcWork, 0700}};
  // The root is passable for the unprivileged runs, not listable.
  bool ok = chmod(root.c_str(), 0711) == 0;
  for (const Dir &d : dirs)
    ok = ok && mkdir(d.path->c_str(), 0700) == 0 && chmod(d.path->c_str(), d.mode) == 0;
  if (!ok)
    ADD_FAILURE() << "qxharness: cannot lay out the sandbox " << root << ": " << ErrnoText(errno);
  return ok;
}

bool Sandbox::Impl::StartKeeper() {
  std::string overlayOpts = "lowerdir=/etc,upperdir=" + etcUpper + ",workdir=" + etcWork;
  struct stat st;
  bool hostHasHsaDir = stat(kHsaDir, &st) == 0 && S_ISDIR(st.st_mode);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    ADD_FAILURE() << "qxharness: socketpair: " << ErrnoText(errno);
    return false;
  }
  // Mount points of the trees under /tmp, in the sandbox's own tmp/.
  const std::vector<std::string> &trees = TreesUnderTmp();
  for (const std::string &tree : trees) {
    std::string rest, dir = tmpDir;
    UnderPrefix(tree, "/tmp", &rest);
    std::stringstream parts(rest);
    std::string part;
    while (std::getline(parts, part, '/')) {
      dir += "/" + part;
      if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        ADD_FAILURE() << "qxharness: cannot create " << dir << ": " << ErrnoText(errno);
        return false;
      }
    }
  }
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "qxharness: fork: " << ErrnoText(errno);
    close(sv[0]);
    close(sv[1]);
    if (devNull >= 0) close(devNull);
    return false;
  }
  if (pid == 0) {
    int ctl = sv[1];
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
    }
    if (ctl > 3) close_range(3, static_cast<unsigned>(ctl - 1), 0);
    close_range(static_cast<unsigned>(ctl + 1), ~0U, 0);
    setsid();
    if (unshare(CLONE_NEWNS) != 0) ChildFail(ctl, "unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ChildFail(ctl, "make / private");
    // The trees under /tmp are held open across the bind of the sandbox's tmp/ over /tmp,
    // then bound back at their own paths.
    // (No allocation here: the test process may have other threads.)
    int treeFds[kMaxTrees];
    for (size_t i = 0; i < trees.size(); ++i) {
      treeFds[i] = open(trees[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (treeFds[i] < 0) ChildFail(ctl, "open a tree under /tmp");
    }
    if (mount(tmpDir.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) ChildFail(ctl, "bind /tmp");
    for (size_t i = 0; i < trees.size(); ++i) {
      char source[32];
      snprintf(source, sizeof source, "/proc/self/fd/%d", treeFds[i]);
      if (mount(source, trees[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        ChildFail(ctl, "bind a tree under /tmp");
      close(treeFds[i]);
    }
    if (mount("overlay", "/etc", "overlay", 0, overlayOpts.c_str()) != 0)
      ChildFail(ctl, "overlay on /etc");
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
      ChildFail(ctl, "tmpfs on /dev/shm");
    if (hostHasHsaDir && mount("tmpfs", kHsaDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
      ChildFail(ctl, "tmpfs on the HSA directory");
    if (unlink("/etc/redhat-release") != 0 && errno != ENOENT)
      ChildFail(ctl, "hide /etc/redhat-release");
    if (write(ctl, "ok", 2) != 2) _exit(1);
    // Holds the namespace until the sandbox closes its end (or the test process dies).
    for (;;) {
      char c;
      ssize_t n = read(ctl, &c, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
    }
  }
  close(sv[1]);
  if (devNull >= 0) close(devNull);
  keeper = pid;
  keeperSock = sv[0];
  std::string report;
  char buf[256];
  while (report != "ok") {
    ssize_t n = read(keeperSock, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  if (report != "ok") {
    ADD_FAILURE() << "qxharness: the sandbox's mount namespace could not be set up (" << report
                  << "); the harness needs root";
    return false;
  }
  nsFd = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0) {
    ADD_FAILURE() << "qxharness: cannot open the sandbox's namespace: " << ErrnoText(errno);
    return false;
  }
  etcView = "/proc/" + std::to_string(pid) + "/root/etc";
  shmView = "/proc/" + std::to_string(pid) + "/root/dev/shm";
  return true;
}

void Sandbox::Impl::StopKeeper() {
  CloseFd(&nsFd);
  CloseFd(&keeperSock);
  if (keeper > 0) {
    int status;
    while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
  }
  keeper = -1;
}

bool Sandbox::Impl::MapPath(const std::string &toolPath, std::string *base,
                            std::string *rest) const {
  std::string path;
  if (!NormalisePath(toolPath, &path)) return false;
  if (BoundTree(path) != nullptr) return false;  // the host's own build or source tree
  if (UnderPrefix(path, "/tmp", rest)) {
    *base = tmpDir;
    return true;
  }
  if (UnderPrefix(path, "/etc", rest)) {
    *base = etcView;
    return true;
  }
  if (!shmView.empty() && UnderPrefix(path, "/dev/shm", rest)) {
    *base = shmView;
    return true;
  }
  if (UnderPrefix(path, root, rest)) {
    *base = root;
    return true;
  }
  return false;
}

ExecPlan Sandbox::Impl::Prepare(const std::string &tool, const RunOptions &opts) {
  ExecPlan plan;
  if (!ready) {
    ADD_FAILURE() << "qxharness: the sandbox is not set up; cannot run " << tool;
    return plan;
  }
  if (tool.find('/') == std::string::npos) {
    plan.path = BinDir() + "/" + tool;
  } else if (tool[0] == '/') {
    plan.path = tool;
  } else {
    ADD_FAILURE() << "qxharness: a program path must be absolute: " << tool;
    return plan;
  }
  std::string rest;
  if (UnderPrefix(plan.path, "/tmp", &rest) && BoundTree(plan.path) == nullptr &&
      access((tmpDir + "/" + rest).c_str(), F_OK) != 0) {
    ADD_FAILURE() << "qxharness: " << plan.path << " is not in the sandbox's /tmp (the runs "
                  << "have a private /tmp, where only the build and source trees are bound)";
    return plan;
  }
  std::map<std::string, std::string> env;
  env["PATH"] = kBasePath;
  env["LANG"] = "C";
  env["HOME"] = homeDir;
  env["QXHSA_PLATFORM_DIR"] = platformDir;
  if (opts.fastClock) {
    if (FaketimeLibrary().empty()) {
      ADD_FAILURE() << "qxharness: libfaketime.so.1 not found (Debian package faketime)";
      return plan;
    }
    env["LD_PRELOAD"] = FaketimeLibrary();
    if (opts.clockSpeedup < 1) {
      ADD_FAILURE() << "qxharness: clockSpeedup must be at least 1, not " << opts.clockSpeedup;
      return plan;
    }
    env["FAKETIME"] = "+0 x" + std::to_string(opts.clockSpeedup);
  }
  for (const auto &[name, value] : opts.env) env[name] = value;
  for (const std::string &name : opts.unsetEnv) env.erase(name);
  if (!SanitizerRuntime().empty()) {
    for (const SanitizerSetting &setting : kSanitizerSettings) {
      const char *own = getenv(setting.name);
      env[setting.name] = own != nullptr && own[0] != '\0' ? own : setting.defaults;
    }
    env["ASAN_OPTIONS"] += std::string(":") + kAsanFaketimeOption;
    auto preload = env.find("LD_PRELOAD");
    if (preload != env.end() && !preload->second.empty())
      preload->second = SanitizerRuntime() + ":" + preload->second;
  }

  std::string programPath = plan.path;
  // valgrind cannot give its program another argv[0]: such runs go without it.
  bool underValgrind = ValgrindWanted() && !initialising && !opts.argv0 &&
                       plan.path.compare(0, BinDir().size() + 1, BinDir() + "/") == 0;
  if (underValgrind) {
    if (ValgrindProgram().empty()) {
      ADD_FAILURE() << "qxharness: QXHSA_VALGRIND is set but valgrind is not installed";
      return plan;
    }
    if (valgrindDir.empty()) {
      valgrindDir = root + "/valgrind";
      if (mkdir(valgrindDir.c_str(), 0700) != 0 || chmod(valgrindDir.c_str(), 01777) != 0) {
        ADD_FAILURE() << "qxharness: cannot create " << valgrindDir << ": " << ErrnoText(errno);
        valgrindDir.clear();
        return plan;
      }
    }
    plan.valgrindDir = valgrindDir;
    plan.argStore = {ValgrindProgram(),
                     "--quiet",
                     "--error-exitcode=98",
                     "--leak-check=full",
                     "--show-leak-kinds=definite,indirect",
                     "--errors-for-leak-kinds=definite,indirect",
                     "--track-fds=no",
                     "--vgdb=no",  // its files in /tmp are named after USER, of any length
                     "--child-silent-after-fork=yes",
                     "--log-file=" + valgrindDir + "/vg-%p.log"};
    if (QXH_VALGRIND_SUPPRESSIONS[0] != '\0')
      plan.argStore.push_back(std::string("--suppressions=") + QXH_VALGRIND_SUPPRESSIONS);
    plan.argStore.push_back(plan.path);
    plan.path = ValgrindProgram();
  } else {
    plan.argStore.push_back(opts.argv0 ? *opts.argv0 : plan.path);
  }
  plan.argStore.insert(plan.argStore.end(), opts.args.begin(), opts.args.end());
  for (const auto &[name, value] : env) plan.envStore.push_back(name + "=" + value);
  for (std::string &s : plan.argStore) plan.argv.push_back(s.data());
  plan.argv.push_back(nullptr);
  for (std::string &s : plan.envStore) plan.envp.push_back(s.data());
  plan.envp.push_back(nullptr);
  plan.label = programPath;
  for (const std::string &a : opts.args) plan.label += " '" + a + "'";
  plan.nsFd = nsFd;
  plan.asUser = opts.asUser;
  plan.timeoutSeconds = opts.timeoutSeconds;
  if (opts.asUser) {
    // HOME belongs to the user who runs. The platform directory stays as the platform made
    // it (an owner-only file stays out of the user's reach), except that the journal, the
    // tests' record of the calls, takes the unprivileged run's records too.
    if (nftw(homeDir.c_str(), ChownToNobody, 32, FTW_PHYS | FTW_MOUNT) != 0)
      ADD_FAILURE() << "qxharness: cannot give " << homeDir << " to nobody: " << ErrnoText(errno);
    std::string journal = platformDir + "/journal.jsonl";
    int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 || fchmod(fd, 0666) != 0)
      ADD_FAILURE() << "qxharness: cannot open " << journal << " to others: " << ErrnoText(errno);
    if (fd >= 0) close(fd);
  }
  plan.ok = true;
  return plan;
}

void Sandbox::Impl::Pump(Running *target) {
  while (!target->Done()) {
    Clock::time_point now = Clock::now();
    int waitMs = 200;
    std::vector<pollfd> fds;
    std::vector<std::pair<Running *, int *>> owners;
    for (auto &[pid, up] : runs) {
      Running *r = up.get();
      if (!r->reaped) {
        int status;
        pid_t got = waitpid(r->pid, &status, WNOHANG);
        if (got == r->pid) {
          DecodeStatus(status, &r->res);
          r->reaped = true;
          ForgetFaketime(shmView, r->pid);
          CheckValgrindReport(r->valgrindDir, r->pid, r->label, r->res);
        }
      }
      if (!r->Done() && !r->killed && now >= r->deadline) {
        KillRun(r->pid);
        r->killed = true;
        r->res.timedOut = true;
        r->abandonAt = now + std::chrono::seconds(kAbandonSeconds);
      }
      if (r->killed && now >= r->abandonAt) {
        CloseFd(&r->inFd);
        CloseFd(&r->outFd);
        CloseFd(&r->errFd);
      }
      if (r->Done()) continue;
      if (r->PipesClosed()) waitMs = std::min(waitMs, 5);
      Clock::time_point next = r->killed ? r->abandonAt : r->deadline;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      waitMs = std::min<int>(waitMs, static_cast<int>(std::max<long long>(left, 0) + 1));
      if (r->inFd >= 0) {
        fds.push_back({r->inFd, POLLOUT, 0});
        owners.push_back({r, &r->inFd});
      }
      if (r->outFd >= 0) {
        fds.push_back({r->outFd, POLLIN, 0});
        owners.push_back({r, &r->outFd});
      }
      if (r->errFd >= 0) {
        fds.push_back({r->errFd, POLLIN, 0});
        owners.push_back({r, &r->errFd});
      }
    }
    if (target->Done()) break;
    int n = poll(fds.data(), fds.size(), waitMs);
    if (n <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Running *r = owners[i].first;
      int *fd = owners[i].second;
      if (fd == &r->inFd)
        FeedStdin(r);
      else
        Drain(fd, fd == &r->outFd ? &r->res.out : &r->res.err);
    }
  }
}

bool Sandbox::Impl::WriteHost(const std::string &toolPath, const std::string &content,
                              mode_t mode) {
  std::string base, rest;
  if (!MapPath(toolPath, &base, &rest) || rest.empty()) {
    ADD_FAILURE() << "qxharness: " << toolPath << " is not a file private to the sandbox";
    return false;
  }
  // Create the missing parents; an existing parent must be a real directory, so that
  // nothing is written through a symbolic link to somewhere outside the sandbox.
  std::string dir = base;
  size_t pos = 0;
  for (;;) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) break;
    dir += "/" + rest.substr(pos, slash - pos);
    pos = slash + 1;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
      if (mkdir(dir.c_str(), 0755) != 0) {
        ADD_FAILURE() << "qxharness: cannot create " << dir << ": " << ErrnoText(errno);
        return false;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      ADD_FAILURE() << "qxharness: " << dir << " is not a directory (a link?); not writing "
                    << toolPath;
      return false;
    }
  }
  std::string target = dir + "/" + rest.substr(pos);
  std::string tmp = dir + "/.qxh-write-XXXXXX";
  std::vector<char> buf(tmp.begin(), tmp.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) {
    ADD_FAILURE() << "qxharness: cannot write in " << dir << ": " << ErrnoText(errno);
    return false;
  }
  bool ok = WriteAll(fd, content.data(), content.size()) && fchmod(fd, mode) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(buf.data(), target.c_str()) == 0;
  if (!ok) {
    ADD_FAILURE() << "qxharness: cannot write " << target << ": " << ErrnoText(errno);
    unlink(buf.data());
  }
  return ok;
}

void Sandbox::Impl::MergeScenario(const std::string &scenarioJson) {
  std::optional<json> patch = ParseObject(scenarioJson, "the scenario");
  if (!patch) return;
  std::string file = platformDir + "/scenario.json";
  json scenario = json::object();
  int err = 0;
  std::optional<std::string> text = ReadWhole(file, true, &err);
  if (text) {
    std::optional<json> parsed = ParseObject(*text, file);
    if (parsed) scenario = *parsed;
  }
  scenario.merge_patch(*patch);
  std::string tool = root + "/platform/scenario.json";
  WriteHost(tool, scenario.dump(2) + "\n", 0644);
}

void Sandbox::Impl::InitPlatform(const std::string &scenarioJson, Sandbox *sb) {
  // The platform owns its default scenario: its own tool lays the directory out, and the
  // test's literal is merged over it. Without that tool the literal alone is the scenario
  // (an empty directory is laid out by the platform on first use).
  std::string initTool = BinDir() + "/hsaplatform";
  if (access(initTool.c_str(), X_OK) == 0) {
    RunOptions opts;
    opts.args = {"init", platformDir};
    opts.fastClock = false;
    opts.timeoutSeconds = 60;
    initialising = true;
    RunResult r = sb->Run(initTool, opts);
    initialising = false;
    if (r.exitStatus != 0)
      ADD_FAILURE() << "qxharness: hsaplatform init " << platformDir << " ended with status "
                    << r.exitStatus << " signal " << r.termSignal << ":\n"
                    << r.out << r.err;
  }
  if (!scenarioJson.empty()) MergeScenario(scenarioJson);
}

Sandbox::Sandbox(const std::string &scenarioJson) : impl_(std::make_unique<Impl>()) {
  // A tool that closes its standard input early must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  // The standard descriptors must be taken, so that no pipe of a run gets their numbers.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  if (!impl_->MakeRoot()) return;
  if (!impl_->StartKeeper()) return;
  impl_->ready = true;
  int err = 0;
  std::optional<std::string> osRelease = ReadWhole("/etc/os-release", false, &err);
  if (osRelease) impl_->WriteHost("/etc/os-release", *osRelease, 0644);
  impl_->InitPlatform(scenarioJson, this);
}

Sandbox::~Sandbox() {
  for (auto &[pid, r] : impl_->runs) {
    KillRun(pid);
    CloseFd(&r->inFd);
    CloseFd(&r->outFd);
    CloseFd(&r->errFd);
    if (!r->reaped) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  impl_->runs.clear();
  impl_->StopKeeper();
  if (impl_->root.empty()) return;
  if (getenv("QXH_KEEP_SANDBOX") != nullptr) {
    fprintf(stderr, "qxharness: sandbox kept in %s\n", impl_->root.c_str());
    return;
  }
  RemoveTree(impl_->root);
}

pid_t Sandbox::Start(const std::string &tool, const RunOptions &opts) {
  ExecPlan plan = impl_->Prepare(tool, opts);
  if (!plan.ok) return -1;
  int fds[8];
  int made = 0;
  while (made < 4 && pipe2(fds + 2 * made, O_CLOEXEC) == 0) ++made;
  if (made < 4) {
    ADD_FAILURE() << "qxharness: pipe: " << ErrnoText(errno);
    for (int i = 0; i < 2 * made; ++i) close(fds[i]);
    return -1;
  }
  int *in = fds, *out = fds + 2, *err = fds + 4, *setup = fds + 6;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
      ChildFail(setup[1], "dup2");
    ChildExec(plan, setup[1]);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(setup[1]);
  if (pid < 0) {
    ADD_FAILURE() << "qxharness: fork: " << ErrnoText(errno);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    close(setup[0]);
    return -1;
  }
  std::string report = ReadSetupReport(setup[0]);
  if (!report.empty())
    ADD_FAILURE() << "qxharness: could not start " << plan.label << ": " << report;
  auto r = std::make_unique<Running>();
  r->pid = pid;
  r->label = plan.label;
  r->inFd = in[1];
  r->outFd = out[0];
  r->errFd = err[0];
  r->inData = opts.stdinData;
  r->valgrindDir = plan.valgrindDir;
  r->deadline = Clock::now() + std::chrono::seconds(opts.timeoutSeconds);
  for (int fd : {r->inFd, r->outFd, r->errFd}) fcntl(fd, F_SETFL, O_NONBLOCK);
  if (r->inData.empty()) CloseFd(&r->inFd);
  impl_->runs[pid] = std::move(r);
  return pid;
}

RunResult Sandbox::Wait(pid_t pid) {
  auto it = impl_->runs.find(pid);
  if (it == impl_->runs.end()) {
    if (pid >= 0) ADD_FAILURE() << "qxharness: Wait() of a run not started here: " << pid;
    return RunResult{};
  }
  impl_->Pump(it->second.get());
  RunResult res = std::move(it->second->res);
  impl_->runs.erase(it);
  return res;
}

RunResult Sandbox::Run(const std::string &tool, const RunOptions &opts) {
  return Wait(Start(tool, opts));
}

const std::string &Sandbox::Root() const { return impl_->root; }
const std::string &Sandbox::PlatformDir() const { return impl_->platformDir; }

std::string Sandbox::HostPath(const std::string &toolPath) const {
  std::string base, rest;
  if (!impl_->MapPath(toolPath, &base, &rest)) {
    ADD_FAILURE() << "qxharness: " << toolPath << " is not a path private to the sandbox";
    return impl_->root + "/unmapped" + (toolPath.empty() || toolPath[0] != '/' ? "/" : "") +
           toolPath;
  }
  return rest.empty() ? base : base + "/" + rest;
}

void Sandbox::WriteFile(const std::string &toolPath, const std::string &content, mode_t mode) {
  impl_->WriteHost(toolPath, content, mode);
}

std::optional<std::string> Sandbox::ReadFile(const std::string &toolPath) const {
  std::string host = HostPath(toolPath);
  int err = 0;
  std::optional<std::string> data = ReadWhole(host, true, &err);
  if (!data && err != ENOENT)
    ADD_FAILURE() << "qxharness: cannot read " << toolPath << " (" << host
                  << "): " << ErrnoText(err)
                  << (err == ELOOP ? " (a symbolic link; read its target)" : "");
  return data;
}

void Sandbox::SetScenario(const std::string &scenarioJson) { impl_->MergeScenario(scenarioJson); }

std::vector<json> Sandbox::Journal() const {
  std::vector<json> records;
  std::string file = impl_->platformDir + "/journal.jsonl";
  int err = 0;
  std::optional<std::string> text = ReadWhole(file, true, &err);
  if (!text) {
    if (err != ENOENT) ADD_FAILURE() << "qxharness: cannot read " << file << ": " << ErrnoText(err);
    return records;
  }
  std::stringstream ss(*text);
  std::string line;
  int lineNo = 0;
  while (std::getline(ss, line)) {
    ++lineNo;
    if (line.empty()) continue;
    json rec = json::parse(line, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) {
      ADD_FAILURE() << "qxharness: journal.jsonl line " << lineNo
                    << " is not a JSON object: " << line;
      continue;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

std::vector<json> Sandbox::JournalCalls(const std::string &call) const {
  std::vector<json> calls;
  for (json &rec : Journal()) {
    auto it = rec.find("call");
    if (it != rec.end() && it->is_string() && it->get<std::string>() == call)
      calls.push_back(std::move(rec));
  }
  return calls;
}

json Sandbox::State() const {
  std::string file = impl_->platformDir + "/state.json";
  int err = 0;
  std::optional<std::string> text = ReadWhole(file, true, &err);
  if (!text) {
    if (err != ENOENT) ADD_FAILURE() << "qxharness: cannot read " << file << ": " << ErrnoText(err);
    return json::object();
  }
  std::optional<json> state = ParseObject(*text, file);
  return state ? *state : json::object();
}

// ---------------------------------------------------------------------------------------

struct PtyRun::Impl {
  pid_t pid = -1;
  int master = -1;
  std::string screen;
  size_t cursor = 0;  // end of the last WaitFor match
  bool eof = false;
  bool waited = false;
  bool killed = false;
  bool reaped = false;
  std::string label;
  std::string shmView;
  std::string valgrindDir;
  RunResult res;
  Clock::time_point deadline;

  // Reads what the tool writes for at most waitMs; kills the run at its deadline.
  void ReadSome(int waitMs);
  void Reap(bool block);
};

void PtyRun::Impl::ReadSome(int waitMs) {
  if (Clock::now() >= deadline && !killed) {
    KillRun(pid);
    killed = true;
    res.timedOut = true;
  }
  if (eof || master < 0) return;
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return;
  char buf[4096];
  ssize_t n = read(master, buf, sizeof buf);
  if (n > 0)
    screen.append(buf, static_cast<size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    eof = true;  // EIO: every descriptor of the terminal's tool side is closed
}

void PtyRun::Impl::Reap(bool block) {
  if (reaped || pid < 0) return;
  int status;
  pid_t got = waitpid(pid, &status, block ? 0 : WNOHANG);
  if (got == pid) {
    DecodeStatus(status, &res);
    reaped = true;
    ForgetFaketime(shmView, pid);
    CheckValgrindReport(valgrindDir, pid, label, res);
  }
}

PtyRun::PtyRun(Sandbox &sandbox, const std::string &tool, const RunOptions &opts)
    : impl_(std::make_unique<Impl>()) {
  ExecPlan plan = sandbox.impl_->Prepare(tool, opts);
  impl_->label = plan.label;
  impl_->shmView = sandbox.impl_->shmView;
  impl_->valgrindDir = plan.valgrindDir;
  impl_->deadline = Clock::now() + std::chrono::seconds(opts.timeoutSeconds);
  if (!plan.ok) {
    impl_->eof = true;
    impl_->reaped = true;
    return;
  }
  int setup[2];
  if (pipe2(setup, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "qxharness: pipe: " << ErrnoText(errno);
    impl_->eof = impl_->reaped = true;
    return;
  }
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_row = 24;
  ws.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) ChildExec(plan, setup[1]);
  close(setup[1]);
  if (pid < 0) {
    ADD_FAILURE() << "qxharness: forkpty: " << ErrnoText(errno);
    close(setup[0]);
    impl_->eof = impl_->reaped = true;
    return;
  }
  impl_->pid = pid;
  impl_->master = master;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string report = ReadSetupReport(setup[0]);
  if (!report.empty())
    ADD_FAILURE() << "qxharness: could not start " << plan.label << ": " << report;
  if (!opts.stdinData.empty()) Send(opts.stdinData);
}

PtyRun::~PtyRun() {
  if (!impl_->reaped && impl_->pid > 0) {
    KillRun(impl_->pid);
    impl_->Reap(true);
  }
  CloseFd(&impl_->master);
}

void PtyRun::Send(const std::string &keys) {
  size_t off = 0;
  while (off < keys.size() && impl_->master >= 0) {
    ssize_t n = write(impl_->master, keys.data() + off, keys.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      impl_->ReadSome(10);  // let the tool read while the terminal's buffer is full
      if (impl_->eof || Clock::now() >= impl_->deadline) break;
      continue;
    }
    ADD_FAILURE() << "qxharness: cannot type at " << impl_->label << ": " << ErrnoText(errno);
    break;
  }
}

void PtyRun::SendCtrlC() {
  struct termios t;
  char intr = 3;
  if (impl_->master >= 0 && tcgetattr(impl_->master, &t) == 0)
    intr = static_cast<char>(t.c_cc[VINTR]);
  Send(std::string(1, intr));
}

bool PtyRun::WaitFor(const std::string &text, int timeoutMs) {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t at = impl_->screen.find(text, impl_->cursor);
    if (at != std::string::npos) {
      impl_->cursor = at + text.size();
      return true;
    }
    if (impl_->eof) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    impl_->ReadSome(static_cast<int>(std::min<long long>(left, 100)));
  }
}

const std::string &PtyRun::Screen() const { return impl_->screen; }

bool PtyRun::EchoOn() const {
  struct termios t;
  // On Linux the master reports the terminal's settings as the tool set them.
  if (impl_->master < 0 || tcgetattr(impl_->master, &t) != 0) {
    ADD_FAILURE() << "qxharness: cannot read the terminal settings of " << impl_->label;
    return false;
  }
  return (t.c_lflag & ECHO) != 0;
}

RunResult PtyRun::Wait() {
  if (!impl_->waited) {
    Clock::time_point abandonAt{};
    while (!impl_->eof) {
      impl_->ReadSome(100);
      if (impl_->killed) {
        if (abandonAt == Clock::time_point{})
          abandonAt = Clock::now() + std::chrono::seconds(kAbandonSeconds);
        else if (Clock::now() >= abandonAt)
          break;
      }
    }
    while (!impl_->reaped && impl_->pid > 0) {
      impl_->Reap(false);
      if (impl_->reaped) break;
      if (Clock::now() >= impl_->deadline && !impl_->killed) {
        KillRun(impl_->pid);
        impl_->killed = true;
        impl_->res.timedOut = true;
      }
      usleep(2000);
    }
    CloseFd(&impl_->master);
    impl_->res.out = impl_->screen;
    impl_->waited = true;
  }
  return impl_->res;
}

}  // namespace qxh
