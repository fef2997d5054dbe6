// Shared helpers of the reliability tests: scenario building, journal queries, file checks.
#ifndef RELIABILITY_COMMON_H
#define RELIABILITY_COMMON_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "qxharness.h"

namespace qxrel {

using qxh::json;

// The scenario text `base` (may be "") with `extra` merged over it, objects key by key.
inline std::string MergeScenario(const std::string &base, const json &extra) {
  json s = base.empty() ? json::object() : json::parse(base);
  s.merge_patch(extra);
  return s.dump();
}

inline bool Exists(const std::string &hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

inline long long FileSize(const std::string &hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline bool StartsWith(const std::string &s, const std::string &head) {
  return s.compare(0, head.size(), head) == 0;
}

inline bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts the records of one call in the journal.
inline size_t CountCalls(const qxh::Sandbox &s, const std::string &call) {
  return s.JournalCalls(call).size();
}

}  // namespace qxrel

#endif
