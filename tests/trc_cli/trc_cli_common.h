// Shared expectations of the collection tool's CLI tests.
#ifndef TRC_CLI_COMMON_H
#define TRC_CLI_COMMON_H

#include <string>
#include <vector>

#include "qxharness.h"
#include "trc_usage_text.h"

namespace trccli {

// Holds the tool name and the exact texts that the command line tests compare with, plus a helper
// that reduces the journal of one call to its message ids. The texts are inline variables, so the
// test files that include this header share one definition of each.
inline const char kTool[] = "Invoke-TriageCollection";

// This stands before the constants because they call it while being initialised. Msg("a") gives
// "\na\n".
inline std::string Msg(const std::string &text) { return "\n" + text + "\n"; }

inline const std::string kMsgInternal =
    Msg("Internal error.. Example: Operating system resource exhaustion.");
inline const std::string kMsgUsage =
    Msg("Invalid command usage. For more information, see help option.");
inline const std::string kMsgCombo =
    Msg("Invalid combination of options. For more information, see help option.");
inline const std::string kMsgColon =
    Msg("Proxy option is supported with single colon delimeter. For more information, see help "
        "option.");
inline const std::string kMsgIpLong = Msg("Maximum length for proxy IP is exceeded.");
inline const std::string kMsgUserLong = Msg("Maximum length for proxy username is exceeded.");
inline const std::string kMsgPasswdLong = Msg("Maximum length for proxy password is exceeded.");
inline const std::string kMsgPort =
    Msg("Non-negative integral value [range (1-65535)] is allowed for proxy port.");
inline const std::string kMsgIpEmpty =
    Msg("Proxy IP field is empty.Enter the minimum Proxy IP length greater than zero.");
inline const std::string kMsgDeclined =
    Msg("Triage End User License Agreement (EULA) is not accepted by the user.");
inline const std::string kMsgConnCheck =
    Msg("Checking the host operating system internet connectivity.");
// The question is not wrapped by Msg: it has no newline on either side, so whatever is printed
// next continues on the same line.
inline const std::string kQuestion =
    "Do you agree to the above license terms? ('y' for yes | 'Enter' to exit): ";

// The messageID of every record of one call, in order.
inline std::vector<std::string> MessageIds(const qxh::Sandbox &s, const std::string &call) {
  // A record without a messageID adds an empty string instead of being skipped, so the result has
  // one entry per call.
  std::vector<std::string> ids;
  for (const qxh::json &r : s.JournalCalls(call))
    ids.push_back(r.value("messageID", std::string()));
  return ids;
}

}  // namespace trccli

#endif
