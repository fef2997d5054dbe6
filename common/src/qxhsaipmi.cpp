// IPMI request records of the tools: filled in one place, their responses read in one place.
#include "qxhsaipmi.h"

#include <string.h>

namespace {

// RspPhaseBufLen of a record that holds a completion code: 3 up to the whole buffer.
bool HoldsCompletionCode(const EsmIPMICmdIoctlReq *pRecord) {
  u32 len = pRecord->Parameters.IRREx.RspPhaseBufLen;
  return len >= QXHSA_IPMI_RSP_DATA && len <= ESM_IPMI_REQRSP_BUFFER_SIZE;
}

}  // namespace

extern "C" {

s32 QXHSAIPMIFillRequest(EsmIPMICmdIoctlReq *pRecord, u8 netFnLun, u8 command, const u8 *pData,
                         u32 dataLen, u32 rspLen) {
  if (pRecord == NULL || (pData == NULL && dataLen > 0)) return -1;
  if (dataLen > ESM_IPMI_REQRSP_BUFFER_SIZE - QXHSA_IPMI_REQ_DATA ||
      rspLen > ESM_IPMI_REQRSP_BUFFER_SIZE) {
    return -1;
  }
  IPMIReqRspEx *pEx = &pRecord->Parameters.IRREx;
  pRecord->ReqType = ESM_IPMI_REQTYPE_IRREX;
  pEx->RsSA = ESM_IPMI_RSSA_BMC;
  pEx->ChannelNum = 0;
  memset(pEx->ReservedAlign, 0, sizeof pEx->ReservedAlign);
  pEx->ReqPhaseBufLen = QXHSA_IPMI_REQ_DATA + dataLen;
  pEx->RspPhaseBufLen = rspLen;
  pEx->ReqRspBuffer[0] = netFnLun;
  pEx->ReqRspBuffer[1] = command;
  if (dataLen > 0) memcpy(pEx->ReqRspBuffer + QXHSA_IPMI_REQ_DATA, pData, dataLen);
  return 0;
}

s32 QXHSAIPMICompletionCode(const EsmIPMICmdIoctlReq *pRecord) {
  if (pRecord == NULL || !HoldsCompletionCode(pRecord)) return -1;
  return pRecord->Parameters.IRREx.ReqRspBuffer[QXHSA_IPMI_RSP_CC];
}

const u8 *QXHSAIPMIResponseData(const EsmIPMICmdIoctlReq *pRecord, u32 *pDataLen) {
  if (pDataLen != NULL) *pDataLen = 0;
  if (pRecord == NULL || pDataLen == NULL || !HoldsCompletionCode(pRecord)) return NULL;
  *pDataLen = pRecord->Parameters.IRREx.RspPhaseBufLen - QXHSA_IPMI_RSP_DATA;
  return pRecord->Parameters.IRREx.ReqRspBuffer + QXHSA_IPMI_RSP_DATA;
}

}  // extern "C"
