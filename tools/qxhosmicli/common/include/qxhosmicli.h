/* qxhosmicli: OSC status texts, Triage debug switches and controller feature attributes
 * through the agent service. */
#ifndef QXHOSMICLI_H
#define QXHOSMICLI_H

#include <stddef.h>

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXHOSMI_DEST_FEATURE 0
#define QXHOSMI_DEST_AGENT 7
#define QXHOSMI_CMD_FEATURE_TEXT 2
#define QXHOSMI_CMD_SERVICE_MODULE 3
#define QXHOSMI_CMD_DEBUG_ON 260
#define QXHOSMI_CMD_DEBUG_OFF 261
#define QXHOSMI_OPT_OSCSTATUS "--oscstatus"
#define QXHOSMI_SERVICE_MODULE_FQDD "Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable"
#define QXHOSMI_SERVICE_MODULE_STATE 3
#define QXHOSMI_FEATURE_MIN_LENGTH 36 /* shortest feature text accepted */
#define QXHOSMI_STATUS_MALFORMED 1    /* EnableDisableFeature: bad text or no memory */

typedef enum _QXHOSMI_CONSOLE_MSG_ {
  QXHOSMI_MSG_SUCCESS = 0,
  QXHOSMI_MSG_FAILURE,
  QXHOSMI_MSG_INVALID_OPTION,
  QXHOSMI_MSG_LIMITED_FUNCTIONALITY,
  QXHOSMI_MSG_NOT_READY,
  QXHOSMI_MSG_DEBUG_ENABLED,
  QXHOSMI_MSG_DEBUG_DISABLED,
  QXHOSMI_MSG_DEBUG_FAILED,
  QXHOSMI_CONSOLE_MSG_MAX
} QXHOSMI_CONSOLE_MSG;

extern const astring *const g_QXHOSMIConsoleMsg[QXHOSMI_CONSOLE_MSG_MAX];

/* Prints a message of the table followed by a line end. */
void QXHOSMIPrintMsg(QXHOSMI_CONSOLE_MSG msg);

/* Outcome of parsing a feature text: "\"<FQDD>=<state>\"", at least 36 characters. */
typedef enum _QXHOSMI_FEATURE_PARSE_ {
  QXHOSMI_FEATURE_OK = 0,
  QXHOSMI_FEATURE_TOO_SHORT,      /* null, or 35 characters or fewer */
  QXHOSMI_FEATURE_NO_OPEN_QUOTE,  /* does not begin with '"' */
  QXHOSMI_FEATURE_NO_EQUALS,      /* no '=' after the opening quote */
  QXHOSMI_FEATURE_NO_CLOSE_QUOTE, /* no '"' after the '=' (the FQDD is known) */
  QXHOSMI_FEATURE_PARSE_MAX
} QXHOSMI_FEATURE_PARSE;

typedef struct _QXHOSMI_FeatureText_ {
  size_t fqddOffset; /* the FQDD: text[fqddOffset .. fqddOffset + fqddLength) */
  size_t fqddLength;
  s32 state; /* the decimal number between '=' and the closing quote */
} QXHOSMI_FeatureText;

/* Parses a feature text without I/O. The record is written for QXHOSMI_FEATURE_OK (all
 * fields) and for QXHOSMI_FEATURE_NO_CLOSE_QUOTE (the FQDD fields only). The state is read
 * like a decimal number without error check: an optional sign, then digits up to the first
 * other character; it wraps around modulo 2^32. */
QXHOSMI_FEATURE_PARSE QXHOSMIParseFeatureText(const astring *pText, QXHOSMI_FeatureText *pOut);

/* Reads a number argument as unsigned decimal without error check (not a number: 0). */
s32 QXHOSMIReadNumber(const astring *pText);

/* Parses the feature text and sets the attribute through the agent service, printing its
 * progress lines. The service's status, or 1 for a malformed text or no memory. */
s32 EnableDisableFeature(const astring *pBuf);

/* Prints the help text. */
void DisplayHosmiCliHelp(void);

#ifdef __cplusplus
}
#endif

#endif
