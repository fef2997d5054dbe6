// BIOS calling-interface helper, host-specific part: the secure-boot, WSMT and WMI route
// queries, which the hosts served cannot answer. A source of its own so that the tools'
// in-process tests can link a scripted version of the three in its place.
#include "qxsmihelper.h"
#include "qxsupapi.h"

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
