/* Test preload: a signal that arrives while a platform call is held by its delay fault.
 * The first sleep of exactly QXTEST_SIGNAL_DELAY_SECONDS whole seconds (the delay that
 * faults.<call>.delay gives that call) sends the signal numbered QXTEST_SIGNAL_IN_DELAY to
 * the process itself and returns at once as interrupted, with no time left to sleep, so the
 * call goes on at once with the signal recorded. Every other sleep is the next library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int nanosleep(const struct timespec *req, struct timespec *rem) {
  static int sent;
  const char *sig = getenv("QXTEST_SIGNAL_IN_DELAY");
  const char *seconds = getenv("QXTEST_SIGNAL_DELAY_SECONDS");
  if (!sent && sig != NULL && seconds != NULL && req != NULL && req->tv_nsec == 0 &&
      req->tv_sec == atol(seconds)) {
    sent = 1;
    (void)kill(getpid(), atoi(sig));
    if (rem != NULL) {
      rem->tv_sec = 0;
      rem->tv_nsec = 0;
    }
    errno = EINTR;
    return -1;
  }
  int (*next)(const struct timespec *, struct timespec *) =
      (int (*)(const struct timespec *, struct timespec *))dlsym(RTLD_NEXT, "nanosleep");
  if (next == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return next(req, rem);
}
