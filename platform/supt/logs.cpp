// The OS system log (syslog(3)) and the usage (MUT) log (install/log/mut.log).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "qxcall.h"
#include "qxsupapi.h"
#include "qxworldio.h"
#include "supt_internal.h"

using qxsupt::kLib;
using qxsupt::Text;

namespace {

// The agent's severities as syslog priorities.
int SyslogPriority(u32 severity) {
  switch (severity) {
    case 1:
      return LOG_CRIT;
    case 2:
      return LOG_ERR;
    case 3:
      return LOG_NOTICE;
    case 4:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

// Log texts are single lines: control characters would let one entry forge others.
bool IsOneLine(const char *p) {
  for (; *p != '\0'; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7f) return false;
  }
  return true;
}

// Opens the append-only log `path` as OpenRegularFile does, first rotating it when it is full
// (RotateFullFile, under `lockPath`), so that it stays bounded as the journal is. -1 when it
// cannot be opened, or is full and cannot be rotated: the entry is then lost.
int OpenBoundedLog(const std::string &path, int flags, mode_t mode, const std::string &lockPath) {
  int fd = qxw::OpenRegularFile(path, flags, mode, nullptr);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < qxw::kLogMaxBytes) return fd;
  bool rotated = qxw::RotateFullFile(path, fd, lockPath);
  close(fd);
  return rotated ? qxw::OpenRegularFile(path, flags, mode, nullptr) : -1;
}

// A development machine has no syslog daemon: each entry is also appended to the platform
// directory's syslog.log, "TIME IDENT[PID]: SEVERITY: ENTRY", one write per line. An entry
// that cannot be kept there is only in the system's log.
void KeepOsLogEntry(const char *pIdent, u32 severity, const std::string &entry) {
  static const char *const kNames[] = {"notice", "crit", "err", "notice", "info"};
  time_t now = time(nullptr);
  struct tm utc;
  char stamp[32] = "";
  if (gmtime_r(&now, &utc) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(stamp) + " " + pIdent + "[" + std::to_string(getpid()) +
                     "]: " + kNames[severity < 5 ? severity : 0] + ": " + entry + "\n";
  int fd =
      OpenBoundedLog(qxw::PlatformPath("syslog.log"), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                     0640, qxw::PlatformPath("syslog.lock"));
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace

extern "C" {

s32 SMAppendToOSSysLog(u32 severity, u32 category, u32 eventID, const astring *pSourceName,
                       const astring *pMessage, const astring *pMessageID, u32 reserved1,
                       u32 reserved2) {
  return qxw::Guarded(kLib, "SMAppendToOSSysLog", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    std::string logged;
    if (pSourceName == nullptr || pSourceName[0] == '\0' || pMessage == nullptr) {
      status = SM_STATUS_NULL_ARGUMENT;
    } else if (call.Failed()) {
      status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
    } else {
      // openlog keeps the ident pointer: it must outlive the entry, so it is a copy of ours.
      // Texts reach the log escaped and bounded: one entry is one line of a bounded length.
      // The ident is one word: "Korvo Service Module" is logged as "Korvo-Service-Module".
      static char ident[64];
      snprintf(ident, sizeof ident, "%s", qxw::LogText(pSourceName, sizeof ident - 1).c_str());
      for (char *p = ident; *p != '\0'; ++p) {
        if (*p == ' ') *p = '-';
      }
      logged = qxw::LogText(pMessageID ? pMessageID : "-", qxsupt::kLogIdMax) + ": " +
               qxw::LogText(pMessage, qxsupt::kLogTextMax) + " (event " + std::to_string(eventID) +
               ", category " + std::to_string(category) + ")";
      openlog(ident, LOG_PID | LOG_NDELAY, LOG_DAEMON);
      syslog(SyslogPriority(severity), "%s", logged.c_str());
      closelog();
      KeepOsLogEntry(ident, severity, logged);
      status = SM_STATUS_SUCCESS;
    }
    call.Args() = {{"severity", severity},
                   {"category", category},
                   {"eventID", eventID},
                   {"source", Text(pSourceName)},
                   {"message", Text(pMessage)},
                   {"messageID", Text(pMessageID)},
                   {"reserved1", reserved1},
                   {"reserved2", reserved2},
                   {"logged", logged.empty() ? qxw::json() : qxw::json(logged)}};
    return status;
  });
}

s32 SMlogHSAMUTMessages(const astring *pFeature, const astring *pDetails) {
  return qxw::Guarded(kLib, "SMlogHSAMUTMessages", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    if (pFeature == nullptr || pFeature[0] == '\0') {
      status = SM_STATUS_NULL_ARGUMENT;
    } else if (!IsOneLine(pFeature) || (pDetails != nullptr && !IsOneLine(pDetails))) {
      status = SM_STATUS_FAILURE;
    } else if (call.Failed()) {
      status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
    } else {
      // One line: UTC time, tab, feature, and tab and details when given.
      time_t now = time(nullptr);
      struct tm tmUtc;
      char stamp[32] = "";
      if (gmtime_r(&now, &tmUtc) != nullptr)
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tmUtc);
      std::string line = std::string(stamp) + "\t" + pFeature;
      if (pDetails != nullptr) line += std::string("\t") + pDetails;
      line += '\n';
      std::string dir = qxw::PlatformPath("install/log");
      mkdir(dir.c_str(), 0755);
      std::string path = dir + "/mut.log";
      int fd =
          OpenBoundedLog(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0644, dir + "/mut.lock");
      if (fd >= 0) {
        // A short write (full disk) left a partial line: this entry starts on a line of its own.
        struct stat st;
        char last = '\n';
        if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
            last != '\n') {
          line.insert(0, 1, '\n');
        }
        // One write of the whole line, so lines of concurrent tools never interleave.
        ssize_t n = write(fd, line.data(), line.size());
        if (close(fd) == 0 && n == static_cast<ssize_t>(line.size())) status = SM_STATUS_SUCCESS;
      }
    }
    call.Args() = {{"feature", Text(pFeature)}, {"details", Text(pDetails)}};
    return status;
  });
}

}  // extern "C"
