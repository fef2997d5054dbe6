// Certificate exchange with the controller over the OEM IPMI command 0x30/0xDB, the TLS
// capability in the agent configuration, the tool's OS log entry and the controller mode.
#include "pkihelper.h"

#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "qxhipmapi.h"
#include "qxhsale.h"
#include "qxhsainipath.h"
#include "qxhsaipmi.h"
#include "qxhsaoslog.h"
#include "qxisocppsecurecompat.h"
#include "qxsupapi.h"

namespace {

// Two builders fill a fixed-form IPMI request, and two transfer loops pass that record to the
// library as both request and response, then judge the reply bytes in place. Each loop advances a
// 16-bit offset by the bytes moved, which caps a certificate at 65535 bytes. The send loop
// rebuilds the whole record for each chunk, while the read loop rewrites just the header. The
// other functions form an INI path, write the TLS flag through it, log a message, and derive the
// controller mode from a passthrough reply and the firmware version. Nothing is remembered between
// calls.
constexpr u32 kIniPathSize = 512;

// Byte offsets of the certificate transfer's fields: in a request's data (after the network
// function and command), in a read response's data (after the completion code).
constexpr size_t kOperation = 0;
constexpr size_t kSubOp = 1;
constexpr size_t kTotal = 2;
constexpr size_t kChunkLen = 4;
constexpr size_t kOffset = 6;
constexpr size_t kHeaderData = 8;
constexpr size_t kReadRspLen = 2;
constexpr size_t kReadRspData = PKI_READ_RSP_DATA - QXHSA_IPMI_RSP_DATA;
static_assert(QXHSA_IPMI_REQ_DATA + kHeaderData == PKI_STORE_HEADER_LEN, "store header");
static_assert(QXHSA_IPMI_REQ_DATA + kHeaderData == PKI_READ_REQ_LEN, "read request");

// Fills a request of the certificate transfer: its header, then `chunkLen` bytes of `pChunk`.
// The record's other fields stay as they are.
void FillRequest(EsmIPMICmdIoctlReq *pReq, u8 op, u8 subOp, u16 total, u16 offset, const u8 *pChunk,
                 u16 chunkLen, u16 fieldChunkLen, u32 rspLen) {
  u8 data[kHeaderData + PKI_STORE_CHUNK_MAX] = {0};
  data[kOperation] = op;
  data[kSubOp] = subOp;
  QXHSAPutLe16(data + kTotal, total);
  QXHSAPutLe16(data + kChunkLen, fieldChunkLen);
  QXHSAPutLe16(data + kOffset, offset);
  if (chunkLen > 0) HSAmemcpy_s(data + kHeaderData, PKI_STORE_CHUNK_MAX, pChunk, chunkLen);
  QXHSAIPMIFillRequest(pReq, QXHSA_IPMI_NETFN_OEM_LUN0, PKI_IPMI_CMD_CERT, data,
                       kHeaderData + chunkLen, rspLen);
}

void FillReadRequest(EsmIPMICmdIoctlReq *pReq, u16 offset) {
  FillRequest(pReq, PKI_CERT_OP_READ, 0x00, 0, offset, nullptr, 0, PKI_READ_CHUNK_MAX,
              PKI_READ_RSP_LEN);
}

}  // namespace

extern "C" {

s32 PKIBuildStoreRequest(EsmIPMICmdIoctlReq *pReq, u16 totalLen, u16 offset, const u8 *pChunk,
                         u16 chunkLen) {
  if (pReq == nullptr || pChunk == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (chunkLen == 0 || chunkLen > PKI_STORE_CHUNK_MAX ||
      static_cast<u32>(offset) + chunkLen > totalLen) {
    return SM_STATUS_FAILURE;
  }
  HSAmemset_s(pReq, sizeof *pReq, 0, sizeof *pReq);
  FillRequest(pReq, PKI_CERT_OP_STORE, 0x01, totalLen, offset, pChunk, chunkLen, chunkLen,
              PKI_STORE_RSP_LEN);
  return SM_STATUS_SUCCESS;
}

s32 PKIBuildReadRequest(EsmIPMICmdIoctlReq *pReq, u16 offset) {
  if (pReq == nullptr) return SM_STATUS_NULL_ARGUMENT;
  HSAmemset_s(pReq, sizeof *pReq, 0, sizeof *pReq);
  FillReadRequest(pReq, offset);
  return SM_STATUS_SUCCESS;
}

s32 PKIStoreStatus(const EsmIPMICmdIoctlReq *pRsp) {
  s32 cc = QXHSAIPMICompletionCode(pRsp);
  if (cc == QXHSA_IPMI_CC_INVALID_COMMAND || cc == PKI_CC_NO_CERT_TRANSFER) {
    return PKI_STATUS_NO_CERT_TRANSFER;
  }
  return cc;
}

s32 SMQXHSAClientCertDispatch(astring *pCertBuffer, u16 certLen) {
  if (pCertBuffer == nullptr || certLen == 0) return SM_STATUS_NULL_ARGUMENT;
  EsmIPMICmdIoctlReq record;
  const u8 *cert = reinterpret_cast<const u8 *>(pCertBuffer);
  s32 status = SM_STATUS_SUCCESS;
  HSAmemset_s(&record, sizeof record, 0, sizeof record);
  time_t start = time(nullptr);
  u16 offset = 0;
  while (offset < certLen) {
    u16 chunk = static_cast<u16>(certLen - offset);
    if (chunk > PKI_STORE_CHUNK_MAX) chunk = PKI_STORE_CHUNK_MAX;
    PKIBuildStoreRequest(&record, certLen, offset, cert + offset, chunk);
    offset = static_cast<u16>(offset + chunk);
    if (!QXHIPMCommandRetry(&record, &record, PKI_IPMI_RETRIES)) {
      status = SM_STATUS_FAILURE;
      break;
    }
    status = PKIStoreStatus(&record);
    if (status != SM_STATUS_SUCCESS) break;
    // Every acknowledged chunk, the last one too, must come within the limit.
    if (time(nullptr) - start > PKI_STORE_TIME_LIMIT) {
      status = PKI_STATUS_TIMED_OUT;
      break;
    }
  }
  HSAmemset_s(&record, sizeof record, 0, sizeof record);
  return status;
}

s32 SMQXHSAServerCertRetrieve(astring *certFilePath) {
  if (certFilePath == nullptr) return SM_STATUS_FAILURE;
  EsmIPMICmdIoctlReq record;
  HSAmemset_s(&record, sizeof record, 0, sizeof record);
  record.Status = -1;
  int fd = open(certFilePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return SM_STATUS_FAILURE;
  s32 status = SM_STATUS_SUCCESS;
  u16 offset = 0;
  for (;;) {
    // The request is filled again each time; the record's other fields stay as the library
    // left them.
    FillReadRequest(&record, offset);
    if (!QXHIPMCommand(&record, &record)) {
      status = SM_STATUS_FAILURE;
      break;
    }
    s32 cc = QXHSAIPMICompletionCode(&record);
    if (cc != QXHSA_IPMI_CC_OK) {
      status = cc;  // -1 for an answer without a completion code
      break;
    }
    u32 dataLen = 0;
    const u8 *data = QXHSAIPMIResponseData(&record, &dataLen);
    // A chunk is read only from the bytes the answer holds.
    if (dataLen < kReadRspData) {
      status = SM_STATUS_FAILURE;
      break;
    }
    u16 len = QXHSAGetLe16(data + kReadRspLen);
    if (len == 0) break;
    if (len > PKI_READ_CHUNK_MAX || len > dataLen - kReadRspData) {
      status = SM_STATUS_FAILURE;
      break;
    }
    // The request's 16-bit offset addresses no more: a controller that keeps sending full
    // chunks must not keep the read going (and the file growing) for ever.
    if (static_cast<u32>(offset) + len > 0xFFFFu) {
      status = SM_STATUS_FAILURE;
      break;
    }
    ssize_t written = write(fd, data + kReadRspData, len);
    if (written != static_cast<ssize_t>(len)) {
      status = SM_STATUS_FAILURE;
      break;
    }
    offset = static_cast<u16>(offset + len);
    if (len < PKI_READ_CHUNK_MAX) break;
  }
  if (close(fd) != 0 && status == SM_STATUS_SUCCESS) status = SM_STATUS_FAILURE;
  return status;
}

s32 InitConfigPersistentStore(const astring *pFileName, astring **ppPath) {
  s32 status = SM_STATUS_FAILURE;
  astring *path = static_cast<astring *>(SMAllocMem(kIniPathSize));
  astring *dir = static_cast<astring *>(SMAllocMem(SM_PATH_BUFFER_SIZE));
  if (pFileName == nullptr || ppPath == nullptr || path == nullptr || dir == nullptr) goto done;
  HSAmemset_s(dir, SM_PATH_BUFFER_SIZE, 0, SM_PATH_BUFFER_SIZE);
  if (QXHSAGetIniFilePath(dir, SM_PATH_BUFFER_SIZE, pFileName, path, kIniPathSize) != 0) {
    goto done;
  }
  *ppPath = path;
  // Ownership has passed to the caller; clearing the pointer keeps the shared exit from freeing
  // the buffer just handed over.
  path = nullptr;
  status = SM_STATUS_SUCCESS;
done:
  SMFreeMem(dir);
  SMFreeMem(path);
  return status;
}

s32 UpdateConfigToPersistentStore(astring *pPropValue) {
  astring *path = nullptr;
  if (pPropValue == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (InitConfigPersistentStore(PKI_AGENT_INI_FILE, &path) != SM_STATUS_SUCCESS) {
    return SM_STATUS_FAILURE;
  }
  // The length includes the ending zero: 5 for "TRUE", 6 for "FALSE".
  s32 status = SMWriteINIPathFileValue(PKI_TLS_SECTION, PKI_TLS_KEY, SM_INI_TYPE_STRING, pPropValue,
                                       static_cast<u32>(strlen(pPropValue) + 1), path, 1);
  SMFreeMem(path);
  return status;
}

s32 SMQXHSALogtoOS(astring *pMsgStr) {
  if (pMsgStr == nullptr) return SM_STATUS_SUCCESS;
  return SMAppendToOSSysLog(PKI_LOG_SEVERITY, PKI_LOG_CATEGORY, QXHSA_OSLOG_EVENT_INFO,
                            QXHSA_OSLOG_SOURCE, pMsgStr, PKI_LOG_MESSAGE_ID, 0, 0);
}

s32 PKIControllerModeFromReply(astring *pReply, u16 majorVersion, u16 minorVersion) {
  // Only firmware above 3.x, or 2.70 and later 2.x, tells the mode.
  bool knowsMode = majorVersion > 3 || (majorVersion == 2 && minorVersion > 69);
  // Versions 2.69 and 3.99 stop here; 2.70 and 4.0 go on to the reply.
  if (!knowsMode || pReply == nullptr) return PKI_MODE_OTHER;
  astring *found = strstr(pReply, PKI_EMBSATA_PROPERTY);
  if (found == nullptr) return PKI_MODE_OTHER;
  astring *context = nullptr;
  // Splitting starts at the property, not at the start of the reply: "EmbSata=AhciMode\n" gives
  // the name "EmbSata" and then the value "AhciMode\n".
  astring *name = strtok_s(found, "=", &context);
  astring *value = name != nullptr ? strtok_s(nullptr, "=", &context) : nullptr;
  if (value == nullptr) return PKI_MODE_OTHER;
  // The value ends in the reply's line end, which is dropped.
  size_t len = strlen(value);
  if (len > 0) value[len - 1] = '\0';
  // Comparing just the prefix tolerates text after the mode, such as a carriage return left when
  // the line feed was dropped.
  return strncmp(value, PKI_AHCI_MODE, strlen(PKI_AHCI_MODE)) == 0 ? PKI_MODE_AHCI : PKI_MODE_OTHER;
}

s32 SMGetControllerMode(void) {
  astring *reply = nullptr;
  s32 status = QXHIPMCtlcfgPassthru(PKI_CTLCFG_EMBSATA, &reply);
  if (status == SM_STATUS_SUCCESS) {
    // Both start at 0, so if the query sets neither, version 0.0 counts as one that does not tell
    // the mode.
    u16 major = 0;
    u16 minor = 0;
    QXHIPMGetKorvoFwVersion(&major, &minor);
    status = PKIControllerModeFromReply(reply, major, minor);
  }
  // Freed only after the parse, which works inside this buffer.
  SMFreeMem(reply);
  return status;
}

}  // extern "C"
