// Run record, console messages, the status-to-message table, and secret wiping.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "TriageCollection.h"
#include "qxhsaagentstatus.h"
#include "qxhsatable.h"
#include "qxsupdef.h"

// Defines the run record that main hands from step to step, and turns message and status numbers
// into text on standard output. Console messages sit in an array indexed by message number.
// Statuses of the agent calls are searched for by value in a second table, whose rows lead either
// to a console message or to a text of their own. The record has static storage and starts as
// zeros, so the option flags begin unset and the pointers null, which the option handlers and the
// clean-up rely on.
TRC_Upload_Config trcConfig;

const astring *const g_TRCConsoleMsg[TRC_CONSOLE_MSG_MAX] = {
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
static_assert(sizeof(g_TRCConsoleMsg) / sizeof(g_TRCConsoleMsg[0]) == TRC_CONSOLE_MSG_MAX,
              "one text per console message");

// Both printers below take a null result as "no such message" and print nothing.
const astring *TRCGetConsoleMsg(s32 msgNum) {
  return QXHSATableText(g_TRCConsoleMsg, TRC_CONSOLE_MSG_MAX, msgNum);
}

void TRCPutsConsoleMsg(s32 msgNum) {
  const astring *pText = TRCGetConsoleMsg(msgNum);
  if (pText == nullptr) return;
  fputs("\n", stdout);
  fputs(pText, stdout);
  fputs("\n", stdout);
  // A run can end through the signal handler without flushing: keep what was said.
  fflush(stdout);
}

// The table text is the format string, so the arguments must match its conversions in number and
// type. TRC_ADMINISTRATOR_PRIVILEGE with the name "tool" prints "Run tool as an administrative
// user."
void TRCPutsConsoleMsgWithParam(s32 msgNum, ...) {
  const astring *pText = TRCGetConsoleMsg(msgNum);
  if (pText == nullptr) return;
  va_list args;
  va_start(args, msgNum);
  fputs("\n", stdout);
  vfprintf(stdout, pText, args);
  fputs("\n", stdout);
  va_end(args);
  fflush(stdout);
}

// Status of the agent calls -> what is printed: a console message, or a text of its own.
typedef enum _TRC_HOSMI_STATUS_TEXT_ {
  TRC_HOSMI_JOB_RUNNING = 0,
  TRC_HOSMI_NOT_STARTED,
  TRC_HOSMI_NOT_STARTED_NEG,
  TRC_HOSMI_NOT_READY,
  TRC_HOSMI_LIMITED_MODE,
  TRC_HOSMI_NO_MEMORY,
  TRC_HOSMI_UNSUPPORTED_GENERATION,
  TRC_HOSMI_STATUS_MAX
} TRC_HOSMI_STATUS_TEXT;

// A row uses one of its two outputs. With consoleMsg at 0 or above pText is not read and may be
// null; with -1 it must point to a text, because it goes straight to fputs.
typedef struct _TRC_HosmiStatusText_ {
  s32 status;
  s32 consoleMsg;        // console message number, or -1 for pText
  const astring *pText;  // written with a trailing newline
} TRC_HosmiStatusText;

// Shared by the two not-started statuses, so that both give the user the same words.
static const astring g_TRCServiceNotStarted[] =
    "\nUnable to run the Invoke-Triage Collection/Upload command because the HSA service is not "
    "started. Start HSA and retry the operation. ";

// Each status should have one row, as the search stops at the first match. The 2 here is a status
// returned by the agent call; the 2 that main sets when the user is not root does not pass through
// this table.
static const TRC_HosmiStatusText g_TRCHosmiStatusText[TRC_HOSMI_STATUS_MAX] = {
    {2, TRC_KORVO_TRC_JOB_RUNNING, nullptr},
    {SM_HOSMI_TRC_SERVICE_NOT_STARTED, -1, g_TRCServiceNotStarted},
    {SM_HOSMI_SERVICE_NOT_STARTED, -1, g_TRCServiceNotStarted},
    {SM_HOSMI_SERVICE_NOT_READY, -1, QXHSA_TEXT_AGENT_NOT_READY},
    {SM_HOSMI_LIMITED_FUNCTIONALITY, -1, QXHSA_TEXT_AGENT_LIMITED_FUNCTIONALITY},
    {SM_STATUS_NO_MEMORY, TRC_INTERNAL_ERROR, nullptr},
    {309, -1,
     "\nUnable to run the command because the Triage Collection feature is not supported on "
     "systems earlier than 14th generation."},
};
static_assert(sizeof(g_TRCHosmiStatusText) / sizeof(g_TRCHosmiStatusText[0]) ==
                  TRC_HOSMI_STATUS_MAX,
              "one row per worded status");

// Only prints; the caller keeps the status as the run's result. Status 309, for example, matches
// the last row, whose -1 selects the row's own text.
void TRCHosmiStatusProcess(s32 status) {
  for (s32 i = 0; i < TRC_HOSMI_STATUS_MAX; i++) {
    const TRC_HosmiStatusText *pRow = &g_TRCHosmiStatusText[i];
    if (pRow->status != status) continue;
    if (pRow->consoleMsg >= 0) {
      TRCPutsConsoleMsg(pRow->consoleMsg);
    } else {
      fputs(pRow->pText, stdout);
      fputs("\n", stdout);
      fflush(stdout);
    }
    return;
  }
  // Reached by any status without a row, 0 included, so this function is to be called only after a
  // failure.
  fputs("Triage Collection failed.\n", stdout);
  fflush(stdout);
}
