// The host's privilege, Xen, secure-boot, WSMT and WMI route queries, scripted by the test
// (fake_platform.h): linked into the tools' in-process tests in place of the helper's own
// (the caller's effective user, the host's /etc/os-release; -1 from the other three on every
// host), so that no in-process test reads the machine's own files.
#include "fake_platform.h"
#include "qxsmihelper.h"

using fake::P;

s32 CheckUserPrivilege(void) { return P().privileged ? 0 : -1; }

booln isThisXen(void) {
  ++P().xenQueries;
  return P().xen ? 1 : 0;
}

s32 GetSecureBootStatus(void) {
  ++P().secureBootQueries;
  return P().secureBoot;
}

s32 checkWSMTstatus(void) {
  ++P().wsmtQueries;
  return P().wsmt;
}

s32 SMIFetchDataThruwmiInterface(u8 dimmNumber, char *pBuff, u8 featureType, u8 ReqstType,
                                 s32 *retVal) {
  fake::WmiCall call;
  call.dimmNumber = dimmNumber;
  call.buffGiven = pBuff != nullptr;
  call.featureType = featureType;
  call.reqstType = ReqstType;
  call.retValGiven = retVal != nullptr;
  P().wmiCalls.push_back(call);
  s32 result = P().wmiResult.Take(-1);
  s32 written = P().wmiRetVal.Take(0);
  if (result == 0 && retVal != nullptr) *retVal = written;
  return result;
}
