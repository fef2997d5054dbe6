// Shared helpers of the support library's sources.
#ifndef QX_SUPT_INTERNAL_H
#define QX_SUPT_INTERNAL_H

#include <string>

#include "qxdetypes.h"
#include "qxcall.h"
#include "qxworld.h"

namespace qxsupt {

// Library name in the journal records.
inline constexpr const char *kLib = "qxsupt";

// Bounds of a log text after escaping (qxw::LogText): an OS log entry's text, each text of
// a controller log entry, and a message ID.
inline constexpr size_t kLogTextMax = 1024;
inline constexpr size_t kLogIdMax = 32;

// A C string as a journal value: null stays null.
qxw::json Text(const char *p);

// A block's address as a journal value ("0x..."; "(nil)" for null).
std::string BlockText(const void *p);

// The status of a HOSMI call: the scenario's "agent.<answerKey>" (a status or an array of
// them, one per call) when present, else derived from the running mode (35 gives 0, any other
// mode is the status). A fault on the call or an unusable scenario answers the fault's status
// (default -1).
s32 HosmiStatus(qxw::Call &call, const char *answerKey);

}  // namespace qxsupt

#endif
