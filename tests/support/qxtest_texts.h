// What the expected-text tables of tests/support share: the words every tool prints for the
// agent service's statuses 33 (not ready) and 34 (Limited Functionality Mode), as a user
// reads them (written apart from the tools' own header, so that a changed text fails), and
// the filling of a text's one %s.
#ifndef QXTEST_TEXTS_H
#define QXTEST_TEXTS_H

#include <initializer_list>
#include <string>
#include <vector>

namespace qxtest {

// `text` with `args` in place of its %s, in order (a %s beyond them stays as it is).
inline std::string WithArgs(const char *text, const std::vector<std::string> &args) {
  std::string out = text;
  size_t at = 0;
  for (const std::string &arg : args) {
    at = out.find("%s", at);
    if (at == std::string::npos) break;
    out.replace(at, 2, arg);
    at += arg.size();
  }
  return out;
}

// `text` with `arg` in place of its first %s (the text as it is when it has none).
inline std::string WithArg(const char *text, const std::string &arg) {
  return WithArgs(text, {arg});
}

inline constexpr char kAgentNotReady[] =
    "Unable to process the request due to one of the following reasons. 1) HSA service is not "
    "ready to accept requests. 2) HSA service is not running.Ensure the HSA service is running "
    "and try again later";

inline constexpr char kAgentLimitedFunctionality[] =
    "The Korvo Service Module is running with Limited Functionality Mode hence some features "
    "are unavailable. Possible reasons are: 1) OS-to-BMC Passthrough setting in Korvo is "
    "disabled 2) USBNIC interface on the host OS does not have a configured IP address.";

}  // namespace qxtest

#endif
