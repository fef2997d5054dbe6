/* Preload of the harness's own tests: a sleep() that records, in the file named by
 * QXH_PROBE_LOG, the seconds asked for and the library whose sleep() comes next in the
 * preload order, then sleeps through that one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

unsigned int sleep(unsigned int seconds) {
  unsigned int (*next)(unsigned int) = (unsigned int (*)(unsigned int))dlsym(RTLD_NEXT, "sleep");
  const char *path = getenv("QXH_PROBE_LOG");
  if (path != NULL) {
    Dl_info info;
    const char *lib = "?";
    if (next != NULL && dladdr((void *)next, &info) != 0 && info.dli_fname != NULL) {
      const char *slash = strrchr(info.dli_fname, '/');
      lib = slash != NULL ? slash + 1 : info.dli_fname;
    }
    char line[256];
    int n = snprintf(line, sizeof line, "sleep %u next %s\n", seconds, lib);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (n > 0) {
        ssize_t w = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
        (void)w;
      }
      close(fd);
    }
  }
  return next != NULL ? next(seconds) : seconds;
}
