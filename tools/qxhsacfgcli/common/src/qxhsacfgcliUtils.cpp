// qxhsacfg: the status query, the periodic SMART log switch and what it needs: the feature
// store, the controller checks, the console messages and the final status report.
#include "qxhsacfgcliUtils.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qxhipmapi.h"
#include "qxhsaagentstatus.h"
#include "qxhsatable.h"
#include "qxhsainipath.h"
#include "qxhsaipmi.h"
#include "qxhsaoslog.h"
#include "qxisocppsecurecompat.h"
#include "qxsupapi.h"

// ------------------------------------------------------------------------------------------
// Tables
// ------------------------------------------------------------------------------------------

const astring *const g_QXHSACFGConsoleMsg[QXHSACFG_CONSOLE_MSG_MAX] = {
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
    /* QXHSACFG_MSG_INVALID_OPTION_VALUE */
    "Invalid option value.",
    /* QXHSACFG_MSG_LIMITED_FUNCTIONALITY */
    QXHSA_TEXT_AGENT_LIMITED_FUNCTIONALITY,
    /* QXHSACFG_MSG_NOT_READY */
    QXHSA_TEXT_AGENT_NOT_READY,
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
    /* QXHSACFG_MSG_INVALID_INPUT */
    "Invalid input.",
};
static_assert(sizeof(g_QXHSACFGConsoleMsg) / sizeof(g_QXHSACFGConsoleMsg[0]) ==
                  QXHSACFG_CONSOLE_MSG_MAX,
              "one console message per QXHSACFG_CONSOLE_MSG");

// Indexed by QXHSACFG_LOG_EVENT, so the entries must keep the order of that enum.
// QXHSACFGUtilsEnableDisableHistoricSmartLog picks one entry by the value it is asked to store and
// hands both of its texts to the system log.
const QXHSACFG_LogEvent g_QXHSACFGLogEvent[QXHSACFG_LOG_EVENT_MAX] = {
    /* QXHSACFG_LOG_FEATURE_ENABLED */
    {"The Periodic SMART log collection feature is enabled successfully.", "HSA0054"},
    /* QXHSACFG_LOG_FEATURE_DISABLED */
    {"The Periodic SMART log collection feature is disabled successfully.", "HSA0055"},
};
static_assert(sizeof(g_QXHSACFGLogEvent) / sizeof(g_QXHSACFGLogEvent[0]) == QXHSACFG_LOG_EVENT_MAX,
              "one log event per QXHSACFG_LOG_EVENT");

// The usage text, one item per line.
static const astring *const g_QXHSACFGUsageLines[] = {
    "",
    "Usage: qxhsacfg options\n",
    " options:",
    "      [--help/-h] ",
    "            To display the help content.",
    "      [--collectperiodicsmartlog/-c]  {TRUE,FALSE}",
    "            Use TRUE/FALSE to Enable/Disable Periodic SMART log collection feature.",
    "      [--gethsastatus/-g]",
    "            Korvo service Module status.",
    "",
};

// The index may come from any s32, so the table's size goes along with it. The result can be null,
// and QXHSACFGPrintMsg tests for that before printing.
const astring *QXHSACFGConsoleMsg(s32 msg) {
  return QXHSATableText(g_QXHSACFGConsoleMsg, QXHSACFG_CONSOLE_MSG_MAX, msg);
}

// Prints the text as an argument, not as a format, so a "%s" inside a message would appear
// literally. The unsupported-platform text needs its placeholder filled and is therefore printed
// directly by QXHSACFGCollectPeriodicSmartLog.
void QXHSACFGPrintMsg(QXHSACFG_CONSOLE_MSG msg) {
  const astring *pText = QXHSACFGConsoleMsg(msg);
  if (pText != NULL) {
    printf("%s\n", pText);
  }
}

// ------------------------------------------------------------------------------------------
// Pure helpers
// ------------------------------------------------------------------------------------------

void QXHSACGFUtilsToLower(const astring *pInString, u32 size, astring *pOutString) {
  // The index outlives the loop because the terminator goes where the copy stopped. With size 4
  // and the input "ABCDEF" the loop writes "abcd" to indexes 0 to 3 and the terminator lands at
  // index 4, so the output buffer must hold size + 1 characters.
  u32 i = 0;
  if (pInString == NULL || pOutString == NULL) {
    return;
  }
  for (; i < size && pInString[i] != '\0'; ++i) {
    // tolower is defined only for EOF and values an unsigned char can hold, so a negative plain
    // char has to be converted first.
    pOutString[i] = (astring)tolower((unsigned char)pInString[i]);
  }
  pOutString[i] = '\0';
}

// Finds the first occurrence of the key and returns the text behind it as a pointer and a length.
// The pointer leads into pReply, so it is valid only while the reply is, and the value has no
// terminator of its own: callers must compare or copy by length. On failure neither output is
// written.
s32 QXHSACFGUtilsReplyValue(const astring *pReply, const astring *pKey, const astring **ppValue,
                            u32 *pValueLen) {
  const astring *pFound = NULL;
  const astring *pLineEnd = NULL;
  size_t textLen = 0;
  // An empty key is refused because strstr would match it at the very start of any reply.
  if (pReply == NULL || pKey == NULL || pKey[0] == '\0' || ppValue == NULL || pValueLen == NULL) {
    return SM_STATUS_FAILURE;
  }
  pFound = strstr(pReply, pKey);
  if (pFound == NULL) {
    return SM_STATUS_FAILURE;
  }
  pFound += strlen(pKey);
  // The value's text runs to the reply's line end (included), bounded by MAX_LENGTH; its last
  // character is the line end and is cut off.
  textLen = strnlen(pFound, MAX_LENGTH);
  // For the key "Mode=" and the reply "Mode=Abc\nNext", the line end is at offset 3, textLen
  // becomes 4 and the reported length is 3. An empty value, "Mode=\n", gives textLen 1 and length
  // 0, which still counts as found.
  pLineEnd = (const astring *)memchr(pFound, '\n', textLen);
  if (pLineEnd != NULL) {
    textLen = (size_t)(pLineEnd - pFound) + 1;
  }
  *ppValue = pFound;
  *pValueLen = (textLen > 0) ? (u32)(textLen - 1) : 0;
  return 0;
}

// The minor number matters only when the major numbers are equal. With a minimum of 4.40, version
// 5.10 passes on its major number alone, 4.40 passes because the limit is inclusive, and 4.39 and
// 3.99 are refused.
booln QXHSACFGUtilsIsFwSupported(u16 majorVersion, u16 minorVersion) {
  if (majorVersion > QXHSACFG_FW_MIN_MAJOR) {
    return TRUE;
  }
  if (majorVersion == QXHSACFG_FW_MIN_MAJOR && minorVersion >= QXHSACFG_FW_MIN_MINOR) {
    return TRUE;
  }
  return FALSE;
}

void QXHSACFGUtilsBuildFwVersionRequest(EsmIPMICmdIoctlReq *pReq) {
  static const u8 kData[] = {QXHSACFG_FW_REQUEST_DATA};
  if (pReq == NULL) {
    return;
  }
  memset(pReq, 0, sizeof(*pReq));
  (void)QXHSAIPMIFillRequest(pReq, QXHSA_IPMI_NETFN_OEM_LUN0, QXHSACFG_FW_COMMAND, kData,
                             sizeof kData, QXHSACFG_FW_RSP_LEN);
  pReq->Status = SM_STATUS_FAILURE;
}

s32 QXHSACFGUtilsParseFwVersionResponse(const EsmIPMICmdIoctlReq *pRsp, u16 *pMajorVersion,
                                        u16 *pMinorVersion) {
  s32 completionCode = 0;
  const u8 *pData = NULL;
  u32 dataLen = 0;
  if (pRsp == NULL || pMajorVersion == NULL || pMinorVersion == NULL) {
    return SM_STATUS_FAILURE;
  }
  completionCode = QXHSAIPMICompletionCode(pRsp);
  if (completionCode != QXHSA_IPMI_CC_OK) {
    return completionCode;  // -1 for a reply that holds no completion code
  }
  pData = QXHSAIPMIResponseData(pRsp, &dataLen);
  // A completed reply that stops before the version bytes carries no version.
  if (dataLen < QXHSACFG_FW_RSP_MIN_DATA) {
    return SM_STATUS_FAILURE;
  }
  *pMajorVersion = pData[0];
  *pMinorVersion = pData[1];
  return 0;
}

// ------------------------------------------------------------------------------------------
// Console
// ------------------------------------------------------------------------------------------

void qxhsacfgUsage(void) {
  for (const astring *pLine : g_QXHSACFGUsageLines) {
    // Each item gets a line end here, so the "Usage:" item, which carries one of its own, is
    // followed by a blank line.
    printf("%s\n", pLine);
  }
}

// Hands the status back unchanged, so callers can end with a return of this call. Just two codes
// have a text here; for other failures the caller prints its own message first.
s32 QXHSACFGFinalStatusReport(s32 status) {
  if (status == SM_HOSMI_LIMITED_FUNCTIONALITY) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_LIMITED_FUNCTIONALITY);
  } else if (status == SM_HOSMI_SERVICE_NOT_READY) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_NOT_READY);
  }
  return status;
}

// ------------------------------------------------------------------------------------------
// Feature store
// ------------------------------------------------------------------------------------------

s32 QXHSACFGUtilsInitPersistedStore(const astring *pINIFileName, astring *pPath, u32 pathSize) {
  astring installDir[SM_PATH_BUFFER_SIZE] = {0};
  // The path is formed in at most QXHSACFG_INI_PATH_SIZE bytes, whatever the caller's buffer.
  const u32 size = (pathSize < QXHSACFG_INI_PATH_SIZE) ? pathSize : QXHSACFG_INI_PATH_SIZE;
  // Callers see one failure code whatever the path lookup returned, and must not use pPath after
  // it.
  if (QXHSAGetIniFilePath(installDir, sizeof(installDir), pINIFileName, pPath, size) != 0) {
    return SM_STATUS_FAILURE;
  }
  return 0;
}

// Turns the stored flag into the text that the enable and disable paths compare with. A failed
// read returns the library's own status, while bad arguments, a failed path lookup or a value
// buffer that is too small give SM_STATUS_FAILURE.
s32 QXHSACFGUtilsReadFromPersistedStore(const astring *pININame, const astring *pINISection,
                                        const astring *pINITag, astring *pINIValue,
                                        u32 INIValueSize) {
  astring iniPath[QXHSACFG_INI_PATH_SIZE] = {0};
  u32 stored = 0;
  u32 defaultValue = 0;
  u32 valueSize = sizeof(stored);
  s32 status = SM_STATUS_FAILURE;
  if (pINISection == NULL || pINITag == NULL || pINIValue == NULL || INIValueSize == 0) {
    return SM_STATUS_FAILURE;
  }
  if (QXHSACFGUtilsInitPersistedStore(pININame, iniPath, sizeof(iniPath)) != 0) {
    return SM_STATUS_FAILURE;
  }
  status = SMReadINIPathFileValue(pINISection, pINITag, SM_INI_TYPE_BOOLN, &stored, &valueSize,
                                  &defaultValue, sizeof(defaultValue), iniPath, 1);
  if (status != 0) {
    return status;
  }
  // Just 1 reads as true; any other number, including the initial 0, reads as false.
  if (strcpy_s(pINIValue, INIValueSize,
               (stored == 1) ? QXHSACFG_VALUE_TRUE : QXHSACFG_VALUE_FALSE) != 0) {
    return SM_STATUS_FAILURE;
  }
  return 0;
}

s32 QXHSACFGUtilsSaveToPersistedStore(const astring *pININame, const astring *pINISection,
                                      const astring *pINITag, const astring *pINIValue) {
  astring iniPath[QXHSACFG_INI_PATH_SIZE] = {0};
  booln value = 0;
  if (pINISection == NULL || pINITag == NULL || pINIValue == NULL) {
    return SM_STATUS_FAILURE;
  }
  if (QXHSACFGUtilsInitPersistedStore(pININame, iniPath, sizeof(iniPath)) != 0) {
    return SM_STATUS_FAILURE;
  }
  // The comparison is exact and case-sensitive, so any text other than QXHSACFG_VALUE_TRUE is
  // written as 0. Callers pass the constants, not what the user typed.
  value = (strcmp(pINIValue, QXHSACFG_VALUE_TRUE) == 0) ? 1 : 0;
  return SMWriteINIPathFileValue(pINISection, pINITag, SM_INI_TYPE_BOOLN, &value, sizeof(value),
                                 iniPath, 1);
}

// A copy of a text in a block of the support library, or null.
static astring *QXHSACFGUtilsDupText(const astring *pText) {
  size_t len = strlen(pText);
  // The extra byte holds the terminator, which memcpy copies along with the text. The caller owns
  // the block and must release it with SMFreeMem.
  astring *pCopy = (astring *)SMAllocMem((u32)(len + 1));
  if (pCopy != NULL) {
    memcpy(pCopy, pText, len + 1);
  }
  return pCopy;
}

s32 QXHSACFGUtilsEnableDisableHistoricSmartLog(const astring *pINIValueToWrite) {
  s32 status = SM_STATUS_FAILURE;
  s32 saveStatus = SM_STATUS_FAILURE;
  astring *pMessage = NULL;
  astring *pMessageID = NULL;
  const QXHSACFG_LogEvent *pEvent = NULL;
  if (pINIValueToWrite == NULL) {
    return SM_STATUS_FAILURE;
  }
  pEvent = &g_QXHSACFGLogEvent[(strcmp(pINIValueToWrite, QXHSACFG_VALUE_TRUE) == 0)
                                   ? QXHSACFG_LOG_FEATURE_ENABLED
                                   : QXHSACFG_LOG_FEATURE_DISABLED];
  pMessage = QXHSACFGUtilsDupText(pEvent->pMessage);
  pMessageID = QXHSACFGUtilsDupText(pEvent->pMessageID);
  if (pMessage == NULL || pMessageID == NULL) {
    status = SM_STATUS_NO_MEMORY;
    goto cleanup;
  }
  for (int attempt = 0; attempt < QXHSACFG_ATTEMPTS; ++attempt) {
    saveStatus = QXHSACFGUtilsSaveToPersistedStore(QXHSACFG_STORE_FILE, QXHSACFG_STORE_SECTION,
                                                   QXHSACFG_STORE_KEY, pINIValueToWrite);
    if (saveStatus == 0) {
      break;
    }
  }
  if (saveStatus != 0) {
    status = SM_STATUS_FAILURE;
    goto cleanup;
  }
  // The store holds the new value from here on, whether or not the entry can be written.
  status = (SMAppendToOSSysLog(QXHSACFG_LOG_SEVERITY, QXHSACFG_LOG_CATEGORY, QXHSA_OSLOG_EVENT_INFO,
                               QXHSA_OSLOG_SOURCE, pMessage, pMessageID, 0, 0) == 0)
               ? 0
               : SM_STATUS_FAILURE;
cleanup:
  SMFreeMem(pMessage);
  SMFreeMem(pMessageID);
  return status;
}

// ------------------------------------------------------------------------------------------
// Controller
// ------------------------------------------------------------------------------------------

s32 QXHSACFGUtilsIsSMARTEnabled(booln *pSMARTenabled) {
  s32 status = SM_STATUS_FAILURE;
  astring *pResponse = NULL;
  const astring *pValue = NULL;
  u32 valueLen = 0;
  const u32 onLen = (u32)strlen(QXHSACFG_SMART_ON_VALUE);
  if (pSMARTenabled == NULL) {
    return SM_STATUS_FAILURE;
  }
  // A call that reports success but delivers no text is also a failure, since there is nothing to
  // search. The jump still passes through the release of pResponse.
  if (QXHIPMCtlcfgPassthru(QXHSACFG_SMART_COMMAND, &pResponse) != 0 || pResponse == NULL) {
    goto cleanup;
  }
  // The value must equal the "on" text in both length and content. A longer value that merely
  // begins with it counts as off.
  if (QXHSACFGUtilsReplyValue(pResponse, QXHSACFG_SMART_KEY, &pValue, &valueLen) != 0) {
    goto cleanup;
  }
  *pSMARTenabled =
      (valueLen == onLen && strncmp(pValue, QXHSACFG_SMART_ON_VALUE, onLen) == 0) ? 1 : 0;
  status = 0;
cleanup:
  SMFreeMem(pResponse);
  return status;
}

// Returns 0 when the SATA mode value starts with the AHCI text. A non-null pCurrentMode also
// receives the value and needs room for MAX_LENGTH characters, since the value has at most
// MAX_LENGTH - 1 plus the terminator.
s32 QXISCFGUtilsSMGetControllerMode(astring *pCurrentMode) {
  s32 status = SM_STATUS_FAILURE;
  astring *pResponse = NULL;
  const astring *pValue = NULL;
  u32 valueLen = 0;
  u16 majorVersion = 0;
  u16 minorVersion = 0;
  const u32 ahciLen = (u32)strlen(QXHSACFG_SATA_AHCI_VALUE);
  s32 passStatus = 0;

  (void)QXHIPMGetKorvoFwVersion(&majorVersion, &minorVersion);
  // The version query's own status is dropped. Both numbers start at 0, so a query that leaves
  // them unset is turned away here before any command is sent.
  if (majorVersion < QXHSACFG_FW_MIN_MAJOR) {
    return SM_STATUS_FAILURE;
  }
  passStatus = QXHIPMCtlcfgPassthru(QXHSACFG_SATA_COMMAND, &pResponse);
  // The pass-through's own code is returned, which lets the caller tell a failed query from a mode
  // that was read and is not AHCI, unless that code is itself SM_STATUS_FAILURE.
  if (passStatus != 0) {
    status = passStatus;
    goto cleanup;
  }
  // Success without text yields 0 and leaves pCurrentMode unwritten, so a caller that wants the
  // mode must preset its buffer.
  if (pResponse == NULL) {
    status = 0;
    goto cleanup;
  }
  if (QXHSACFGUtilsReplyValue(pResponse, QXHSACFG_SATA_KEY, &pValue, &valueLen) != 0) {
    status = SM_STATUS_FAILURE;
    goto cleanup;
  }
  if (pCurrentMode != NULL) {
    memcpy(pCurrentMode, pValue, valueLen);  // valueLen < MAX_LENGTH
    pCurrentMode[valueLen] = '\0';
  }
  // Unlike the SMART check, this compares only the beginning, so a value with further text after
  // the AHCI word still passes.
  status = (valueLen >= ahciLen && strncmp(pValue, QXHSACFG_SATA_AHCI_VALUE, ahciLen) == 0)
               ? 0
               : SM_STATUS_FAILURE;
cleanup:
  SMFreeMem(pResponse);
  return status;
}

s32 APMDiscoveryGetKorvoFwVersion(u16 *majorVersion, u16 *minorVersion) {
  EsmIPMICmdIoctlReq record;
  if (majorVersion == NULL || minorVersion == NULL) {
    return SM_STATUS_FAILURE;
  }
  // One record serves as request and response: the command overwrites it in place, so it has to be
  // built anew for each attempt.
  QXHSACFGUtilsBuildFwVersionRequest(&record);
  // QXHIPMCommand yields a truth value, not a status, hence the negation where other calls are
  // compared with 0.
  if (!QXHIPMCommand(&record, &record)) {
    return SM_STATUS_FAILURE;
  }
  return QXHSACFGUtilsParseFwVersionResponse(&record, majorVersion, minorVersion);
}

// ------------------------------------------------------------------------------------------
// Commands
// ------------------------------------------------------------------------------------------

s32 QXHSACFGGetHSAStatus(void) {
  // The mode decides both text and result: not started prints a message and fails, connected
  // prints one and gives 0, and any other mode is returned as the status, with a text if
  // QXHSACFGFinalStatusReport has one for it.
  s32 runMode = SMHOSMIGetHSARunningMode();
  if (runMode == SM_HOSMI_SERVICE_NOT_STARTED) {
    printf("\n%s\n", g_QXHSACFGConsoleMsg[QXHSACFG_MSG_HSA_NOT_RUNNING]);
    return SM_STATUS_FAILURE;
  }
  if (runMode == QXHSACFG_MODE_CONNECTED) {
    printf("\n%s\n", g_QXHSACFGConsoleMsg[QXHSACFG_MSG_HSA_CONNECTED]);
    return 0;
  }
  return QXHSACFGFinalStatusReport(runMode);
}

// Sets the controller SMART attribute, up to three attempts without pause; the last status.
static s32 QXHSACFGSetControllerSmart(u8 state) {
  s32 status = SM_STATUS_FAILURE;
  for (int attempt = 0; attempt < QXHSACFG_ATTEMPTS; ++attempt) {
    status = SMHOSMIExportConfigureFeature(QXHSACFG_SMART_FQDD, state);
    if (status == 0) {
      break;
    }
  }
  return status;
}

// Asks for the confirmation on standard input and, on "y", switches the controller SMART
// feature on before the store; a failed store switches it back off.
static s32 QXHSACFGEnableWithConfirmation(void) {
  s32 status = 0;
  s32 switchStatus = SM_STATUS_FAILURE;
  astring *pAnswer = (astring *)SMAllocMem(QXHSACFG_ANSWER_BUFFER_SIZE);
  if (pAnswer == NULL) {
    return SM_STATUS_NO_MEMORY;
  }
  memset(pAnswer, 0, QXHSACFG_ANSWER_BUFFER_SIZE);
  printf("%s", g_QXHSACFGConsoleMsg[QXHSACFG_MSG_CONFIRM_PROMPT]);
  // The prompt has no line end, so without the flush it could remain in the output buffer while
  // the program already waits for input.
  fflush(stdout);
  // One answer character and its line end, nothing else.
  if (fgets(pAnswer, QXHSACFG_ANSWER_BUFFER_SIZE, stdin) == NULL ||
      strnlen(pAnswer, QXHSACFG_ANSWER_BUFFER_SIZE) != 2 || pAnswer[1] != '\n') {
    // "y" plus Enter has length 2 and passes. Enter alone has length 1, end of input gives null,
    // and "yes" fails either by its length or, if the buffer cuts it short, because its second
    // character is not the line end.
    QXHSACFGPrintMsg(QXHSACFG_MSG_INVALID_INPUT);
    QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLE_FAILED);
    status = 0;
    goto cleanup;
  }
  switch (tolower((unsigned char)pAnswer[0])) {
    case 'y':
      // SMART comes first because the periodic log depends on it. If this step fails, the store
      // has not been touched and there is nothing to undo.
      status = QXHSACFGSetControllerSmart(1);
      if (status != 0) {
        QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLE_FAILED);
        status = QXHSACFGFinalStatusReport(status);
        break;
      }
      switchStatus = QXHSACFGUtilsEnableDisableHistoricSmartLog(QXHSACFG_VALUE_TRUE);
      if (switchStatus == 0) {
        QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLED_SUCCESS);
        status = 0;
        break;
      }
      // SMART was off when this function was entered, so switching it off again restores the
      // controller's earlier state.
      status = QXHSACFGSetControllerSmart(0);
      if (status != 0) {
        status = QXHSACFGFinalStatusReport(status);
        break;
      }
      // Controller restored; the feature stays off, so the run reports the switch's failure.
      QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLE_FAILED);
      status = QXHSACFGFinalStatusReport(switchStatus);
      break;
    case 'n':
      QXHSACFGPrintMsg(QXHSACFG_MSG_DISABLED_SUCCESS);
      status = 0;
      break;
    default:
      QXHSACFGPrintMsg(QXHSACFG_MSG_INVALID_INPUT);
      QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLE_FAILED);
      status = 0;
      break;
  }
cleanup:
  SMFreeMem(pAnswer);
  return status;
}

// Compares the stored flag first, so a feature that is already on costs no controller query and
// leaves no log entry.
static s32 QXHSACFGEnablePath(const astring *pStoredValue) {
  s32 status = SM_STATUS_FAILURE;
  booln smartEnabled = 0;
  if (strcmp(pStoredValue, QXHSACFG_VALUE_TRUE) == 0) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_ALREADY_ENABLED);
    return 0;
  }
  status = QXHSACFGUtilsIsSMARTEnabled(&smartEnabled);
  if (status != 0) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLE_FAILED);
    return QXHSACFGFinalStatusReport(status);
  }
  // Consent is needed only here, because enabling would then also change the controller. When
  // SMART is already on, the store write below is enough.
  if (!smartEnabled) {
    return QXHSACFGEnableWithConfirmation();
  }
  status = QXHSACFGUtilsEnableDisableHistoricSmartLog(QXHSACFG_VALUE_TRUE);
  if (status != 0) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLE_FAILED);
    return QXHSACFGFinalStatusReport(status);
  }
  QXHSACFGPrintMsg(QXHSACFG_MSG_ENABLED_SUCCESS);
  return 0;
}

// Clears only the stored flag. The controller's SMART attribute is left as it is, even if enabling
// the feature had switched it on.
static s32 QXHSACFGDisablePath(const astring *pStoredValue) {
  s32 status = SM_STATUS_FAILURE;
  if (strcmp(pStoredValue, QXHSACFG_VALUE_TRUE) != 0) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_ALREADY_DISABLED);
    return 0;
  }
  status = QXHSACFGUtilsEnableDisableHistoricSmartLog(QXHSACFG_VALUE_FALSE);
  if (status != 0) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_DISABLE_FAILED);
    return QXHSACFGFinalStatusReport(status);
  }
  QXHSACFGPrintMsg(QXHSACFG_MSG_DISABLED_SUCCESS);
  return 0;
}

// Checks run in a fixed order: service started, firmware reachable and recent enough, SATA mode,
// number and length of arguments, service ready, stored value, and finally the exact option and
// value. A mistyped option on an unsupported platform therefore reports the platform, not the
// usage.
s32 QXHSACFGCollectPeriodicSmartLog(int argc, astring **argv) {
  s32 status = SM_STATUS_FAILURE;
  s32 runMode = 0;
  s32 fwStatus = SM_STATUS_FAILURE;
  u16 majorVersion = 0;
  u16 minorVersion = 0;
  size_t optionLen = 0;
  size_t valueLen = 0;
  astring storedValue[QXHSACFG_INI_VALUE_SIZE] = {0};
  astring *pOption = NULL;
  astring *pValue = NULL;

  // argv[0] is needed later as the command name in the unsupported-platform message.
  if (argc < 1 || argv == NULL || argv[0] == NULL) {
    return SM_STATUS_FAILURE;
  }
  runMode = SMHOSMIGetHSARunningMode();
  if (runMode == SM_HOSMI_SERVICE_NOT_STARTED) {
    printf("\n%s\n", g_QXHSACFGConsoleMsg[QXHSACFG_MSG_HSA_NOT_STARTED]);
    return SM_STATUS_FAILURE;
  }
  for (int attempt = 0; attempt < QXHSACFG_ATTEMPTS; ++attempt) {
    fwStatus = APMDiscoveryGetKorvoFwVersion(&majorVersion, &minorVersion);
    if (fwStatus == 0) {
      break;
    }
    // Printed for each failed attempt, so the user can see this line several times, even when a
    // later attempt succeeds.
    QXHSACFGPrintMsg(QXHSACFG_MSG_KORVO_COMM_FAILED);
  }
  if (fwStatus != 0) {
    return SM_STATUS_FAILURE;
  }
  if (!QXHSACFGUtilsIsFwSupported(majorVersion, minorVersion)) {
    // This table entry is used as the format itself, and its single %s takes the program name. Any
    // change to that text must keep exactly one such placeholder.
    printf(g_QXHSACFGConsoleMsg[QXHSACFG_MSG_UNSUPPORTED_PLATFORM], argv[0]);
    printf("\n");
    return SM_STATUS_FAILURE;
  }
  // Null is passed because only the verdict matters here, not the mode's text.
  status = QXISCFGUtilsSMGetControllerMode(NULL);
  if (status == SM_STATUS_FAILURE) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_NOT_AHCI);
    return SM_STATUS_FAILURE;
  }
  // Three means program name, option and value. The main function lets two to four arguments
  // through, so argc can be 3 to 5 here.
  if (argc != 3) {
    QXHSACFGPrintMsg(QXHSACFG_MSG_INVALID_OPTION_VALUE);
    qxhsacfgUsage();
    return QXHSACFGFinalStatusReport(status);
  }
  optionLen = strnlen(argv[1], MAX_LENGTH);
  // A cheap filter by length only: "-x" is as long as "-c" and gets past it, to be caught by the
  // comparison after lower-casing.
  if (optionLen != strlen(QXHSACFG_OPT_SMARTLOG_LONG) &&
      optionLen != strlen(QXHSACFG_OPT_SMARTLOG_SHORT)) {
    qxhsacfgUsage();
    return QXHSACFGFinalStatusReport(status);
  }
  // The mode was read at the start but is acted on only now, so platform and argument errors take
  // precedence over a service that is not ready.
  if (runMode == SM_HOSMI_SERVICE_NOT_READY || runMode == SM_HOSMI_LIMITED_FUNCTIONALITY) {
    return QXHSACFGFinalStatusReport(runMode);
  }
  status =
      QXHSACFGUtilsReadFromPersistedStore(QXHSACFG_STORE_FILE, QXHSACFG_STORE_SECTION,
                                          QXHSACFG_STORE_KEY, storedValue, sizeof(storedValue));
  if (status != 0) {
    return QXHSACFGFinalStatusReport(status);
  }

  // The extra byte is for QXHSACGFUtilsToLower, which can put its terminator at index MAX_LENGTH.
  pOption = (astring *)SMAllocMem(MAX_LENGTH + 1);
  pValue = (astring *)SMAllocMem(MAX_LENGTH + 1);
  if (pOption == NULL || pValue == NULL) {
    status = SM_STATUS_NO_MEMORY;
    goto cleanup;
  }
  QXHSACGFUtilsToLower(argv[1], MAX_LENGTH, pOption);
  if (strcmp(pOption, QXHSACFG_OPT_SMARTLOG_LONG) != 0 &&
      strcmp(pOption, QXHSACFG_OPT_SMARTLOG_SHORT) != 0) {
    qxhsacfgUsage();
    // A wrong option or value ends the run with status 0 after the usage text; callers cannot
    // recognise it by the status.
    status = 0;
    goto cleanup;
  }
  valueLen = strnlen(argv[2], MAX_LENGTH);
  // With TRUE and FALSE as the valid words, "yes" has 3 letters and stops here with the usage
  // alone, while "maybe" has 5, passes, and reaches the last branch below, which also prints the
  // invalid-value message.
  if (valueLen != strlen(QXHSACFG_VALUE_TRUE) && valueLen != strlen(QXHSACFG_VALUE_FALSE)) {
    qxhsacfgUsage();
    status = 0;
    goto cleanup;
  }
  QXHSACGFUtilsToLower(argv[2], MAX_LENGTH, pValue);
  // Compares the lower-cased copy, so the case the user typed makes no difference.
  if (strcmp(pValue, QXHSACFG_VALUE_TRUE) == 0) {
    status = QXHSACFGEnablePath(storedValue);
  } else if (strcmp(pValue, QXHSACFG_VALUE_FALSE) == 0) {
    status = QXHSACFGDisablePath(storedValue);
  } else {
    QXHSACFGPrintMsg(QXHSACFG_MSG_INVALID_OPTION_VALUE);
    qxhsacfgUsage();
    status = 0;
  }
// Each exit after the allocations comes through here, so a new early exit below them must jump to
// this label instead of returning.
cleanup:
  SMFreeMem(pOption);
  SMFreeMem(pValue);
  return status;
}
