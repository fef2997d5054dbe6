// Files and locks of the platform (qxworldio.h): whole-file reads and writes, atomic
// replacement, owner-only lock files with a bounded wait, the rotation of full logs, and the
// sweep of killed writers' temporaries.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qxworldio.h"

namespace qxw {

int OpenRegularFile(const std::string &path, int flags, mode_t mode, std::string *pError) {
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    if (pError) *pError = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    if (pError)
      *pError = err == EINVAL ? std::string("not a regular file") : std::string(strerror(err));
    errno = err;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

bool ReadWholeFile(const std::string &path, std::string *pText, std::string *pError,
                   size_t maxBytes) {
  int fd = OpenRegularFile(path, O_RDONLY, 0, pError);
  if (fd < 0) return false;
  // A file over the limit is refused by its size before anything is read, or, when it grows
  // while it is read, at the read that passes the limit.
  auto tooLarge = [&] {
    if (pError) *pError = "larger than " + std::to_string(maxBytes) + " bytes";
    errno = EFBIG;
    return false;
  };
  std::string text;
  struct stat st;
  bool haveSize = fstat(fd, &st) == 0 && st.st_size > 0;
  if (haveSize && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    close(fd);
    return tooLarge();
  }
  if (haveSize && st.st_size < (1 << 26)) text.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (pError) *pError = strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxBytes - text.size()) {
      ok = tooLarge();
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  int err = errno;
  close(fd);
  explicit_bzero(buf, sizeof buf);
  if (ok) {
    *pText = std::move(text);
  } else {
    WipeText(&text);
  }
  errno = err;
  return ok;
}

void WipeText(std::string *pText) {
  pText->resize(pText->capacity());
  explicit_bzero(pText->data(), pText->size());
  pText->clear();
}

bool WriteAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteWholeFile(const std::string &path, const std::string &content, mode_t mode, bool sync) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content.data(), content.size());
  if (ok && sync) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

bool ReplaceFileAtomically(const std::string &path, const std::string &content, mode_t mode,
                           std::string *pError) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  unlink(tmp.c_str());
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  mode_t useMode = exists ? (st.st_mode & 07777) : mode;
  if (!WriteWholeFile(tmp, content, useMode, true)) {
    if (pError) *pError = std::string("cannot write ") + tmp + ": " + strerror(errno);
    return false;
  }
  if (exists && geteuid() == 0) {
    // Keep the file's owner: the tools run as root and must not take over a file.
    if (chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) {
      // Not fatal: the content is what matters.
    }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    if (pError) *pError = std::string("cannot replace ") + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

int OpenLockFile(const std::string &path, std::string *pError) {
  std::string why;
  int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, &why);
  if (fd < 0) {
    if (pError) *pError = path + ": cannot open the lock: " + why;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    if (pError) *pError = path + ": the lock belongs to another user; refused";
    errno = EPERM;
    return -1;
  }
  // A lock that others could open, they could hold.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    int err = errno;
    close(fd);
    if (pError) *pError = path + ": cannot make the lock owner-only: " + strerror(err);
    errno = err;
    return -1;
  }
  return fd;
}

int LockFile(const std::string &path, int waitSeconds, std::string *pError) {
  int fd = OpenLockFile(path, pError);
  if (fd < 0) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseNs = 1000000;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    if (err == EINTR) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long waitedNs = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    if (err != EWOULDBLOCK || waitedNs >= waitSeconds * 1000000000LL) {
      close(fd);
      if (pError) {
        *pError = path + (err != EWOULDBLOCK ? ": cannot lock: " + std::string(strerror(err))
                          : waitSeconds > 0  ? ": another process has held the lock for " +
                                                  std::to_string(waitSeconds) + " s; given up"
                                            : std::string(": another process holds the lock"));
      }
      errno = err;
      return -1;
    }
    struct timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 50000000) pauseNs *= 2;
  }
}

bool NamesFile(const std::string &path, const struct stat &open) {
  struct stat named;
  return stat(path.c_str(), &named) == 0 && named.st_ino == open.st_ino &&
         named.st_dev == open.st_dev;
}

bool RotateFullFile(const std::string &path, int fd, const std::string &lockPath) {
  struct stat open;
  if (fstat(fd, &open) != 0) return false;
  int lockFd = LockFile(lockPath, kRotationLockWaitSeconds, nullptr);
  bool rotated =
      lockFd >= 0 && (!NamesFile(path, open) || rename(path.c_str(), (path + ".1").c_str()) == 0);
  if (lockFd >= 0) close(lockFd);
  return rotated;
}

int LockDirectory(const std::string &dir, bool canBlock, std::string *pError) {
  return LockFile(dir + "/.lock", canBlock ? kLockWaitSeconds : 0, pError);
}

void UnlockDirectory(int fd) {
  if (fd >= 0) close(fd);
}

void RemoveStaleTemporaries(const std::string &dir, const std::string &name) {
  const std::string prefix = name + ".tmp.";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent *e = readdir(d)) {
    const char *entry = e->d_name;
    if (strncmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
    const char *pid = entry + prefix.size();
    if (*pid == '\0' || strspn(pid, "0123456789") != strlen(pid)) continue;
    (void)unlinkat(dirfd(d), entry, 0);
  }
  closedir(d);
}

}  // namespace qxw
