// CLI test harness, the runs: a tool spawned in the sandbox, its output captured and waited.
//
// The tool's environment and privilege drop, the exec in the sandbox's namespace, the pipes
// pumped to the end of the run, the timeout.
//
// Preloads: a run's LD_PRELOAD is, in this order, the sanitizer runtime (sanitized builds),
// the run's own RunOptions::env["LD_PRELOAD"], then libfaketime (RunOptions::fastClock): the
// three join, none replaces another.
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
#include "qxharness_internal.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define QXH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXH_SANITIZED 1
#endif
#endif

namespace qxh {

namespace {

constexpr const char *kBasePath = "/usr/sbin:/usr/bin:/sbin:/bin";

int ChownToNobody(const char *path, const struct stat *, int, struct FTW *) {
  return lchown(path, kNobodyUid, kNobodyGid);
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

// A run's LD_PRELOAD before the sanitizer runtime goes in front: the run's own preloads in
// their order, then libfaketime. A library of the run that interposes a call libfaketime also
// takes (sleep, nanosleep, time...) sees the tool's own arguments and reaches libfaketime,
// then the C library, through dlsym(RTLD_NEXT); libfaketime's wrappers look up the real
// calls the same way and so never skip the run's library.
std::string JoinPreloads(const std::string &own, const std::string &clock) {
  if (own.empty() || clock.empty()) return own + clock;
  return own + ":" + clock;
}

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

void KillRun(pid_t pid) {
  kill(-pid, SIGKILL);  // the run's session: the tool and anything it started
  kill(pid, SIGKILL);
}

std::string BinDir() { return QXH_BIN_DIR; }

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
  std::string clockPreload;
  if (!SetClockEnvironment(opts, &env, &clockPreload)) return plan;
  for (const auto &[name, value] : opts.env) env[name] = value;
  auto own = opts.env.find("LD_PRELOAD");
  std::string preload = JoinPreloads(own != opts.env.end() ? own->second : "", clockPreload);
  if (preload.empty())
    env.erase("LD_PRELOAD");
  else
    env["LD_PRELOAD"] = preload;
  for (const std::string &name : opts.unsetEnv) env.erase(name);
  if (!SanitizerRuntime().empty()) {
    for (const SanitizerSetting &setting : kSanitizerSettings) {
      const char *given = getenv(setting.name);
      env[setting.name] = given != nullptr && given[0] != '\0' ? given : setting.defaults;
    }
    env["ASAN_OPTIONS"] += std::string(":") + kAsanFaketimeOption;
    auto preloads = env.find("LD_PRELOAD");
    if (preloads != env.end() && !preloads->second.empty())
      preloads->second = SanitizerRuntime() + ":" + preloads->second;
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

}  // namespace qxh
