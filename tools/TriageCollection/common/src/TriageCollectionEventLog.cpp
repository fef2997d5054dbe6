// Collection events: one table, written to the OS system log and to the controller log.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "TriageCollection.h"
#include "qxhsaoslog.h"
#include "qxsupapi.h"

#define TRC_OS_CATEGORY 4
#define TRC_OS_SEV_INFO 3
#define TRC_OS_SEV_ERROR 2

const TRC_OS_LC_Config g_TRC_OS_LC_Config[TRC_MSG_SRVMAX] = {
    {"SRV002", "The Triage %s operation is started.", TRC_OS_SEV_INFO, 4, TRC_OS_CATEGORY, 4,
     QXHSA_OSLOG_EVENT_INFO, 0, 1},
    {"SRV059",
     "Unable to detect the host network connection because the host proxy authentication did "
     "not complete successfully.",
     TRC_OS_SEV_ERROR, 2, TRC_OS_CATEGORY, 1, QXHSA_OSLOG_EVENT_FAILURE, 0, 0},
    {"SRV088", "The Triage %s operation is successfully completed.", TRC_OS_SEV_INFO, 4,
     TRC_OS_CATEGORY, 4, QXHSA_OSLOG_EVENT_INFO, 0, 1},
    {"SRV090", "The Triage %s operation did not complete successfully.", TRC_OS_SEV_INFO, 4,
     TRC_OS_CATEGORY, 4, QXHSA_OSLOG_EVENT_INFO, 0, 1},
    {"SRV093", "The Triage Collection %s is successfully uploaded to Triage server.",
     TRC_OS_SEV_INFO, 4, TRC_OS_CATEGORY, 4, QXHSA_OSLOG_EVENT_INFO, 0, 1},
    {"SRV094",
     "Unable to upload the Triage Auto Collection to Triage server because the Korvo Service "
     "Module (HSA) is not running in the server operating system (OS).",
     TRC_OS_SEV_ERROR, 2, TRC_OS_CATEGORY, 1, QXHSA_OSLOG_EVENT_FAILURE, 0, 0},
    {"SRV104", "The Triage End User License Agreement (EULA) is not accepted.", TRC_OS_SEV_INFO, 4,
     TRC_OS_CATEGORY, 5, QXHSA_OSLOG_EVENT_INFO, 0, 0},
    {"SRV105",
     "Unable to detect the host network connection because the network connection in the host "
     "operating system is not available.",
     TRC_OS_SEV_ERROR, 2, TRC_OS_CATEGORY, 5, QXHSA_OSLOG_EVENT_FAILURE, 0, 0},
    {"SRV115", "Unable to upload the Triage Collection because upload to Triage server failed.",
     TRC_OS_SEV_ERROR, 2, TRC_OS_CATEGORY, 1, QXHSA_OSLOG_EVENT_FAILURE, 0, 0},
    {"SRV133",
     "The Triage Collection operation is started by the server Operating System (OS) user %s.",
     TRC_OS_SEV_INFO, 4, TRC_OS_CATEGORY, 5, QXHSA_OSLOG_EVENT_INFO, 0, 1},
    {"SRV134",
     "The Triage Collection requested by the server Operating System (OS) user %s is "
     "successfully created at %s.",
     TRC_OS_SEV_INFO, 4, TRC_OS_CATEGORY, 5, QXHSA_OSLOG_EVENT_INFO, 0, 2},
    {"SRV137",
     "The antivirus scan operation is successfully completed and the Triage Collection %s is "
     "available in the Triage Server.",
     TRC_OS_SEV_INFO, 4, TRC_OS_CATEGORY, 5, QXHSA_OSLOG_EVENT_INFO, 0, 1},
    {"SRV138",
     "The Triage Collection %s is removed from the Triage Server because the antivirus scan "
     "operation on the collection is unsuccessful.",
     TRC_OS_SEV_ERROR, 2, TRC_OS_CATEGORY, 1, QXHSA_OSLOG_EVENT_FAILURE, 0, 1},
    {"SRV139",
     "The Triage Collection %s is not available in the Triage Server because the File Retrieval "
     "Service is not reachable.",
     TRC_OS_SEV_ERROR, 2, TRC_OS_CATEGORY, 1, QXHSA_OSLOG_EVENT_FAILURE, 0, 1},
    {"SRV153",
     "The Triage End User License Agreement (EULA) is accepted by the operating system (OS) "
     "user %s by using the OS interface %s.",
     TRC_OS_SEV_INFO, 4, TRC_OS_CATEGORY, 4, QXHSA_OSLOG_EVENT_INFO, 0, 2},
};
static_assert(sizeof(g_TRC_OS_LC_Config) / sizeof(g_TRC_OS_LC_Config[0]) == TRC_MSG_SRVMAX,
              "one row per event");

// msgNum is signed, so a negative number is refused as well as one past the table. Both loggers
// turn the null into SM_STATUS_NULL_ARGUMENT.
static const TRC_OS_LC_Config *TRCGetEvent(s32 msgNum) {
  if (msgNum < 0 || msgNum >= TRC_MSG_SRVMAX) return nullptr;
  return &g_TRC_OS_LC_Config[msgNum];
}

s32 TRCLogOSMsg(s32 msgNum, ...) {
  const TRC_OS_LC_Config *pEvent = TRCGetEvent(msgNum);
  if (pEvent == nullptr) return SM_STATUS_NULL_ARGUMENT;

  astring message[TRC_LOG_MSG_BUFFER_SIZE];
  const astring *pMessage = pEvent->pMsg;
  if (pEvent->noOfMsgArg > 0) {
    memset(message, 0, sizeof(message));
    va_list args;
    va_start(args, msgNum);
    // Every argument is a string; the texts take exactly noOfMsgArg of them. Longer results
    // are cut at the buffer's end.
    int len = vsnprintf(message, sizeof(message), pEvent->pMsg, args);
    va_end(args);
    if (len < 1) return SM_STATUS_FAILURE;
    pMessage = message;
  }
  s32 status = SMAppendToOSSysLog(pEvent->HSAseverity, pEvent->HSAcategory, pEvent->HSAeventId,
                                  QXHSA_OSLOG_SOURCE, pMessage, pEvent->pMsgId, 0, 0);
  return (status == 0) ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE;
}

// Unlike the system log, this one receives only the message id and the argument strings; the
// table's text is not sent.
s32 TRCLogLCMsg(s32 msgNum, ...) {
  const TRC_OS_LC_Config *pEvent = TRCGetEvent(msgNum);
  if (pEvent == nullptr) return SM_STATUS_NULL_ARGUMENT;

  u32 count = pEvent->noOfMsgArg;
  astring **ppArgs = nullptr;
  if (count > 0) {
    // Holds pointers only: the strings are not copied and must stay valid until the export
    // returns.
    ppArgs = static_cast<astring **>(SMAllocMem(count * sizeof(astring *)));
    if (ppArgs == nullptr) return SM_STATUS_NO_MEMORY;
    va_list args;
    va_start(args, msgNum);
    // Reads exactly as many arguments as the row declares: for SRV137 the count is 1, so a second
    // argument is left unread.
    for (u32 i = 0; i < count; i++)
      ppArgs[i] = const_cast<astring *>(va_arg(args, const astring *));
    va_end(args);
  }
  s32 status = SMHOSMIExportLogLCL(pEvent->pMsgId, count, ppArgs);
  // Releases the pointer array alone; the strings still belong to the caller.
  SMFreeMem(ppArgs);
  return (status == 0) ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE;
}
