/* Constants of the agent support library interface. */
#ifndef QXSUPDEF_H
#define QXSUPDEF_H

#include "qxdetypes.h"

/* Install path query: product of the agent, type "install directory". */
#define SM_PRODUCT_ID_HSA 34
#define SM_PATH_TYPE_INSTALL 64
#define SM_PATH_BUFFER_SIZE 256

/* INI value types. */
#define SM_INI_TYPE_STRING 1 /* text, size = length + 1 */
#define SM_INI_TYPE_BOOLN 4  /* 16-bit boolean: written with size 2, read into 4 bytes */

/* HOSMI destination of the agent service. */
#define SM_HOSMI_DEST_AGENT 7

/* Agent-service statuses that the tools print in words. */
#define SM_HOSMI_SERVICE_NOT_STARTED (-2)
#define SM_HOSMI_TRC_SERVICE_NOT_STARTED 17
#define SM_HOSMI_SERVICE_NOT_READY 33
#define SM_HOSMI_LIMITED_FUNCTIONALITY 34

#endif
