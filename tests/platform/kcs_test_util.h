// IPMI records for the tests of the BMC command library.
#ifndef QX_KCS_TEST_UTIL_H
#define QX_KCS_TEST_UTIL_H

#include <string.h>

#include <vector>

#include "esmiocts.h"

namespace qxtest {

// A request record in the IRREx form: `bytes` in the buffer, ReqPhaseBufLen their count
// (or `reqLen` when given), RspPhaseBufLen `rspLen`.
inline EsmIPMICmdIoctlReq Request(std::vector<u8> bytes, u32 rspLen, u32 reqLen = 0) {
  EsmIPMICmdIoctlReq r;
  memset(&r, 0, sizeof r);
  r.ReqType = ESM_IPMI_REQTYPE_IRREX;
  r.Parameters.IRREx.RsSA = ESM_IPMI_RSSA_BMC;
  r.Parameters.IRREx.ReqPhaseBufLen = reqLen ? reqLen : static_cast<u32>(bytes.size());
  r.Parameters.IRREx.RspPhaseBufLen = rspLen;
  memcpy(r.Parameters.IRREx.ReqRspBuffer, bytes.data(), bytes.size());
  return r;
}

// The first RspPhaseBufLen bytes of the buffer.
inline std::vector<u8> Response(const EsmIPMICmdIoctlReq &r) {
  const u8 *b = r.Parameters.IRREx.ReqRspBuffer;
  return std::vector<u8>(b, b + r.Parameters.IRREx.RspPhaseBufLen);
}

}  // namespace qxtest

#endif
