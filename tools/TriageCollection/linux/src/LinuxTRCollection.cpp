// Linux layer of Invoke-TriageCollection: files and directories of the local save, the
// terminal of the password prompt, and the pager's search path.
#include "LinuxTRCollection.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TriageCollection.h"
#include "qxhsatempfile.h"
#include "qxsupapi.h"

/* ---------------------------------------------------------------------------------------
 * Files and directories
 * ------------------------------------------------------------------------------------- */

booln FileExist(const astring *pFileName) {
  struct stat st;
  if (pFileName == nullptr) return FALSE;
  return (stat(pFileName, &st) == 0) ? TRUE : FALSE;
}

// A symbolic link on the way to a directory that the tool writes into is followed only when
// it belongs to root (or to the tool's own user): a link that someone else planted, in /tmp or
// anywhere, could send root's writes into a directory of its choice. This is the rule of the
// kernel's protected_symlinks, applied by the tool itself, everywhere.
static booln TRCLxLinkTrusted(const struct stat *pLink) {
  return (pLink->st_uid == 0 || pLink->st_uid == geteuid()) ? TRUE : FALSE;
}

// Steps from dirFd into the component pName, made first (mode) when missing and create is
// set: the new descriptor, or -1. A trusted link leaves its target in pTarget (capacity
// size) and returns -2: the caller walks the target instead. A directory and a link swapped
// under the walk are seen again, a bounded number of times.
static int TRCLxStepInto(int dirFd, const astring *pName, booln create, mode_t mode,
                         astring *pTarget, size_t size) {
  for (int attempt = 0; attempt < 8; attempt++) {
    int fd = openat(dirFd, pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT && create) {
      if (mkdirat(dirFd, pName, mode) != 0 && errno != EEXIST) return -1;
      continue;
    }
    if (errno != ELOOP && errno != ENOTDIR) return -1;
    // A link, or not a directory: looked at through a descriptor of the link itself, so the
    // owner and the target read are those of one and the same link.
    int linkFd = openat(dirFd, pName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (linkFd < 0) return -1;
    struct stat st;
    s32 verdict = -1;  // -1 refused, 0 seen again, -2 a trusted link
    if (fstat(linkFd, &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        verdict = 0;  // swapped back to a directory meanwhile
      } else if (S_ISLNK(st.st_mode) && TRCLxLinkTrusted(&st)) {
        ssize_t n = readlinkat(linkFd, "", pTarget, size);
        if (n > 0 && static_cast<size_t>(n) < size) {
          pTarget[n] = '\0';
          verdict = -2;
        }
      }
    }
    close(linkFd);
    if (verdict != 0) return verdict;
  }
  return -1;
}

int TRCLxOpenDirectory(const astring *pPath, booln create, mode_t mode) {
  if (pPath == nullptr || pPath[0] == '\0') return -1;
  // The path still to walk; a trusted link's target replaces the link's own component.
  astring rest[TRC_DIR_WORK_BUFFER_SIZE];
  astring target[TRC_DIR_WORK_BUFFER_SIZE];
  if (sprintf_s(rest, sizeof(rest), "%s", pPath) < 0) return -1;
  int dirFd = open(rest[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int links = 0;
  size_t at = 0;
  while (dirFd >= 0) {
    while (rest[at] == '/') at++;
    if (rest[at] == '\0') return dirFd;
    size_t end = at;
    while (rest[end] != '\0' && rest[end] != '/') end++;
    astring saved = rest[end];
    rest[end] = '\0';
    astring *pName = rest + at;
    if (strcmp(pName, ".") == 0) {
      rest[end] = saved;
      at = end;
      continue;
    }
    int next = TRCLxStepInto(dirFd, pName, create, mode, target, sizeof(target));
    rest[end] = saved;
    if (next == -2) {
      // Walk the target, then what followed the link.
      if (++links > TRC_DIR_MAX_LINKS ||
          sprintf_s(target + strlen(target), sizeof(target) - strlen(target), "%s", rest + end) <
              0) {
        close(dirFd);
        return -1;
      }
      if (target[0] == '/') {
        close(dirFd);
        dirFd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      memcpy(rest, target, strlen(target) + 1);
      at = 0;
      continue;
    }
    close(dirFd);
    dirFd = next;
    at = end;
  }
  return -1;
}

s32 CreateDirectory(const astring *pDirPath, mode_t mode) {
  if (pDirPath == nullptr) return SM_STATUS_FAILURE;
  size_t len = strnlen(pDirPath, TRC_DIR_WORK_BUFFER_SIZE);
  if (len == 0 || len >= TRC_DIR_WORK_BUFFER_SIZE) return SM_STATUS_FAILURE;
  int fd = TRCLxOpenDirectory(pDirPath, TRUE, mode);
  if (fd < 0) return SM_STATUS_FAILURE;
  close(fd);
  return SM_STATUS_SUCCESS;
}

// Reads exactly like read(2) but retries interrupted calls.
static ssize_t TRCLxRead(int fd, void *pBuf, size_t size) {
  ssize_t n;
  do {
    n = read(fd, pBuf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes all size bytes; 0 or -1.
static s32 TRCLxWriteAll(int fd, const u8 *pBuf, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, pBuf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SM_STATUS_FAILURE;
    }
    pBuf += n;
    size -= static_cast<size_t>(n);
  }
  return SM_STATUS_SUCCESS;
}

// Copies from the current offset of srcFd to that of dstFd inside the kernel, where the
// file systems allow it, until the end of the file, in blocks between which a signal that
// ends the run is seen. 0 when it copied what it could (maybe nothing: the caller's buffer
// loop goes on from the offsets reached); -1 on an error of the data (a read or write error,
// a full disk) or when a signal came.
static s32 TRCLxCopyInKernel(int srcFd, int dstFd) {
  for (;;) {
    if (g_TRCPendingSignal != 0) return SM_STATUS_FAILURE;
    ssize_t n = copy_file_range(srcFd, nullptr, dstFd, nullptr, TRC_COPY_KERNEL_BLOCK_SIZE, 0);
    if (n > 0) continue;
    if (n == 0) return SM_STATUS_SUCCESS;
    if (errno == EINTR) continue;
    // Not offered for this pair of files: the buffer loop does the work.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF || errno == EPERM)
      return SM_STATUS_SUCCESS;
    return SM_STATUS_FAILURE;
  }
}

// Splits pPath into its directory (capacity dirSize) and last component (capacity baseSize).
// A path without "/" lies in ".". -1 when a part does not fit or the last component is
// empty, "." or "..".
static s32 TRCLxSplitPath(const astring *pPath, astring *pDir, size_t dirSize, astring *pBase,
                          size_t baseSize) {
  const astring *pSlash = strrchr(pPath, '/');
  const astring *pName = (pSlash == nullptr) ? pPath : pSlash + 1;
  if (*pName == '\0' || strcmp(pName, ".") == 0 || strcmp(pName, "..") == 0)
    return SM_STATUS_FAILURE;
  if (sprintf_s(pBase, baseSize, "%s", pName) < 0) return SM_STATUS_FAILURE;
  if (pSlash == nullptr) return (sprintf_s(pDir, dirSize, ".") < 0) ? -1 : 0;
  if (pSlash == pPath) return (sprintf_s(pDir, dirSize, "/") < 0) ? -1 : 0;
  size_t dirLen = static_cast<size_t>(pSlash - pPath);
  if (dirLen >= dirSize) return SM_STATUS_FAILURE;
  memcpy(pDir, pPath, dirLen);
  pDir[dirLen] = '\0';
  return SM_STATUS_SUCCESS;
}

booln CopyFile(const astring *pSrcFile, const astring *pDstFile, booln dummy) {
  (void)dummy;
  booln result = FALSE;
  int srcFd = -1;
  int dirFd = -1;
  int tmpFd = -1;
  booln tmpMade = FALSE;
  struct stat srcStat;
  struct stat dstStat;
  astring dirPath[TRC_DIR_WORK_BUFFER_SIZE];
  astring baseName[NAME_MAX + 1];
  astring tmpName[sizeof(TRC_COPY_TEMP_PREFIX) + QXHSA_TEMP_NAME_EXTRA];
  u8 buffer[TRC_COPY_BUFFER_SIZE];
  mode_t mode;

  if (pSrcFile == nullptr || pDstFile == nullptr) return FALSE;
  if (TRCLxSplitPath(pDstFile, dirPath, sizeof(dirPath), baseName, sizeof(baseName)) != 0)
    return FALSE;

  // Non-blocking so that a FIFO in place of the collection cannot stall the open; it has
  // no effect on the reads of a regular file.
  srcFd = open(pSrcFile, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (srcFd < 0) goto cleanup;
  if (fstat(srcFd, &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) goto cleanup;

  dirFd = TRCLxOpenDirectory(dirPath, FALSE, 0);
  if (dirFd < 0) goto cleanup;

  // A file already at the destination is replaced only when it is a plain file with one
  // name: a planted link, FIFO or device is refused and left untouched.
  if (fstatat(dirFd, baseName, &dstStat, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(dstStat.st_mode) || dstStat.st_nlink > 1) goto cleanup;
  } else if (errno != ENOENT) {
    goto cleanup;
  }

  // Temporaries of runs killed during their copy go first; the new one is owner-only.
  (void)QXHSASweepStaleTempFilesAt(dirFd, TRC_COPY_TEMP_PREFIX, srcStat.st_uid);
  tmpFd = QXHSACreateTempFileAt(dirFd, TRC_COPY_TEMP_PREFIX, S_IRUSR | S_IWUSR, tmpName,
                                sizeof(tmpName));
  if (tmpFd < 0) goto cleanup;
  tmpMade = TRUE;

  if (TRCLxCopyInKernel(srcFd, tmpFd) != 0) goto cleanup;
  // The buffer loop copies what the kernel could not (or confirms the end of the file).
  for (;;) {
    if (g_TRCPendingSignal != 0) goto cleanup;
    ssize_t n = TRCLxRead(srcFd, buffer, sizeof(buffer));
    if (n < 0) goto cleanup;  // a read error is a failed copy, not the end of the file
    if (n == 0) break;
    if (TRCLxWriteAll(tmpFd, buffer, static_cast<size_t>(n)) != 0) goto cleanup;
  }

  // Owner first, then the mode: a change of owner may clear the set-id bits. The copy is
  // never given set-id bits under an owner other than the source's.
  mode = srcStat.st_mode & 07777;
  if (fchown(tmpFd, srcStat.st_uid, srcStat.st_gid) != 0)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(tmpFd, mode) != 0) goto cleanup;
  {
    int fd = tmpFd;
    tmpFd = -1;
    if (close(fd) != 0) goto cleanup;
  }
  if (renameat(dirFd, tmpName, dirFd, baseName) != 0) goto cleanup;
  tmpMade = FALSE;
  result = TRUE;

cleanup:
  if (tmpFd >= 0) close(tmpFd);
  if (tmpMade) unlinkat(dirFd, tmpName, 0);
  if (dirFd >= 0) close(dirFd);
  if (srcFd >= 0) close(srcFd);
  // A signal during the copy ends the run here, the temporary already removed.
  TRCTakePendingSignal();
  return result;
}

/* ---------------------------------------------------------------------------------------
 * Terminal of the password prompt
 * ------------------------------------------------------------------------------------- */

FILE *TRCLxOpenTerminal(void) {
  FILE *pStream = fopen(TRC_TERMINAL_DEVICE, "re");
  return (pStream != nullptr) ? pStream : stdin;
}

void TRCLxCloseTerminal(FILE *pStream) {
  if (pStream != nullptr && pStream != stdin) fclose(pStream);
}

s32 TRCLxSaveTermConfig(FILE *pStream, struct termios *pSaved) {
  struct termios current;
  if (pStream == nullptr || pSaved == nullptr) return SM_STATUS_FAILURE;
  if (tcgetattr(fileno(pStream), &current) != 0) return SM_STATUS_FAILURE;
  *pSaved = current;
  return SM_STATUS_SUCCESS;
}

s32 TRCLxEchoOff(FILE *pStream, const struct termios *pSaved) {
  if (pStream == nullptr || pSaved == nullptr) return SM_STATUS_FAILURE;
  struct termios quiet = *pSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return (tcsetattr(fileno(pStream), TCSAFLUSH, &quiet) == 0) ? SM_STATUS_SUCCESS
                                                              : SM_STATUS_FAILURE;
}

s32 TRCLxRestoreTermConfig(FILE *pStream, const struct termios *pSaved) {
  if (pStream == nullptr || pSaved == nullptr) return SM_STATUS_FAILURE;
  return (tcsetattr(fileno(pStream), TCSANOW, pSaved) == 0) ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE;
}

s32 TRCLxReadSecretLine(int fd, astring *pBuf, size_t cap, size_t *pLineLen) {
  if (pBuf == nullptr || cap == 0 || pLineLen == nullptr) return SM_STATUS_FAILURE;
  size_t total = 0;
  size_t kept = 0;
  s32 status = SM_STATUS_FAILURE;
  for (;;) {
    astring c;
    TRCWaitForInput(fd);
    ssize_t n = TRCLxRead(fd, &c, 1);
    if (n < 0) break;
    if (n == 0) {
      if (total > 0) status = SM_STATUS_SUCCESS;
      break;
    }
    if (c == '\n') {
      status = SM_STATUS_SUCCESS;
      break;
    }
    if (kept + 1 < cap) pBuf[kept++] = c;
    total++;
  }
  pBuf[kept] = '\0';
  if (status == SM_STATUS_SUCCESS) *pLineLen = total;
  return status;
}

s32 TRCLxSetPagerSearchPath(void) {
  // Every PATH entry goes first (a caller may pass more than one), then the fixed one.
  if (unsetenv("PATH") != 0 || setenv("PATH", TRC_PAGER_SEARCH_PATH, 1) != 0)
    return SM_STATUS_FAILURE;
  return SM_STATUS_SUCCESS;
}

booln TRCLxIsReadableFile(const astring *pPath) {
  struct stat st;
  if (pPath == nullptr) return FALSE;
  // Non-blocking, so that a FIFO in its place cannot hold the open.
  int fd = open(pPath, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FALSE;
  booln ok = (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? TRUE : FALSE;
  close(fd);
  return ok;
}
