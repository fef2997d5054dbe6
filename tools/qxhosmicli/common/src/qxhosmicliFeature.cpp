// qxhosmicli: console messages, the help text, argument numbers and the feature text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxhosmicli.h"
#include "qxhsaagentstatus.h"
#include "qxhsatable.h"
#include "qxsupapi.h"

// Messages are picked by position, so the entries must stay in the order of QXHOSMI_CONSOLE_MSG;
// swapping two would print the wrong text without a build error.
const astring *const g_QXHOSMIConsoleMsg[QXHOSMI_CONSOLE_MSG_MAX] = {
    /* QXHOSMI_MSG_SUCCESS */
    "success",
    /* QXHOSMI_MSG_FAILURE */
    "failure!",
    /* QXHOSMI_MSG_INVALID_OPTION */
    "Invalid option.",
    /* QXHOSMI_MSG_LIMITED_FUNCTIONALITY */
    QXHSA_TEXT_AGENT_LIMITED_FUNCTIONALITY,
    /* QXHOSMI_MSG_NOT_READY */
    QXHSA_TEXT_AGENT_NOT_READY,
    /* QXHOSMI_MSG_DEBUG_ENABLED */
    "Korvo Service Module Triage debug is enabled.",
    /* QXHOSMI_MSG_DEBUG_DISABLED */
    "Korvo Service Module Triage debug is disabled.",
    /* QXHOSMI_MSG_DEBUG_FAILED */
    "The request to enable/disable Korvo Service Module Triage failed.",
};
static_assert(sizeof(g_QXHOSMIConsoleMsg) / sizeof(g_QXHOSMIConsoleMsg[0]) ==
                  QXHOSMI_CONSOLE_MSG_MAX,
              "one console message per QXHOSMI_CONSOLE_MSG");

// DisplayHosmiCliHelp adds a line end to each entry, so a "\n" at the end of an entry makes a
// blank line.
static const astring *const g_QXHOSMIHelpLines[] = {
    "\n\n**************************************************",
    "                 HOSMI CLI USAGE                  \n",
    "qxhosmicli.exe <destination>  [options]  \"value\"\n",
    "Available Options: --oscstatus\n",
    "Example: qxhosmicli.exe  7  --oscstatus \"BEGIN\"\n",
    "**************************************************\n",
};

void QXHOSMIPrintMsg(QXHOSMI_CONSOLE_MSG msg) {
  const astring *pText = QXHSATableText(g_QXHOSMIConsoleMsg, QXHOSMI_CONSOLE_MSG_MAX, msg);
  if (pText != NULL) printf("%s\n", pText);
}

void DisplayHosmiCliHelp(void) {
  for (const astring *pLine : g_QXHOSMIHelpLines) {
    printf("%s\n", pLine);
  }
}

// Conversion stops at the first character that cannot belong to the number: "260x" gives 260 and
// "--oscstatus" gives 0.
s32 QXHOSMIReadNumber(const astring *pText) {
  if (pText == NULL) {
    return 0;
  }
  // strtoul wraps out-of-range text to ULONG_MAX; the low 32 bits are kept either way.
  return (s32)(u32)strtoul(pText, NULL, 10);
}

// Each search starts behind the previous match, so the opening quote, '=' and closing quote are
// found in that order. For "Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable=3" in its quotes,
// fqddOffset is 1, fqddLength 52 and state 3.
QXHOSMI_FEATURE_PARSE QXHOSMIParseFeatureText(const astring *pText, QXHOSMI_FeatureText *pOut) {
  const astring *pEquals = NULL;
  const astring *pClose = NULL;
  const astring *p = NULL;
  u32 number = 0;
  booln negative = 0;
  if (pText == NULL || pOut == NULL ||
      strnlen(pText, QXHOSMI_FEATURE_MIN_LENGTH) < QXHOSMI_FEATURE_MIN_LENGTH) {
    return QXHOSMI_FEATURE_TOO_SHORT;
  }
  if (pText[0] != '"') {
    return QXHOSMI_FEATURE_NO_OPEN_QUOTE;
  }
  pEquals = strchr(pText + 1, '=');
  if (pEquals == NULL) {
    return QXHOSMI_FEATURE_NO_EQUALS;
  }
  // Set before the closing quote is looked for, because EnableDisableFeature still prints the FQDD
  // when that quote is missing.
  pOut->fqddOffset = 1;
  pOut->fqddLength = (size_t)(pEquals - (pText + 1));
  pClose = strchr(pEquals + 1, '"');
  if (pClose == NULL) {
    return QXHOSMI_FEATURE_NO_CLOSE_QUOTE;
  }
  p = pEquals + 1;
  if (p < pClose && (*p == '-' || *p == '+')) {
    negative = (*p == '-');
    ++p;
  }
  // Unsigned arithmetic makes overflow wrap instead of being undefined: 4294967297 becomes 1. With
  // no digits the number stays 0.
  for (; p < pClose && *p >= '0' && *p <= '9'; ++p) {
    number = number * 10u + (u32)(*p - '0');
  }
  if (negative) {
    number = 0u - number;
  }
  pOut->state = (s32)number;
  return QXHOSMI_FEATURE_OK;
}

s32 EnableDisableFeature(const astring *pBuf) {
  // Early exits return this value. The variables are declared up here because a C++ goto may not
  // jump forward over an initialization.
  s32 status = QXHOSMI_STATUS_MALFORMED;
  astring *pFQDD = NULL;
  QXHOSMI_FeatureText feature = {0, 0, 0};
  QXHOSMI_FEATURE_PARSE parsed = QXHOSMI_FEATURE_TOO_SHORT;

  printf("EnableDisableFeature: Entry, %s\n", (pBuf != NULL) ? pBuf : "");
  parsed = QXHOSMIParseFeatureText(pBuf, &feature);
  // A missing closing quote passes here so that the FQDD is printed, then leaves at the second
  // check with status 1 and no request sent.
  if (parsed != QXHOSMI_FEATURE_OK && parsed != QXHOSMI_FEATURE_NO_CLOSE_QUOTE) {
    goto cleanup;
  }
  pFQDD = (astring *)SMAllocMem((u32)(feature.fqddLength + 1));
  if (pFQDD == NULL) {
    goto cleanup;
  }
  // In pBuf the FQDD is followed by '=', not a terminator, so the service call needs its own
  // terminated copy.
  memcpy(pFQDD, pBuf + feature.fqddOffset, feature.fqddLength);
  pFQDD[feature.fqddLength] = '\0';
  printf("EnableDisableFeature: pFQDD = %s\n", pFQDD);
  if (parsed != QXHOSMI_FEATURE_OK) {
    goto cleanup;
  }
  printf("EnableDisableFeature: state = %d\n", feature.state);
  // Only the low eight bits of the state are sent: 259 goes out as 3, and -1 as 255.
  status = SMHOSMIExportConfigureFeature(pFQDD, (u8)(feature.state & 0xFF));
  printf("EnableDisableFeature: SMHOSMIExportConfigureFeature returned %d\n", status);
cleanup:
  SMFreeMem(pFQDD);
  return status;
}
