/* Controller hard reset tool (Invoke-KorvoHardReset): result codes, console and log texts,
 * the log request left for the controller log, and the two back-ends. */
#ifndef KORVOHARDRESET_H
#define KORVOHARDRESET_H

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of a back-end. The ESXi back-end may also return a channel status. */
typedef enum _KorvoResetResult_ {
  KORVO_RESET_SUCCESS = 0,
  BIOS_NOT_SUPPORTED = 1,
  PLATFORM_NOT_SUPPORTED = 2,
  USER_PRIVILEGE_NOT_SUPPORTED = 3,
  KORVO_RESET_FAILED = 4
} KorvoResetResult;

/* Console lines and log texts. */
typedef enum _KHR_MSG_ {
  KHR_MSG_USAGE,
  KHR_MSG_PROMPT,
  KHR_MSG_OUT_OF_MEMORY,
  KHR_MSG_INVALID_INPUT,
  KHR_MSG_INVALID_OPTION,
  KHR_MSG_UNPRIVILEGED_FMT,
  KHR_MSG_PRIVILEGE,
  KHR_MSG_DISABLE_SECURE_BOOT,
  KHR_MSG_BIOS_NOT_SUPPORTED,
  KHR_MSG_PLATFORM_TEXT,
  KHR_MSG_PLATFORM,
  KHR_MSG_RESET_FAILED,
  KHR_MSG_RESET_FAILED_TEXT,
  KHR_MSG_DEFAULT_CASE,
  KHR_MSG_PERFORMED_FMT,
  KHR_MSG_MAX
} KHR_MSG;

extern const astring *const g_KHRMessages[KHR_MSG_MAX];

#define KHR_LOG_TEXT_SIZE 256
#define KHR_INI_PATH_SIZE 256
#define KHR_PROMPT_LINE_SIZE 257

#define KHR_MSGID_DONE "HSA0026"
#define KHR_MSGID_PRIVILEGE "HSA0027"
#define KHR_MSGID_FAILED "HSA0028"
#define KHR_MSGID_BIOS "HSA0029"
#define KHR_MSGID_PLATFORM "HSA0030"

#define KHR_LOG_SEVERITY 4
#define KHR_LOG_CATEGORY 4

#define KHR_MUT_FEATURE "Invoke-KorvoHardReset"
#define KHR_MUT_DETAILS "method=ESXi CLI"

/* Platform support by the system ID extension. */
#define KHR_SYSIDEXT_MIN 0x600      /* 1536: lower ones are not supported */
#define KHR_SYSIDEXT_EXCLUDED 0x6BC /* 1724 */

/* Reset log-request INI. */
#define KHR_INI_FILE "qxhsaireset.ini"
#define KHR_INI_SECTION "KorvoReset"
#define KHR_INI_KEY_USER "username"
#define KHR_INI_KEY_DATETIME "datetime"
#define KHR_INI_KEY_LOGGING "logging_required"

/* Writes the log-request INI (username, datetime, logging_required) and composes the
 * success log text into logmsg (bounded by logmsgSize). When the INI path cannot be formed
 * nothing is written and the text stays as it was. INI write statuses are not examined. */
void PrePareLCLogdata(const char *username, char *logmsg, u32 logmsgSize);

/* The INI path in a 256-byte block from SMAllocMem (freed by the caller with SMFreeMem),
 * or null. */
astring *GetKorvoResetFilePath(void);

/* The user name as the INI value: in double quotes, in a new block of name length + 3
 * bytes from SMAllocMem (caller frees with SMFreeMem), or null. A double quote, a backslash
 * or a control character of the name is written as '_', so that no name can end the quoted
 * value early or break the line. */
astring *KHRQuoteUserName(const astring *pUser);

/* The back-ends: result code (direct: 0 or 4; ESXi: 0, 4, or a channel status). */
s32 KorvoHardReset(void);
s32 KorvoHardResetESXi(void);

#ifdef __cplusplus
}
#endif

#endif
