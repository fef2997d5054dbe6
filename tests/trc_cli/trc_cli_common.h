// Shared expectations of the collection tool's CLI tests.
#ifndef TRC_CLI_COMMON_H
#define TRC_CLI_COMMON_H

#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_oslog.h"
#include "qxtest_trc_texts.h"
#include "trc_usage_text.h"

namespace trccli {

// Holds the tool name and the exact texts that the command line tests compare with, plus a helper
// that reduces the journal of one call to its message ids. The texts are inline variables, so the
// test files that include this header share one definition of each.
inline const char kTool[] = "Invoke-TriageCollection";

// The expected console texts (tests/support/qxtest_trc_texts.h).
using qxtest::trc::Line;
using qxtest::trc::Text;

using qxtest::MessageIds;

}  // namespace trccli

#endif
