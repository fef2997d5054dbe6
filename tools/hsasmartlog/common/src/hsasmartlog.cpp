// hsasmartlog: asks the agent service to collect SMART logs into a directory, retrying a
// refused request. Reports through its exit status only.
#include <errno.h>
#include <stdio.h>
#include <time.h>

#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxsupapi.h"

#define HSASMARTLOG_DESTINATION 51
#define HSASMARTLOG_REQUEST 265
#define HSASMARTLOG_ATTEMPTS 3

// Requests the collection up to three times, pausing one second after every refusal (the
// last included). The status of the last request, 0 on success.
static s32 InvokeSmartLogCollection(const astring *pSmartLogOutDirPath) {
  s32 status = -1;
  for (int attempt = 0; attempt < HSASMARTLOG_ATTEMPTS; ++attempt) {
    status = SMHOSMIExportSmartLogCollection(HSASMARTLOG_DESTINATION, HSASMARTLOG_REQUEST,
                                             pSmartLogOutDirPath);
    if (status == 0) {
      break;
    }
    struct timespec pause = {1, 0};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      // interrupted by a signal: sleep the rest
    }
  }
  return status;
}

int main(int argc, char **argv) {
  s32 st = QXHSAIntegrityCheck();
  if (st != 0) {
    return st;
  }
  const int argCount = argc - 1;
  if (argCount != 1 && argCount != 2) {
    printf("[%s]:Invalid no of argument\n", "main");
    fflush(stdout);
    return -1;
  }
  if (argCount == 2) {
    return -1;
  }
  const astring *pSmartLogOutDirPath = argv[1];
  if (SMMkDirExist(pSmartLogOutDirPath) != 0) {
    return -1;
  }
  return QXHSAExitStatus(InvokeSmartLogCollection(pSmartLogOutDirPath));
}
