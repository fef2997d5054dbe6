// IPMI records for the tests of the BMC command library.
#ifndef QX_KCS_TEST_UTIL_H
#define QX_KCS_TEST_UTIL_H

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "esmiocts.h"
#include "qxhsaipmi.h"

namespace qxtest {

// A request record as the tools fill it: `bytes` (network function/LUN, command, data) in
// the buffer, ReqPhaseBufLen their count (or `reqLen` when given), RspPhaseBufLen `rspLen`;
// lengths the tools would never send are set over it, for the library's refusals.
inline EsmIPMICmdIoctlReq Request(std::vector<u8> bytes, u32 rspLen, u32 reqLen = 0) {
  EsmIPMICmdIoctlReq r;
  memset(&r, 0, sizeof r);
  if (bytes.size() < 2 || QXHSAIPMIFillRequest(&r, bytes[0], bytes[1], bytes.data() + 2,
                                               static_cast<u32>(bytes.size() - 2), 0) != 0) {
    ADD_FAILURE() << "no request of " << bytes.size() << " bytes";
  }
  if (reqLen != 0) r.Parameters.IRREx.ReqPhaseBufLen = reqLen;
  r.Parameters.IRREx.RspPhaseBufLen = rspLen;
  return r;
}

// The first RspPhaseBufLen bytes of the buffer.
inline std::vector<u8> Response(const EsmIPMICmdIoctlReq &r) {
  const u8 *b = r.Parameters.IRREx.ReqRspBuffer;
  return std::vector<u8>(b, b + r.Parameters.IRREx.RspPhaseBufLen);
}

}  // namespace qxtest

#endif
