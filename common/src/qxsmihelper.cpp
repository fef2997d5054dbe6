// BIOS calling-interface helper: SMBIOS structures, class-25 commands, the SMM mitigation
// state asked of the controller, the acting user, and the ESXi management channel.
#include "qxsmihelper.h"

#include <stdlib.h>
#include <string.h>

#include "qxhipmapi.h"
#include "qxhsa_esxcommmodule.h"
#include "qxhsale.h"
#include "qxsupapi.h"

namespace {

// Talks to the BIOS and the ESXi kernel module on behalf of the feature tools. On the direct path
// SMILocateCallingInterface finds the port and code in SMBIOS, SMIBuildCallIntfCommand fills a
// request with them and SMIIssueCallIntfCommand sends it and judges the reply. On ESXi the same
// kind of command, or a sequence of port writes, goes through a management channel that has to be
// opened before an invoke and closed afterwards, its handle being one global shared by the three
// channel functions. The remaining helpers supply the SMM mitigation state, the acting user's name
// and a printable local time.
const astring kSmmMitigationCommand[] = "ctlcfg get bios.SysSecurity.SmmSecurityMitigation";
const astring kSmmEnabledText[] = "Enabled";
const astring kDefaultUser[] = "root";

}  // namespace

// Succeeds only when the WMI bit of the features structure is set. The output is written in that
// case alone, so the caller has to set it to 0 beforehand to be able to test it without the
// status.
s32 SMIFetchSMBIOSTableB1(u8 *psupportBit) {
  u16 size = B1_STRUCT_BUFFER_SIZE;
  u8 *pBuf = (u8 *)SMAllocMem(B1_STRUCT_BUFFER_SIZE);
  s32 status = SM_STATUS_FAILURE;
  if (pBuf == NULL) return SM_STATUS_NO_MEMORY;
  memset(pBuf, 0, B1_STRUCT_BUFFER_SIZE);
  // A missing structure leaves the buffer zero, so its result need not be examined. The
  // size word carries the buffer's capacity so that the library never writes beyond it.
  (void)SMBIOSGetStructUser(&size, pBuf, 1, SMBIOS_TYPE_FEATURES, 0, 0);
  if ((pBuf[B1_OFFSET_FEATURES] & B1_FEATURE_WMI_MASK) != 0) {
    if (psupportBit != NULL) *psupportBit = 1;
    status = SM_STATUS_SUCCESS;
  }
  SMFreeMem(pBuf);
  return status;
}

// Leaves the table information in the request on success, and SMILocateCallingInterface reads the
// maximum structure size from there. The call's return value, the request's status and the
// presence flag are separate conditions, and each must hold before that size means anything.
s32 smbiosGetDmiInfo(SMBIOSReq *psmbiosResp) {
  if (psmbiosResp == NULL) return SM_STATUS_FAILURE;
  memset(psmbiosResp, 0, sizeof(*psmbiosResp));
  psmbiosResp->ReqType = SMBIOS_REQ_TABLE_INFO;
  if (QXHBASSMBIOSCommand(psmbiosResp) != 1) return SM_STATUS_FAILURE;
  if (psmbiosResp->Status != QXHBAS_STATUS_SUCCESS) return SM_STATUS_FAILURE;
  if (psmbiosResp->Parameters.EPSTableInfo.SMBIOSPresent != 1) return SM_STATUS_FAILURE;
  return SM_STATUS_SUCCESS;
}

// Clears the whole request, including the table information of an earlier query, so the structure
// size has to be copied out before this call. The buffer must hold at least dmiMaxStructSize
// bytes.
void SetDATableInfo(SMBIOSReq *smbiosResp, u8 *pSMStructBuf, u16 dmiMaxStructSize) {
  memset(smbiosResp, 0, sizeof(*smbiosResp));
  smbiosResp->ReqType = SMBIOS_REQ_STRUCT_BY_TYPE;
  smbiosResp->Parameters.DMIByType.Type = SMBIOS_TYPE_CALLING_INTERFACE;
  smbiosResp->Parameters.DMIByType.Instance = 0;
  smbiosResp->Parameters.DMIByType.StructSize = dmiMaxStructSize;
  smbiosResp->Parameters.DMIByType.pStructBuffer = pSMStructBuf;
}

// Reads from the buffer that the request points to, so that buffer must still be allocated and
// filled. The multi-byte fields are assembled with the little-endian getters because they lie at
// byte offsets that need not be aligned. Only the first token byte is copied.
void BuildDATableInfo(DATableInfo *pDATableInfo, SMBIOSReq *smbiosResp) {
  const u8 *pStruct = smbiosResp->Parameters.DMIByType.pStructBuffer;
  pDATableInfo->type = SMBIOS_TYPE_CALLING_INTERFACE;
  pDATableInfo->length = pStruct[DA_OFFSET_LENGTH];
  pDATableInfo->commandIOAddress = QXHSAGetLe16(pStruct + DA_OFFSET_COMMAND_ADDRESS);
  pDATableInfo->commandIOCode = pStruct[DA_OFFSET_COMMAND_CODE];
  pDATableInfo->supportedCommands = QXHSAGetLe32(pStruct + DA_OFFSET_SUPPORTED_COMMANDS);
  pDATableInfo->tokenArray[0] = pStruct[DA_OFFSET_TOKENS];
}

// On success both blocks belong to the caller, who returns them through
// SMIReleaseCallingInterface. On failure neither output is written, so callers start with null
// pointers. The locals are declared at the top because a goto may not jump over an initialised
// variable in C++.
s32 SMILocateCallingInterface(DATableInfo **ppDATableInfo, u8 **ppStructBuf) {
  SMBIOSReq req;
  u8 *pStructBuf = NULL;
  DATableInfo *pInfo = NULL;
  u16 structSize = 0;
  s32 status = SM_STATUS_FAILURE;

  if (ppDATableInfo == NULL || ppStructBuf == NULL) return SM_STATUS_FAILURE;
  if (smbiosGetDmiInfo(&req) != SM_STATUS_SUCCESS) goto done;
  structSize = req.Parameters.EPSTableInfo.MaxStructTotalSize;
  // The descriptor's fields reach byte 11; a smaller buffer could not hold them.
  if (structSize < DA_MIN_STRUCT_SIZE) goto done;
  pStructBuf = (u8 *)SMAllocMem(structSize);
  if (pStructBuf == NULL) goto done;
  memset(pStructBuf, 0, structSize);
  SetDATableInfo(&req, pStructBuf, structSize);
  if (QXHBASSMBIOSCommand(&req) != 1 || req.Status != QXHBAS_STATUS_SUCCESS) goto done;
  // The buffer was zeroed before the query, so a call that reports success without filling it is
  // caught here too, provided the expected type is not 0.
  if (pStructBuf[0] != SMBIOS_TYPE_CALLING_INTERFACE) goto done;
  pInfo = (DATableInfo *)SMAllocMem(sizeof(DATableInfo));
  if (pInfo == NULL) goto done;
  memset(pInfo, 0, sizeof(*pInfo));
  BuildDATableInfo(pInfo, &req);
  *ppDATableInfo = pInfo;
  *ppStructBuf = pStructBuf;
  // Ownership has passed to the caller. Without these two resets the shared exit below would free
  // the blocks just handed out.
  pInfo = NULL;
  pStructBuf = NULL;
  status = SM_STATUS_SUCCESS;
done:
  SMIReleaseCallingInterface(pInfo, pStructBuf);
  return status;
}

void SMIReleaseCallingInterface(DATableInfo *pDATableInfo, u8 *pStructBuf) {
  SMFreeMem(pDATableInfo);
  SMFreeGeneric(pStructBuf);
}

// Zeroing first also sets cbRES1 to 0, the value SMIIssueCallIntfCommand takes as success. A
// request should therefore be rebuilt before each issue, so that no result of an earlier command
// remains in it.
void SMIBuildCallIntfCommand(EsmCallIntfCmdIoctlReq *pReq, u16 commandAddress, u8 commandCode,
                             u16 cbSelect, u32 cbARG1) {
  memset(pReq, 0, sizeof(*pReq));
  pReq->ReqType = 0;
  pReq->CommandAddress = commandAddress;
  pReq->CommandCode = commandCode;
  pReq->CommandBuffer.cbClass = CBCLASS_PLATFORM;
  pReq->CommandBuffer.cbSelect = cbSelect;
  pReq->CommandBuffer.cbARG1 = cbARG1;
  pReq->numBuffDescriptors = 0;
}

// Checks from the outside in: whether the call went through, whether the driver reports success,
// and whether the BIOS accepted the command. cbRES1 is meaningful only after the first two have
// passed.
s32 SMIIssueCallIntfCommand(EsmCallIntfCmdIoctlReq *pReq) {
  if (QXHBASCallingInterfaceCommand(pReq) == 0) return SM_STATUS_FAILURE;
  if (pReq->Status != QXHBAS_STATUS_SUCCESS) return SM_STATUS_FAILURE;
  if (pReq->CommandBuffer.cbRES1 != 0) return SM_STATUS_FAILURE;
  return SM_STATUS_SUCCESS;
}

// Returns 0 only when the reply contains "Enabled". A failed query, an empty reply and any other
// text all give the same failure, so a caller cannot tell "disabled" from "unknown".
s32 GetSmmSecurityMitigationState(void) {
  astring *pReply = NULL;
  s32 status = SM_STATUS_FAILURE;
  if (QXHIPMCtlcfgPassthru(kSmmMitigationCommand, &pReply) != 0) {
    SMFreeMem(pReply);
    return SM_STATUS_FAILURE;
  }
  if (pReply == NULL) return SM_STATUS_FAILURE;
  // The match is case-sensitive and may lie anywhere in the reply. "Disabled" does not contain
  // "Enabled", so it does not match.
  if (strstr(pReply, kSmmEnabledText) != NULL) status = SM_STATUS_SUCCESS;
  SMFreeMem(pReply);
  return status;
}

// The result points into the environment or to a constant, so it must not be freed or changed. An
// environment variable that is set but empty is returned as an empty name, not as root.
const astring *SMIGetActingUser(void) {
  const astring *pUser = getenv("USER");
  return pUser != NULL ? pUser : kDefaultUser;
}

// On failure the text is empty, provided a buffer was given, and pLocal keeps its old content.
// pLocal lets the caller use the same broken-down time, for example its zone, without converting
// again.
s32 SMILocalTimeText(time_t now, astring *pText, size_t size, struct tm *pLocal) {
  struct tm local;
  if (pText == NULL || size == 0) return SM_STATUS_FAILURE;
  pText[0] = '\0';
  if (localtime_r(&now, &local) == NULL || asctime_s(pText, size, &local) != 0) {
    pText[0] = '\0';
    return SM_STATUS_FAILURE;
  }
  // asctime text ends in a line feed, which would break a line in the INI file or the log.
  astring *pNewline = strrchr(pText, '\n');
  if (pNewline != NULL) *pNewline = '\0';
  if (pLocal != NULL) *pLocal = local;
  return SM_STATUS_SUCCESS;
}

// When initialisation fails there is no channel, so the caller must not invoke or close.
VMK_ReturnStatus SMIEsxChannelOpen(void) {
  VMK_ReturnStatus status = vmk_MgmtUserInit(&qxhsa_esxmodule_mgmtSig, QXHSA_ESX_MGMT_COOKIE,
                                             &qxhsa_esxmodule_mgmtHandle);
  if (status != VMK_OK) return status;
  (void)vmk_MgmtUserBegin(qxhsa_esxmodule_mgmtHandle);
  return VMK_OK;
}

// The callback takes a variable argument list, so the count passed has to agree with the pointers
// that follow. A null second parameter selects the one-parameter form.
VMK_ReturnStatus SMIEsxChannelInvoke(u64 callbackId, void *pParm1, void *pParm2) {
  if (pParm2 == NULL)
    return vmk_MgmtUserCallbackInvokeInt(qxhsa_esxmodule_mgmtHandle, QXHSA_ESX_INSTANCE_ID,
                                         callbackId, 1, pParm1);
  return vmk_MgmtUserCallbackInvokeInt(qxhsa_esxmodule_mgmtHandle, QXHSA_ESX_INSTANCE_ID,
                                       callbackId, 2, pParm1, pParm2);
}

void SMIEsxChannelClose(void) { (void)vmk_MgmtUserDestroy(qxhsa_esxmodule_mgmtHandle); }

// The preset makes a command that never reached the BIOS recognisable: with a nonzero preset, a
// cbRES1 of 0 afterwards can only have been written during the call.
void SMIEsxBuildSmiCmdReq(smi_cmd_req *pReq, u16 cbSelect, u32 cbARG1, u32 cbRES1Preset) {
  memset(pReq, 0, sizeof(*pReq));
  pReq->magic = QXHSA_SMI_CMD_MAGIC;
  pReq->ebx = 0;
  pReq->ecx = QXHSA_SMI_CMD_ECX;
  pReq->command_address = QXHSA_SMI_CMD_PORT;
  pReq->command_code = QXHSA_SMI_CMD_CODE;
  pReq->ciBuf.cbClass = CBCLASS_PLATFORM;
  pReq->ciBuf.cbSelect = cbSelect;
  pReq->ciBuf.cbARG1 = cbARG1;
  pReq->ciBuf.cbRES1 = cbRES1Preset;
}

// The four writes form two pairs, each selecting a register through the index port and then
// writing its value through the data port. Swapping the steps of a pair would write to whichever
// register was selected before.
void SMIEsxBuildPortSequence(u8 *pFlag, mgmtParmType *pParm) {
  OperationsArg ops;
  memset(&ops, 0, sizeof(ops));
  ops.rport = QXHSA_CPLD_DATA_PORT;
  ops.port1 = QXHSA_CPLD_INDEX_PORT;
  ops.data1 = QXHSA_CPLD_REG_RESET_ARM;
  ops.port2 = QXHSA_CPLD_DATA_PORT;
  ops.data2 = QXHSA_CPLD_RESET_CODE;
  ops.port3 = QXHSA_CPLD_INDEX_PORT;
  ops.data3 = QXHSA_CPLD_REG_COMMAND;
  ops.port4 = QXHSA_CPLD_DATA_PORT;
  ops.data4 = QXHSA_CPLD_CMD_RESET;
  ops.isblocked = QXHSA_PORTSEQ_ISBLOCKED_SENT;
  *pFlag = QXHSA_PORTSEQ_FLAG;
  memset(pParm, 0, sizeof(*pParm));
  pParm->eightByteParm = QXHSA_PORTSEQ_EIGHTBYTE;
  // The module receives the operations inside the string parameter, so OperationsArg must never
  // grow larger than that array.
  memcpy(pParm->stringParm, &ops, sizeof(ops));
}

// Reads the flag at the offset where SMIEsxBuildPortSequence placed it, so it needs the same
// parameter block after the invoke. The byte is returned whole and the caller applies its own
// mask.
u8 SMIEsxPortSequenceIsBlocked(const mgmtParmType *pParm) {
  return pParm->stringParm[offsetof(OperationsArg, isblocked)];
}
