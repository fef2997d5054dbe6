// Shared helpers of the reliability tests: scenario building, journal queries, file checks.
#ifndef RELIABILITY_COMMON_H
#define RELIABILITY_COMMON_H

#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_files.h"

namespace qxrel {

using qxh::json;

// The scenario text `base` (may be "") with `extra` merged over it, objects key by key.
inline std::string MergeScenario(const std::string &base, const json &extra) {
  json s = base.empty() ? json::object() : json::parse(base);
  s.merge_patch(extra);
  return s.dump();
}

using qxtest::Exists;
using qxtest::FileSize;

inline bool StartsWith(const std::string &s, const std::string &head) {
  return s.compare(0, head.size(), head) == 0;
}

inline bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Appends records of an earlier tool to the sandbox's journal until it holds at least
// `bytes`; its size is returned.
inline long long FillJournal(const qxh::Sandbox &s, long long bytes) {
  std::string path = s.PlatformDir() + "/journal.jsonl";
  std::ofstream out(path, std::ios::app);
  const std::string line =
      R"({"time":"2026-01-01T00:00:00.000000Z","pid":1,"tool":"earlier","lib":"qxsupt",)"
      R"("call":"SMEarlier","status":0})"
      "\n";
  for (long long n = FileSize(path); n < bytes; n += static_cast<long long>(line.size()))
    out << line;
  out.close();
  return FileSize(path);
}

// Counts the records of one call in the journal.
inline size_t CountCalls(const qxh::Sandbox &s, const std::string &call) {
  return s.JournalCalls(call).size();
}

inline void PauseMicroseconds(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The process of `pids` that holds an flock on `lockPath` (from /proc/locks), or -1 when
// none does within `limitMs` of real time.
inline pid_t FlockHolder(const std::string &lockPath, const std::set<pid_t> &pids, int limitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  do {
    struct stat st;
    if (stat(lockPath.c_str(), &st) == 0) {
      std::ifstream locks("/proc/locks");
      std::string line;
      while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->".
        std::istringstream in(line);
        std::string id, kind, mode, access, dev;
        long pid = 0;
        if (!(in >> id >> kind >> mode >> access >> pid >> dev) || kind != "FLOCK") continue;
        if (line.find("->") != std::string::npos) continue;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (sscanf(dev.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
        if (ino == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev) &&
            pids.count(static_cast<pid_t>(pid)))
          return static_cast<pid_t>(pid);
      }
    }
    PauseMicroseconds(2000);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

}  // namespace qxrel

#endif
