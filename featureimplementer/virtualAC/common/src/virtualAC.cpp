// Full power cycle tool, common module: console texts, the direct back-end and the direct
// build's platform check.
#include "virtualAC.h"

#include <string.h>

#include "qxhbasapi.h"
#include "qxsmihelper.h"
#include "qxsupapi.h"

// Indexed by VAC_MSG value, so each text must stay at its enumerator's position; swapping two
// would still compile and print the wrong line. The _FMT entries are printf formats: the privilege
// text takes the user, the other two the user and then the time stamp. Lengthening one also means
// raising its VAC_..._EXTRA allowance, or snprintf cuts the text.
const astring *const g_VACMessages[VAC_MSG_MAX] = {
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
static_assert(sizeof(g_VACMessages) / sizeof(g_VACMessages[0]) == VAC_MSG_MAX,
              "one text per message");

namespace {

// cbARG1 and WMI request type of an operation; false for an unknown one.
bool OperationArgs(u32 opr, u32 *pArg, u8 *pWmiType) {
  // The operation codes are not the cbARG1 values: request 0 is sent as 1, cancel 1 as 2 and
  // status 2 as 0, so opr must never be passed on directly.
  switch (opr) {
    case VAC_OPR_REQUEST:
      *pArg = VAC_ARG_REQUEST;
      *pWmiType = SMI_WMI_REQ_ACTIVATE;
      return true;
    case VAC_OPR_CANCEL:
      *pArg = VAC_ARG_CANCEL;
      *pWmiType = SMI_WMI_REQ_CANCEL;
      return true;
    case VAC_OPR_STATUS:
      *pArg = VAC_ARG_STATUS;
      *pWmiType = SMI_WMI_REQ_STATUS;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tries the WMI interface first when the support bit is 1, then falls back to the calling
// interface if that call does not return 0.
s32 virtualACOperation(u32 opr, int *operation) {
  s32 result = SM_STATUS_FAILURE;
  s32 iswsmtEnabled = checkWSMTstatus();
  u8 supportBit = 0;
  u32 arg = 0;
  u8 wmiType = 0;
  DATableInfo *pInfo = NULL;
  u8 *pStructBuf = NULL;
  EsmCallIntfCmdIoctlReq req;

  (void)SMIFetchSMBIOSTableB1(&supportBit);
  if (supportBit == 1) {
    s32 retVal = 0;
    // An unknown operation leaves before *operation is written, so the caller's initial value
    // survives.
    if (!OperationArgs(opr, &arg, &wmiType)) return SM_STATUS_FAILURE;
    if (operation != NULL) *operation = (int)opr;
    if (SMIFetchDataThruwmiInterface(0, NULL, SMI_WMI_FEATURE_VIRTUALAC, wmiType, &retVal) == 0)
      return opr == VAC_OPR_STATUS ? retVal : 0;
  }
  // A zero from checkWSMTstatus rules out the calling interface, which leaves WMI as the sole
  // route.
  if (iswsmtEnabled == 0) return SM_STATUS_FAILURE;
  if (SMILocateCallingInterface(&pInfo, &pStructBuf) != SM_STATUS_SUCCESS) return SM_STATUS_FAILURE;
  // Mapped again because the WMI branch may have been skipped. An unknown operation still falls
  // through to the release below, with result at SM_STATUS_FAILURE.
  if (OperationArgs(opr, &arg, &wmiType)) {
    SMIBuildCallIntfCommand(&req, pInfo->commandIOAddress, pInfo->commandIOCode, CBSELECT_VIRTUALAC,
                            arg);
    if (operation != NULL) *operation = (int)opr;
    // The signed cast matters for status: a cbRES2 of 0xFFFFFFFF becomes -1, which callers read as
    // feature not available.
    if (SMIIssueCallIntfCommand(&req) == SM_STATUS_SUCCESS)
      result = opr == VAC_OPR_STATUS ? (s32)req.CommandBuffer.cbRES2 : 0;
  }
  SMIReleaseCallingInterface(pInfo, pStructBuf);
  return result;
}

s32 supportedPlatformCheckVac(void) {
  MachineData machine;
  memset(&machine, 0, sizeof(machine));
  // IsVarden is looked at only once the host information call has succeeded.
  if (!QXHBASHostInfo(&machine) || !machine.IsVarden) return VAC_PLATFORM_NOT_SUPPORTED;
  return VAC_SUCCESS;
}
