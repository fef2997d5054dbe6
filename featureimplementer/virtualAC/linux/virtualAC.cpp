// Invoke-ACPowerCycle: entry point, help, time stamp, the ESXi platform check and the ESXi
// back-end. The build selects the back-end the entry point runs: QXHSA_BIOS_BACKEND_ESXI 1
// for the ESXi one (the delivered tool), 0 for the direct one, whose build also checks that
// the host is one of the maker's systems (supportedPlatformCheckVac).
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qxhbasapi.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxhsaoslog.h"
#include "qxisocppsecurecompat.h"
#include "qxsmihelper.h"
#include "qxsupapi.h"
#include "virtualAC.h"

#ifndef QXHSA_BIOS_BACKEND_ESXI
#define QXHSA_BIOS_BACKEND_ESXI 1
#endif

astring g_timeBuffer[VAC_TIME_BUFFER_SIZE];

namespace {

const astring kOptRequest[] = "request";
const astring kOptStatus[] = "get-status";
const astring kOptCancel[] = "cancel";
const astring kOptHelpShort[] = "-h";
const astring kOptHelpLong[] = "--help";

// Set after a request or cancel succeeded; a non-empty value gives the MUT line at exit.
astring g_feature[VAC_FEATURE_SIZE];

void PrintLine(VAC_MSG msg) { printf("%s\n", g_VACMessages[msg]); }

s32 Backend(u32 opr, int *pOperation) {
  return QXHSA_BIOS_BACKEND_ESXI ? virtualACOperationEsxi(opr, pOperation)
                                 : virtualACOperation(opr, pOperation);
}

// Platform check of the delivered build: host information, and the system ID extension.
bool PlatformSupported(void) {
  MachineData machine;
  u16 sysIdExt = 0;
  u32 sysPrdCls = 0;
  memset(&machine, 0, sizeof(machine));
  if (!QXHSA_BIOS_BACKEND_ESXI && supportedPlatformCheckVac() != VAC_SUCCESS) return false;
  if (!QXHBASHostInfo(&machine)) return false;
  if (!QXHBASHostInfoEx(&machine.MachineID, &sysIdExt, &sysPrdCls)) return false;
  if (sysIdExt <= VAC_SYSIDEXT_MAX_UNSUPPORTED || sysIdExt == VAC_SYSIDEXT_EXCLUDED) return false;
  return true;
}

s32 RefuseNotSupported(void) {
  PrintLine(VAC_MSG_NOT_SUPPORTED);
  return 0;
}

// The privilege refusal: logged first, then printed. -1 when the text cannot be allocated.
s32 RefusePrivilege(const astring *pUser) {
  size_t size = strlen(pUser) + VAC_PRIVILEGE_EXTRA;
  astring *pText = (astring *)SMAllocMem((u32)size);
  if (pText == NULL) return VAC_EXIT_NO_MEMORY;
  snprintf(pText, size, g_VACMessages[VAC_MSG_UNPRIVILEGED_FMT], pUser);
  (void)SMAppendToOSSysLog(VAC_LOG_SEVERITY_REFUSAL, VAC_LOG_CATEGORY, QXHSA_OSLOG_EVENT_PRIVILEGE,
                           VAC_LOG_SOURCE, pText, VAC_MSGID_PRIVILEGE, 0, 0);
  printf("%s\n", pText);
  SMFreeMem(pText);
  return VAC_USER_PRIVILEGE_NOT_SUPPORTED;
}

// A request or cancel that the BIOS carried out: controller log, console, OS log.
s32 ReportSuccess(bool isRequest, const astring *pUser) {
  size_t size = strlen(pUser) + 1 + strlen(g_timeBuffer) + 1 +
                (isRequest ? VAC_ACTIVATED_EXTRA : VAC_CANCELLED_EXTRA);
  const astring *pMessageId = isRequest ? VAC_MSGID_REQUEST : VAC_MSGID_CANCEL;
  astring *pArgs[2] = {(astring *)pUser, g_timeBuffer};
  s32 status = 0;
  astring *pText = (astring *)SMAllocMem((u32)size);
  if (pText == NULL) return 0;
  snprintf(g_feature, sizeof(g_feature), "%.11s",
           isRequest ? VAC_FEATURE_ACTIVATE : VAC_FEATURE_CANCEL);
  snprintf(pText, size, g_VACMessages[isRequest ? VAC_MSG_ACTIVATED_FMT : VAC_MSG_CANCELLED_FMT],
           pUser, g_timeBuffer);
  status = SMHOSMIExportLogLCL(pMessageId, 2, pArgs);
  printf("%s\n", pText);
  (void)SMAppendToOSSysLog(VAC_LOG_SEVERITY_DONE, VAC_LOG_CATEGORY,
                           isRequest ? QXHSA_OSLOG_EVENT_INFO : QXHSA_OSLOG_EVENT_CANCEL,
                           VAC_LOG_SOURCE, pText, pMessageId, 0, 0);
  SMFreeMem(pText);
  return status;
}

// The outcome of the last back-end call, chosen by the operation the back-end reported.
s32 Outcome(int operation, s32 result, const astring *pUser) {
  switch (operation) {
    case VAC_OPR_REQUEST:
      if (result != 0) {
        PrintLine(VAC_MSG_ACTIVATION_FAILED);
        return result;
      }
      return ReportSuccess(true, pUser);
    case VAC_OPR_CANCEL:
      if (result != 0) {
        PrintLine(VAC_MSG_CANCEL_FAILED);
        return result;
      }
      return ReportSuccess(false, pUser);
    default:
      if (result == VAC_STATE_NONE) {
        PrintLine(VAC_MSG_NONE_PENDING);
        return 0;
      }
      if (result == VAC_STATE_PENDING) {
        PrintLine(VAC_MSG_PENDING);
        return 1;
      }
      return result;
  }
}

s32 Dispatch(const astring *pOption, const astring *pUser) {
  int operation = VAC_OPR_NONE;
  s32 result = 0;
  if (strcmp(pOption, kOptStatus) == 0) {
    if (Backend(VAC_OPR_STATUS, &operation) < 0) return RefuseNotSupported();
    result = Backend(VAC_OPR_STATUS, &operation);
    return Outcome(operation, result, pUser);
  }
  if (strcmp(pOption, kOptRequest) == 0) {
    result = Backend(VAC_OPR_STATUS, &operation);
    if (result < 0) return RefuseNotSupported();
    if (result == VAC_STATE_PENDING) {
      PrintLine(VAC_MSG_ALREADY_SET);
      return 0;
    }
    result = Backend(VAC_OPR_REQUEST, &operation);
    return Outcome(operation, result, pUser);
  }
  if (strcmp(pOption, kOptCancel) == 0) {
    if (Backend(VAC_OPR_STATUS, &operation) < 0) return RefuseNotSupported();
    if (Backend(VAC_OPR_STATUS, &operation) == VAC_STATE_NONE) {
      PrintLine(VAC_MSG_NOT_PENDING);
      return 0;
    }
    result = Backend(VAC_OPR_CANCEL, &operation);
    return Outcome(operation, result, pUser);
  }
  help();
  return 0;
}

void LogUsage(void) {
  astring usageMessage[VAC_USAGE_MESSAGE_SIZE];
  if (g_feature[0] == '\0') return;
  snprintf(usageMessage, sizeof(usageMessage), VAC_MUT_DETAILS_FMT, g_feature);
  (void)SMlogHSAMUTMessages(VAC_MUT_FEATURE, usageMessage);
}

}  // namespace

void help(void) {
  for (int msg = VAC_MSG_HELP_USAGE; msg <= VAC_MSG_HELP_CANCEL; ++msg) PrintLine((VAC_MSG)msg);
}

void getCurrentTime(void) {
  astring text[SMI_TIME_TEXT_SIZE];
  (void)SMILocalTimeText(time(NULL), text, sizeof(text), NULL);
  snprintf(g_timeBuffer, sizeof(g_timeBuffer), "%s", text);
}

s32 virtualACOperationEsxi(u32 opr, int *operation) {
  smi_cmd_req req;
  u32 arg = 0;
  s32 result = SM_STATUS_FAILURE;
  if (SMIEsxChannelOpen() != VMK_OK) return SM_STATUS_FAILURE;
  switch (opr) {
    case VAC_OPR_REQUEST:
      arg = VAC_ARG_REQUEST;
      break;
    case VAC_OPR_CANCEL:
      arg = VAC_ARG_CANCEL;
      break;
    case VAC_OPR_STATUS:
      arg = VAC_ARG_STATUS;
      break;
    default:
      SMIEsxChannelClose();
      return SM_STATUS_FAILURE;
  }
  SMIEsxBuildSmiCmdReq(&req, CBSELECT_VIRTUALAC, arg, 0);
  if (operation != NULL) *operation = (int)opr;
  // A failed invoke never reached the BIOS: its zero-filled result words would read as
  // "done", so it is a failure.
  if (SMIEsxChannelInvoke(QXHSA_ESX_CB_SMI_COMMAND, &req, NULL) == VMK_OK)
    result = (s32)(opr == VAC_OPR_STATUS ? req.ciBuf.cbRES2 : req.ciBuf.cbRES1);
  SMIEsxChannelClose();
  return result;
}

int main(int argc, char **argv) {
  astring option[VAC_OPTION_SIZE];
  const astring *pUser = NULL;
  s32 status = QXHSAIntegrityCheck();
  if (status != 0) return status;

  memset(option, 0, sizeof(option));
  memset(g_feature, 0, sizeof(g_feature));
  if (isThisXen()) {
    PrintLine(VAC_MSG_UNSUPPORTED_OS);
    status = VAC_EXIT_XEN;
    goto done;
  }
  if (argc != 2 || strlen(argv[1]) > VAC_OPTION_MAX_LEN) {
    help();
    status = VAC_EXIT_USAGE;
    goto mut;
  }
  memcpy(option, argv[1], strlen(argv[1]) + 1);
  if (strcmp(option, kOptHelpShort) == 0 || strcmp(option, kOptHelpLong) == 0) {
    help();
    status = VAC_EXIT_USAGE;
    goto mut;
  }
  pUser = SMIGetActingUser();
  if (CheckUserPrivilege() != 0) {
    status = RefusePrivilege(pUser);
    goto mut;
  }
  getCurrentTime();
  if (GetSmmSecurityMitigationState() == 0) {
    PrintLine(VAC_MSG_SMM_ENABLED);
    PrintLine(VAC_MSG_NOT_SUPPORTED);
    status = VAC_EXIT_NOT_SUPPORTED;
    goto mut;
  }
  if (!PlatformSupported()) {
    PrintLine(VAC_MSG_NOT_SUPPORTED);
    status = VAC_EXIT_NOT_SUPPORTED;
    goto mut;
  }
  status = Dispatch(option, pUser);
mut:
  LogUsage();
done:
  fflush(stdout);
  // The status query's text is its result: text that could not be written fails the run.
  if (strcmp(option, kOptStatus) == 0) status = QXHSACloseOutput(status);
  return QXHSAExitStatus(status);
}
