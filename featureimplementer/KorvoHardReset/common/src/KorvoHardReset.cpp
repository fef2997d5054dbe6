// Controller hard reset tool: console and log texts, and the log request that leaves the
// data of the controller log entry in the reset log-request INI.
#include "KorvoHardReset.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qxhsainipath.h"
#include "qxisocppsecurecompat.h"
#include "qxsmihelper.h"
#include "qxsupapi.h"

// Holds the tool's texts and prepares the record of a reset that succeeded. PrePareLCLogdata finds
// the INI path, quotes the user name and the local time, stores both with a logging flag, and then
// builds the log text from the same quoted values. Each helper returns a new block or null, and
// PrePareLCLogdata frees them all. The texts are looked up by KHR_MSG value, so their order here
// must follow that enumeration.
const astring *const g_KHRMessages[KHR_MSG_MAX] = {
    /* KHR_MSG_USAGE */ "Invalid command usage.",
    /* KHR_MSG_PROMPT */
    "This will reset the Korvo. Do you want to proceed with this operation? [(Y/N), Default=N]: ",
    /* KHR_MSG_OUT_OF_MEMORY */ "Out of Memory.",
    /* KHR_MSG_INVALID_INPUT */ "Invalid input, please try again.",
    /* KHR_MSG_INVALID_OPTION */ "Invalid option, please try again.",
    /* KHR_MSG_UNPRIVILEGED_FMT */
    "An unprivileged user \"%s\" tried to perform an Korvo Hard Reset operation from the "
    "operating system (OS).",
    /* KHR_MSG_PRIVILEGE */ "KorvoHardReset: USER_PRIVILEGE_NOT_SUPPORTED.",
    /* KHR_MSG_DISABLE_SECURE_BOOT */ "KorvoHardReset: disable secure-boot and try again.",
    /* KHR_MSG_BIOS_NOT_SUPPORTED */
    "Unable to complete the Korvo Hard Reset operation because BIOS on the server does not "
    "support this feature.",
    /* KHR_MSG_PLATFORM_TEXT */
    "Unable to complete the Korvo Hard Reset operation because this feature is not supported "
    "on this platform.",
    /* KHR_MSG_PLATFORM */ "KorvoHardReset: PLATFORM_NOT_SUPPORTED.",
    /* KHR_MSG_RESET_FAILED */ "KorvoHardReset: KORVO_RESET_FAILED.",
    /* KHR_MSG_RESET_FAILED_TEXT */
    "Unable to perform the Korvo Hard Reset operation either because of an unsupported CPLD "
    "firmware version or the Korvo Hard reset feature is currently disabled on Korvo.",
    /* KHR_MSG_DEFAULT_CASE */ "KorvoHardReset: Default case.",
    /* KHR_MSG_PERFORMED_FMT */
    "The Korvo Hard Reset operation is performed by system OS user %s from the operating "
    "system (OS) on date %s.",
};
static_assert(sizeof(g_KHRMessages) / sizeof(g_KHRMessages[0]) == KHR_MSG_MAX,
              "one text per message");

namespace {

// The local time as the INI value: a double quote, the asctime text, a space, the zone
// abbreviation, a double quote. A new SMAllocMem block, or null.
astring *QuotedLocalTime(time_t now) {
  struct tm local;
  astring text[SMI_TIME_TEXT_SIZE];
  if (SMILocalTimeText(now, text, sizeof(text), &local) != 0) return NULL;
  const astring *pZone = local.tm_zone != NULL ? local.tm_zone : "";
  // The 4 covers two quotes, the space and the terminator. "Thu Jan  1 00:00:00 1970" has 24
  // characters and "UTC" has 3, so 31 bytes are allocated for 30 characters and the terminator.
  size_t size = strlen(text) + strlen(pZone) + 4;
  astring *pValue = (astring *)SMAllocMem((u32)size);
  if (pValue == NULL) return NULL;
  if (sprintf_s(pValue, size, "\"%s %s\"", text, pZone) < 0) {
    SMFreeMem(pValue);
    return NULL;
  }
  return pValue;
}

// The value must not be null, since its length is taken here. The size passed on includes the
// terminator.
void WriteStringKey(const astring *pKey, const astring *pValue, const astring *pPath) {
  (void)SMWriteINIPathFileValue(KHR_INI_SECTION, pKey, SM_INI_TYPE_STRING, pValue,
                                (u32)strlen(pValue) + 1, pPath, 1);
}

}  // namespace

// Replacing characters one for one keeps the length fixed: the three characters a"b become "a_b"
// with its outer quotes, which is five characters and a terminator, or 3 + 3 bytes. The name must
// not be null.
astring *KHRQuoteUserName(const astring *pUser) {
  size_t len = strlen(pUser);
  astring *pValue = (astring *)SMAllocMem((u32)(len + 3));
  if (pValue == NULL) return NULL;
  pValue[0] = '"';
  for (size_t i = 0; i < len; ++i) {
    // The unsigned type matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // otherwise be negative, fall below 0x20 and be replaced.
    unsigned char c = (unsigned char)pUser[i];
    pValue[i + 1] = (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) ? '_' : (astring)c;
  }
  pValue[len + 1] = '"';
  pValue[len + 2] = '\0';
  return pValue;
}

// The directory buffer is only scratch space and is freed on the way out, whereas the path
// survives only if it was formed.
astring *GetKorvoResetFilePath(void) {
  astring *pDir = (astring *)SMAllocMem(SM_PATH_BUFFER_SIZE);
  astring *pPath = NULL;
  if (pDir == NULL) return NULL;
  memset(pDir, 0, SM_PATH_BUFFER_SIZE);
  pPath = (astring *)SMAllocMem(KHR_INI_PATH_SIZE);
  if (pPath == NULL) goto done;
  memset(pPath, 0, KHR_INI_PATH_SIZE);
  if (QXHSAGetIniFilePath(pDir, SM_PATH_BUFFER_SIZE, KHR_INI_FILE, pPath, KHR_INI_PATH_SIZE) != 0) {
    SMFreeMem(pPath);
    // Clearing the pointer after the free makes the shared exit return null instead of a released
    // block.
    pPath = NULL;
  }
done:
  SMFreeMem(pDir);
  return pPath;
}

// Takes the time once, so the INI entry and the log text carry the same moment. The keys are
// independent: if a value cannot be allocated, its key is skipped while the others are still
// written.
void PrePareLCLogdata(const char *username, char *logmsg, u32 logmsgSize) {
  time_t now = time(NULL);
  astring *pPath = GetKorvoResetFilePath();
  astring *pUserValue = NULL;
  astring *pTimeValue = NULL;
  booln loggingRequired = 1;
  if (pPath == NULL) return;

  // A null name is stored as an empty pair of quotes, because KHRQuoteUserName needs a string.
  pUserValue = KHRQuoteUserName(username != NULL ? username : "");
  if (pUserValue != NULL) WriteStringKey(KHR_INI_KEY_USER, pUserValue, pPath);
  pTimeValue = QuotedLocalTime(now);
  if (pTimeValue != NULL) WriteStringKey(KHR_INI_KEY_DATETIME, pTimeValue, pPath);
  (void)SMWriteINIPathFileValue(KHR_INI_SECTION, KHR_INI_KEY_LOGGING, SM_INI_TYPE_BOOLN,
                                &loggingRequired, sizeof(loggingRequired), pPath, 1);

  if (logmsg != NULL && logmsgSize > 0) {
    // The quoted forms are used here, so the quotes show up in the log text as well. A value that
    // could not be built becomes empty text, and snprintf cuts the result to the buffer and
    // terminates it.
    snprintf(logmsg, logmsgSize, g_KHRMessages[KHR_MSG_PERFORMED_FMT],
             pUserValue != NULL ? pUserValue : "", pTimeValue != NULL ? pTimeValue : "");
  }
  SMFreeMem(pTimeValue);
  SMFreeMem(pUserValue);
  SMFreeMem(pPath);
}
