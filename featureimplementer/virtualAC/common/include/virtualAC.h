/* Full power cycle tool (Invoke-ACPowerCycle): operation codes, platform check results,
 * console and log texts, and the two back-ends. */
#ifndef VIRTUALAC_H
#define VIRTUALAC_H

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation codes: the back-end's opr argument and the operation it reports back. */
typedef enum _VAC_OPERATION_ {
  VAC_OPR_REQUEST = 0,
  VAC_OPR_CANCEL = 1,
  VAC_OPR_STATUS = 2
} VAC_OPERATION;
#define VAC_OPR_NONE (-1)

/* cbARG1 of the calling-interface request, by operation. */
#define VAC_ARG_STATUS 0
#define VAC_ARG_REQUEST 1
#define VAC_ARG_CANCEL 2

/* Results of the platform check. */
typedef enum _VAC_RESULT_ {
  VAC_SUCCESS = 0,
  VAC_BIOS_NOT_SUPPORTED = 1,
  VAC_PLATFORM_NOT_SUPPORTED = 2,
  VAC_USER_PRIVILEGE_NOT_SUPPORTED = 3,
  VAC_FAILED = 4
} VAC_RESULT;

/* Status query results. */
#define VAC_STATE_NONE 0
#define VAC_STATE_PENDING 1

/* Console lines and log texts. */
typedef enum _VAC_MSG_ {
  VAC_MSG_UNSUPPORTED_OS,
  VAC_MSG_HELP_USAGE,
  VAC_MSG_HELP_PURPOSE,
  VAC_MSG_HELP_MANDATORY,
  VAC_MSG_HELP_REQUEST,
  VAC_MSG_HELP_STATUS,
  VAC_MSG_HELP_CANCEL,
  VAC_MSG_UNPRIVILEGED_FMT,
  VAC_MSG_SMM_ENABLED,
  VAC_MSG_NOT_SUPPORTED,
  VAC_MSG_NONE_PENDING,
  VAC_MSG_PENDING,
  VAC_MSG_ALREADY_SET,
  VAC_MSG_ACTIVATION_FAILED,
  VAC_MSG_NOT_PENDING,
  VAC_MSG_CANCEL_FAILED,
  VAC_MSG_ACTIVATED_FMT,
  VAC_MSG_CANCELLED_FMT,
  VAC_MSG_MAX
} VAC_MSG;

extern const astring *const g_VACMessages[VAC_MSG_MAX];

#define VAC_TIME_BUFFER_SIZE 256
#define VAC_OPTION_SIZE 11
#define VAC_OPTION_MAX_LEN 10
#define VAC_FEATURE_SIZE 12
#define VAC_USAGE_MESSAGE_SIZE 50

#define VAC_LOG_SOURCE "Invoke-ACPowerCycle"
#define VAC_LOG_SEVERITY_REFUSAL 2 /* the privilege refusal */
#define VAC_LOG_SEVERITY_DONE 4    /* a request or cancel carried out */
#define VAC_LOG_CATEGORY 4
#define VAC_MUT_FEATURE "Full Power Cycle"
#define VAC_MUT_DETAILS_FMT "command=%s,method=ESXi CLI"
#define VAC_FEATURE_ACTIVATE "Activate"
#define VAC_FEATURE_CANCEL "Cancel"

#define VAC_MSGID_REQUEST "HSA0031"
#define VAC_MSGID_CANCEL "HSA0032"
#define VAC_MSGID_PRIVILEGE "HSA0033"

/* Room beyond the user name and the time stamp (each counted with its terminator). */
#define VAC_PRIVILEGE_EXTRA 122
#define VAC_ACTIVATED_EXTRA 198
#define VAC_CANCELLED_EXTRA 126

/* Exit statuses of the refusals. */
#define VAC_EXIT_XEN (-7)
#define VAC_EXIT_USAGE (-1)
#define VAC_EXIT_NO_MEMORY (-1) /* the privilege message could not be allocated */
#define VAC_EXIT_NOT_SUPPORTED (-3)

/* Platform support by the system ID extension. */
#define VAC_SYSIDEXT_MAX_UNSUPPORTED 0x714 /* 1812 and below are not supported */
#define VAC_SYSIDEXT_EXCLUDED 0x748        /* 1864 */

/* The time stamp of the run (asctime form without its line break). */
extern astring g_timeBuffer[VAC_TIME_BUFFER_SIZE];

void help(void);
void getCurrentTime(void);

/* The back-ends. opr: VAC_OPR_...; the operation is reported through *operation before the
 * command is sent. Request and cancel: 0 done, other values failed. Status: 1 pending,
 * 0 none, negative: the feature is not available. -1 when no command could be issued. */
s32 virtualACOperation(u32 opr, int *operation);
s32 virtualACOperationEsxi(u32 opr, int *operation);

/* Platform check of the direct build: VAC_SUCCESS, or VAC_PLATFORM_NOT_SUPPORTED when the
 * host information is unavailable or the host is not one of the maker's systems. */
s32 supportedPlatformCheckVac(void);

#ifdef __cplusplus
}
#endif

#endif
