// The controller's answer to the firmware version request (network function 0x30, command
// 0xBF, data byte 0x01): completion code, then the major and the minor version.
//
// Scenario keys: controller.fwVersion.major and .minor (read through
// KcsModelFwVersionNumbers) and controller.fwVersion.completionCode, as the schema gives
// them (`hsaplatform keys controller`).
#include "controller_model.h"
#include "qxworld.h"

namespace {

constexpr u8 kFwRequestData = 0x01;
constexpr u32 kFwResponseLen = 5;  // netfn, command, completion code, major, minor
constexpr u32 kCodeOnlyLen = 3;

}  // namespace

bool KcsModelFwVersion(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap) {
  if (pReq == nullptr || pRsp == nullptr || pRspLen == nullptr || rspCap < kFwResponseLen) {
    return false;
  }
  u8 completionCode = QXHSA_IPMI_CC_OK;
  if (!qxw::ScenarioValue("controller.fwVersion.completionCode").is_null()) {
    qxw::json scripted = qxw::Answer("controller.fwVersion.completionCode");
    if (scripted.is_null() || (scripted.is_boolean() && !scripted.get<bool>())) {
      return false;  // this request's exchange does not complete
    }
    if ((!scripted.is_number_integer() && !scripted.is_number_unsigned()) ||
        scripted.get<long long>() < 0 || scripted.get<long long>() > 0xFF) {
      completionCode = QXHSA_IPMI_CC_UNSPECIFIED;
    } else {
      completionCode = static_cast<u8>(scripted.get<long long>());
    }
  }
  if (completionCode == QXHSA_IPMI_CC_OK) {
    if (reqLen != 3) {
      completionCode = QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
    } else if (pReq[2] != kFwRequestData) {
      completionCode = QXHSA_IPMI_CC_INVALID_DATA;
    }
  }
  u16 major = 0;
  u16 minor = 0;
  if (completionCode == QXHSA_IPMI_CC_OK && !KcsModelFwVersionNumbers(&major, &minor)) {
    return false;
  }
  pRsp[2] = completionCode;
  if (completionCode != QXHSA_IPMI_CC_OK) {
    *pRspLen = kCodeOnlyLen;
    return true;
  }
  pRsp[3] = static_cast<u8>(major);
  pRsp[4] = static_cast<u8>(minor);
  *pRspLen = kFwResponseLen;
  return true;
}
