/* Invoke-TriageCollection: the run record shared by every module of the tool, the console
 * message and log event tables, and the operations of its modules.
 *
 * Statuses: 0 success, -1 a failure of the tool's own, 271 a null or empty argument, 272 no
 * memory; statuses of the support library pass through unchanged. */
#ifndef TRIAGECOLLECTION_H
#define TRIAGECOLLECTION_H

#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>
#include <termios.h>

#include "qxhsawipe.h"
#include "qxdetypes.h"
/* Job request constants, the proxy record (TR_ProxyInfo, its limits TR_ProxyInfoConstants)
 * and the upload-interface records: the agent interface's own header. */
#include "triageCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Constants
 * ---------------------------------------------------------------------------------------- */

#define TRC_TOOL_NAME "Invoke-TriageCollection"
#define TRC_PASSWD_PROMPT_BUFFER_SIZE 256
#define TRC_OPTION_ARG_MAX_LENGTH 512 /* option arguments are copied up to this length */
#define TRC_MAX_ARGUMENTS 8           /* arguments after the tool name that are parsed */
#define TRC_FIRST_ARG_EXAMINED 256    /* characters of the first argument that are checked */
#define TRC_DIR_WORK_BUFFER_SIZE 4096 /* directory path while its parents are created */
#define TRC_COPY_BUFFER_SIZE 8192
#define TRC_COPY_KERNEL_BLOCK_SIZE (8u << 20) /* in-kernel copy between two signal checks */
#define TRC_COPY_TEMP_PREFIX ".trccopy."      /* the copy's temporary: "<prefix><pid>.<hex>" */
#define TRC_LOG_MSG_BUFFER_SIZE 1024          /* formatted OS log text, terminator included */
#define TRC_EULA_ANSWER_BUFFER_SIZE 257
#define TRC_EULA_PATH_BUFFER_SIZE 512
#define TRC_INI_PATH_BUFFER_SIZE 256
#define TRC_UPLOAD_OP_NAME "Upload to Varden"
#define TRC_DEFAULT_DOWNLOAD_DIR "/tmp"
#define TRC_EULA_FILE_NAME "triageEula.txt"
#define TRC_AGENT_INI_FILE_NAME "qxhsady64.ini"
#define TRC_EULA_INI_SECTION "Triage"
#define TRC_EULA_INI_KEY "treulaaccepted"
#define TRC_PAGER "more"
/* The pager is searched for here, whatever the caller's PATH: an empty PATH or an empty
 * element would have the search start in the working directory. */
#define TRC_PAGER_SEARCH_PATH "/usr/bin:/bin"

/* ------------------------------------------------------------------------------------------
 * Run record: exactly one instance, trcConfig, all zero at start.
 * ---------------------------------------------------------------------------------------- */

typedef struct _TRC_Upload_Config_ {
  booln filePathOptAvail;
  booln uploadOptAvail;
  booln proxyOptAvail;
  booln credsOptAvail;
  astring *pFilePath; /* --filepath directory (owned, free) */
  astring *pProxy;    /* raw --proxy text "ip:port" (owned, free) */
  astring *pCreds;    /* raw --id text, the proxy user name (owned, free) */
  TR_ProxyInfo proxyInfo;
  u32 uploadTransactionId;
  u32 connTransactionId;
  booln isUploadCompleted;
  booln isConnectionCompleted;
  astring *pTRCDownloadPath; /* 256-byte buffer: the agent's collection file (owned) */
  u32 trcDownloadPathLen;
  astring *pInvokedUser;        /* acting user (owned, free) */
  astring *pUploadOpStr;        /* TRC_UPLOAD_OP_NAME while uploading, else null */
  astring *pApplicationName;    /* tool name used in messages */
  booln isSystemRegistered;     /* TR_NOT_REGISTERED, TR_REGISTERED, TR_HSA_TRFPI_NOT_READY */
  struct termios oldTermConfig; /* terminal settings saved before the password prompt */
  FILE *pttyHndl;               /* terminal stream of the password prompt, or null */
} TRC_Upload_Config;

/* The run record of the process (defined in TriageCollectionCommonUtil.cpp). */
extern TRC_Upload_Config trcConfig;

/* ------------------------------------------------------------------------------------------
 * Console messages
 * ---------------------------------------------------------------------------------------- */

typedef enum _TRC_CONSOLE_MSG_ {
  TRC_SUCCESS = 0,
  TRC_INTERNAL_ERROR,
  TRC_ADMINISTRATOR_PRIVILEGE,
  TRC_SINGLE_INSTANCE_RUN,
  TRC_PROXY_IP_NO_COLON_FOUND,
  TRC_PROXY_CREDS_NO_COLON_FOUND,
  TRC_PROXY_IP_LENGTH_EXCEEDED,
  TRC_PROXY_USERNAME_LENGTH_EXCEEDED,
  TRC_PROXY_PASSWD_LENGTH_EXCEEDED,
  TRC_PROXY_WRONG_PORT_FORMAT,
  TRC_EULA_TAMPERED,
  TRC_EULA_ACCEPETANCE_REQUEST,
  TRC_UPLOAD_SUCCESS,
  TRC_UPLOAD_FAIL,
  TRC_HSA_SERVICE_STOPPED,
  TRC_KORVO_TRC_JOB_RUNNING,
  TRC_INVALID_COMMAND_USAGE,
  TRC_INVALID_COMMAND_COMBO_USAGE,
  TRC_EULA_NOT_ACCEPTED,
  TRC_NO_HOSTOS_CONNECTION_FOUND,
  TRC_UPLOAD_START,
  TRC_HOSTOS_INTERNET_CONNECTION_CHECK,
  TRC_HOST_PROXY_AUTH_FAILURE,
  TRC_PROXY_IP_EMPTY_LENGTH,
  TRC_UPLOAD_IN_PROGRESS,
  TRC_PASSWD_PROMPT_MSG,
  TRC_COLLECTION_IN_PROGRESS,
  TRC_DOWNLOAD_IN_PROGRESS,
  TRC_DOWNLOAD_FAIL,
  TRC_COPY_FAIL,
  TRC_LOCAL_SAVE_PATH,
  TRC_CONSOLE_MSG_MAX
} TRC_CONSOLE_MSG;

extern const astring *const g_TRCConsoleMsg[TRC_CONSOLE_MSG_MAX];

/* 0..MAX-1: a newline, the text verbatim and a newline; any other number prints nothing. */
void TRCPutsConsoleMsg(s32 msgNum);
/* 0..MAX-1: a newline, the text used as a format with the further arguments, a newline;
 * any other number prints nothing. */
void TRCPutsConsoleMsgWithParam(s32 msgNum, ...);
/* The text of a message, or null outside 0..MAX-1. */
const astring *TRCGetConsoleMsg(s32 msgNum);

/* Prints exactly one console text for a status of the support library's agent calls. */
void TRCHosmiStatusProcess(s32 status);

/* ------------------------------------------------------------------------------------------
 * Log events: OS system log and controller log, always written as a pair, OS log first.
 * ---------------------------------------------------------------------------------------- */

typedef enum _TRC_OS_LC_MSG_ {
  TRC_MSG_SRV002 = 0,
  TRC_MSG_SRV059,
  TRC_MSG_SRV088,
  TRC_MSG_SRV090,
  TRC_MSG_SRV093,
  TRC_MSG_SRV094,
  TRC_MSG_SRV104,
  TRC_MSG_SRV105,
  TRC_MSG_SRV115,
  TRC_MSG_SRV133,
  TRC_MSG_SRV134,
  TRC_MSG_SRV137,
  TRC_MSG_SRV138,
  TRC_MSG_SRV139,
  TRC_MSG_SRV153,
  TRC_MSG_SRVMAX
} TRC_OS_LC_MSG;

typedef struct _TRC_OS_LC_Config_ {
  const astring *pMsgId; /* controller message identifier, "SRV133" */
  const astring *pMsg;   /* text: a format with noOfMsgArg "%s" conversions */
  u16 HSAseverity;       /* OS log severity */
  u16 Korvoseverity;     /* controller's severity (not sent) */
  u16 HSAcategory;       /* OS log category */
  u16 Korvocategory;     /* controller's category (not sent) */
  u32 HSAeventId;        /* OS log event number */
  u32 KorvoeventId;      /* 0 (not sent) */
  u8 noOfMsgArg;         /* number of string arguments */
} TRC_OS_LC_Config;

extern const TRC_OS_LC_Config g_TRC_OS_LC_Config[TRC_MSG_SRVMAX];

/* Formats the event's text with its string arguments and appends it to the OS log.
 * 0; -1 formatting gave nothing or the library refused; 271 for a number outside the table. */
s32 TRCLogOSMsg(s32 msgNum, ...);
/* Hands the event's identifier and string arguments to the agent for the controller log.
 * 0; -1 the library refused; 271 for a number outside the table; 272 no memory. */
s32 TRCLogLCMsg(s32 msgNum, ...);

/* ------------------------------------------------------------------------------------------
 * Local save
 * ---------------------------------------------------------------------------------------- */

/* 1 when the path has a status (symbolic links followed), else 0. */
booln FileExist(const astring *pFileName);
/* Makes the directory and its missing parents with mode (umask applies), each relative to
 * its parent's descriptor, following no symbolic link that another user than root owns.
 * 0 when it exists as a directory afterwards, else -1. */
s32 CreateDirectory(const astring *pDirPath, mode_t mode);
/* The last component of a path into pFileName (capacity size): 0, or -1 when the path has
 * length 1 or no "/" after its first character. */
s32 getFileNameFromPath(const astring *pPath, astring *pFileName, size_t size);
/* Forms the destination (a TRC_PATH_BUFFER_SIZE buffer) of the collection pTSRDownloadPath:
 * "<pUserDirPath>/<name>" when filePath is set, else "/tmp/<name>".
 * 0; -1 the name cannot be taken or the destination does not fit; 271 null argument;
 * 272 no memory. */
s32 SetDownloadPath(astring *pDownloadDestPath, const astring *pTSRDownloadPath,
                    const astring *pUserDirPath, booln filePath);
/* Copies pSrcFile to pDstFile with the source's owner, group and mode. The destination's
 * directory is opened once, following no symbolic link that another user than root owns
 * (TRCLxOpenDirectory), and everything after is relative to it. The data goes into a
 * new owner-only file beside the destination, created without following links, and is
 * renamed over the destination only when complete. 1 on success, 0 on failure (nothing is
 * left at the destination then). The third argument is not used. */
booln CopyFile(const astring *pSrcFile, const astring *pDstFile, booln dummy);

/* ------------------------------------------------------------------------------------------
 * Command line and console input
 * ---------------------------------------------------------------------------------------- */

/* The usage text; the tool name in it is always the built-in one. */
void DisplayTRCollectionHelp(void);
/* Parses argv into pConfig; 0 go on; -1 help, too many arguments, directory creation failed;
 * 1 no memory; 16 invalid usage. Prints its message. Option texts stay owned by pConfig. */
s32 TRCProcessOption(int argc, char **argv, TRC_Upload_Config *pConfig);
/* Checks option combinations and fills the proxy record; 0 go on; 4, 6, 7, 9, 17, 23 with
 * their message; -1 silent; 271 null pConfig. */
s32 TRCValidateCLIInput(TRC_Upload_Config *pConfig);
/* Proxy text "ip:port" into pProxyInfo's proxyIP and portNum; 0, 4, 6, 9, 23 (message
 * printed), -1 silent, 271 null argument. */
s32 TRCProxyIPFormatValidation(const astring *pProxy, TR_ProxyInfo *pProxyInfo);
/* 1 when the text holds exactly one ":". */
booln TRCProxyInfoTokenCountValidation(const astring *pProxy);
/* Port text: 0 and the value in *pPort, or 9 (no message). */
s32 TRCProxyPortValidation(const astring *pPortText, u32 *pPort);
/* Proxy user name into pProxyInfo; 0, or 7 (message printed); 271 null argument. */
s32 TRCProxyCredsFormatValidation(const astring *pCreds, TR_ProxyInfo *pProxyInfo);
/* Prompts with echo off and stores the proxy password in pConfig->proxyInfo; 0, 1, 8 with
 * its message, 271 null argument. The line read is wiped before it is freed. */
s32 TRCGetPasswd(const astring *pPromptText, TRC_Upload_Config *pConfig);
/* Stores a password of len characters (pPasswd holds at least min(len, 64) of them) in
 * pProxyInfo->proxyPassword, zero-filled: 0, or 8 (no message) when len exceeds 64. */
s32 TRCStorePasswd(const astring *pPasswd, size_t len, TR_ProxyInfo *pProxyInfo);

/* ------------------------------------------------------------------------------------------
 * Terms acceptance
 * ---------------------------------------------------------------------------------------- */

/* 0 the upload may go on; 1 internal failure; 18 declined; 33 not ready; 271 null config. */
s32 TRCEULAProcess(TRC_Upload_Config *pConfig);
/* rw 0 reads the accepted flag into *pEULAAcceptConfig, else writes it; 0 or -1. */
s32 TRCEulaConfigRW(booln rw, booln *pEULAAcceptConfig);
/* 1 when an answer line (as read, newline included, length len) accepts the terms: "y"
 * or "Y" followed by the newline. */
booln TRCIsEulaAnswerAccepted(const astring *pLine, ssize_t len);
/* "<install>/ini/<name>" into pPath (capacity size); 0 or -1. */
s32 TRCGetIniDirFilePath(const astring *pFileName, astring *pPath, size_t size);

/* ==========================================================================================
 * Driver, agent request protocol and upload flows
 * (TriageCollection.cpp, TriageCollectionUploadProcess.cpp)
 * ======================================================================================== */

#define TRC_INSTANCE_EVENT_NAME "TRCInstanceRun"
#define TRC_AGENT_WAIT_SECONDS 30       /* every wait between agent queries */
#define TRC_JOB_TIME_LIMIT_SECONDS 2099 /* the job ends once more time than this elapsed */
#define TRC_PROGRESS_BAR_WIDTH 60
#define TRC_MUT_BUFFER_SIZE 512
#define TRC_CONN_TEST_MAX_POLLS 16
/* Status of a run whose agent reported a transaction mismatch (with console message 14). */
#define TRC_STATUS_TRANSACTION_MISMATCH 14

/* Handle of the named instance event while this run holds it, else null. */
extern void *g_pTRCInstanceHndl;

/* 0 when the effective user is root, else -1. */
s32 CheckUserPrivilege(void);
/* The progress bar line of a progress value into pBuffer (capacity size): "\r[", the bar of
 * 60 columns, "]" and the percentage in three columns. The length, or -1. */
int TRCFormatProgress(u32 progress, astring *pBuffer, size_t size);
/* The usage-tracking details of a successful run ("Options=...") into pBuffer; 0 or -1. */
s32 TRCMutTrackText(const TRC_Upload_Config *pConfig, astring *pBuffer, size_t size);
/* Writes the usage-tracking line of a successful run. */
void TRCMutTrack(const TRC_Upload_Config *pConfig);
/* Writes an event to the OS log and then to the controller log with up to two string
 * arguments (extra ones are ignored by events that take fewer). Logging never changes the
 * course of a run: the results are not returned. */
void TRCLogEvent(s32 msgNum, const astring *pArg1, const astring *pArg2);

/* ---- Upload interface requests: pure builders, no I/O ---- */

/* Record size of a request of type opType: 417, or 418 + trcDownloadPathLen for the upload.
 * 0; -1 an unknown type or an unusable collection path; 271 null argument. */
s32 TRCUploadRequestSize(const TRC_Upload_Config *pConfig, u32 opType, u32 *pSize);
/* Fills pRequest (size bytes, as TRCUploadRequestSize gave) with the request of type opType
 * from the run record; the whole buffer is written. 0; -1 unknown type or size mismatch;
 * 271 null argument. The connectivity test carries the proxy record, password included. */
s32 TRCBuildUploadRequest(const TRC_Upload_Config *pConfig, u32 opType,
                          OSADMIN2HSAReqResPayload *pRequest, u32 size);

/* ---- Upload interface responses: one interpretation per type ----
 * responseSize is the size of the record as the library handed it over; a record shorter
 * than its type's body is -1 without a message. Events go to both logs, messages to the
 * console; the run record is updated as each function says. */

/* 255: a non-zero id is stored in connTransactionId (0); zero: message 24 or 1, -1. */
s32 TRCInterpretConnTestResponse(TRC_Upload_Config *pConfig,
                                 const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize);
/* 256: mismatch 14; retry 0; else the test is over: 0 connected, -1 failed. */
s32 TRCInterpretConnTestStatusResponse(TRC_Upload_Config *pConfig,
                                       const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize);
/* 257: a non-zero id is stored in uploadTransactionId (0); zero: -1 without message. */
s32 TRCInterpretUploadResponse(TRC_Upload_Config *pConfig,
                               const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize);
/* 258: mismatch 14; retry 0; else the upload is over: 0 accepted, -1 failed. */
s32 TRCInterpretUploadStatusResponse(TRC_Upload_Config *pConfig,
                                     const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize);
/* 259: stores isSystemRegistered; 0. */
s32 TRCInterpretRegistrationStatusResponse(TRC_Upload_Config *pConfig,
                                           const OSADMIN2HSAReqResPayload *pResponse,
                                           u32 responseSize);
/* Dispatches on the response's own type; other types are 0 and change nothing. */
s32 TRCInterpretUploadResponseRecord(TRC_Upload_Config *pConfig,
                                     const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize);

/* Builds the request of type opType (0..4), sends it and interprets the response.
 * 271 null config; 272 no memory; the library's status (shown through
 * TRCHosmiStatusProcess); -1 no response; else the interpretation's status. */
s32 TRCUploadSendToHSATRFPI(TRC_Upload_Config *pConfig, u32 opType);

/* ---- Flows ---- */

/* Connectivity test: request, then up to 16 status polls 30 s apart. 0 connected; -1
 * failed or given up; 14 mismatch; 271; 272; the library's status. */
s32 TRCConnectionTestProcess(TRC_Upload_Config *pConfig);
/* Upload of the collection file: request, SRV002 and message 20, then status polls 30 s
 * apart until the agent reports it over. 0 accepted; otherwise as the connectivity test. */
s32 TRCUploadProcess(TRC_Upload_Config *pConfig);

#ifdef __cplusplus
}
#endif

#endif
