// IPMI records for the tests of the BMC command library.
#ifndef QX_KCS_TEST_UTIL_H
#define QX_KCS_TEST_UTIL_H

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "esmiocts.h"
#include "qxhipmapi.h"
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

// Answers longer or shorter than the caller's record, for both transports: an answer of
// `dataLen` bytes from the completion code on, to a caller expecting `expected` bytes. The
// exchange completes; the record holds the answer's first 40 bytes (zeros after a shorter
// one) and RspPhaseBufLen counts what the caller expected and the buffer holds.
struct AnswerCutCase {
  const char *pLabel;
  u32 dataLen;
  u32 expected;
  u32 rspLenOut;
};
inline const std::vector<AnswerCutCase> &AnswerCutCases() {
  static const std::vector<AnswerCutCase> cases = {
      {"short answer, long expectation", 1, 0xffffffff, 3},
      {"39 bytes, 16 expected", 37, 16, 16},
      {"the buffer exactly", 38, 40, 40},
      {"41 bytes, 16 expected", 39, 16, 16},
      {"41 bytes, 41 expected", 39, 41, 40},
      {"41 bytes, all expected", 39, 0xffffffff, 40},
      {"the largest IPMI message", 272, 40, 40},
  };
  return cases;
}
// The answer's bytes from the completion code on: 00, then 01 02 03 ...
inline std::vector<u8> AnswerCutData(u32 dataLen) {
  std::vector<u8> data(dataLen);
  for (u32 i = 0; i < dataLen; ++i) data[i] = static_cast<u8>(i);
  return data;
}
// The 40 bytes the record must hold after the exchange: the response header, the data, zeros.
inline std::vector<u8> AnswerCutBuffer(u8 netFnLun, u8 command, u32 dataLen) {
  std::vector<u8> whole = {static_cast<u8>(netFnLun | 4), command};
  for (u8 b : AnswerCutData(dataLen)) whole.push_back(b);
  whole.resize(ESM_IPMI_REQRSP_BUFFER_SIZE);
  return whole;
}
// Bytes as the journal writes them: "00 01 02".
inline std::string KcsHex(const std::vector<u8> &bytes) {
  std::string text;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += buf;
  }
  return text;
}
inline std::vector<u8> RecordBuffer(const EsmIPMICmdIoctlReq &r) {
  const u8 *b = r.Parameters.IRREx.ReqRspBuffer;
  return std::vector<u8>(b, b + ESM_IPMI_REQRSP_BUFFER_SIZE);
}

// Sends Read FRU Data with case `c`'s expectation and checks the record and its journal
// record (`journal` gives the last QXHIPMCommand record) against the answer AnswerCutData
// made.
template <typename LastRecord>
void ExpectAnswerCut(const AnswerCutCase &c, LastRecord journal) {
  EsmIPMICmdIoctlReq r = Request({0x28, 0x11, 0x00, 0x00, 0x00, 0xff}, c.expected);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1) << c.pLabel;
  EXPECT_EQ(r.Parameters.IRREx.RspPhaseBufLen, c.rspLenOut) << c.pLabel;
  EXPECT_EQ(RecordBuffer(r), AnswerCutBuffer(0x28, 0x11, c.dataLen)) << c.pLabel;
  nlohmann::json rec = journal();
  EXPECT_EQ(rec["response"], "2c 11 " + KcsHex(AnswerCutData(c.dataLen))) << c.pLabel;
  EXPECT_EQ(rec["rspLenOut"], c.rspLenOut) << c.pLabel;
}

}  // namespace qxtest

#endif
