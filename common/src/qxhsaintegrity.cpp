// Start-up integrity check: SHA-256 of the executable and of the tool set's own loaded
// libraries, compared with the manifest written by the build or the install.
#include "qxhsaintegrity.h"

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

#include <openssl/evp.h>

#ifndef QXHSA_REL_LIBDIR
#define QXHSA_REL_LIBDIR "lib"
#endif
#ifndef QXHSA_REL_MANIFESTDIR
#define QXHSA_REL_MANIFESTDIR "share/qxhsa/manifest"
#endif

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

// Opens a regular file that only its owner may write. Returns the descriptor or -1 with
// the reason set.
int OpenOwnerOnly(const std::string &path, const char **reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *reason = "cannot be read";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "is not a regular file";
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *reason = "is writable by others than its owner";
    close(fd);
    return -1;
  }
  return fd;
}

bool DigestHex(int fd, char out[kDigestHexLen + 1]) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  unsigned char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, md, &mdLen) == 1 && mdLen * 2 == kDigestHexLen;
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  static const char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < mdLen; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 0xF];
  }
  out[kDigestHexLen] = '\0';
  return true;
}

// Compares one file with its manifest entry; on a mismatch sets the reason.
bool CheckFile(const std::string &file, const std::string &manifestDir, const char **reason) {
  int fd = OpenOwnerOnly(file, reason);
  if (fd < 0) return false;
  char actual[kDigestHexLen + 1];
  bool hashed = DigestHex(fd, actual);
  close(fd);
  if (!hashed) {
    *reason = "cannot be read";
    return false;
  }

  const char *entryReason = nullptr;
  int mfd = OpenOwnerOnly(manifestDir + "/" + BaseName(file), &entryReason);
  if (mfd < 0) {
    *reason = entryReason[0] == 'c' ? "has no entry in the integrity manifest"
                                     : "has an integrity manifest entry writable by others";
    return false;
  }
  char expected[kDigestHexLen + 2] = {0};
  ssize_t n = read(mfd, expected, sizeof expected - 1);
  close(mfd);
  if (n < static_cast<ssize_t>(kDigestHexLen) ||
      (n > static_cast<ssize_t>(kDigestHexLen) && expected[kDigestHexLen] != '\n')) {
    *reason = "has a malformed integrity manifest entry";
    return false;
  }
  if (memcmp(expected, actual, kDigestHexLen) != 0) {
    *reason = "does not match the integrity manifest";
    return false;
  }
  return true;
}

struct LoadedLibs {
  std::string libDir;
  std::vector<std::string> files;
};

int CollectLib(struct dl_phdr_info *info, size_t, void *data) {
  auto *libs = static_cast<LoadedLibs *>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  std::string real = RealPath(info->dlpi_name);
  if (!real.empty() && DirName(real) == libs->libDir) libs->files.push_back(real);
  return 0;
}

}  // namespace

extern "C" s32 QXHSAIntegrityCheck(void) {
#ifdef QXHSA_SKIP_INTEGRITY
  return 0;
#else
  const char *reason = "cannot be read";
  std::string failed = "/proc/self/exe";
  std::string exe = RealPath("/proc/self/exe");
  if (!exe.empty()) {
    std::string root = RealPath((DirName(exe) + "/..").c_str());
    LoadedLibs libs;
    libs.libDir = RealPath((root + "/" QXHSA_REL_LIBDIR).c_str());
    std::string manifestDir = root + "/" QXHSA_REL_MANIFESTDIR;
    libs.files.push_back(exe);
    if (!libs.libDir.empty()) dl_iterate_phdr(CollectLib, &libs);
    failed.clear();
    for (const std::string &file : libs.files) {
      if (!CheckFile(file, manifestDir, &reason)) {
        failed = file;
        break;
      }
    }
    if (failed.empty()) return 0;
  }
  printf("Integrity check failed: %s %s.\n", failed.c_str(), reason);
  fflush(stdout);
  return QXHSA_INTEGRITY_REFUSED;
#endif
}
