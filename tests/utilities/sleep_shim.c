/* Test preload for hsasmartlog: records every nanosleep request in the file named by
 * QXTEST_SLEEP_LOG ("<seconds> <nanoseconds>" per line) and returns at once, so that the
 * pauses of a run can be counted and measured without waiting for them. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int nanosleep(const struct timespec *req, struct timespec *rem) {
  const char *path = getenv("QXTEST_SLEEP_LOG");
  if (path != NULL && req != NULL) {
    char line[64];
    int n = snprintf(line, sizeof line, "%lld %ld\n", (long long)req->tv_sec, req->tv_nsec);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (n > 0) {
        ssize_t w = write(fd, line, (size_t)n);
        (void)w;
      }
      close(fd);
    }
  }
  if (rem != NULL) {
    rem->tv_sec = 0;
    rem->tv_nsec = 0;
  }
  return 0;
}
