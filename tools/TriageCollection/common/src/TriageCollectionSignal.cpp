// SIGINT, SIGTERM and SIGQUIT end a run with status 0. The handler only records the signal
// (it may interrupt any code, malloc included); the run takes it at its next safe point:
// a wait between agent queries, a wait for terminal input, the return of the pager, a
// block of the local copy, or the end of the job. There the ordinary code restores the
// terminal, releases the instance event and ends the process.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "qxsupapi.h"

void *g_pTRCInstanceHndl = nullptr;
volatile sig_atomic_t g_TRCPendingSignal = 0;

void TRCSignalHandler(int signum) { g_TRCPendingSignal = signum; }

void TRCTakePendingSignal(void) {
  if (g_TRCPendingSignal == 0) return;
  if (trcConfig.credsOptAvail && trcConfig.pttyHndl != nullptr) {
    (void)TRCLxRestoreTermConfig(trcConfig.pttyHndl, &trcConfig.oldTermConfig);
    if (trcConfig.pttyHndl != stdin) {
      (void)close(fileno(trcConfig.pttyHndl));
      trcConfig.pttyHndl = nullptr;
    }
  }
  if (g_pTRCInstanceHndl != nullptr) {
    (void)SMEventDestroy(g_pTRCInstanceHndl);
    g_pTRCInstanceHndl = nullptr;
  }
  // At once, without exit handlers; the collection file is left as it is.
  _exit(0);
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
