// Temporary files beside a final name, and the sweep of those whose writer died.
#include "qxhsatempfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// The name written to pName is prefix, pid, a dot and eight hex digits, the form TempWriter
// parses, so the two must change together. The caller owns the returned write-only descriptor; -1
// leaves the reason in errno.
int QXHSACreateTempFileAt(int dirFd, const astring *pPrefix, mode_t mode, astring *pName,
                          size_t size) {
  if (pPrefix == nullptr || pName == nullptr) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 64; attempt++) {
    u32 token = 0;
    // Without random bytes the token comes from pid and attempt, so each retry still tries a
    // different name.
    if (getrandom(&token, sizeof(token), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(token)))
      token = static_cast<u32>(getpid()) * 2654435761u + static_cast<u32>(attempt);
    int len = snprintf(pName, size, "%s%ld.%08x", pPrefix, static_cast<long>(getpid()), token);
    if (len < 0 || static_cast<size_t>(len) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    // O_EXCL refuses a name that exists, even as a symbolic link; only that failure is worth
    // another token.
    int fd = openat(dirFd, pName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The writer's pid of a name "<prefix><pid>.<hex>", or -1 for any other name.
static long TempWriter(const char *pName, const char *pPrefix) {
  size_t prefixLen = strlen(pPrefix);
  if (strncmp(pName, pPrefix, prefixLen) != 0) return -1;
  const char *p = pName + prefixLen;
  size_t digits = strspn(p, "0123456789");
  if (digits == 0 || digits > 10 || p[digits] != '.') return -1;
  const char *hex = p + digits + 1;
  // The hex part must reach the end of the name: with prefix "a.", "a.12.0f" gives 12, but
  // "a.12.0f.bak" gives -1.
  if (*hex == '\0' || strspn(hex, "0123456789abcdef") != strlen(hex)) return -1;
  long pid = strtol(p, nullptr, 10);
  return pid > 0 ? pid : -1;
}

int QXHSASweepStaleTempFilesAt(int dirFd, const astring *pPrefix, uid_t ownerUid) {
  // An empty prefix would match other programs' names of the form digits, dot, hex.
  if (pPrefix == nullptr || pPrefix[0] == '\0') return 0;
  // closedir closes this descriptor, so the caller's dirFd stays open and its read position is
  // untouched.
  int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR *d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return 0;
  }
  int removed = 0;
  while (const dirent *e = readdir(d)) {
    long pid = TempWriter(e->d_name, pPrefix);
    if (pid < 0) continue;
    // A writer that still runs (or that this process cannot signal: it lives) keeps its file.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_uid != geteuid() && st.st_uid != ownerUid) continue;
    if (unlinkat(dirFd, e->d_name, 0) == 0) removed++;
  }
  closedir(d);
  return removed;
}
