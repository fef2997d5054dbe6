// qxhosmicli: reports an OSC status text to the controller, switches the agent's Triage
// debug output and sets controller feature attributes, all through the agent service.
#include <stdio.h>
#include <string.h>

#include "qxhosmicli.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxsupapi.h"

// Prints the outcome of a command and gives the exit status: the command's status.
static s32 QXHOSMIReportStatus(s32 status) {
  // Only the printed text depends on the status; the value itself goes back unchanged, so a caller
  // can return this call directly.
  if (status == 0) {
    QXHOSMIPrintMsg(QXHOSMI_MSG_SUCCESS);
  } else if (status == SM_HOSMI_LIMITED_FUNCTIONALITY) {
    QXHOSMIPrintMsg(QXHOSMI_MSG_LIMITED_FUNCTIONALITY);
  } else if (status == SM_HOSMI_SERVICE_NOT_READY) {
    QXHOSMIPrintMsg(QXHOSMI_MSG_NOT_READY);
  } else {
    QXHOSMIPrintMsg(QXHOSMI_MSG_FAILURE);
  }
  return status;
}

// The Triage debug switch: 260 on, 261 off.
static s32 QXHOSMIDebugCommand(s32 commandID) {
  s32 status = SMHOSMIFPIDebugEnable((u16)QXHOSMI_DEST_AGENT, (u16)commandID);
  if (status != 0) {
    // A refused switch prints two lines: this one, then the cause or the general failure text from
    // QXHOSMIReportStatus. A successful one also prints two, ending in "success".
    QXHOSMIPrintMsg(QXHOSMI_MSG_DEBUG_FAILED);
    return QXHOSMIReportStatus(status);
  }
  QXHOSMIPrintMsg((commandID == QXHOSMI_CMD_DEBUG_ON) ? QXHOSMI_MSG_DEBUG_ENABLED
                                                      : QXHOSMI_MSG_DEBUG_DISABLED);
  return QXHOSMIReportStatus(status);
}

// Handles the form with two numbers, such as "7 260". A pair that matches neither branch sends
// nothing and ends with status 1.
static s32 QXHOSMITwoArguments(s32 destinationID, s32 commandID) {
  if (destinationID == QXHOSMI_DEST_FEATURE && commandID == QXHOSMI_CMD_SERVICE_MODULE) {
    return QXHOSMIReportStatus(
        SMHOSMIExportConfigureFeature(QXHOSMI_SERVICE_MODULE_FQDD, QXHOSMI_SERVICE_MODULE_STATE));
  }
  if (destinationID == QXHOSMI_DEST_AGENT &&
      (commandID == QXHOSMI_CMD_DEBUG_ON || commandID == QXHOSMI_CMD_DEBUG_OFF)) {
    return QXHOSMIDebugCommand(commandID);
  }
  QXHOSMIPrintMsg(QXHOSMI_MSG_FAILURE);
  return 1;
}

// pOption is the same argument that commandID was read from. Destination 0 uses the number, as in
// "0 2 <feature text>"; destination 7 uses the text, as in "7 --oscstatus BEGIN", where commandID
// is 0 and is not looked at.
static s32 QXHOSMIThreeArguments(s32 destinationID, s32 commandID, const astring *pOption,
                                 const astring *pValue) {
  if (destinationID == QXHOSMI_DEST_FEATURE && commandID == QXHOSMI_CMD_FEATURE_TEXT) {
    return QXHOSMIReportStatus(EnableDisableFeature(pValue));
  }
  if (destinationID == QXHOSMI_DEST_AGENT) {
    // The option must match exactly, case included; otherwise nothing is sent.
    if (strcmp(pOption, QXHOSMI_OPT_OSCSTATUS) != 0) {
      QXHOSMIPrintMsg(QXHOSMI_MSG_INVALID_OPTION);
      QXHOSMIPrintMsg(QXHOSMI_MSG_FAILURE);
      return 1;
    }
    return QXHOSMIReportStatus(SMHOSMIExportOSCStatusToKorvo(pValue, (u8)QXHOSMI_DEST_AGENT));
  }
  QXHOSMIPrintMsg(QXHOSMI_MSG_FAILURE);
  return 1;
}

int main(int argc, char **argv) {
  s32 st = QXHSAIntegrityCheck();
  // Runs before the arguments are looked at: a nonzero result ends the run without help text or
  // command.
  if (st != 0) {
    return st;
  }
  s32 status = 1;
  const int argCount = argc - 1;
  if (argCount < 2) {
    DisplayHosmiCliHelp();
    status = 1;
  } else if (argCount > 3) {
    // Too many arguments add the failure line to the help; too few print the help alone. Both give
    // status 1.
    DisplayHosmiCliHelp();
    QXHOSMIPrintMsg(QXHOSMI_MSG_FAILURE);
    status = 1;
  } else {
    const s32 destinationID = QXHOSMIReadNumber(argv[1]);
    const s32 commandID = QXHOSMIReadNumber(argv[2]);
    status = (argCount == 2) ? QXHOSMITwoArguments(destinationID, commandID)
                             : QXHOSMIThreeArguments(destinationID, commandID, argv[2], argv[3]);
  }
  fflush(stdout);
  return QXHSAExitStatus(status);
}
