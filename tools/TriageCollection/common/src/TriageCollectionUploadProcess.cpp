// The agent's Triage upload interface: request records built from the run record, one
// exchange per request, one interpretation per response type, and the two request-then-poll
// flows (connectivity test, upload) built on them.
#include <string.h>
#include <unistd.h>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "qxsupapi.h"
#include "triageCommon.h"
#include "triageCommonResponse.h"

namespace {

// Body bytes each response type needs; a shorter record is refused before any field is read.
struct TRCResponseRule {
  u16 responseType;
  // Size of the body without the header; TRCResponseHasBody adds TRC_PAYLOAD_HEADER_SIZE to it.
  u32 bodySize;
  // Receives the whole record with its size and does its own null and size checks, so it can also
  // be called without the dispatcher.
  s32 (*pInterpret)(TRC_Upload_Config *, const OSADMIN2HSAReqResPayload *, u32);
};

enum TRCResponseRuleIndex {
  TRC_RULE_CONN_TEST = 0,
  TRC_RULE_CONN_TEST_STATUS,
  TRC_RULE_UPLOAD,
  TRC_RULE_UPLOAD_STATUS,
  TRC_RULE_REGISTRATION_STATUS,
  TRC_RULE_MAX
};

// The table serves both the size check and the dispatch, and both search it by responseType, so
// the order of the rows has no effect. A new response type needs an index before TRC_RULE_MAX, a
// row here and an interpreter.
const TRCResponseRule g_TRCResponseRules[TRC_RULE_MAX] = {
    {TRC_CONN_TEST_RES, sizeof(TR_OSADMIN_TRC_CONNTEST_RESPONSE), TRCInterpretConnTestResponse},
    {TRC_CONN_TEST_STATUS_RES, sizeof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE),
     TRCInterpretConnTestStatusResponse},
    {TRC_UPLOAD_RES, sizeof(TR_OSADMIN_TRC_UPLOAD_RESPONSE), TRCInterpretUploadResponse},
    {TRC_UPLOAD_STATUS_RES, sizeof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE),
     TRCInterpretUploadStatusResponse},
    {TRC_TR_REGISTRATION_STATUS_RES, sizeof(TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE),
     TRCInterpretRegistrationStatusResponse},
};
static_assert(sizeof(g_TRCResponseRules) / sizeof(g_TRCResponseRules[0]) == TRC_RULE_MAX,
              "one rule per response type");

// The record holds the header and the body of its type.
bool TRCResponseHasBody(const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize, u16 type) {
  if (pResponse == nullptr) return false;
  for (u32 i = 0; i < TRC_RULE_MAX; i++) {
    if (g_TRCResponseRules[i].responseType == type) {
      // Header and body must both fit: a record one byte short of the sum is refused, while a
      // longer one is accepted.
      return responseSize >= TRC_PAYLOAD_HEADER_SIZE + g_TRCResponseRules[i].bodySize;
    }
  }
  // A type without a rule has no known body, so the header is all that can be required.
  return responseSize >= TRC_PAYLOAD_HEADER_SIZE;
}

// pConfig must not be null here or in the next two helpers; their callers check it first. The
// fallback keeps a null name out of the console text.
const astring *TRCToolName(const TRC_Upload_Config *pConfig) {
  return pConfig->pApplicationName != nullptr ? pConfig->pApplicationName : TRC_TOOL_NAME;
}

const astring *TRCOperationName(const TRC_Upload_Config *pConfig) {
  return pConfig->pUploadOpStr != nullptr ? pConfig->pUploadOpStr : TRC_UPLOAD_OP_NAME;
}

// The collection's file name: the part of its path after the last "/".
const astring *TRCCollectionFileName(const TRC_Upload_Config *pConfig) {
  // "/tmp/a.zip" gives "a.zip", "a.zip" gives itself, and a path that ends in "/" gives an empty
  // name. The result points into the run record's path, so it must not be freed or outlive it.
  const astring *pPath = pConfig->pTRCDownloadPath;
  if (pPath == nullptr) return "";
  const astring *pSlash = strrchr(pPath, '/');
  return pSlash != nullptr ? pSlash + 1 : pPath;
}

}  // namespace

// A signal that came during a log call ends the run as soon as the call returns.
void TRCLogEvent(s32 msgNum, const astring *pArg1, const astring *pArg2) {
  (void)TRCLogOSMsg(msgNum, pArg1, pArg2);
  TRCTakePendingSignal();
  (void)TRCLogLCMsg(msgNum, pArg1, pArg2);
  TRCTakePendingSignal();
}

// ---- Builders ----

s32 TRCUploadRequestSize(const TRC_Upload_Config *pConfig, u32 opType, u32 *pSize) {
  // TRCUploadSendToHSATRFPI allocates by this size and TRCBuildUploadRequest checks against it, so
  // this function is the one place that decides how large a request is.
  if (pConfig == nullptr || pSize == nullptr) return SM_STATUS_NULL_ARGUMENT;
  switch (opType) {
    case TRC_CONN_TEST_REQ:
    case TRC_CONN_TEST_STATUS_REQ:
    case TRC_UPLOAD_STATUS_REQ:
    case TRC_TR_REGISTRATION_STATUS_REQ:
      *pSize = TRC_PAYLOAD_RECORD_SIZE;
      return SM_STATUS_SUCCESS;
    case TRC_UPLOAD_REQ: {
      // The path must be the terminated text of the path buffer, its length as measured.
      u32 len = pConfig->trcDownloadPathLen;
      // The length leaves out the terminator. For "/tmp/a.zip" a length of 10 is accepted; 12 is
      // refused because strnlen stops at 10. A null or empty path is refused before anything is
      // allocated.
      if (pConfig->pTRCDownloadPath == nullptr || len == 0 || len > TRC_PATH_BUFFER_SIZE ||
          strnlen(pConfig->pTRCDownloadPath, len) != len) {
        return SM_STATUS_FAILURE;
      }
      *pSize = TRC_UPLOAD_REQUEST_SIZE(len);
      return SM_STATUS_SUCCESS;
    }
    default:
      // An unknown request type leaves *pSize unwritten.
      return SM_STATUS_FAILURE;
  }
}

s32 TRCBuildUploadRequest(const TRC_Upload_Config *pConfig, u32 opType,
                          OSADMIN2HSAReqResPayload *pRequest, u32 size) {
  if (pConfig == nullptr || pRequest == nullptr) return SM_STATUS_NULL_ARGUMENT;
  u32 expected = 0;
  s32 status = TRCUploadRequestSize(pConfig, opType, &expected);
  if (status != SM_STATUS_SUCCESS) return status;
  // The size is worked out again and must match exactly, so a buffer allocated for another request
  // type or path length is refused before it is written.
  if (size != expected) return SM_STATUS_FAILURE;

  // Clears padding and each field not set below. Without proxy options isProxyInfoAvail therefore
  // stays FALSE and the proxy block stays zero.
  memset(pRequest, 0, size);
  // The sender passes this field to the transport as the length of the record.
  pRequest->ReqResSize = size;
  pRequest->ReqResType = static_cast<u16>(opType);
  pRequest->ResponseCode = 0;
  TRCOSAdminBody *pBody = &pRequest->TRCOSAdminBody;
  // The types listed here must match those in TRCUploadRequestSize, which has already refused the
  // others.
  switch (opType) {
    case TRC_CONN_TEST_REQ:
      if (pConfig->proxyOptAvail) {
        pBody->connTestReq.isProxyInfoAvail = TRUE;
        // Copies the whole proxy block, password included, which is why the sender wipes the
        // request before freeing it.
        if (HSAmemcpy_s(&pBody->connTestReq.trProxyInfo, sizeof(TR_ProxyInfo), &pConfig->proxyInfo,
                        sizeof(TR_ProxyInfo)) != 0) {
          return SM_STATUS_FAILURE;
        }
      }
      break;
    case TRC_CONN_TEST_STATUS_REQ:
      // The id comes from the agent's answer to TRC_CONN_TEST_REQ, so that exchange must have
      // succeeded first.
      pBody->connTestStatusReq.connTestTransactionId = pConfig->connTransactionId;
      break;
    case TRC_UPLOAD_REQ: {
      // No proxy data: the agent keeps what the connectivity test gave it.
      u32 len = pConfig->trcDownloadPathLen;
      TR_OSADMIN_TRC_UPLOAD_REQUEST *pUpload = &pBody->uploadReq;
      pUpload->isProxyInfoAvail = FALSE;
      pUpload->uploadTransactionId = 0;
      // This length counts the terminator: a path of 10 characters gives 11.
      pUpload->uploadFilePathLen = static_cast<u16>(len + 1);
      pUpload->offsetUploadFilePath = 0;
      // Copies len characters without a terminator into room for len + 1, space that
      // TRC_UPLOAD_REQUEST_SIZE must provide after the fixed fields.
      if (HSAmemcpy_s(pUpload->data + pUpload->offsetUploadFilePath, len + 1,
                      pConfig->pTRCDownloadPath, len) != 0) {
        return SM_STATUS_FAILURE;
      }
      // With offset 0 and 10 characters the index is 0 + 11 - 1 = 10, right behind the last
      // character.
      pUpload->data[pUpload->offsetUploadFilePath + pUpload->uploadFilePathLen - 1] = '\0';
      break;
    }
    case TRC_UPLOAD_STATUS_REQ:
      pBody->uploadStatusReq.uploadTransactionId = pConfig->uploadTransactionId;
      break;
    case TRC_TR_REGISTRATION_STATUS_REQ:
      pBody->registrationStatusReq.dummyVal = 0;
      break;
    default:
      return SM_STATUS_FAILURE;
  }
  return SM_STATUS_SUCCESS;
}

// ---- Interpretation ----

s32 TRCInterpretConnTestResponse(TRC_Upload_Config *pConfig,
                                 const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize) {
  if (pConfig == nullptr || pResponse == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (!TRCResponseHasBody(pResponse, responseSize, TRC_CONN_TEST_RES)) return SM_STATUS_FAILURE;
  const TR_OSADMIN_TRC_CONNTEST_RESPONSE *pRes = &pResponse->TRCOSAdminBody.connTestRes;
  // A nonzero id means the agent has started a test; it is kept for the status requests. With 0
  // the subsystem fields tell an upload already in progress from other errors.
  if (pRes->connTestTransactionId != 0) {
    pConfig->connTransactionId = pRes->connTestTransactionId;
    return SM_STATUS_SUCCESS;
  }
  if (pRes->ResponseSubsystemType == TR_FUS_OS_ADMIN &&
      pRes->ResponseSubsystemCode == TR_OSADMIN_TRC_UPLOAD_IN_PROGRESS) {
    TRCPutsConsoleMsg(TRC_UPLOAD_IN_PROGRESS);
  } else {
    TRCPutsConsoleMsg(TRC_INTERNAL_ERROR);
  }
  return SM_STATUS_FAILURE;
}

// The caller needs both the return value and isConnectionCompleted: success with the flag unset
// means ask again, success with the flag set means connected.
s32 TRCInterpretConnTestStatusResponse(TRC_Upload_Config *pConfig,
                                       const OSADMIN2HSAReqResPayload *pResponse,
                                       u32 responseSize) {
  if (pConfig == nullptr || pResponse == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (!TRCResponseHasBody(pResponse, responseSize, TRC_CONN_TEST_STATUS_RES)) {
    return SM_STATUS_FAILURE;
  }
  const TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE *pRes =
      &pResponse->TRCOSAdminBody.connTestStatusRes;
  // Tested before retryStatus, so that a transaction the agent no longer recognises ends the
  // polling even if the record also asks for a retry.
  if (pRes->ResponseSubsystemType == TR_FUS_OS_ADMIN &&
      pRes->ResponseSubsystemCode == TR_OSADMIN_TRC_TRANSACTION_MISMATCHED) {
    TRCPutsConsoleMsgWithParam(TRC_HSA_SERVICE_STOPPED, TRCToolName(pConfig));
    return TRC_STATUS_TRANSACTION_MISMATCH;
  }
  if (pRes->retryStatus) return SM_STATUS_SUCCESS;

  // Set before the result is judged, so the flag is TRUE after a failed test too; it means
  // finished, not connected.
  pConfig->isConnectionCompleted = TRUE;
  // An answer from another subsystem fails without an event or console text.
  if (pRes->ResponseSubsystemType != TR_HSA_RESPONSE) return SM_STATUS_FAILURE;
  if (pRes->ResponseSubsystemCode == TR_HSA_BACKEND_CONNECTION_SUCCESS) return SM_STATUS_SUCCESS;
  if (pRes->ResponseSubsystemCode == TR_HSA_BACKEND_AUTHORIZATION_FAILED) {
    TRCLogEvent(TRC_MSG_SRV059, nullptr, nullptr);
    TRCPutsConsoleMsg(TRC_HOST_PROXY_AUTH_FAILURE);
  } else {
    TRCLogEvent(TRC_MSG_SRV105, nullptr, nullptr);
    TRCPutsConsoleMsg(TRC_NO_HOSTOS_CONNECTION_FOUND);
  }
  return SM_STATUS_FAILURE;
}

s32 TRCInterpretUploadResponse(TRC_Upload_Config *pConfig,
                               const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize) {
  if (pConfig == nullptr || pResponse == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (!TRCResponseHasBody(pResponse, responseSize, TRC_UPLOAD_RES)) return SM_STATUS_FAILURE;
  u32 id = pResponse->TRCOSAdminBody.uploadRes.uploadTransactionId;
  // Id 0 means no upload was started; the failure is returned without a message, and the stored id
  // is left alone.
  if (id == 0) return SM_STATUS_FAILURE;
  pConfig->uploadTransactionId = id;
  return SM_STATUS_SUCCESS;
}

// Same contract as the connectivity status: a mismatch comes first, a retry returns success with
// isUploadCompleted unset, and a final answer sets the flag whatever the result. Only a final
// answer writes events.
s32 TRCInterpretUploadStatusResponse(TRC_Upload_Config *pConfig,
                                     const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize) {
  if (pConfig == nullptr || pResponse == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (!TRCResponseHasBody(pResponse, responseSize, TRC_UPLOAD_STATUS_RES)) {
    return SM_STATUS_FAILURE;
  }
  const TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE *pRes = &pResponse->TRCOSAdminBody.uploadStatusRes;
  if (pRes->ResponseSubsystemType == TR_FUS_OS_ADMIN &&
      pRes->ResponseSubsystemCode == TR_OSADMIN_TRC_TRANSACTION_MISMATCHED) {
    TRCPutsConsoleMsgWithParam(TRC_HSA_SERVICE_STOPPED, TRCToolName(pConfig));
    return TRC_STATUS_TRANSACTION_MISMATCH;
  }
  if (pRes->retryUploadStatus) return SM_STATUS_SUCCESS;

  pConfig->isUploadCompleted = TRUE;
  const astring *pFileName = TRCCollectionFileName(pConfig);
  const astring *pOperation = TRCOperationName(pConfig);
  u8 sub = pRes->ResponseSubsystemType;
  u16 code = pRes->ResponseSubsystemCode;
  // Codes count only together with their subsystem, so the same code from another subsystem is not
  // a success.
  if (sub == TR_FUS_RESPONSE && code == TR_FUS_SUCCESS) {
    TRCLogEvent(TRC_MSG_SRV137, pFileName, nullptr);
    TRCLogEvent(TRC_MSG_SRV093, pFileName, nullptr);
    TRCLogEvent(TRC_MSG_SRV088, pOperation, nullptr);
    TRCPutsConsoleMsgWithParam(TRC_UPLOAD_SUCCESS, pFileName);
    return SM_STATUS_SUCCESS;
  }
  // Removed by the antivirus scan (or never made available) versus not reachable at all.
  bool scanFailed = sub == TR_FUS_RESPONSE && (code == TR_FRS_STATUS_NOT_AVAILABLE ||
                                               code == TR_FRS_STATUS_FILE_INFACTED_VIRUS ||
                                               code == TR_FRS_STATUS_FILE_UPLOAD_FAILED);
  // A listed code from a subsystem other than TR_FUS_RESPONSE leaves scanFailed false and is
  // logged as SRV139.
  TRCLogEvent(scanFailed ? TRC_MSG_SRV138 : TRC_MSG_SRV139, pFileName, nullptr);
  TRCLogEvent(TRC_MSG_SRV115, nullptr, nullptr);
  TRCLogEvent(TRC_MSG_SRV090, pOperation, nullptr);
  TRCPutsConsoleMsg(TRC_UPLOAD_FAIL);
  return SM_STATUS_FAILURE;
}

// Success means that the answer was read, not that the system is registered; the caller must look
// at isSystemRegistered.
s32 TRCInterpretRegistrationStatusResponse(TRC_Upload_Config *pConfig,
                                           const OSADMIN2HSAReqResPayload *pResponse,
                                           u32 responseSize) {
  if (pConfig == nullptr || pResponse == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (!TRCResponseHasBody(pResponse, responseSize, TRC_TR_REGISTRATION_STATUS_RES)) {
    return SM_STATUS_FAILURE;
  }
  pConfig->isSystemRegistered = pResponse->TRCOSAdminBody.registrationStatusRes.isSystemRegistered;
  return SM_STATUS_SUCCESS;
}

s32 TRCInterpretUploadResponseRecord(TRC_Upload_Config *pConfig,
                                     const OSADMIN2HSAReqResPayload *pResponse, u32 responseSize) {
  if (pConfig == nullptr || pResponse == nullptr) return SM_STATUS_NULL_ARGUMENT;
  // ReqResType lies in the header, so this check has to come before the search reads it.
  if (responseSize < TRC_PAYLOAD_HEADER_SIZE) return SM_STATUS_FAILURE;
  for (u32 i = 0; i < TRC_RULE_MAX; i++) {
    // The type in the answer chooses the interpreter, not the type of the request that was sent.
    if (g_TRCResponseRules[i].responseType == pResponse->ReqResType) {
      return g_TRCResponseRules[i].pInterpret(pConfig, pResponse, responseSize);
    }
  }
  // An answer without a rule leaves pConfig unchanged. In the polling flows no completion flag is
  // set by it, so they wait and ask again.
  return SM_STATUS_SUCCESS;
}

// ---- Exchange ----

s32 TRCUploadSendToHSATRFPI(TRC_Upload_Config *pConfig, u32 opType) {
  if (pConfig == nullptr) return SM_STATUS_NULL_ARGUMENT;
  // All locals are declared before the first goto, because C++ does not allow a jump past an
  // initialization into its scope.
  s32 status = SM_STATUS_FAILURE;
  OSADMIN2HSAReqResPayload *pRequest = nullptr;
  void *pResponse = nullptr;
  u32 responseSize = 0;
  u32 size = 0;

  status = TRCUploadRequestSize(pConfig, opType, &size);
  if (status != SM_STATUS_SUCCESS) goto cleanup;
  pRequest = static_cast<OSADMIN2HSAReqResPayload *>(SMAllocMem(size));
  if (pRequest == nullptr) {
    status = SM_STATUS_NO_MEMORY;
    goto cleanup;
  }
  status = TRCBuildUploadRequest(pConfig, opType, pRequest, size);
  if (status != SM_STATUS_SUCCESS) goto cleanup;

  status =
      SMHOSMIExportTRCUploadReqResInf(TRC_HOSMI_DESTINATION, TRC_UPLOAD_INTERFACE_CODE, pRequest,
                                      pRequest->ReqResSize, &pResponse, &responseSize);
  // A transport error is reported through TRCHosmiStatusProcess and then returned unchanged.
  if (status != SM_STATUS_SUCCESS) {
    TRCHosmiStatusProcess(status);
    goto cleanup;
  }
  // A successful call without a record still counts as a failure, as there is nothing to
  // interpret.
  if (pResponse == nullptr) {
    status = SM_STATUS_FAILURE;
    goto cleanup;
  }
  // Has to run before cleanup frees the response; ids and flags are stored in pConfig by value, so
  // nothing there points into the record.
  status = TRCInterpretUploadResponseRecord(
      pConfig, static_cast<const OSADMIN2HSAReqResPayload *>(pResponse), responseSize);

cleanup:
  // The response is released through SMHOSMIFree, while the request came from SMAllocMem and goes
  // back through SMFreeMem; the two must not be swapped.
  if (pResponse != nullptr) SMHOSMIFree(pResponse);
  if (pRequest != nullptr) {
    // The connectivity test carries the proxy password.
    QXHSAWipe(pRequest, size);
    SMFreeMem(pRequest);
  }
  return status;
}

// ---- Flows ----

s32 TRCConnectionTestProcess(TRC_Upload_Config *pConfig) {
  // isConnectionCompleted is not reset here, so the caller must supply it as FALSE; otherwise the
  // first successful poll would end the flow as connected.
  if (pConfig == nullptr) return SM_STATUS_NULL_ARGUMENT;
  s32 status = TRCUploadSendToHSATRFPI(pConfig, TRC_CONN_TEST_REQ);
  if (status != SM_STATUS_SUCCESS) return status;
  // The waits add up to at most TRC_CONN_TEST_MAX_POLLS times TRC_AGENT_WAIT_SECONDS, besides the
  // time of the exchanges. A test still unfinished after that is a failure.
  for (u32 poll = 0; poll < TRC_CONN_TEST_MAX_POLLS; poll++) {
    status = TRCUploadSendToHSATRFPI(pConfig, TRC_CONN_TEST_STATUS_REQ);
    // Checked before the flag, since a failed test sets the flag as well. A transaction mismatch
    // passes through to the caller as its own status.
    if (status != SM_STATUS_SUCCESS) return status;
    if (pConfig->isConnectionCompleted) return SM_STATUS_SUCCESS;
    // Also the point where a signal that arrived during the exchange is taken; the process may end
    // here and not return.
    TRCWaitSeconds(TRC_AGENT_WAIT_SECONDS);
  }
  return SM_STATUS_FAILURE;
}

// As in the connectivity test, isUploadCompleted must be FALSE on entry, and the path and its
// length must be set.
s32 TRCUploadProcess(TRC_Upload_Config *pConfig) {
  if (pConfig == nullptr) return SM_STATUS_NULL_ARGUMENT;
  s32 status = TRCUploadSendToHSATRFPI(pConfig, TRC_UPLOAD_REQ);
  if (status != SM_STATUS_SUCCESS) return status;
  const astring *pOperation = TRCOperationName(pConfig);
  // The start is announced only after the agent has given a transaction id, so a refused request
  // leaves no start event.
  TRCLogEvent(TRC_MSG_SRV002, pOperation, nullptr);
  TRCPutsConsoleMsgWithParam(TRC_UPLOAD_START, pOperation);
  // There is no limit on the number of polls: the loop lasts until the agent reports an end, an
  // exchange fails or a signal ends the run during the wait.
  for (;;) {
    status = TRCUploadSendToHSATRFPI(pConfig, TRC_UPLOAD_STATUS_REQ);
    if (status != SM_STATUS_SUCCESS) return status;
    if (pConfig->isUploadCompleted) return SM_STATUS_SUCCESS;
    TRCWaitSeconds(TRC_AGENT_WAIT_SECONDS);
  }
}
