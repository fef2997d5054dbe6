// CLI test harness, the pseudo-terminal runs (PtyRun): typed at, its screen read and waited.

#include "qxharness_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace qxh {

// Runs a tool on a pseudo-terminal whose master end this process holds, gathering its output into
// one growing screen text. The constructor forks the tool; Send, WaitFor and Wait all read through
// ReadSome, so output that arrives during typing is still there for a later WaitFor. No timer
// enforces the deadline: it is checked only while these calls run. Wait collects the process,
// closes the master and keeps the result for repeated calls.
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
  // A hang-up also makes poll return a positive count, so the read below gets to see the end.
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
    // The status is decoded first because CheckValgrindReport excuses a missing report only when
    // termSignal is set.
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
  // With both flags set, Wait returns at once with the default exitStatus of -1.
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
  // The forkpty child already leads a session with the terminal as its standard streams, so no
  // setsid or dup2 is needed. ChildExec never returns.
  if (pid == 0) ChildExec(plan, setup[1]);
  // ReadSetupReport reads to end of file, which cannot come while this copy of the write end is
  // open.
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
  // A blocking write could deadlock with a tool that is itself blocked writing to a full terminal;
  // Send relies on EAGAIN instead.
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string report = ReadSetupReport(setup[0]);
  if (!report.empty())
    ADD_FAILURE() << "qxharness: could not start " << plan.label << ": " << report;
  if (!opts.stdinData.empty()) Send(opts.stdinData);
}

PtyRun::~PtyRun() {
  if (!impl_->reaped && impl_->pid > 0) {
    // Killing first keeps the blocking Reap from waiting on a tool that would not end by itself.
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
  // Control-C in ASCII, used when the terminal's own setting cannot be read.
  char intr = 3;
  if (impl_->master >= 0 && tcgetattr(impl_->master, &t) == 0)
    intr = static_cast<char>(t.c_cc[VINTR]);
  Send(std::string(1, intr));
}

bool PtyRun::WaitFor(const std::string &text, int timeoutMs) {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Waiting twice for "PIN: " on "PIN: \r\nPIN: " matches at 0, then at 7, leaving the cursor at
    // 12. A failed wait leaves it unmoved.
    size_t at = impl_->screen.find(text, impl_->cursor);
    if (at != std::string::npos) {
      impl_->cursor = at + text.size();
      return true;
    }
    if (impl_->eof) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    // Short slices let ReadSome check the run's deadline during a long wait.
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
    // The screen is drained before reaping, since a tool blocked on a full terminal could not
    // exit. After a kill, a surviving holder of the terminal delays this by about kAbandonSeconds
    // at most.
    while (!impl_->eof) {
      impl_->ReadSome(100);
      if (impl_->killed) {
        if (abandonAt == Clock::time_point{})
          abandonAt = Clock::now() + std::chrono::seconds(kAbandonSeconds);
        else if (Clock::now() >= abandonAt)
          break;
      }
    }
    // A tool can close its terminal and run on, so the deadline is enforced here too.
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
    // Closed only after the reaping loop, because closing the master hangs up the terminal and
    // could end the tool with SIGHUP.
    CloseFd(&impl_->master);
    impl_->res.out = impl_->screen;
    impl_->waited = true;
  }
  return impl_->res;
}

}  // namespace qxh
