// The collection tool's console texts as a user reads them, by message number: written here
// once for every test, apart from the tool's own table, so that a changed text fails.
#ifndef QXTEST_TRC_TEXTS_H
#define QXTEST_TRC_TEXTS_H

#include <string>
#include <vector>

#include "TriageCollection.h"
#include "qxtest_texts.h"

namespace qxtest::trc {

// The OS log event IDs of the events.
inline constexpr u32 kEventFailure = 8194;
inline constexpr u32 kEventInfo = 8196;

inline constexpr const char *kConsole[] = {
    /* TRC_SUCCESS */ "TRC success",
    /* TRC_INTERNAL_ERROR */ "Internal error.. Example: Operating system resource exhaustion.",
    /* TRC_ADMINISTRATOR_PRIVILEGE */ "Run %s as an administrative user.",
    /* TRC_SINGLE_INSTANCE_RUN */ "Another instance of %s is already running.",
    /* TRC_PROXY_IP_NO_COLON_FOUND */
    "Proxy option is supported with single colon delimeter. For more information, see help "
    "option.",
    /* TRC_PROXY_CREDS_NO_COLON_FOUND */
    "Creds option is supported with single colon delimeter. For more information, see help "
    "option.",
    /* TRC_PROXY_IP_LENGTH_EXCEEDED */ "Maximum length for proxy IP is exceeded.",
    /* TRC_PROXY_USERNAME_LENGTH_EXCEEDED */ "Maximum length for proxy username is exceeded.",
    /* TRC_PROXY_PASSWD_LENGTH_EXCEEDED */ "Maximum length for proxy password is exceeded.",
    /* TRC_PROXY_WRONG_PORT_FORMAT */
    "Non-negative integral value [range (1-65535)] is allowed for proxy port.",
    /* TRC_EULA_TAMPERED */
    "Triage End User License Agreement (EULA) is corrupted. Re-install Korvo Service Module.",
    /* TRC_EULA_ACCEPETANCE_REQUEST */
    "Do you agree to the above license terms? ('y' for yes | 'Enter' to exit): ",
    /* TRC_UPLOAD_SUCCESS */ "The Triage Collection %s is successfully uploaded to Triage server.",
    /* TRC_UPLOAD_FAIL */ "The Triage Upload to Varden operation did not complete successfully.",
    /* TRC_HSA_SERVICE_STOPPED */
    "An unexpected error occured. Ensure that Korvo Service Module is running and re-run the %s.",
    /* TRC_KORVO_TRC_JOB_RUNNING */ "Another instance of Triage Collection is in progress.",
    /* TRC_INVALID_COMMAND_USAGE */
    "Invalid command usage. For more information, see help option.",
    /* TRC_INVALID_COMMAND_COMBO_USAGE */
    "Invalid combination of options. For more information, see help option.",
    /* TRC_EULA_NOT_ACCEPTED */
    "Triage End User License Agreement (EULA) is not accepted by the user.",
    /* TRC_NO_HOSTOS_CONNECTION_FOUND */
    "Host operating system is unable to access the internet. Check the host operating system "
    "internet connectivity and retry.",
    /* TRC_UPLOAD_START */ "The Triage %s operation is started.",
    /* TRC_HOSTOS_INTERNET_CONNECTION_CHECK */
    "Checking the host operating system internet connectivity.",
    /* TRC_HOST_PROXY_AUTH_FAILURE */
    "Unable to detect the host network connection because the host proxy authentication did "
    "not complete successfully.",
    /* TRC_PROXY_IP_EMPTY_LENGTH */
    "Proxy IP field is empty.Enter the minimum Proxy IP length greater than zero.",
    /* TRC_UPLOAD_IN_PROGRESS */ "Another instance of Triage upload is in progress.",
    /* TRC_PASSWD_PROMPT_MSG */ "Enter a valid password for %s:",
    /* TRC_COLLECTION_IN_PROGRESS */ "Triage log Collection is in progress..",
    /* TRC_DOWNLOAD_IN_PROGRESS */ "Downloading the collected log file is in progress..",
    /* TRC_DOWNLOAD_FAIL */ "Unable to download the collected log file.",
    /* TRC_COPY_FAIL */ "Unable to copy the collected log file .",
    /* TRC_LOCAL_SAVE_PATH */ "Triage Collection logs can be found in path %s",
};
static_assert(sizeof(kConsole) / sizeof(kConsole[0]) == TRC_CONSOLE_MSG_MAX,
              "one expected text per console message");

// One event of the OS and controller logs, by event number: its message ID, how many %s
// its text fills, the OS log severity and event ID, the controller log severity and
// category, and the text.
struct EventRow {
  const char *id;
  u8 args;
  u16 osSeverity;
  u32 osEvent;
  u16 ctlSeverity;
  u16 ctlCategory;
  const char *text;
};

inline const EventRow kEvents[] = {
    {"SRV002", 1, 3, kEventInfo, 4, 4, "The Triage %s operation is started."},
    {"SRV059", 0, 2, kEventFailure, 2, 1,
     "Unable to detect the host network connection because the host proxy authentication did "
     "not complete successfully."},
    {"SRV088", 1, 3, kEventInfo, 4, 4, "The Triage %s operation is successfully completed."},
    {"SRV090", 1, 3, kEventInfo, 4, 4, "The Triage %s operation did not complete successfully."},
    {"SRV093", 1, 3, kEventInfo, 4, 4,
     "The Triage Collection %s is successfully uploaded to Triage server."},
    {"SRV094", 0, 2, kEventFailure, 2, 1,
     "Unable to upload the Triage Auto Collection to Triage server because the Korvo Service "
     "Module (HSA) is not running in the server operating system (OS)."},
    {"SRV104", 0, 3, kEventInfo, 4, 5,
     "The Triage End User License Agreement (EULA) is not accepted."},
    {"SRV105", 0, 2, kEventFailure, 2, 5,
     "Unable to detect the host network connection because the network connection in the host "
     "operating system is not available."},
    {"SRV115", 0, 2, kEventFailure, 2, 1,
     "Unable to upload the Triage Collection because upload to Triage server failed."},
    {"SRV133", 1, 3, kEventInfo, 4, 5,
     "The Triage Collection operation is started by the server Operating System (OS) user %s."},
    {"SRV134", 2, 3, kEventInfo, 4, 5,
     "The Triage Collection requested by the server Operating System (OS) user %s is "
     "successfully created at %s."},
    {"SRV137", 1, 3, kEventInfo, 4, 5,
     "The antivirus scan operation is successfully completed and the Triage Collection %s is "
     "available in the Triage Server."},
    {"SRV138", 1, 2, kEventFailure, 2, 1,
     "The Triage Collection %s is removed from the Triage Server because the antivirus scan "
     "operation on the collection is unsuccessful."},
    {"SRV139", 1, 2, kEventFailure, 2, 1,
     "The Triage Collection %s is not available in the Triage Server because the File Retrieval "
     "Service is not reachable."},
    {"SRV153", 2, 3, kEventInfo, 4, 4,
     "The Triage End User License Agreement (EULA) is accepted by the operating system (OS) user "
     "%s by using the OS interface %s."},
};
static_assert(sizeof(kEvents) / sizeof(kEvents[0]) == TRC_MSG_SRVMAX, "expected events");

// Event `m`'s text with `args` in place of its %s, in order.
inline std::string EventText(TRC_OS_LC_MSG m, const std::vector<std::string> &args = {}) {
  return WithArgs(kEvents[m].text, args);
}

// The texts of agent statuses that are no console message.
inline constexpr char kServiceNotStarted[] =
    "Unable to run the Invoke-Triage Collection/Upload command because the HSA service is not "
    "started. Start HSA and retry the operation. ";
inline constexpr char kGenerationNotSupported[] =
    "Unable to run the command because the Triage Collection feature is not supported on "
    "systems earlier than 14th generation.";
inline constexpr char kCollectionFailed[] = "Triage Collection failed.";

// Message `m` with `arg` in place of its %s (the text as it is when it has none).
inline std::string Text(TRC_CONSOLE_MSG m, const std::string &arg = "") {
  return WithArg(kConsole[m], arg);
}

// Message `m` as printed on its own line: a newline, the text, a newline.
inline std::string Line(TRC_CONSOLE_MSG m, const std::string &arg = "") {
  return "\n" + Text(m, arg) + "\n";
}

}  // namespace qxtest::trc

#endif
