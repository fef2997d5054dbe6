// SIGINT, SIGTERM and SIGQUIT end a run with status 0. The handler only records the signal
// (it may interrupt any code, malloc included); the run takes it at its next safe point:
// a wait between agent queries, a wait for terminal input, the return of the pager, a
// block of the local copy, the return of each log call, or the end of the job. There the ordinary code restores the
// terminal, releases the instance event and ends the process. While the password prompt has
// echo off, every other signal that would end the process restores the terminal first.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "qxsupapi.h"

void *g_pTRCInstanceHndl = nullptr;
volatile sig_atomic_t g_TRCPendingSignal = 0;

void TRCSignalHandler(int signum) { g_TRCPendingSignal = signum; }

// The terminal of the prompt and its settings; the descriptor is published (>= 0) only once
// the settings are in place, and withdrawn once the prompt gave the terminal back.
static volatile sig_atomic_t g_TRCPromptFd = -1;
static struct termios g_TRCPromptTerm;

// Gives the prompt's terminal its saved settings back while the prompt holds it (tcsetattr
// is async-signal-safe): the one restore of every signal that ends the run.
static void TRCRestorePromptTerminal(void) {
  int fd = g_TRCPromptFd;
  if (fd >= 0) (void)tcsetattr(fd, TCSANOW, &g_TRCPromptTerm);
}

void TRCTakePendingSignal(void) {
  if (g_TRCPendingSignal == 0) return;
  TRCRestorePromptTerminal();
  if (g_pTRCInstanceHndl != nullptr) {
    (void)SMEventDestroy(g_pTRCInstanceHndl);
    g_pTRCInstanceHndl = nullptr;
  }
  // At once, without exit handlers; the collection file is left as it is. What the run
  // printed so far (where a saved copy is, say) still reaches the screen.
  (void)fflush(stdout);
  _exit(0);
}

// Signals whose default action ends the process, besides the three above (SIGKILL and
// SIGSTOP cannot be caught); the real-time signals are added by number.
static const int kTRCPromptSignals[] = {
    SIGHUP,  SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The actions replaced while the prompt holds the terminal, by signal number.
static struct sigaction g_TRCPromptSaved[NSIG];
static bool g_TRCPromptHeld[NSIG];

// Restores the terminal, then raises the signal again under its default action: it ends
// the process once the handler returns, as it would have without the handler (a fault that
// recurs does the same).
static void TRCPromptSignalHandler(int signum) {
  TRCRestorePromptTerminal();
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(signum, &dfl, nullptr);
  (void)raise(signum);
}

static void TRCHoldPromptSignal(int signum) {
  struct sigaction current;
  if (signum <= 0 || signum >= NSIG || sigaction(signum, nullptr, &current) != 0) return;
  // An ignored or handled signal does not end the process: it is left alone.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = TRCPromptSignalHandler;
  sigfillset(&action.sa_mask);  // one restore at a time
  if (sigaction(signum, &action, &g_TRCPromptSaved[signum]) == 0) g_TRCPromptHeld[signum] = true;
}

void TRCHoldPromptSignals(int fd, const struct termios *pSaved) {
  if (fd < 0 || pSaved == nullptr) return;
  g_TRCPromptTerm = *pSaved;
  g_TRCPromptFd = fd;
  for (int signum : kTRCPromptSignals) TRCHoldPromptSignal(signum);
  for (int signum = SIGRTMIN; signum <= SIGRTMAX; signum++) TRCHoldPromptSignal(signum);
}

void TRCReleasePromptSignals(void) {
  for (int signum = 1; signum < NSIG; signum++) {
    if (!g_TRCPromptHeld[signum]) continue;
    (void)sigaction(signum, &g_TRCPromptSaved[signum], nullptr);
    g_TRCPromptHeld[signum] = false;
  }
  g_TRCPromptFd = -1;
}

// Blocks the three signals, and waits in ppoll with the caller's mask back in place: a
// signal that comes before the wait is seen before it, one during the wait ends it. The
// result of ppoll (0 when the signal was there before it).
static int TRCWaitInterruptibly(struct pollfd *pFd, const struct timespec *pTimeout) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGQUIT);
  (void)sigprocmask(SIG_BLOCK, &block, &old);
  int rc = 0;
  if (g_TRCPendingSignal == 0) rc = ppoll(pFd, pFd != nullptr ? 1 : 0, pTimeout, &old);
  int err = errno;
  (void)sigprocmask(SIG_SETMASK, &old, nullptr);
  TRCTakePendingSignal();
  errno = err;
  return rc;
}

void TRCWaitSeconds(u32 seconds) {
  struct timespec timeout = {static_cast<time_t>(seconds), 0};
  TRCWaitInterruptibly(nullptr, &timeout);
}

void TRCWaitForInput(int fd) {
  struct pollfd pfd = {fd, POLLIN, 0};
  // Until input, the end of the input or an error is there; a signal ends the run.
  for (;;) {
    pfd.revents = 0;
    int rc = TRCWaitInterruptibly(&pfd, nullptr);
    if (rc > 0 || (rc < 0 && errno != EINTR)) return;  // the read tells what is there
  }
}
