/* BMC command library (libqxhsakcs.so.4): IPMI over the host's KCS interface and controller
 * configuration command texts. */
#ifndef QXHIPMAPI_H
#define QXHIPMAPI_H

#include "qxdetypes.h"
#include "esmiocts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calls declared here are what the library exports; the rest of it is hidden. */
#pragma GCC visibility push(default)

/* Non-zero when the controller is present. */
booln QXHIPMIsBMCPresent(void);

/* One exchange in the IRREx form; callers pass one record twice. 1 when the exchange
 * completed: the caller then judges the completion code at ReqRspBuffer[2]. A request or
 * response length beyond the 40-byte buffer is refused (0) and nothing is sent. */
booln QXHIPMCommand(EsmIPMICmdIoctlReq *pReq, EsmIPMICmdIoctlReq *pRsp);
/* The same, attempting up to `attempts` exchanges until one completes. */
booln QXHIPMCommandRetry(EsmIPMICmdIoctlReq *pReq, EsmIPMICmdIoctlReq *pRsp, u32 attempts);

/* Controller firmware version; callers zero both numbers first. */
s32 QXHIPMGetKorvoFwVersion(u16 *pMajorVersion, u16 *pMinorVersion);

/* Controller configuration command text, e.g. "ctlcfg get BIOS.SataSettings.EmbSata ".
 * *ppResponse receives new text of name=value lines, each ending in a newline (it may be
 * null), released by the caller with SMFreeMem. 0 for success. */
s32 QXHIPMCtlcfgPassthru(const astring *pCommand, astring **ppResponse);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
