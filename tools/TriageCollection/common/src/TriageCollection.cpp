// Invoke-TriageCollection: has the agent service make a Triage collection, follows its
// progress, and saves the finished file on the host or has the agent upload it.
//
// main() runs the steps in order; every step that ends the run goes to the one clean-up
// with its status, which main returns (the exit status is its low eight bits).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxsupapi.h"
#include "triageCommon.h"

namespace {

// The bar is drawn as a prefix of this string.
const astring g_TRCProgressBar[] = "||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||";
static_assert(sizeof(g_TRCProgressBar) == TRC_PROGRESS_BAR_WIDTH + 1, "60 columns");

astring g_TRCUploadOpName[] = TRC_UPLOAD_OP_NAME;
astring g_TRCBuiltInName[] = TRC_TOOL_NAME;

// Buffers of one collection job, handed to the agent with every request.
typedef struct _TRC_JobBuffers_ {
  astring *pJobId;     // TRC_JOB_ID_BUFFER_SIZE, never read by the tool
  astring *pProgress;  // TRC_PROGRESS_BUFFER_SIZE, percentage as decimal text
  astring *pDestPath;  // TRC_PATH_BUFFER_SIZE, destination of a local save
  booln isFetched;     // the agent named a finished collection: the file is the run's
} TRC_JobBuffers;

s32 TRCJobRequest(TRC_Upload_Config *pConfig, TRC_JobBuffers *pJob, u32 requestCode) {
  s32 status = SMHOSMIExportTRDownloadRequest(
      TRC_HOSMI_DESTINATION, requestCode, pJob->pJobId, TRC_JOB_ID_BUFFER_SIZE, pJob->pProgress,
      TRC_PROGRESS_BUFFER_SIZE, pConfig->pTRCDownloadPath, TRC_PATH_BUFFER_SIZE);
  // Whatever the agent wrote, the buffers stay terminated strings.
  pJob->pJobId[TRC_JOB_ID_BUFFER_SIZE - 1] = '\0';
  pJob->pProgress[TRC_PROGRESS_BUFFER_SIZE - 1] = '\0';
  pConfig->pTRCDownloadPath[TRC_PATH_BUFFER_SIZE - 1] = '\0';
  return status;
}

void TRCSetSignalHndl(void) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = TRCSignalHandler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGQUIT);
  // The handler returns (it only records the signal): interrupted system calls of the
  // platform libraries resume, and the tool's own waits end at once (they are ppoll).
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGINT, &action, nullptr);
  (void)sigaction(SIGTERM, &action, nullptr);
  (void)sigaction(SIGQUIT, &action, nullptr);
}

// The text after the last "/" of the invocation name, else the built-in name.
void TRCSetApplicationName(TRC_Upload_Config *pConfig, int argc, char **argv) {
  pConfig->pApplicationName = g_TRCBuiltInName;
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  astring *pSlash = strrchr(argv[0], '/');
  if (pSlash != nullptr && pSlash[1] != '\0') pConfig->pApplicationName = pSlash + 1;
}

s32 TRCSingleInstanceCheck(const TRC_Upload_Config *pConfig) {
  (void)SMEventClean(TRC_INSTANCE_EVENT_NAME);
  void *pOther = SMEventOpen(TRC_INSTANCE_EVENT_NAME);
  if (pOther != nullptr) {
    (void)SMEventDestroy(pOther);
    TRCPutsConsoleMsgWithParam(TRC_SINGLE_INSTANCE_RUN, pConfig->pApplicationName);
    return 3;
  }
  g_pTRCInstanceHndl = SMEventCreate(TRC_INSTANCE_EVENT_NAME, 0, 0);
  if (g_pTRCInstanceHndl == nullptr) {
    TRCPutsConsoleMsg(TRC_INTERNAL_ERROR);
    return 1;
  }
  return SM_STATUS_SUCCESS;
}

// A copy of SUDO_USER, else of USER, else "root"; null only when no copy could be made (a
// set variable whose copy fails is not passed over for the next one).
void TRSetInvokedUserName(TRC_Upload_Config *pConfig) {
  static const astring *const kVariables[] = {"SUDO_USER", "USER"};
  pConfig->pInvokedUser = nullptr;
  for (const astring *pName : kVariables) {
    size_t size = 0;
    // 22 here means only "not set": every argument is given.
    if (_dupenv_s(&pConfig->pInvokedUser, &size, pName) != EINVAL) return;
  }
  pConfig->pInvokedUser = strdup_s("root");
}

// Password, terms and connectivity test before an upload.
s32 TRCUploadPreparation(TRC_Upload_Config *pConfig) {
  s32 status = SM_STATUS_SUCCESS;
  pConfig->pUploadOpStr = g_TRCUploadOpName;
  if (pConfig->credsOptAvail) {
    astring prompt[TRC_PASSWD_PROMPT_BUFFER_SIZE];
    memset(prompt, 0, sizeof(prompt));
    const astring *pUser = pConfig->pCreds != nullptr ? pConfig->pCreds : "";
    (void)snprintf(prompt, sizeof(prompt), TRCGetConsoleMsg(TRC_PASSWD_PROMPT_MSG), pUser);
    status = TRCGetPasswd(prompt, pConfig);
    if (status != SM_STATUS_SUCCESS) return status;
  }
  status = TRCEULAProcess(pConfig);
  if (status == SM_STATUS_SUCCESS) {
    TRCPutsConsoleMsg(TRC_HOSTOS_INTERNET_CONNECTION_CHECK);
    status = TRCConnectionTestProcess(pConfig);
  }
  // The password leaves the tool only in the connectivity test request.
  QXHSAWipe(pConfig->proxyInfo.proxyPassword, sizeof(pConfig->proxyInfo.proxyPassword));
  return status;
}

void printProgress(u32 progress) {
  astring line[TRC_PROGRESS_BAR_WIDTH + 32];
  if (TRCFormatProgress(progress, line, sizeof(line)) > 0) fputs(line, stdout);
}

void TRCWait(time_t *pNow) {
  TRCWaitSeconds(TRC_AGENT_WAIT_SECONDS);
  *pNow = time(nullptr);
}

// The collection job: its start, the progress phase and the fetch phase. 0 with the collection file named in
// pTRCDownloadPath, or the run's status.
s32 TRCRunJob(TRC_Upload_Config *pConfig, TRC_JobBuffers *pJob) {
  memset(pJob->pProgress, 0, TRC_PROGRESS_BUFFER_SIZE);
  s32 status = TRCJobRequest(pConfig, pJob, TRC_JOB_REQ_START);
  if (status != SM_STATUS_SUCCESS) {
    TRCHosmiStatusProcess(status);
    return status;
  }
  if (pConfig->pInvokedUser != nullptr) {
    TRCLogEvent(TRC_MSG_SRV133, pConfig->pInvokedUser, nullptr);
  }
  TRCPutsConsoleMsg(TRC_COLLECTION_IN_PROGRESS);
  fputs("\n", stdout);
  fflush(stdout);
  time_t start = time(nullptr);
  time_t now = start;

  // Progress phase: the text is not cleared between queries, so a query that writes
  // nothing shows the last value again.
  u32 progress = 0;
  for (;;) {
    (void)TRCJobRequest(pConfig, pJob, TRC_JOB_REQ_PROGRESS);
    if (pJob->pProgress[0] != '\0') {
      progress = static_cast<u32>(strtoul(pJob->pProgress, nullptr, 10));
      printProgress(progress);
      fflush(stdout);
      if (progress == 100) {
        fputs("\n", stdout);
        TRCPutsConsoleMsg(TRC_DOWNLOAD_IN_PROGRESS);
        TRCWait(&now);
        break;
      }
    }
    TRCWait(&now);
    if (now - start > TRC_JOB_TIME_LIMIT_SECONDS || progress > 99) break;
  }

  // Fetch phase: time running out in the progress phase still allows one request.
  for (;;) {
    status = TRCJobRequest(pConfig, pJob, TRC_JOB_REQ_FETCH);
    if (status == SM_STATUS_SUCCESS) break;
    TRCWait(&now);
    if (now - start > TRC_JOB_TIME_LIMIT_SECONDS) return status;
  }
  pJob->isFetched = TRUE;
  pConfig->trcDownloadPathLen =
      static_cast<u32>(strnlen(pConfig->pTRCDownloadPath, TRC_PATH_BUFFER_SIZE));
  if (!FileExist(pConfig->pTRCDownloadPath)) {
    TRCPutsConsoleMsg(TRC_DOWNLOAD_FAIL);
    return SM_STATUS_FAILURE;
  }
  return SM_STATUS_SUCCESS;
}

// The local save: the copy in the chosen directory or /tmp.
s32 TRCSaveLocally(TRC_Upload_Config *pConfig, TRC_JobBuffers *pJob) {
  pJob->pDestPath = static_cast<astring *>(SMAllocMem(TRC_PATH_BUFFER_SIZE));
  if (pJob->pDestPath == nullptr) return SM_STATUS_NO_MEMORY;
  memset(pJob->pDestPath, 0, TRC_PATH_BUFFER_SIZE);
  if (SetDownloadPath(pJob->pDestPath, pConfig->pTRCDownloadPath, pConfig->pFilePath,
                      pConfig->filePathOptAvail) != 0) {
    return SM_STATUS_FAILURE;
  }
  // Each platform call of the save is a safe point once it returns; the copy takes a
  // signal itself, and the log writers after each of their calls.
  TRCTakePendingSignal();
  if (!CopyFile(pConfig->pTRCDownloadPath, pJob->pDestPath, FALSE)) {
    TRCPutsConsoleMsg(TRC_COPY_FAIL);
    return SM_STATUS_FAILURE;
  }
  TRCPutsConsoleMsgWithParam(TRC_LOCAL_SAVE_PATH, pJob->pDestPath);
  if (pConfig->pInvokedUser != nullptr) {
    TRCLogEvent(TRC_MSG_SRV134, pConfig->pInvokedUser, pJob->pDestPath);
  }
  TRCMutTrack(pConfig);
  fputs("\n", stdout);
  return SM_STATUS_SUCCESS;
}

// Releases everything the run holds and removes the agent's collection file once it
// belongs to the run (a fetch succeeded). Returns the run's final status.
s32 TRCCleanup(TRC_Upload_Config *pConfig, s32 status, TRC_JobBuffers *pJob) {
  if (g_pTRCInstanceHndl != nullptr) {
    (void)SMEventDestroy(g_pTRCInstanceHndl);
    g_pTRCInstanceHndl = nullptr;
  }
  SMFreeMem(pJob->pJobId);
  SMFreeMem(pJob->pProgress);
  SMFreeMem(pJob->pDestPath);
  pJob->pJobId = pJob->pProgress = pJob->pDestPath = nullptr;

  if (pConfig->pTRCDownloadPath != nullptr && pJob->isFetched &&
      FileExist(pConfig->pTRCDownloadPath)) {
    if (unlink(pConfig->pTRCDownloadPath) != 0 && status == SM_STATUS_SUCCESS) {
      status = SM_STATUS_FAILURE;
    }
  }
  free(pConfig->pFilePath);
  free(pConfig->pProxy);
  free(pConfig->pCreds);
  free(pConfig->pInvokedUser);
  SMFreeMem(pConfig->pTRCDownloadPath);
  pConfig->pFilePath = pConfig->pProxy = pConfig->pCreds = nullptr;
  pConfig->pInvokedUser = pConfig->pTRCDownloadPath = nullptr;
  QXHSAWipe(&pConfig->proxyInfo, sizeof(pConfig->proxyInfo));
  fflush(stdout);
  return status;
}

}  // namespace

s32 CheckUserPrivilege(void) { return geteuid() == 0 ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE; }

int TRCFormatProgress(u32 progress, astring *pBuffer, size_t size) {
  if (pBuffer == nullptr || size == 0) return -1;
  // Whole-number arithmetic: the bar is the floor of progress * 60 / 100 columns, and the
  // percentage is shown as the agent gave it. A value above 100 fills the bar, no more.
  u64 filled = static_cast<u64>(progress) * TRC_PROGRESS_BAR_WIDTH / 100;
  if (filled > TRC_PROGRESS_BAR_WIDTH) filled = TRC_PROGRESS_BAR_WIDTH;
  int len = snprintf(pBuffer, size, "\r[%.*s%*s]%3u%%", static_cast<int>(filled), g_TRCProgressBar,
                     static_cast<int>(TRC_PROGRESS_BAR_WIDTH - filled), "", progress);
  if (len < 0 || static_cast<size_t>(len) >= size) {
    pBuffer[0] = '\0';
    return -1;
  }
  return len;
}

s32 TRCMutTrackText(const TRC_Upload_Config *pConfig, astring *pBuffer, size_t size) {
  if (pConfig == nullptr || pBuffer == nullptr || size == 0) return SM_STATUS_FAILURE;
  memset(pBuffer, 0, size);
  const astring *pChoice = "Typical: Collection Saving";
  if (pConfig->filePathOptAvail) {
    pChoice = "Custom: Collection Saving";
  } else if (pConfig->uploadOptAvail) {
    pChoice = "Custom: Collection Upload";
  }
  if (strcpy_s(pBuffer, size, "Options=") != 0 ||
      strncat_s(pBuffer, size, pChoice, strlen(pChoice)) != 0) {
    pBuffer[0] = '\0';
    return SM_STATUS_FAILURE;
  }
  return SM_STATUS_SUCCESS;
}

void TRCMutTrack(const TRC_Upload_Config *pConfig) {
  astring text[TRC_MUT_BUFFER_SIZE];
  if (TRCMutTrackText(pConfig, text, sizeof(text)) != SM_STATUS_SUCCESS) return;
  (void)SMlogHSAMUTMessages(TRC_TOOL_NAME, text);
  TRCTakePendingSignal();
}

int main(int argc, char **argv) {
  TRC_JobBuffers job;
  memset(&job, 0, sizeof(job));

  // Start-up integrity check, before anything else.
  s32 status = QXHSAIntegrityCheck();
  if (status != SM_STATUS_SUCCESS) return status;

  // Signals and the tool's name.
  TRCSetSignalHndl();
  TRCSetApplicationName(&trcConfig, argc, argv);

  // Root only.
  if (CheckUserPrivilege() != SM_STATUS_SUCCESS) {
    TRCPutsConsoleMsgWithParam(TRC_ADMINISTRATOR_PRIVILEGE, trcConfig.pApplicationName);
    status = 2;
    goto cleanup;
  }

  // One instance at a time.
  status = TRCSingleInstanceCheck(&trcConfig);
  if (status != SM_STATUS_SUCCESS) goto cleanup;

  // Options.
  if (argc > 1) {
    status = TRCProcessOption(argc, argv, &trcConfig);
    if (status == SM_STATUS_SUCCESS) status = TRCValidateCLIInput(&trcConfig);
    if (status != SM_STATUS_SUCCESS) goto cleanup;
  }

  // The acting user.
  TRSetInvokedUserName(&trcConfig);

  // Password, terms and connectivity before an upload.
  if (trcConfig.uploadOptAvail) {
    status = TRCUploadPreparation(&trcConfig);
    if (status != SM_STATUS_SUCCESS) goto cleanup;
  }

  // Job buffers; the identifier and the path start as empty strings.
  job.pJobId = static_cast<astring *>(SMAllocMem(TRC_JOB_ID_BUFFER_SIZE));
  job.pProgress = static_cast<astring *>(SMAllocMem(TRC_PROGRESS_BUFFER_SIZE));
  trcConfig.pTRCDownloadPath = static_cast<astring *>(SMAllocMem(TRC_PATH_BUFFER_SIZE));
  if (job.pJobId == nullptr || job.pProgress == nullptr || trcConfig.pTRCDownloadPath == nullptr) {
    status = SM_STATUS_NO_MEMORY;
    goto cleanup;
  }
  memset(job.pJobId, 0, TRC_JOB_ID_BUFFER_SIZE);
  memset(job.pProgress, 0, TRC_PROGRESS_BUFFER_SIZE);
  memset(trcConfig.pTRCDownloadPath, 0, TRC_PATH_BUFFER_SIZE);

  // Start, progress, fetch.
  status = TRCRunJob(&trcConfig, &job);
  if (status != SM_STATUS_SUCCESS) goto cleanup;

  // Deliver.
  if (trcConfig.uploadOptAvail) {
    status = TRCUploadProcess(&trcConfig);
    if (status == SM_STATUS_SUCCESS) {
      TRCMutTrack(&trcConfig);
      fputs("\n", stdout);
    }
  } else {
    status = TRCSaveLocally(&trcConfig, &job);
  }

cleanup:
  // A signal that came during the last steps still ends the run as a signal does.
  TRCTakePendingSignal();
  // Clean-up and the exit status.
  return QXHSAExitStatus(TRCCleanup(&trcConfig, status, &job));
}
