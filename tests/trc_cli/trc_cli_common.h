// Shared expectations of the collection tool's CLI tests.
#ifndef TRC_CLI_COMMON_H
#define TRC_CLI_COMMON_H

#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_trc_texts.h"
#include "trc_usage_text.h"

namespace trccli {

inline const char kTool[] = "Invoke-TriageCollection";

// The expected console texts (tests/support/qxtest_trc_texts.h).
using qxtest::trc::Line;
using qxtest::trc::Text;

// The messageID of every record of one call, in order.
inline std::vector<std::string> MessageIds(const qxh::Sandbox &s, const std::string &call) {
  std::vector<std::string> ids;
  for (const qxh::json &r : s.JournalCalls(call))
    ids.push_back(r.value("messageID", std::string()));
  return ids;
}

}  // namespace trccli

#endif
