// qxhsacfg: reports whether the agent service runs and is connected to the controller, and
// switches the periodic SMART log collection on or off.
#include <stdio.h>
#include <string.h>

#include "qxhsacfgcliUtils.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"

int main(int argc, char **argv) {
  s32 st = QXHSAIntegrityCheck();
  if (st != 0) {
    return st;
  }
  s32 status = 0;
  booln printsResult = FALSE;  // the status query's text is its result
  const int argCount = argc - 1;
  if (argCount < 1 || argCount > 4) {
    qxhsacfgUsage();
  } else if (argCount == 1) {
    // The status option is compared as typed.
    if (strcmp(argv[1], QXHSACFG_OPT_STATUS_LONG) == 0 ||
        strcmp(argv[1], QXHSACFG_OPT_STATUS_SHORT) == 0) {
      status = QXHSACFGGetHSAStatus();
      printsResult = TRUE;
    } else {
      qxhsacfgUsage();
    }
  } else {
    status = QXHSACFGCollectPeriodicSmartLog(argc, argv);
  }
  fflush(stdout);
  if (printsResult) status = QXHSACloseOutput(status);
  return QXHSAExitStatus(status);
}
