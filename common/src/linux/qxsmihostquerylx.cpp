// BIOS calling-interface helper, host-specific part: the queries of the host's state (the
// caller's privilege; whether the host OS is XenServer; secure boot, WSMT and the WMI route,
// which the hosts served cannot answer). A source of its own so that the tools' in-process tests can link a scripted
// version in its place.
#include <unistd.h>

#include "qxsmihelper.h"
#include "qxsupapi.h"

s32 CheckUserPrivilege(void) { return geteuid() == 0 ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE; }

booln isThisXen(void) { return SMIIsXenFromFiles("/etc/os-release", "/etc/redhat-release"); }

// Neither secure boot nor the WSMT protections can be queried here: both count as not
// enabled, and the WMI route as unavailable, so the calling interface is used.
s32 GetSecureBootStatus(void) { return SM_STATUS_FAILURE; }

s32 checkWSMTstatus(void) { return SM_STATUS_FAILURE; }

s32 SMIFetchDataThruwmiInterface(u8 dimmNumber, char *pBuff, u8 featureType, u8 ReqstType,
                                 s32 *retVal) {
  (void)dimmNumber;
  (void)pBuff;
  (void)featureType;
  (void)ReqstType;
  (void)retVal;
  return SM_STATUS_FAILURE;
}
