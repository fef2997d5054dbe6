// The journal of platform calls (journal.jsonl): one JSON record per line, appended with one
// write, rotated past its size.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "qxworld.h"
#include "qxworldio.h"
#include "world_internal.h"

namespace qxw {

namespace {

// This process's journal: its descriptor, and what is known of it.
struct JournalFile {
  int fd = -1;
  bool openFailed = false;
  bool needsBreak = false;      // the last record was cut short: the next starts a new line
  bool rotationFailed = false;  // full and not rotatable: records are lost from now on
};

JournalFile &Open() {
  static JournalFile journal;
  return journal;
}

// The journal's mode: like syslog.log, it holds the OS log's records and is kept from other
// users.
constexpr mode_t kJournalMode = 0640;

// Opens the journal for appending; a journal others can read (made by an older tool set) is
// narrowed to kJournalMode when this process owns it.
int OpenJournal(const std::string &path) {
  int fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, kJournalMode, nullptr);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0137) != 0 && st.st_uid == geteuid())
    (void)fchmod(fd, st.st_mode & kJournalMode);
  return fd;
}

// Rotates a full journal and follows a rotation another process made. The process that still
// finds its open file at the journal's name and full renames it, under the lock file
// journal.lock, which only the journal's owner can open (a user can open the journal itself
// when an older tool set made it readable, and hold an flock on it for ever); every process
// then reopens the name. False when the record must be dropped: the journal is full and
// cannot be rotated (the lock stayed busy, the rename failed), which this process then takes
// as settled and does not wait for again.
bool KeepJournalBounded(JournalFile &c) {
  struct stat open;
  std::string path = PlatformPath("journal.jsonl");
  if (fstat(c.fd, &open) != 0) return false;
  bool moved = !NamesFile(path, open);
  bool full = open.st_size >= kLogMaxBytes;
  if (!moved && !full) return true;
  if (!moved) {
    if (c.rotationFailed) return false;
    if (!RotateFullFile(path, c.fd, PlatformPath("journal.lock"))) {
      c.rotationFailed = true;
      return false;
    }
  }
  int fd = OpenJournal(path);
  if (fd < 0) return !full;  // keep writing where we were while there is room
  close(c.fd);
  c.fd = fd;
  return true;
}

}  // namespace

bool IsRecordHead(std::string_view name) {
  return name == "time" || name == "pid" || name == "tool" || name == "lib" || name == "call" ||
         name == "status";
}

void Journal(std::string_view lib, std::string_view call, json args, long long status) {
  JournalFile &c = Open();
  if (c.fd < 0) {
    if (c.openFailed) return;
    (void)ScenarioOk();  // lays out the platform directory on first use
    std::string path = PlatformPath("journal.jsonl");
    c.fd = OpenJournal(path);
    if (c.fd < 0) {
      c.openFailed = true;
      return;
    }
  }
  std::string line;
  if (c.needsBreak) line += '\n';
  try {
    // When, which process and which program: the order of two tools' calls and the pauses
    // of one can be read from the journal.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    char stamp[40] = "";
    if (gmtime_r(&now.tv_sec, &utc) != nullptr) {
      size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
      snprintf(stamp + n, sizeof stamp - n, ".%06ldZ", now.tv_nsec / 1000);
    }
    line += "{\"time\":\"";
    line += stamp;
    line += "\",\"pid\":";
    line += std::to_string(getpid());
    line += ",\"tool\":";
    line += json(std::string(program_invocation_short_name))
                .dump(-1, ' ', false, json::error_handler_t::replace);
    line += ",\"lib\":";
    line += json(std::string(lib)).dump();
    line += ",\"call\":";
    line += json(std::string(call)).dump();
    if (args.is_object()) {
      for (auto it = args.begin(); it != args.end(); ++it) {
        if (IsRecordHead(it.key())) continue;
        line += ',';
        line += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
        line += ':';
        line += it->dump(-1, ' ', false, json::error_handler_t::replace);
      }
    } else if (!args.is_null()) {
      line += ",\"args\":";
      line += args.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    line += ",\"status\":";
    line += std::to_string(status);
    line += "}\n";
  } catch (const std::exception &) {
    return;
  }
  if (!KeepJournalBounded(c)) return;
  // One write per record; a short write (full disk, the file size limit) leaves a broken line
  // that the next record starts after, so readers lose that record only. A write that failed
  // whole leaves the file as it was.
  ssize_t n = write(c.fd, line.data(), line.size());
  if (n > 0) c.needsBreak = n != static_cast<ssize_t>(line.size());
}

void ForgetJournal() {
  JournalFile &c = Open();
  if (c.fd >= 0) close(c.fd);
  c = JournalFile();
}

}  // namespace qxw
