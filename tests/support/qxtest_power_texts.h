// The full power cycle tool's console and log texts as a user reads them, by message
// number: written here once for every test, apart from the tool's own table, so that a
// changed text fails.
#ifndef QXTEST_POWER_TEXTS_H
#define QXTEST_POWER_TEXTS_H

#include <string>

#include "virtualAC.h"
#include "qxtest_texts.h"

namespace qxtest::vac {

inline constexpr const char *kMessages[] = {
    /* VAC_MSG_UNSUPPORTED_OS */ "Unsupported Operating System.",
    /* VAC_MSG_HELP_USAGE */ "Usage: Invoke-ACPowerCycle [OPTION]",
    /* VAC_MSG_HELP_PURPOSE */ "Perform different options of Full Power Cycle on system\n",
    /* VAC_MSG_HELP_MANDATORY */ "Mandatory arguments to Invoke-ACPowerCycle",
    /* VAC_MSG_HELP_REQUEST */ "\trequest\t\t Request Full Power Cycle on system",
    /* VAC_MSG_HELP_STATUS */ "\tget-status\t Get Status of Full Power Cycle on system",
    /* VAC_MSG_HELP_CANCEL */ "\tcancel\t\t Cancel Full Power Cycle on system",
    /* VAC_MSG_UNPRIVILEGED_FMT */
    "The user %s, without necessary privileges, tried to perform a Full Power Cycle operation "
    "from the operating system (OS).",
    /* VAC_MSG_SMM_ENABLED */
    "The Invoke-ACPowerCycle feature is not supported when the SMM Security Mitigation option "
    "is enabled in the BIOS.",
    /* VAC_MSG_NOT_SUPPORTED */ "Full Power Cycle is not supported on this platform",
    /* VAC_MSG_NONE_PENDING */ "No Full Power Cycle Request is pending.",
    /* VAC_MSG_PENDING */ "Full Power Cycle is pending",
    /* VAC_MSG_ALREADY_SET */ "Full Power Cycle is already Set on this platform",
    /* VAC_MSG_ACTIVATION_FAILED */ "The Full Power Cycle activation failed.",
    /* VAC_MSG_NOT_PENDING */ "Previous Full Power Cycle is not pending",
    /* VAC_MSG_CANCEL_FAILED */ "The Full Power Cycle cancel operation failed.",
    /* VAC_MSG_ACTIVATED_FMT */
    "The Full Power Cycle operation is triggered by the server operating system (OS) user %s "
    "from the OS on date %s. However, the server components will be AC power cycled when the "
    "server is shut down.",
    /* VAC_MSG_CANCELLED_FMT */
    "The Full Power Cycle operation is successfully cancelled by the server operating system "
    "(OS) user %s from the OS on date %s.",
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == VAC_MSG_MAX,
              "one expected text per message");

// Message `m` with `args` in place of its %s, in order.
inline std::string Text(VAC_MSG m, std::initializer_list<std::string> args = {}) {
  return WithArgs(kMessages[m], args);
}

}  // namespace qxtest::vac

#endif
