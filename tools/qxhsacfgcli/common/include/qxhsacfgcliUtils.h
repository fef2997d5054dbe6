/* qxhsacfg: the agent configuration tool. The status query, the periodic SMART log switch,
 * the persisted feature store, the controller checks, the console messages and the final
 * status report.
 *
 * Statuses: 0 success, -1 a failure of the tool's own, 272 no memory; 33 and 34 come from the
 * agent service; statuses of the platform libraries pass through unchanged. */
#ifndef QXHSACFGCLIUTILS_H
#define QXHSACFGCLIUTILS_H

#include "esmiocts.h"
#include "qxdetypes.h"
#include "qxsupdef.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Constants
 * ---------------------------------------------------------------------------------------- */

/* Every length the tool takes of an argument or a controller reply is bounded by this. */
#define MAX_LENGTH 50

#define QXHSACFG_TOOL_NAME "qxhsacfg"
#define QXHSACFG_INI_PATH_SIZE 256
#define QXHSACFG_INI_VALUE_SIZE 6     /* "true" or "false" with the terminator */
#define QXHSACFG_ANSWER_BUFFER_SIZE 5 /* the prompt answer: at most 4 characters */
#define QXHSACFG_ATTEMPTS 3           /* firmware request, attribute change, store write */

#define QXHSACFG_STORE_FILE "qxcs.ini"
#define QXHSACFG_STORE_SECTION "qxcsfphistoricsmartlog"
#define QXHSACFG_STORE_KEY "feature.enabled"
#define QXHSACFG_VALUE_TRUE "true"
#define QXHSACFG_VALUE_FALSE "false"

#define QXHSACFG_OPT_STATUS_LONG "--gethsastatus"
#define QXHSACFG_OPT_STATUS_SHORT "-g"
#define QXHSACFG_OPT_SMARTLOG_LONG "--collectperiodicsmartlog"
#define QXHSACFG_OPT_SMARTLOG_SHORT "-c"

#define QXHSACFG_SMART_FQDD "Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported"
#define QXHSACFG_SMART_COMMAND "ctlcfg get korvo.servicemodule.ChipsetSATASupported"
#define QXHSACFG_SMART_KEY "ChipsetSATASupported="
#define QXHSACFG_SMART_ON_VALUE "Enabled"
#define QXHSACFG_SATA_COMMAND "ctlcfg get BIOS.SataSettings.EmbSata "
#define QXHSACFG_SATA_KEY "EmbSata="
#define QXHSACFG_SATA_AHCI_VALUE "AhciMode"

/* Running mode of the agent service when it runs and is connected to the controller (the
 * others are the SM_HOSMI_* statuses of qxsupdef.h). */
#define QXHSACFG_MODE_CONNECTED 35

/* Lowest supported controller firmware: 4.40. */
#define QXHSACFG_FW_MIN_MAJOR 4
#define QXHSACFG_FW_MIN_MINOR 40

/* The firmware version request: the OEM network function (QXHSA_IPMI_NETFN_OEM_LUN0 of
 * qxhsaipmi.h), command 0xBF, one data byte; 13 response bytes asked for, the first two data
 * bytes of the answer the major and minor version. */
#define QXHSACFG_FW_COMMAND 0xBF
#define QXHSACFG_FW_REQUEST_DATA 0x01
#define QXHSACFG_FW_RSP_LEN 13
#define QXHSACFG_FW_RSP_MIN_DATA 2 /* major, minor */

/* OS log entries of the switch. */
#define QXHSACFG_LOG_SEVERITY 4
#define QXHSACFG_LOG_CATEGORY 4

/* ------------------------------------------------------------------------------------------
 * Console messages, each printed on a line of its own unless noted.
 * ---------------------------------------------------------------------------------------- */

typedef enum _QXHSACFG_CONSOLE_MSG_ {
  QXHSACFG_MSG_HSA_NOT_RUNNING = 0,
  QXHSACFG_MSG_HSA_CONNECTED,
  QXHSACFG_MSG_HSA_NOT_STARTED,
  QXHSACFG_MSG_KORVO_COMM_FAILED,
  QXHSACFG_MSG_UNSUPPORTED_PLATFORM, /* format with the tool's path */
  QXHSACFG_MSG_NOT_AHCI,
  QXHSACFG_MSG_INVALID_OPTION_VALUE,
  QXHSACFG_MSG_LIMITED_FUNCTIONALITY,
  QXHSACFG_MSG_NOT_READY,
  QXHSACFG_MSG_ALREADY_ENABLED,
  QXHSACFG_MSG_ALREADY_DISABLED,
  QXHSACFG_MSG_ENABLE_FAILED,
  QXHSACFG_MSG_DISABLE_FAILED,
  QXHSACFG_MSG_ENABLED_SUCCESS,
  QXHSACFG_MSG_DISABLED_SUCCESS,
  QXHSACFG_MSG_CONFIRM_PROMPT, /* printed without a line end */
  QXHSACFG_MSG_INVALID_INPUT,
  QXHSACFG_CONSOLE_MSG_MAX
} QXHSACFG_CONSOLE_MSG;

extern const astring *const g_QXHSACFGConsoleMsg[QXHSACFG_CONSOLE_MSG_MAX];

/* The message text, or null for an index outside the table. */
const astring *QXHSACFGConsoleMsg(s32 msg);

/* Prints a message of the table followed by a line end. */
void QXHSACFGPrintMsg(QXHSACFG_CONSOLE_MSG msg);

/* OS log events of the switch, indexed by the value written. */
typedef enum _QXHSACFG_LOG_EVENT_ {
  QXHSACFG_LOG_FEATURE_ENABLED = 0,
  QXHSACFG_LOG_FEATURE_DISABLED,
  QXHSACFG_LOG_EVENT_MAX
} QXHSACFG_LOG_EVENT;

typedef struct _QXHSACFG_LogEvent_ {
  const astring *pMessage;
  const astring *pMessageID;
} QXHSACFG_LogEvent;

extern const QXHSACFG_LogEvent g_QXHSACFGLogEvent[QXHSACFG_LOG_EVENT_MAX];

/* ------------------------------------------------------------------------------------------
 * Pure helpers (no I/O)
 * ---------------------------------------------------------------------------------------- */

/* Copies up to `size` characters of pInString (stopping at its terminator), each lower-cased,
 * into pOutString and terminates it; pOutString holds at least size + 1 bytes. */
void QXHSACGFUtilsToLower(const astring *pInString, u32 size, astring *pOutString);

/* Finds pKey anywhere in pReply and yields the value after it: the text up to and including
 * the first line end, at most MAX_LENGTH characters, without its last character (the line
 * end). *ppValue points into pReply, *pValueLen is the value's length. 0, or -1 when an
 * argument is null or the key is absent (outputs untouched). */
s32 QXHSACFGUtilsReplyValue(const astring *pReply, const astring *pKey, const astring **ppValue,
                            u32 *pValueLen);

/* 1 when the firmware version is 4.40 or later, else 0. */
booln QXHSACFGUtilsIsFwSupported(u16 majorVersion, u16 minorVersion);

/* Fills the firmware version request record (all zero except the request fields). */
void QXHSACFGUtilsBuildFwVersionRequest(EsmIPMICmdIoctlReq *pReq);

/* Interprets the reply in the record: the completion code when it is not 0, -1 when the reply
 * is too short to hold the version, else 0 with both numbers set. */
s32 QXHSACFGUtilsParseFwVersionResponse(const EsmIPMICmdIoctlReq *pRsp, u16 *pMajorVersion,
                                        u16 *pMinorVersion);

/* ------------------------------------------------------------------------------------------
 * Operations
 * ---------------------------------------------------------------------------------------- */

/* Prints the usage text. */
void qxhsacfgUsage(void);

/* The final status report: prints the agent-service text for 34 and 33, nothing for other
 * statuses, and returns the status, which the caller returns from main. */
s32 QXHSACFGFinalStatusReport(s32 status);

/* The full path of the named file in the agent's INI directory, written into pPath (pathSize
 * bytes) on success. -1 when the install directory cannot be had or the path does not fit. */
s32 QXHSACFGUtilsInitPersistedStore(const astring *pINIFileName, astring *pPath, u32 pathSize);

/* Reads the boolean and writes "true" (stored value exactly 1) or "false" into pINIValue
 * (INIValueSize bytes). -1 when the path cannot be built, else the library's status. */
s32 QXHSACFGUtilsReadFromPersistedStore(const astring *pININame, const astring *pINISection,
                                        const astring *pINITag, astring *pINIValue,
                                        u32 INIValueSize);

/* Stores "true" as 1 and any other text as 0. -1 when the path cannot be built, else the
 * library's status. */
s32 QXHSACFGUtilsSaveToPersistedStore(const astring *pININame, const astring *pINISection,
                                      const astring *pINITag, const astring *pINIValue);

/* The switch: stores the value (up to three attempts) and writes its OS log entry.
 * 0 when both succeeded; -1 when the store or the log entry failed (after a failed log entry
 * the store keeps the new value); 272 when its working texts cannot be had (nothing saved). */
s32 QXHSACFGUtilsEnableDisableHistoricSmartLog(const astring *pINIValueToWrite);

/* Sets *pSMARTenabled to 1 when the controller SMART feature is "Enabled", else 0; -1 when
 * the configuration command fails, gives no reply or the reply lacks the key. */
s32 QXHSACFGUtilsIsSMARTEnabled(booln *pSMARTenabled);

/* The AHCI check: 0 for AHCI mode (and for a successful command without reply), -1 for any
 * other mode, for firmware below major 4 and for a reply without the key, the passthrough's
 * status when the command fails. pCurrentMode, when not null, receives the mode text
 * (MAX_LENGTH + 1 bytes). */
s32 QXISCFGUtilsSMGetControllerMode(astring *pCurrentMode);

/* Sends the firmware version request once. -1 when the exchange fails, the completion code
 * when it is not 0, else 0 with both numbers set (untouched on failure). */
s32 APMDiscoveryGetKorvoFwVersion(u16 *majorVersion, u16 *minorVersion);

/* The status query (one argument "--gethsastatus" or "-g"): the status to exit with. */
s32 QXHSACFGGetHSAStatus(void);

/* The periodic SMART log command with the whole command line: the status to exit with. */
s32 QXHSACFGCollectPeriodicSmartLog(int argc, astring **argv);

#ifdef __cplusplus
}
#endif

#endif
