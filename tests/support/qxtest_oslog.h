// The OS log as a test expects it: the vocabulary every tool's entries share, one assertion
// of a whole entry against its journal record (SMAppendToOSSysLog), and the message IDs of a
// log call's records.
#ifndef QXTEST_OSLOG_H
#define QXTEST_OSLOG_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qxtest {

// The source name of every tool's entries but the power cycle tool's, and the event IDs.
inline constexpr char kOsLogSource[] = "Korvo Service Module";
inline constexpr int kOsLogFailure = 8194;
inline constexpr int kOsLogInfo = 8196;
inline constexpr int kOsLogCancel = 8198;
inline constexpr int kOsLogPrivilege = 8200;

// One entry: severity, category, event ID, source name, text, message ID (null for none).
struct OsLogEntry {
  int severity;
  int category;
  int eventId;
  std::string source;
  std::string message;
  nlohmann::json messageId;
};

// Expects the journal record `record` of one SMAppendToOSSysLog call to hold `entry`, field by
// field, each failure naming `label`.
inline void ExpectOsLog(const nlohmann::json &record, const OsLogEntry &entry,
                        const std::string &label) {
  EXPECT_EQ(record.value("call", ""), "SMAppendToOSSysLog") << label;
  EXPECT_EQ(record.value("severity", -1), entry.severity) << label;
  EXPECT_EQ(record.value("category", -1), entry.category) << label;
  EXPECT_EQ(record.value("eventID", -1), entry.eventId) << label;
  EXPECT_EQ(record.value("source", ""), entry.source) << label;
  EXPECT_EQ(record.value("message", ""), entry.message) << label;
  EXPECT_EQ(record.value("messageID", nlohmann::json()), entry.messageId) << label;
}

// The messageID of every record of `records` (the journal records of one log call), in order;
// "" for a record without one.
inline std::vector<std::string> MessageIds(const std::vector<nlohmann::json> &records) {
  std::vector<std::string> ids;
  for (const nlohmann::json &r : records) ids.push_back(r.value("messageID", std::string()));
  return ids;
}

}  // namespace qxtest

#endif
