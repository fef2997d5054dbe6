// qxhosmicli's console texts as a user reads them, by message number: written here once
// for every test, apart from the tool's own table, so that a changed text fails.
#ifndef QXTEST_QXHOSMICLI_TEXTS_H
#define QXTEST_QXHOSMICLI_TEXTS_H

#include <string>

#include "qxhosmicli.h"
#include "qxtest_texts.h"

namespace qxtest::osmi {

inline constexpr const char *kMessages[] = {
    /* QXHOSMI_MSG_SUCCESS */
    "success",
    /* QXHOSMI_MSG_FAILURE */
    "failure!",
    /* QXHOSMI_MSG_INVALID_OPTION */
    "Invalid option.",
    /* QXHOSMI_MSG_LIMITED_FUNCTIONALITY */
    kAgentLimitedFunctionality,
    /* QXHOSMI_MSG_NOT_READY */
    kAgentNotReady,
    /* QXHOSMI_MSG_DEBUG_ENABLED */
    "Korvo Service Module Triage debug is enabled.",
    /* QXHOSMI_MSG_DEBUG_DISABLED */
    "Korvo Service Module Triage debug is disabled.",
    /* QXHOSMI_MSG_DEBUG_FAILED */
    "The request to enable/disable Korvo Service Module Triage failed.",
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == QXHOSMI_CONSOLE_MSG_MAX,
              "one expected text per message");

// Message `m` with `args` in place of its %s, in order.
inline std::string Text(QXHOSMI_CONSOLE_MSG m, std::initializer_list<std::string> args = {}) {
  return WithArgs(kMessages[m], args);
}

}  // namespace qxtest::osmi

#endif
