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

#ifndef QXHSA_SKIP_INTEGRITY
// Nettle's SHA-256 runs on the processor's SHA extensions where it has them, and the library
// loads in a fraction of what the hashing costs (OpenSSL's libcrypto would cost more to load
// than the whole check).
#include <nettle/sha2.h>
#endif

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

constexpr size_t kDigestHexLen = QXHSA_SHA256_HEX_LEN;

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
  QXHSA_INTEGRITY_FOREIGN_OWNER,
  QXHSA_INTEGRITY_ENTRY_FOREIGN_OWNER,
  QXHSA_INTEGRITY_DIR_WRITABLE,
  QXHSA_INTEGRITY_DIR_FOREIGN_OWNER,
  QXHSA_INTEGRITY_DIR_UNREADABLE,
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
    "is owned by a user other than root or the tool's owner",
    "has an integrity manifest entry owned by a user other than root or the tool's owner",
    "is a directory writable by others than its owner",
    "is a directory owned by a user other than root or the tool's owner",
    "is a directory that cannot be examined",
};
static_assert(sizeof g_QXHSAIntegrityReasonText / sizeof g_QXHSAIntegrityReasonText[0] ==
              QXHSA_INTEGRITY_REASON_MAX);

// The owner of the running executable: files and directories of root or of this user are
// the tool set's own.
uid_t g_toolOwner = 0;

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == g_toolOwner; }

// Opens a regular file of root or the tool's owner that only its owner may write (the running executable through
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
  if (!TrustedOwner(st.st_uid)) {
    *reason = isEntry ? QXHSA_INTEGRITY_ENTRY_FOREIGN_OWNER : QXHSA_INTEGRITY_FOREIGN_OWNER;
    close(fd);
    return -1;
  }
  return fd;
}

// Every directory from "/" down to the absolute path dir: each of root or the tool's owner,
// and none writable by others than its owner, except an ancestor with the sticky bit (such
// as /var/tmp), where no one else may rename or remove what root or the owner put there.
// dir itself, the one holding the checked files, is never writable by others. A link on
// the way is accepted when it is of root or the tool's owner (its target is walked too, as
// the caller walks the real path). On a failure sets the directory and the reason.
bool DirectoryTrusted(const std::string &path, bool last, std::string *pFailed,
                      QXHSAIntegrityReason *reason) {
  struct stat st;
  QXHSAIntegrityReason why = QXHSA_INTEGRITY_REASON_MAX;
  if (lstat(path.c_str(), &st) != 0) {
    why = QXHSA_INTEGRITY_DIR_UNREADABLE;
  } else if (!TrustedOwner(st.st_uid)) {
    why = QXHSA_INTEGRITY_DIR_FOREIGN_OWNER;
  } else if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
             (last || (st.st_mode & S_ISVTX) == 0)) {
    why = QXHSA_INTEGRITY_DIR_WRITABLE;
  }
  if (why == QXHSA_INTEGRITY_REASON_MAX) return true;
  *pFailed = path;
  *reason = why;
  return false;
}

bool DirectoriesTrusted(const std::string &dir, std::string *pFailed,
                        QXHSAIntegrityReason *reason) {
  if (dir.empty() || dir[0] != '/') {
    *pFailed = dir;
    *reason = QXHSA_INTEGRITY_DIR_UNREADABLE;
    return false;
  }
  if (!DirectoryTrusted("/", dir == "/", pFailed, reason)) return false;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    if (dir[i - 1] == '/') continue;  // an empty component
    if (!DirectoryTrusted(dir.substr(0, i), i == dir.size(), pFailed, reason)) return false;
  }
  return true;
}

// Compares one file with its manifest entry (named after `name`); on a failure sets the
// reason.
bool CheckEntry(const char actual[kDigestHexLen + 1], const std::string &name,
                const std::string &manifestDir, QXHSAIntegrityReason *reason) {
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

// One file to check: opened as `open` (the executable through /proc/self/exe), reported and
// its directories walked as `file` (a real path), compared with the entry of every name.
struct CheckedFile {
  std::string open;
  std::string file;
  std::vector<std::string> names;
};

// Checks the file against each of its entries, then the directories that hold it. On a
// failure sets what failed (the file or one of its directories) and the reason.
bool CheckFile(const CheckedFile &f, const std::string &manifestDir, std::string *pFailed,
               QXHSAIntegrityReason *reason) {
  *pFailed = f.file;
  int fd = OpenOwnerOnly(f.open, false, reason);
  if (fd < 0) return false;
  char actual[kDigestHexLen + 1];
  bool hashed = QXHSAFileSha256Hex(fd, actual) == SM_STATUS_SUCCESS;
  close(fd);
  if (!hashed) {
    *reason = QXHSA_INTEGRITY_UNREADABLE;
    return false;
  }
  for (const std::string &name : f.names)
    if (!CheckEntry(actual, name, manifestDir, reason)) return false;
  return DirectoriesTrusted(DirName(f.file), pFailed, reason);
}

bool EntryExists(const std::string &manifestDir, const std::string &name) {
  struct stat st;
  return lstat((manifestDir + "/" + name).c_str(), &st) == 0;
}

struct LoadedLibs {
  std::string libDir;
  std::string manifestDir;
  std::vector<CheckedFile> files;
};

// The DT_SONAME of a loaded object, or "".
std::string LoadedSoname(const struct dl_phdr_info *info) {
  const ElfW(Dyn) *dyn = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      dyn = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  }
  if (dyn == nullptr) return std::string();
  ElfW(Addr) strtab = 0;
  ElfW(Xword) soname = 0;
  bool hasSoname = false;
  for (; dyn->d_tag != DT_NULL; ++dyn) {
    if (dyn->d_tag == DT_STRTAB) strtab = dyn->d_un.d_ptr;
    if (dyn->d_tag == DT_SONAME) {
      soname = dyn->d_un.d_val;
      hasSoname = true;
    }
  }
  if (!hasSoname || strtab == 0) return std::string();
  // The loader relocates the table's address in place where the dynamic section is
  // writable; elsewhere it is still relative to the load address.
  if (strtab < info->dlpi_addr) strtab += info->dlpi_addr;
  return std::string(reinterpret_cast<const char *>(strtab + soname));
}

// Takes every library of the tool set's lib directory, and every library that carries the
// name of one of the tool set's own, by its real file name, the name it was loaded by (a
// link found through the library search path) or its soname: such a file is compared with
// the entry of each of those names, so a lookalike under another file name is refused too.
int CollectLib(struct dl_phdr_info *info, size_t, void *data) {
  auto *libs = static_cast<LoadedLibs *>(data);
  // The program itself has no name, the kernel's vDSO no path: neither is a file loaded.
  if (info->dlpi_name == nullptr || strchr(info->dlpi_name, '/') == nullptr) return 0;
  std::string real = RealPath(info->dlpi_name);
  if (real.empty()) {
    // The file is gone or renamed since it was loaded: it is still checked (and cannot be
    // read), never skipped.
    std::string dir = RealPath(DirName(info->dlpi_name).c_str());
    real = (dir.empty() ? DirName(info->dlpi_name) : dir) + "/" + BaseName(info->dlpi_name);
  }
  CheckedFile f{real, real, {}};
  for (const std::string &name : {BaseName(real), BaseName(info->dlpi_name), LoadedSoname(info)}) {
    if (name.empty() || !EntryExists(libs->manifestDir, name)) continue;
    bool seen = false;
    for (const std::string &n : f.names) seen = seen || n == name;
    if (!seen) f.names.push_back(name);
  }
  // A file of the tool set's own directory without any entry is refused by its own name.
  if (f.names.empty() && DirName(real) == libs->libDir) f.names.push_back(BaseName(real));
  if (!f.names.empty()) libs->files.push_back(f);
  return 0;
}

}  // namespace

// Reads the file in 64 KiB blocks (mapping it was no faster for files of this size).
extern "C" s32 QXHSAFileSha256Hex(int fd, char pHex[QXHSA_SHA256_HEX_LEN + 1]) {
  struct sha256_ctx ctx;
  sha256_init(&ctx);
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SM_STATUS_FAILURE;
    sha256_update(&ctx, static_cast<size_t>(n), buf);
  }
  unsigned char md[SHA256_DIGEST_SIZE];
  static_assert(SHA256_DIGEST_SIZE * 2 == QXHSA_SHA256_HEX_LEN, "hex digest length");
  sha256_digest(&ctx, sizeof md, md);
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof md; ++i) {
    pHex[2 * i] = hex[md[i] >> 4];
    pHex[2 * i + 1] = hex[md[i] & 0xF];
  }
  pHex[QXHSA_SHA256_HEX_LEN] = '\0';
  return SM_STATUS_SUCCESS;
}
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
    struct stat st;
    g_toolOwner = stat(exe.c_str(), &st) == 0 ? st.st_uid : 0;
    dl_iterate_phdr(CollectLib, &libs);
    CheckedFile tool{"/proc/self/exe", exe, {BaseName(exe)}};
    bool passed = CheckFile(tool, libs.manifestDir, &failed, &reason);
    for (size_t i = 0; passed && i < libs.files.size(); ++i)
      passed = CheckFile(libs.files[i], libs.manifestDir, &failed, &reason);
    // The manifest's directories, as named and as they really are.
    std::string realManifest = RealPath(libs.manifestDir.c_str());
    passed = passed && DirectoriesTrusted(libs.manifestDir, &failed, &reason) &&
             (realManifest.empty() || DirectoriesTrusted(realManifest, &failed, &reason));
    if (passed) return 0;
  }
  printf("Integrity check failed: %s %s.\n", failed.c_str(), g_QXHSAIntegrityReasonText[reason]);
  fflush(stdout);
  return QXHSA_INTEGRITY_REFUSED;
#endif
}
