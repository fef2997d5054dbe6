// Start-up integrity check: SHA-256 of the executable and of the tool set's own loaded
// libraries, compared with the manifest written by the build or the install.
#include "qxhsaintegrity.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// SHA-256 of our own: loading a crypto library only for the check would cost more at every
// tool start than the hashing itself.
#include "qxhsasha256.h"

// The tool set's two layouts, relative to the root above the executable's directory: the
// build tree (bin/ and lib/) and an installed tree (sbin/ and the private lib/qxhsa/, which
// keeps the emulated libraries out of the system's library directory).
#ifndef QXHSA_REL_LIBDIR
#define QXHSA_REL_LIBDIR "lib"
#endif
#ifndef QXHSA_REL_INSTALL_SBINDIR
#define QXHSA_REL_INSTALL_SBINDIR "sbin"
#endif
#ifndef QXHSA_REL_INSTALL_LIBDIR
#define QXHSA_REL_INSTALL_LIBDIR "lib/qxhsa"
#endif
#ifndef QXHSA_REL_MANIFESTDIR
#define QXHSA_REL_MANIFESTDIR "share/qxhsa/manifest"
#endif

#ifndef QXHSA_SKIP_INTEGRITY
namespace {

constexpr size_t kDigestHexLen = 64;

std::string RealPath(const char *path) {
  char buf[PATH_MAX];
  if (realpath(path, buf) == nullptr) return std::string();
  return std::string(buf);
}

std::string DirName(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file or its manifest entry fails.
enum QXHSAIntegrityReason {
  QXHSA_INTEGRITY_UNREADABLE = 0,
  QXHSA_INTEGRITY_NOT_REGULAR,
  QXHSA_INTEGRITY_WRITABLE,
  QXHSA_INTEGRITY_MISMATCH,
  QXHSA_INTEGRITY_NO_ENTRY,
  QXHSA_INTEGRITY_ENTRY_UNREADABLE,
  QXHSA_INTEGRITY_ENTRY_NOT_REGULAR,
  QXHSA_INTEGRITY_ENTRY_WRITABLE,
  QXHSA_INTEGRITY_ENTRY_MALFORMED,
  QXHSA_INTEGRITY_REASON_MAX
};

const char *const g_QXHSAIntegrityReasonText[] = {
    "cannot be read",
    "is not a regular file",
    "is writable by others than its owner",
    "does not match the integrity manifest",
    "has no entry in the integrity manifest",
    "has an integrity manifest entry that cannot be read",
    "has an integrity manifest entry that is not a regular file",
    "has an integrity manifest entry writable by others",
    "has a malformed integrity manifest entry",
};
static_assert(sizeof g_QXHSAIntegrityReasonText / sizeof g_QXHSAIntegrityReasonText[0] ==
              QXHSA_INTEGRITY_REASON_MAX);

// Opens a regular file that only its owner may write (the running executable through
// /proc/self/exe itself, so the very file that runs is the one checked). Returns the
// descriptor, or -1 with the reason set (the entry's reasons when isEntry).
int OpenOwnerOnly(const std::string &path, bool isEntry, QXHSAIntegrityReason *reason) {
  bool isExe = path == "/proc/self/exe";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (isExe ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (!isEntry)
      *reason = QXHSA_INTEGRITY_UNREADABLE;
    else if (errno == ENOENT)
      *reason = QXHSA_INTEGRITY_NO_ENTRY;
    else if (errno == ELOOP)
      *reason = QXHSA_INTEGRITY_ENTRY_NOT_REGULAR;  // a link in the manifest's place
    else
      *reason = QXHSA_INTEGRITY_ENTRY_UNREADABLE;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = isEntry ? QXHSA_INTEGRITY_ENTRY_NOT_REGULAR : QXHSA_INTEGRITY_NOT_REGULAR;
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *reason = isEntry ? QXHSA_INTEGRITY_ENTRY_WRITABLE : QXHSA_INTEGRITY_WRITABLE;
    close(fd);
    return -1;
  }
  return fd;
}

// Reads the file in 64 KiB blocks (mapping it was no faster for files of this size).
bool DigestHex(int fd, char out[kDigestHexLen + 1]) {
  QXHSASha256Ctx ctx;
  QXHSASha256Init(&ctx);
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    QXHSASha256Update(&ctx, buf, static_cast<size_t>(n));
  }
  unsigned char md[QXHSA_SHA256_DIGEST_LEN];
  static_assert(QXHSA_SHA256_DIGEST_LEN * 2 == kDigestHexLen, "hex digest length");
  QXHSASha256Final(&ctx, md);
  static const char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < QXHSA_SHA256_DIGEST_LEN; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 0xF];
  }
  out[kDigestHexLen] = '\0';
  return true;
}

// Compares one file with its manifest entry (named after `name`); on a failure sets the
// reason.
bool CheckFile(const std::string &file, const std::string &name, const std::string &manifestDir,
               QXHSAIntegrityReason *reason) {
  int fd = OpenOwnerOnly(file, false, reason);
  if (fd < 0) return false;
  char actual[kDigestHexLen + 1];
  bool hashed = DigestHex(fd, actual);
  close(fd);
  if (!hashed) {
    *reason = QXHSA_INTEGRITY_UNREADABLE;
    return false;
  }

  int mfd = OpenOwnerOnly(manifestDir + "/" + name, true, reason);
  if (mfd < 0) return false;
  char expected[kDigestHexLen + 2] = {0};
  ssize_t n = read(mfd, expected, sizeof expected - 1);
  close(mfd);
  if (n < 0) {
    *reason = QXHSA_INTEGRITY_ENTRY_UNREADABLE;
    return false;
  }
  if (n < static_cast<ssize_t>(kDigestHexLen) ||
      (n > static_cast<ssize_t>(kDigestHexLen) && expected[kDigestHexLen] != '\n')) {
    *reason = QXHSA_INTEGRITY_ENTRY_MALFORMED;
    return false;
  }
  if (memcmp(expected, actual, kDigestHexLen) != 0) {
    *reason = QXHSA_INTEGRITY_MISMATCH;
    return false;
  }
  return true;
}

bool EntryExists(const std::string &manifestDir, const std::string &name) {
  struct stat st;
  return lstat((manifestDir + "/" + name).c_str(), &st) == 0;
}

struct LoadedLibs {
  std::string libDir;
  std::string manifestDir;
  std::vector<std::string> files;
};

// Takes every library of the tool set's lib directory, and every library loaded from
// elsewhere under the name of one of the tool set's own (a copy picked up through the
// library search path is checked like the original).
int CollectLib(struct dl_phdr_info *info, size_t, void *data) {
  auto *libs = static_cast<LoadedLibs *>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  std::string real = RealPath(info->dlpi_name);
  if (real.empty()) {
    // The file is gone or renamed since it was loaded: it is still checked (and cannot be
    // read), never skipped.
    std::string dir = RealPath(DirName(info->dlpi_name).c_str());
    real = (dir.empty() ? DirName(info->dlpi_name) : dir) + "/" + BaseName(info->dlpi_name);
  }
  if (DirName(real) == libs->libDir || EntryExists(libs->manifestDir, BaseName(real)))
    libs->files.push_back(real);
  return 0;
}

}  // namespace
#endif

extern "C" s32 QXHSAIntegrityCheck(void) {
#ifdef QXHSA_SKIP_INTEGRITY
  return 0;
#else
  QXHSAIntegrityReason reason = QXHSA_INTEGRITY_UNREADABLE;
  std::string failed = "/proc/self/exe";
  std::string exe = RealPath("/proc/self/exe");
  std::string root = exe.empty() ? std::string() : RealPath((DirName(exe) + "/..").c_str());
  if (!root.empty()) {
    LoadedLibs libs;
    // An executable in the installed tree's sbin/ takes its libraries from the private
    // directory; anywhere else (the build tree's bin/) from lib/ beside it. The system's
    // library directory is never taken for the tool set's own.
    bool isInstalled = DirName(exe) == RealPath((root + "/" QXHSA_REL_INSTALL_SBINDIR).c_str());
    libs.libDir = RealPath(
        (root + "/" + (isInstalled ? QXHSA_REL_INSTALL_LIBDIR : QXHSA_REL_LIBDIR)).c_str());
    libs.manifestDir = root + "/" QXHSA_REL_MANIFESTDIR;
    dl_iterate_phdr(CollectLib, &libs);
    if (CheckFile("/proc/self/exe", BaseName(exe), libs.manifestDir, &reason)) {
      failed.clear();
      for (const std::string &file : libs.files) {
        if (!CheckFile(file, BaseName(file), libs.manifestDir, &reason)) {
          failed = file;
          break;
        }
      }
    } else {
      failed = exe;
    }
    if (failed.empty()) return 0;
  }
  printf("Integrity check failed: %s %s.\n", failed.c_str(), g_QXHSAIntegrityReasonText[reason]);
  fflush(stdout);
  return QXHSA_INTEGRITY_REFUSED;
#endif
}
