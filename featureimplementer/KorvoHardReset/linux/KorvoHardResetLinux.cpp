// Invoke-KorvoHardReset: entry point, the direct and the ESXi back-end.
// The build selects the back-end the entry point runs: QXHSA_BIOS_BACKEND_ESXI 1 for the
// ESXi one (the delivered tool), 0 for the direct one.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "KorvoHardReset.h"
#include "qxhbasapi.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxhsaoslog.h"
#include "qxsmihelper.h"
#include "qxsupapi.h"

#ifndef QXHSA_BIOS_BACKEND_ESXI
// Runs the command-line tool that hard-resets the controller. After an integrity check, main reads
// the options, asks for confirmation unless forced, and tests privilege, secure boot and platform
// before it calls the back-end chosen at build time. The back-end's result code then decides what
// is printed and logged: a success leaves the log request and a success entry, while known
// failures go through a table of outcomes. The direct back-end tries WMI and then the BIOS calling
// interface, and the ESXi one goes through the kernel module's channel.
#define QXHSA_BIOS_BACKEND_ESXI 1
#endif

namespace {

const astring kForceOption[] = "-F";

// Confirmation outcome.
enum KHRAnswer { KHR_ANSWER_PROCEED, KHR_ANSWER_STOP };

void PrintLine(const astring *pText) { printf("%s\n", pText); }

// Asks for confirmation; prints the refusal lines itself.
KHRAnswer Confirm(void) {
  // Stopping is the default, so each path that does not see a clear yes ends without a reset.
  KHRAnswer answer = KHR_ANSWER_STOP;
  astring *pLine = NULL;
  size_t len = 0;
  printf("%s", g_KHRMessages[KHR_MSG_PROMPT]);
  // The prompt has no line feed, so it could stay in the output buffer while the tool is already
  // waiting for input.
  fflush(stdout);
  pLine = (astring *)SMAllocMem(KHR_PROMPT_LINE_SIZE);
  if (pLine == NULL) {
    PrintLine(g_KHRMessages[KHR_MSG_OUT_OF_MEMORY]);
    return KHR_ANSWER_STOP;
  }
  memset(pLine, 0, KHR_PROMPT_LINE_SIZE);
  if (fgets(pLine, KHR_PROMPT_LINE_SIZE, stdin) == NULL) {
    PrintLine(g_KHRMessages[KHR_MSG_INVALID_INPUT]);
    goto done;
  }
  len = strlen(pLine);
  // The length counts the line feed: "y" and Enter give 2, Enter alone gives 1. The latter takes
  // the default No and prints nothing.
  if (len > 2) {
    PrintLine(g_KHRMessages[KHR_MSG_INVALID_INPUT]);
  } else if (len == 2) {
    // Clearing bit 0x20 folds lower case to upper: 'y' is 0x79 and becomes 0x59, 'Y'.
    astring c = (astring)(pLine[0] & 0xDF);
    if (c == 'Y')
      answer = KHR_ANSWER_PROCEED;
    else if (c != 'N')
      PrintLine(g_KHRMessages[KHR_MSG_INVALID_OPTION]);
  }
done:
  SMFreeMem(pLine);
  return answer;
}

// One issued class-25 hard-reset command at the port and code given: 0 when it succeeds.
s32 IssueHardReset(u16 commandAddress, u8 commandCode) {
  // The argument is 0, and the request is built anew for each call, so a sequence of commands
  // never sees the previous result.
  EsmCallIntfCmdIoctlReq req;
  SMIBuildCallIntfCommand(&req, commandAddress, commandCode, CBSELECT_HARDRESET, 0);
  return SMIIssueCallIntfCommand(&req);
}

// The same four port writes as the ESXi module's port sequence.
s32 XenPortSequence(void) {
  // The element type is u8, and list initialisation rejects a constant that does not fit, so a
  // port above 0xFF would fail to compile here.
  static const u8 kWrites[4][2] = {
      {QXHSA_CPLD_INDEX_PORT, QXHSA_CPLD_REG_RESET_ARM},
      {QXHSA_CPLD_DATA_PORT, QXHSA_CPLD_RESET_CODE},
      {QXHSA_CPLD_INDEX_PORT, QXHSA_CPLD_REG_COMMAND},
      {QXHSA_CPLD_DATA_PORT, QXHSA_CPLD_CMD_RESET},
  };
  // The order is fixed, since each index write selects the register for the data write after it.
  // The first failure ends the sequence, so no value is written after a failed selection.
  for (const auto &w : kWrites) {
    if (IssueHardReset(w[0], w[1]) != SM_STATUS_SUCCESS) return SM_STATUS_FAILURE;
  }
  return SM_STATUS_SUCCESS;
}

void LogOutcome(u32 eventId, const astring *pText, const astring *pMessageId) {
  (void)SMAppendToOSSysLog(KHR_LOG_SEVERITY, KHR_LOG_CATEGORY, eventId, QXHSA_OSLOG_SOURCE, pText,
                           pMessageId, 0, 0);
}

// The ways a run ends without a reset: what is printed, the OS log text and message ID, the
// status. KHR_MSG_MAX marks "no line" and "no text".
typedef enum _KHR_OUTCOME_ {
  KHR_OUTCOME_SECURE_BOOT,   // secure boot on
  KHR_OUTCOME_NO_HOST_INFO,  // the BIOS library does not identify the host
  KHR_OUTCOME_PLATFORM,      // the system ID extension is not supported
  KHR_OUTCOME_BACKEND_BIOS,  // the back-end's results
  KHR_OUTCOME_BACKEND_PLATFORM,
  KHR_OUTCOME_BACKEND_PRIVILEGE,
  KHR_OUTCOME_BACKEND_FAILED,
  KHR_OUTCOME_MAX
} KHR_OUTCOME;

// One row of the table. The two lines and the log text are message indexes, and status is what the
// run reports to main.
typedef struct _KHR_Outcome_ {
  KHR_MSG firstLine;
  KHR_MSG secondLine;
  KHR_MSG logText;
  const astring *pMessageId;
  s32 status;
} KHR_Outcome;

// Rows are found by KHR_OUTCOME value. The assertion below checks only their number, so a new
// outcome has to be inserted at the same position in both places.
const KHR_Outcome g_KHROutcomes[] = {
    {KHR_MSG_DISABLE_SECURE_BOOT, KHR_MSG_MAX, KHR_MSG_BIOS_NOT_SUPPORTED, KHR_MSGID_BIOS,
     BIOS_NOT_SUPPORTED},
    {KHR_MSG_BIOS_NOT_SUPPORTED, KHR_MSG_MAX, KHR_MSG_BIOS_NOT_SUPPORTED, KHR_MSGID_BIOS,
     BIOS_NOT_SUPPORTED},
    {KHR_MSG_PLATFORM_TEXT, KHR_MSG_PLATFORM, KHR_MSG_PLATFORM_TEXT, KHR_MSGID_PLATFORM,
     PLATFORM_NOT_SUPPORTED},
    {KHR_MSG_MAX, KHR_MSG_MAX, KHR_MSG_BIOS_NOT_SUPPORTED, KHR_MSGID_BIOS, BIOS_NOT_SUPPORTED},
    {KHR_MSG_PLATFORM, KHR_MSG_MAX, KHR_MSG_PLATFORM_TEXT, KHR_MSGID_PLATFORM,
     PLATFORM_NOT_SUPPORTED},
    {KHR_MSG_PRIVILEGE, KHR_MSG_MAX, KHR_MSG_MAX, KHR_MSGID_PRIVILEGE,
     USER_PRIVILEGE_NOT_SUPPORTED},
    {KHR_MSG_RESET_FAILED, KHR_MSG_MAX, KHR_MSG_RESET_FAILED_TEXT, KHR_MSGID_FAILED,
     KORVO_RESET_FAILED},
};
static_assert(sizeof(g_KHROutcomes) / sizeof(g_KHROutcomes[0]) == KHR_OUTCOME_MAX,
              "one row per outcome");

// Prints the outcome's lines and logs it as a failure. Returns its status.
s32 EndWith(KHR_OUTCOME which) {
  const KHR_Outcome &o = g_KHROutcomes[which];
  if (o.firstLine != KHR_MSG_MAX) PrintLine(g_KHRMessages[o.firstLine]);
  if (o.secondLine != KHR_MSG_MAX) PrintLine(g_KHRMessages[o.secondLine]);
  LogOutcome(QXHSA_OSLOG_EVENT_FAILURE, o.logText != KHR_MSG_MAX ? g_KHRMessages[o.logText] : "",
             o.pMessageId);
  return o.status;
}

}  // namespace

// Tries the ways in order of preference. A WMI request that fails is not final: the calling
// interface is tried next, unless the WSMT status is 0.
s32 KorvoHardReset(void) {
  s32 iswsmtEnabled = checkWSMTstatus();
  u8 supportBit = 0;
  DATableInfo *pInfo = NULL;
  u8 *pStructBuf = NULL;
  s32 result = KORVO_RESET_FAILED;

  (void)SMIFetchSMBIOSTableB1(&supportBit);
  // supportBit stays 0 when the structure or its WMI bit is absent, which is why the fetch status
  // can be ignored.
  if (supportBit == 1 && SMIFetchDataThruwmiInterface(0, NULL, SMI_WMI_FEATURE_HARDRESET,
                                                      SMI_WMI_REQ_ACTIVATE, NULL) == 0)
    return KORVO_RESET_SUCCESS;
  if (iswsmtEnabled == 0) return KORVO_RESET_FAILED;
  if (SMILocateCallingInterface(&pInfo, &pStructBuf) != SM_STATUS_SUCCESS)
    return KORVO_RESET_FAILED;
  // The descriptor has to announce the hard-reset command. This holds under Xen too, although the
  // port sequence there does not use the descriptor's address and code.
  if ((pInfo->supportedCommands & DA_SUPPORTED_HARDRESET_MASK) == 0) goto done;
  if (!isThisXen()) {
    if (IssueHardReset(pInfo->commandIOAddress, pInfo->commandIOCode) == SM_STATUS_SUCCESS)
      result = KORVO_RESET_SUCCESS;
  } else if (XenPortSequence() == SM_STATUS_SUCCESS) {
    result = KORVO_RESET_SUCCESS;
  }
done:
  // Both blocks are owned here once the lookup has succeeded, so each later path has to pass
  // through this release.
  SMIReleaseCallingInterface(pInfo, pStructBuf);
  return result;
}

// The SMM mitigation state selects the method: port writes when it is reported as enabled,
// otherwise an SMI command. Because a failed query also counts as not enabled, it leads to the SMI
// command.
s32 KorvoHardResetESXi(void) {
  s32 result = KORVO_RESET_FAILED;
  VMK_ReturnStatus status = SMIEsxChannelOpen();
  // Nothing was opened, so the close at the end is skipped. Later results fall through to it
  // instead of returning early.
  if (status != VMK_OK) return status;
  if (GetSmmSecurityMitigationState() != 0) {
    smi_cmd_req req;
    SMIEsxBuildSmiCmdReq(&req, CBSELECT_HARDRESET, 0, (u32)-3);
    // A failed invoke is its status; after one that ran, the command succeeded only when
    // the BIOS left cbRES1 at 0 (the preset -3 or a refusal is a failed reset).
    status = SMIEsxChannelInvoke(QXHSA_ESX_CB_SMI_COMMAND, &req, NULL);
    if (status != VMK_OK)
      result = status;
    else if (req.ciBuf.cbRES1 == 0)
      result = KORVO_RESET_SUCCESS;
    else
      result = KORVO_RESET_FAILED;
  } else {
    u8 flag = 0;
    mgmtParmType parm;
    SMIEsxBuildPortSequence(&flag, &parm);
    status = SMIEsxChannelInvoke(QXHSA_ESX_CB_PORT_SEQUENCE, &flag, &parm);
    if (status != VMK_OK)
      result = status;
    else if ((SMIEsxPortSequenceIsBlocked(&parm) & QXHSA_PORTSEQ_RESET_DONE_MASK) != 0)
      result = KORVO_RESET_SUCCESS;
    else
      result = KORVO_RESET_FAILED;
  }
  SMIEsxChannelClose();
  return result;
}

int main(int argc, char **argv) {
  astring logText[KHR_LOG_TEXT_SIZE];
  const astring *pUser = NULL;
  MachineData machine;
  u16 sysIdExt = 0;
  u32 sysPrdCls = 0;
  s32 status = QXHSAIntegrityCheck();
  if (status != 0) return status;

  memset(logText, 0, sizeof(logText));
  if (argc > 2 || (argc == 2 && strcasecmp(argv[1], kForceOption) != 0)) {
    PrintLine(g_KHRMessages[KHR_MSG_USAGE]);
    return 0;
  }
  if (argc == 1 && Confirm() != KHR_ANSWER_PROCEED) return 0;

  pUser = SMIGetActingUser();
  if (CheckUserPrivilege() != 0) {
    snprintf(logText, sizeof(logText), g_KHRMessages[KHR_MSG_UNPRIVILEGED_FMT], pUser);
    PrintLine(logText);
    PrintLine(g_KHRMessages[KHR_MSG_PRIVILEGE]);
    LogOutcome(QXHSA_OSLOG_EVENT_FAILURE, logText, KHR_MSGID_PRIVILEGE);
    status = USER_PRIVILEGE_NOT_SUPPORTED;
    goto done;
  }
  if (GetSecureBootStatus() == 0) {
    status = EndWith(KHR_OUTCOME_SECURE_BOOT);
    goto done;
  }
  memset(&machine, 0, sizeof(machine));
  if (!QXHBASHostInfo(&machine) || !QXHBASHostInfoEx(&machine.MachineID, &sysIdExt, &sysPrdCls)) {
    status = EndWith(KHR_OUTCOME_NO_HOST_INFO);
    goto done;
  }
  if (sysIdExt < KHR_SYSIDEXT_MIN || sysIdExt == KHR_SYSIDEXT_EXCLUDED) {
    status = EndWith(KHR_OUTCOME_PLATFORM);
    goto done;
  }

  status = QXHSA_BIOS_BACKEND_ESXI ? KorvoHardResetESXi() : KorvoHardReset();
  switch (status) {
    case KORVO_RESET_SUCCESS:
      PrePareLCLogdata(pUser, logText, sizeof(logText));
      status = SMlogHSAMUTMessages(KHR_MUT_FEATURE, KHR_MUT_DETAILS);
      LogOutcome(QXHSA_OSLOG_EVENT_INFO, logText, KHR_MSGID_DONE);
      break;
    case BIOS_NOT_SUPPORTED:
      status = EndWith(KHR_OUTCOME_BACKEND_BIOS);
      break;
    case PLATFORM_NOT_SUPPORTED:
      status = EndWith(KHR_OUTCOME_BACKEND_PLATFORM);
      break;
    case USER_PRIVILEGE_NOT_SUPPORTED:
      status = EndWith(KHR_OUTCOME_BACKEND_PRIVILEGE);
      break;
    case KORVO_RESET_FAILED:
      status = EndWith(KHR_OUTCOME_BACKEND_FAILED);
      break;
    default:
      PrintLine(g_KHRMessages[KHR_MSG_DEFAULT_CASE]);
      LogOutcome(QXHSA_OSLOG_EVENT_FAILURE, "", NULL);
      break;
  }
done:
  fflush(stdout);
  return QXHSAExitStatus(status);
}
