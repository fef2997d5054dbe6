// Terms acceptance before an upload: registered systems skip it; otherwise the terms are
// shown with the pager and the acceptance is remembered in the agent's configuration INI.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "qxhsainipath.h"
#include "qxsupapi.h"
#include "triageCommonResponse.h"

extern char **environ;

s32 TRCGetIniDirFilePath(const astring *pFileName, astring *pPath, size_t size) {
  if (pFileName == nullptr || pPath == nullptr || size == 0) return SM_STATUS_FAILURE;
  s32 status = SM_STATUS_FAILURE;
  astring *pInstall = static_cast<astring *>(SMAllocMem(SM_PATH_BUFFER_SIZE));
  if (pInstall == nullptr) return SM_STATUS_FAILURE;
  memset(pInstall, 0, SM_PATH_BUFFER_SIZE);

  // The install directory is cut at its reported size; the path takes at most the 512 bytes
  // of the terms path.
  if (QXHSAGetIniFilePath(
          pInstall, SM_PATH_BUFFER_SIZE, pFileName, pPath,
          static_cast<u32>(size < TRC_EULA_PATH_BUFFER_SIZE ? size : TRC_EULA_PATH_BUFFER_SIZE)) !=
      0)
    goto cleanup;
  status = SM_STATUS_SUCCESS;

cleanup:
  SMFreeMem(pInstall);
  return status;
}

s32 TRCEulaConfigRW(booln rw, booln *pEULAAcceptConfig) {
  if (pEULAAcceptConfig == nullptr) return SM_STATUS_FAILURE;
  s32 status = SM_STATUS_FAILURE;
  astring *pIniPath = static_cast<astring *>(SMAllocMem(TRC_INI_PATH_BUFFER_SIZE));
  if (pIniPath == nullptr) return SM_STATUS_FAILURE;
  memset(pIniPath, 0, TRC_INI_PATH_BUFFER_SIZE);

  if (TRCGetIniDirFilePath(TRC_AGENT_INI_FILE_NAME, pIniPath, TRC_INI_PATH_BUFFER_SIZE) != 0)
    goto cleanup;
  if (rw == 0) {
    u32 value = 0;
    u32 valueSize = sizeof(value);
    u32 defaultValue = 0;
    if (SMReadINIPathFileValue(TRC_EULA_INI_SECTION, TRC_EULA_INI_KEY, SM_INI_TYPE_BOOLN, &value,
                               &valueSize, &defaultValue, sizeof(defaultValue), pIniPath,
                               TRUE) != 0)
      goto cleanup;
    *pEULAAcceptConfig = static_cast<booln>(value & 0xFFFFu);
  } else {
    booln flag = *pEULAAcceptConfig;
    if (SMWriteINIPathFileValue(TRC_EULA_INI_SECTION, TRC_EULA_INI_KEY, SM_INI_TYPE_BOOLN, &flag,
                                sizeof(flag), pIniPath, TRUE) != 0)
      goto cleanup;
  }
  status = SM_STATUS_SUCCESS;

cleanup:
  SMFreeMem(pIniPath);
  return status;
}

// Shows the terms with the pager and waits for it; 0 when the terms file is a readable
// regular file and the pager ran and exited with 0. The file is checked first because a
// pager may report a file it cannot open and still exit with 0. The pager is searched for
// along the fixed search path only: the caller's PATH may lead into a directory that
// another user can write.
static s32 TRCPopUPEULA(void) {
  s32 status = SM_STATUS_FAILURE;
  astring *pEulaPath = static_cast<astring *>(SMAllocMem(TRC_EULA_PATH_BUFFER_SIZE));
  if (pEulaPath == nullptr) return SM_STATUS_FAILURE;
  memset(pEulaPath, 0, TRC_EULA_PATH_BUFFER_SIZE);

  if (TRCGetIniDirFilePath(TRC_EULA_FILE_NAME, pEulaPath, TRC_EULA_PATH_BUFFER_SIZE) == 0 &&
      TRCLxIsReadableFile(pEulaPath) && TRCLxSetPagerSearchPath() == SM_STATUS_SUCCESS) {
    astring pager[] = TRC_PAGER;
    astring *const args[] = {pager, pEulaPath, nullptr};
    s32 errorCode = -1;
    s32 pid = -1;
    // Everything written so far must be on the screen before the pager draws.
    fflush(stdout);
    s32 waitStatus = SMSystem_s(TRC_PAGER, args, environ, TRUE, &errorCode, &pid, TRUE, 0);
    // A signal that came while the pager ran ends the run now.
    TRCTakePendingSignal();
    if (waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0)
      status = SM_STATUS_SUCCESS;
  }
  SMFreeMem(pEulaPath);
  return status;
}

booln TRCIsEulaAnswerAccepted(const astring *pLine, ssize_t len) {
  if (pLine == nullptr || len != 2) return FALSE;
  return ((pLine[0] == 'y' || pLine[0] == 'Y') && pLine[1] == '\n') ? TRUE : FALSE;
}

// Reads the answer line; 0 with *pAccepted set, or 1 after message 1.
static s32 TRCGetUserEULAAcceptanceInput(booln *pAccepted) {
  size_t capacity = TRC_EULA_ANSWER_BUFFER_SIZE;
  char *pLine = static_cast<char *>(malloc(capacity));
  if (pLine == nullptr) {
    TRCPutsConsoleMsg(TRC_INTERNAL_ERROR);
    return TRC_INTERNAL_ERROR;
  }
  // Nothing has read standard input through its stream before: its buffer is empty.
  TRCWaitForInput(STDIN_FILENO);
  ssize_t len = getline(&pLine, &capacity, stdin);
  *pAccepted = TRCIsEulaAnswerAccepted(pLine, len);
  free(pLine);
  return SM_STATUS_SUCCESS;
}

static s32 TRCInternalError(void) {
  TRCPutsConsoleMsg(TRC_INTERNAL_ERROR);
  return TRC_INTERNAL_ERROR;
}

s32 TRCEULAProcess(TRC_Upload_Config *pConfig) {
  if (pConfig == nullptr) return SM_STATUS_NULL_ARGUMENT;

  if (TRCUploadSendToHSATRFPI(pConfig, TRC_TR_REGISTRATION_STATUS_REQ) != 0)
    return TRC_INTERNAL_ERROR;
  if (pConfig->isSystemRegistered == TR_HSA_TRFPI_NOT_READY) {
    TRCHosmiStatusProcess(SM_HOSMI_SERVICE_NOT_READY);
    return SM_HOSMI_SERVICE_NOT_READY;
  }
  if (pConfig->isSystemRegistered == TR_REGISTERED) return SM_STATUS_SUCCESS;

  booln accepted = FALSE;
  if (TRCEulaConfigRW(0, &accepted) != 0) return TRCInternalError();
  if (accepted) return SM_STATUS_SUCCESS;

  if (TRCPopUPEULA() != 0) return TRCInternalError();

  fputs(TRCGetConsoleMsg(TRC_EULA_ACCEPETANCE_REQUEST), stdout);
  fflush(stdout);
  s32 status = TRCGetUserEULAAcceptanceInput(&accepted);
  if (status != SM_STATUS_SUCCESS) return status;

  if (!accepted) {
    TRCPutsConsoleMsg(TRC_EULA_NOT_ACCEPTED);
    TRCLogOSMsg(TRC_MSG_SRV104);
    TRCLogLCMsg(TRC_MSG_SRV104);
    return TRC_EULA_NOT_ACCEPTED;
  }

  booln flag = TRUE;
  if (TRCEulaConfigRW(1, &flag) != 0) return TRCInternalError();
  // The acting user is unknown only when it could not be allocated; the event names it.
  if (pConfig->pInvokedUser != nullptr) {
    const astring *pTool =
        (pConfig->pApplicationName != nullptr) ? pConfig->pApplicationName : TRC_TOOL_NAME;
    TRCLogOSMsg(TRC_MSG_SRV153, pConfig->pInvokedUser, pTool);
    TRCLogLCMsg(TRC_MSG_SRV153, pConfig->pInvokedUser, pTool);
  }
  return SM_STATUS_SUCCESS;
}
