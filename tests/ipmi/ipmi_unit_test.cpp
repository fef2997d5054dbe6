// The IPMI request helper: every byte of the record it fills, its refusals, and the
// completion code and data it reads only from a record that holds them.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxhsaipmi.h"

namespace {

std::vector<u8> Bytes(const EsmIPMICmdIoctlReq &r) {
  const u8 *p = reinterpret_cast<const u8 *>(&r);
  return std::vector<u8>(p, p + sizeof r);
}

TEST(IpmiRequest, FillsTheRequestAndLeavesEveryOtherByte) {
  const struct {
    const char *label;
    u8 netFnLun;
    u8 command;
    std::vector<u8> data;
    u32 rspLen;
  } cases[] = {
      {"no data", 0x18, 0x01, {}, 3},
      {"OEM, one data byte", QXHSA_IPMI_NETFN_OEM_LUN0, 0xBF, {0x01}, 13},
      {"38 data bytes, the whole buffer", 0x19, 0x42, std::vector<u8>(38, 0x5A), 40},
      {"nothing expected back", 0x18, 0x02, {0xAA, 0xBB}, 0},
  };
  for (const auto &c : cases) {
    EsmIPMICmdIoctlReq r;
    memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(QXHSAIPMIFillRequest(&r, c.netFnLun, c.command, c.data.data(),
                                   static_cast<u32>(c.data.size()), c.rspLen),
              0)
        << c.label;
    // Expected: the 0xEE filler everywhere but the fields of the request.
    std::vector<u8> expected(sizeof r, 0xEE);
    u32 reqLen = static_cast<u32>(2 + c.data.size());
    expected[16] = 11;  // ReqType: the IRREx form
    expected[17] = expected[18] = expected[19] = 0;
    expected[20] = 0x20;              // RsSA
    expected[21] = 0;                 // ChannelNum
    expected[22] = expected[23] = 0;  // ReservedAlign
    for (int i = 0; i < 4; ++i) {
      expected[24 + i] = static_cast<u8>(reqLen >> (8 * i));
      expected[28 + i] = static_cast<u8>(c.rspLen >> (8 * i));
    }
    expected[32] = c.netFnLun;
    expected[33] = c.command;
    for (size_t i = 0; i < c.data.size(); ++i) expected[34 + i] = c.data[i];
    EXPECT_EQ(Bytes(r), expected) << c.label;
  }
}

TEST(IpmiRequest, RefusalsLeaveTheRecordUntouched) {
  const u8 data[40] = {0};
  const struct {
    const char *label;
    bool record;
    const u8 *pData;
    u32 dataLen;
    u32 rspLen;
  } cases[] = {
      {"no record", false, data, 1, 3},      {"no data for one byte", true, nullptr, 1, 3},
      {"39 data bytes", true, data, 39, 3},  {"data length wraps", true, data, 0xFFFFFFFFu, 3},
      {"response of 41", true, data, 0, 41},
  };
  for (const auto &c : cases) {
    EsmIPMICmdIoctlReq r;
    memset(&r, 0xEE, sizeof r);
    std::vector<u8> before = Bytes(r);
    EXPECT_EQ(
        QXHSAIPMIFillRequest(c.record ? &r : nullptr, 0x18, 0x01, c.pData, c.dataLen, c.rspLen), -1)
        << c.label;
    EXPECT_EQ(Bytes(r), before) << c.label;
  }
  EsmIPMICmdIoctlReq r;
  EXPECT_EQ(QXHSAIPMIFillRequest(&r, 0x18, 0x01, nullptr, 0, 3), 0) << "no data, none needed";
}

TEST(IpmiResponse, CompletionCodeAndDataOnlyFromWhatTheRecordHolds) {
  const struct {
    const char *label;
    u32 rspLen;
    s32 code;
    u32 dataLen;
  } cases[] = {
      {"nothing", 0, -1, 0},
      {"network function and command only", 2, -1, 0},
      {"completion code only", 3, 0xC1, 0},
      {"two data bytes", 5, 0xC1, 2},
      {"the whole buffer", 40, 0xC1, 37},
      {"one byte beyond the buffer", 41, -1, 0},
      {"far beyond", 0xFFFFFFFFu, -1, 0},
  };
  for (const auto &c : cases) {
    EsmIPMICmdIoctlReq r;
    memset(&r, 0, sizeof r);
    r.Parameters.IRREx.ReqRspBuffer[0] = 0xC4;
    r.Parameters.IRREx.ReqRspBuffer[1] = 0xBF;
    r.Parameters.IRREx.ReqRspBuffer[2] = 0xC1;
    r.Parameters.IRREx.ReqRspBuffer[3] = 0x07;
    r.Parameters.IRREx.RspPhaseBufLen = c.rspLen;
    EXPECT_EQ(QXHSAIPMICompletionCode(&r), c.code) << c.label;
    u32 dataLen = 99;
    const u8 *pData = QXHSAIPMIResponseData(&r, &dataLen);
    EXPECT_EQ(dataLen, c.dataLen) << c.label;
    if (c.code < 0) {
      EXPECT_EQ(pData, nullptr) << c.label;
    } else {
      ASSERT_EQ(pData, r.Parameters.IRREx.ReqRspBuffer + 3) << c.label;
      EXPECT_EQ(pData[0], 0x07) << c.label;
    }
  }
  EXPECT_EQ(QXHSAIPMICompletionCode(nullptr), -1);
  u32 dataLen = 99;
  EXPECT_EQ(QXHSAIPMIResponseData(nullptr, &dataLen), nullptr);
  EXPECT_EQ(dataLen, 0u);
}

}  // namespace
