// qxhsacfg's console texts as a user reads them, by message number: written here once for
// every test, apart from the tool's own table, so that a changed text fails.
#ifndef QXTEST_QXHSACFG_TEXTS_H
#define QXTEST_QXHSACFG_TEXTS_H

#include <string>

#include "qxhsacfgcliUtils.h"
#include "qxtest_texts.h"

namespace qxtest::cfg {

inline constexpr const char *kConsole[] = {
    /* QXHSACFG_MSG_HSA_NOT_RUNNING */
    "The Korvo Service Module (HSA) service is not running.",
    /* QXHSACFG_MSG_HSA_CONNECTED */
    "The Korvo Service Module (HSA) service is running and connected to Korvo.",
    /* QXHSACFG_MSG_HSA_NOT_STARTED */
    "Unable to run the command because HSA service is not started. Start HSA and retry the "
    "operation.",
    /* QXHSACFG_MSG_KORVO_COMM_FAILED */
    "Unable to communicate with Korvo. Please try again later.",
    /* QXHSACFG_MSG_UNSUPPORTED_PLATFORM */
    "This is an unsupported platform. Korvo firmware 4.40.00.00 or later is required to run %s.",
    /* QXHSACFG_MSG_NOT_AHCI */
    "The Chipset SATA Controller is not in AHCI mode. Periodic SMART log collection feature is "
    "not supported.",
    /* QXHSACFG_MSG_INVALID_OPTION_VALUE */ "Invalid option value.",
    /* QXHSACFG_MSG_LIMITED_FUNCTIONALITY */ kAgentLimitedFunctionality,
    /* QXHSACFG_MSG_NOT_READY */ kAgentNotReady,
    /* QXHSACFG_MSG_ALREADY_ENABLED */
    "The Periodic SMART log collection feature is already enabled.",
    /* QXHSACFG_MSG_ALREADY_DISABLED */
    "The Periodic SMART log collection feature is already disabled.",
    /* QXHSACFG_MSG_ENABLE_FAILED */
    "Enabling the Periodic SMART log collection failed. Please try again.",
    /* QXHSACFG_MSG_DISABLE_FAILED */
    "Disabling the Periodic SMART log collection failed. Please try again.",
    /* QXHSACFG_MSG_ENABLED_SUCCESS */
    "Periodic SMART log collection is enabled successfully. Log collection will begin at the "
    "next SMART monitoring cycle.",
    /* QXHSACFG_MSG_DISABLED_SUCCESS */
    "Periodic SMART log collection is disabled successfully. Log collection will stop from the "
    "next SMART monitoring cycle.",
    /* QXHSACFG_MSG_CONFIRM_PROMPT */
    "Enabling Periodic SMART log collection will also enable the SMART feature. Do you want to "
    "proceed? (Y/N):",
    /* QXHSACFG_MSG_INVALID_INPUT */ "Invalid input.",
};
static_assert(sizeof(kConsole) / sizeof(kConsole[0]) == QXHSACFG_CONSOLE_MSG_MAX,
              "one expected text per console message");

// Message `m` with `arg` in place of its %s.
inline std::string Text(QXHSACFG_CONSOLE_MSG m, const std::string &arg = "") {
  return WithArg(kConsole[m], arg);
}

}  // namespace qxtest::cfg

#endif
