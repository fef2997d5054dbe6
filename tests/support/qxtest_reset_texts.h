// The controller hard reset tool's console and log texts as a user reads them, by message
// number: written here once for every test, apart from the tool's own table, so that a
// changed text fails.
#ifndef QXTEST_RESET_TEXTS_H
#define QXTEST_RESET_TEXTS_H

#include <string>

#include "KorvoHardReset.h"
#include "qxtest_texts.h"

namespace qxtest::khr {

inline constexpr const char *kMessages[] = {
    /* KHR_MSG_USAGE */ "Invalid command usage.",
    /* KHR_MSG_PROMPT */
    "This will reset the Korvo. Do you want to proceed with this operation? [(Y/N), Default=N]: ",
    /* KHR_MSG_OUT_OF_MEMORY */ "Out of Memory.",
    /* KHR_MSG_INVALID_INPUT */ "Invalid input, please try again.",
    /* KHR_MSG_INVALID_OPTION */ "Invalid option, please try again.",
    /* KHR_MSG_UNPRIVILEGED_FMT */
    "An unprivileged user \"%s\" tried to perform an Korvo Hard Reset operation from the "
    "operating system (OS).",
    /* KHR_MSG_PRIVILEGE */ "KorvoHardReset: USER_PRIVILEGE_NOT_SUPPORTED.",
    /* KHR_MSG_DISABLE_SECURE_BOOT */ "KorvoHardReset: disable secure-boot and try again.",
    /* KHR_MSG_BIOS_NOT_SUPPORTED */
    "Unable to complete the Korvo Hard Reset operation because BIOS on the server does not "
    "support this feature.",
    /* KHR_MSG_PLATFORM_TEXT */
    "Unable to complete the Korvo Hard Reset operation because this feature is not supported "
    "on this platform.",
    /* KHR_MSG_PLATFORM */ "KorvoHardReset: PLATFORM_NOT_SUPPORTED.",
    /* KHR_MSG_RESET_FAILED */ "KorvoHardReset: KORVO_RESET_FAILED.",
    /* KHR_MSG_RESET_FAILED_TEXT */
    "Unable to perform the Korvo Hard Reset operation either because of an unsupported CPLD "
    "firmware version or the Korvo Hard reset feature is currently disabled on Korvo.",
    /* KHR_MSG_DEFAULT_CASE */ "KorvoHardReset: Default case.",
    /* KHR_MSG_PERFORMED_FMT */
    "The Korvo Hard Reset operation is performed by system OS user %s from the operating "
    "system (OS) on date %s.",
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == KHR_MSG_MAX,
              "one expected text per message");

// Message `m` with `args` in place of its %s, in order.
inline std::string Text(KHR_MSG m, std::initializer_list<std::string> args = {}) {
  return WithArgs(kMessages[m], args);
}

}  // namespace qxtest::khr

#endif
