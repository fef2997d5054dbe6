/* IPMI requests of the tools: one helper fills the request record, one reads the completion
 * code and the data of its response, and the vocabulary both ends of an exchange share (the
 * OEM network function, the completion codes), which the controller model uses too. */
#ifndef QXHSAIPMI_H
#define QXHSAIPMI_H

#include "esmiocts.h"
#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The network function of the controller's OEM commands, and the request byte [0] that
 * names it with LUN 0 (shifted left two bits). */
#define QXHSA_IPMI_NETFN_OEM 0x30
#define QXHSA_IPMI_NETFN_OEM_LUN0 (QXHSA_IPMI_NETFN_OEM << 2)

/* Completion codes. */
#define QXHSA_IPMI_CC_OK 0x00
#define QXHSA_IPMI_CC_INVALID_COMMAND 0xC1
#define QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID 0xC7
#define QXHSA_IPMI_CC_INVALID_DATA 0xCC
#define QXHSA_IPMI_CC_UNSPECIFIED 0xFF

/* A request: [0] network function/LUN, [1] command, data from [2]. A response: the same two,
 * [2] the completion code, data from [3]. */
#define QXHSA_IPMI_REQ_DATA 2
#define QXHSA_IPMI_RSP_CC 2
#define QXHSA_IPMI_RSP_DATA 3

/* Fills the request of pRecord in the IRREx form to the controller (ReqType 11, RsSA 0x20,
 * channel 0, ReservedAlign 0): netFnLun and command, then dataLen bytes of pData (null when
 * dataLen is 0); ReqPhaseBufLen 2 + dataLen, RspPhaseBufLen rspLen, the response bytes the
 * caller expects. Every other byte of the record stays as it is: a caller zeroes a fresh
 * record first and sets any field of its own after the call. Returns 0, or -1 (the record
 * untouched) when pRecord is null, pData is null with dataLen above 0, or either length
 * names more bytes than the 40-byte buffer holds. */
s32 QXHSAIPMIFillRequest(EsmIPMICmdIoctlReq *pRecord, u8 netFnLun, u8 command, const u8 *pData,
                         u32 dataLen, u32 rspLen);

/* The completion code (0 to 255) of the response in pRecord, or -1 when the record is null or
 * does not hold one: RspPhaseBufLen below 3 or beyond the buffer. */
s32 QXHSAIPMICompletionCode(const EsmIPMICmdIoctlReq *pRecord);

/* The data bytes of the response in pRecord (those after the completion code) and their
 * count in *pDataLen; null, with *pDataLen 0, when the record holds no completion code. */
const u8 *QXHSAIPMIResponseData(const EsmIPMICmdIoctlReq *pRecord, u32 *pDataLen);

#ifdef __cplusplus
}
#endif

#endif
