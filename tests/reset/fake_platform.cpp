// The scripted stand-in for the platform libraries: see fake_platform.h.
#include "fake_platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxhipmapi.h"
#include "qxhsaintegrity.h"
#include "qxsupapi.h"

namespace fake {

// Stands in for the support, BIOS and kernel-management libraries with one process-wide state
// object, built on first use and shared by every function here. A test calls Reset, scripts
// results into that state and runs a tool's code. The entry points then log what they were passed
// and answer from the script, and the test reads the logs back. Memory handed out by SMAllocMem is
// tracked in the same state, so blocks still held can be counted until the next Reset.
Platform &P() {
  static Platform p;
  return p;
}

void Reset() {
  // Blocks are freed before the state is replaced, because the map holds their only record.
  // SMFreeMem would erase entries from the map during this loop, so free is called directly.
  for (auto &b : P().liveBlocks) free(b.first);
  P() = Platform();
}

size_t LiveBlocks() { return P().liveBlocks.size(); }

namespace {

// Standard output of an entry point run by RunMain: its text, and whether the tool closed it.
struct CaughtOutput {
  std::string text;
  // Tells RunMain whether the tool already closed the stream, since closing it twice is undefined.
  bool closed = false;
};

ssize_t CaughtWrite(void *pCookie, const char *pBuf, size_t size) {
  static_cast<CaughtOutput *>(pCookie)->text.append(pBuf, size);
  // Reporting the full size tells stdio that everything was accepted; a smaller count would signal
  // a write error.
  return (ssize_t)size;
}

int CaughtClose(void *pCookie) {
  static_cast<CaughtOutput *>(pCookie)->closed = true;
  return 0;
}

}  // namespace

MainRun RunMain(int (*toolMain)(int, char **), const std::vector<std::string> &args) {
  // The tool gets writable strings of its own; words must not change once argv points into it.
  std::vector<std::string> words(args);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  // C expects argv[argc] to be null: two arguments give argc 2 and three entries in argv.
  argv.push_back(nullptr);
  CaughtOutput caught;
  cookie_io_functions_t io = {nullptr, CaughtWrite, nullptr, CaughtClose};
  FILE *pCaught = fopencookie(&caught, "w", io);
  if (pCaught == nullptr) abort();
  // The C library's standard output is a variable: the tool's prints go to the caught
  // stream, the test framework's own output keeps the real one.
  FILE *pSaved = stdout;
  fflush(pSaved);
  stdout = pCaught;
  MainRun run;
  run.status = toolMain((int)words.size(), argv.data());
  // Closing flushes what stdio still buffers into caught.text, so this must come before the text
  // is read.
  if (!caught.closed) fclose(pCaught);
  stdout = pSaved;
  run.out = caught.text;
  return run;
}

ScopedUser::ScopedUser(const char *pName) {
  const char *pSaved = getenv("USER");
  if (pSaved != nullptr) saved_ = pSaved;
  setenv("USER", pName, 1);
}

ScopedUser::~ScopedUser() {
  // A USER that was unset is removed again, while one that was set but empty comes back empty.
  if (saved_.has_value())
    setenv("USER", saved_->c_str(), 1);
  else
    unsetenv("USER");
}

}  // namespace fake

using fake::P;

namespace {

// Only the address matters: vmk_MgmtUserInit hands it out and the invoke call compares against it.
struct _FakeHandle_ {
  int unused;
} g_handle;

}  // namespace

extern "C" {

void *SMAllocMem(u32 size) {
  ++P().allocCount;
  // The count starts at 1 and includes failed calls: with failAllocAt 3, the third call returns
  // null and the fourth succeeds. Zero turns this off.
  if (P().failAllocAt != 0 && P().allocCount == P().failAllocAt) return nullptr;
  // A zero-byte request still gets a real block, so null means failure alone.
  void *p = malloc(size == 0 ? 1 : size);
  if (p != nullptr) P().liveBlocks[p] = size;
  return p;
}

void SMFreeMem(void *pBlock) {
  if (pBlock == nullptr) return;
  P().liveBlocks.erase(pBlock);
  free(pBlock);
}

void SMFreeGeneric(void *pBlock) { SMFreeMem(pBlock); }

s32 SMGetPathByProductIDandType(u32, u32, astring *pPath, u32 *pSize) {
  // Eight characters and the terminator make the 9 reported; the caller's buffer must hold that
  // many, as its incoming size is not read.
  strcpy(pPath, "/opt/hsa");
  *pSize = 9;
  return 0;
}

s32 SMWriteINIPathFileValue(const astring *, const astring *, u32, const void *, u32,
                            const astring *, booln) {
  return 0;
}

s32 SMAppendToOSSysLog(u32 severity, u32 category, u32 eventId, const astring *pSource,
                       const astring *pMessage, const astring *pMessageId, u32, u32) {
  fake::OsLogEntry entry;
  entry.severity = severity;
  entry.category = category;
  entry.eventId = eventId;
  entry.source = pSource != nullptr ? pSource : "";
  entry.text = pMessage != nullptr ? pMessage : "";
  if (pMessageId != nullptr) entry.messageId = pMessageId;
  P().osLog.push_back(entry);
  return 0;
}

s32 SMlogHSAMUTMessages(const astring *pFeature, const astring *pDetails) {
  // Null details leave the text ending in the separator, "feature|"; the feature itself must not
  // be null.
  P().mutLines.push_back(std::string(pFeature) + "|" + (pDetails != nullptr ? pDetails : ""));
  return 0;
}

s32 SMHOSMIExportLogLCL(const astring *pMessageID, u32, astring **) {
  P().lclIds.push_back(pMessageID);
  return 0;
}

s32 QXHSAIntegrityCheck(void) { return 0; }

s32 QXHIPMCtlcfgPassthru(const astring *pCommand, astring **ppResponse) {
  P().ctlcfgCommands.push_back(pCommand);
  // The reply does not depend on the status, so a failing status can still come with text. The
  // block comes from SMAllocMem and counts as live until the caller frees it. Without a scripted
  // reply the caller's pointer is left untouched.
  if (P().ctlcfgReply.has_value()) {
    astring *pText = (astring *)SMAllocMem((u32)P().ctlcfgReply->size() + 1);
    memcpy(pText, P().ctlcfgReply->c_str(), P().ctlcfgReply->size() + 1);
    *ppResponse = pText;
  }
  return P().ctlcfgStatus;
}

booln QXHBASHostInfo(MachineData *pMachineData) {
  if (!P().hostInfo) return 0;
  memset(pMachineData, 0, sizeof(*pMachineData));
  pMachineData->IsVarden = P().isVarden ? 1 : 0;
  pMachineData->MachineID = 12;
  return 1;
}

booln QXHBASHostInfoEx(u8 *pMachineID, u16 *pSysIdExt, u32 *pSysPrdCls) {
  if (!P().hostInfoEx) return 0;
  *pMachineID = 12;
  *pSysIdExt = P().sysIdExt;
  *pSysPrdCls = 1;
  return 1;
}

booln QXHBASSMBIOSCommand(SMBIOSReq *pReq) {
  booln result = P().smbiosResult.Take(1);
  // A request that was not issued leaves Status unwritten and takes nothing from the scripted
  // statuses.
  if (result != 1) return result;
  s32 status = P().smbiosStatus.Take(0);
  if (status == 0 && pReq->ReqType == SMBIOS_REQ_TABLE_INFO) {
    pReq->Parameters.EPSTableInfo.SMBIOSPresent = P().smbiosPresent;
    pReq->Parameters.EPSTableInfo.MaxStructTotalSize = P().maxStructTotalSize;
  } else if (status == 0 && pReq->ReqType == SMBIOS_REQ_STRUCT_BY_TYPE) {
    // The copied request keeps the caller's buffer pointer, so the structure's bytes land directly
    // in the caller's memory. A 40-byte structure offered a 32-byte buffer copies nothing and
    // reports the buffer as too small.
    DMIStructByType r;
    memcpy(&r, &pReq->Parameters.DMIByType, sizeof(r));
    P().byTypeRequests.push_back(r);
    auto it = P().structures.find(r.Type);
    if (it == P().structures.end())
      status = QXHBAS_STATUS_NOT_FOUND;
    else if (it->second.size() > r.StructSize)
      status = QXHBAS_STATUS_BUFFER_TOO_SMALL;
    else
      memcpy(r.pStructBuffer, it->second.data(), it->second.size());
  }
  pReq->Status = status;
  return 1;
}

s32 SMBIOSGetStructUser(u16 *pSize, u8 *pBuffer, u32, u8 structType, u16, u32) {
  P().getStructSizes.push_back(*pSize);
  auto it = P().structures.find(structType);
  if (it == P().structures.end()) return QXHBAS_STATUS_NOT_FOUND;
  // Unlike the by-type request above, a short buffer gets a truncated copy: 40 stored bytes with
  // room for 32 yield 32 and success.
  size_t n = it->second.size() < *pSize ? it->second.size() : *pSize;
  memcpy(pBuffer, it->second.data(), n);
  *pSize = (u16)n;
  return 0;
}

booln QXHBASCallingInterfaceCommand(EsmCallIntfCmdIoctlReq *pReq) {
  // Logged before any result is written, so the record shows the request as the caller sent it,
  // even when issuing it fails.
  P().commands.push_back(*pReq);
  if (!P().callIntfIssued.Take(1)) return 0;
  pReq->Status = P().callIntfStatus.Take(0);
  pReq->CommandBuffer.cbRES1 = P().callIntfRes1.Take(0);
  pReq->CommandBuffer.cbRES2 = P().callIntfRes2.Take(0);
  return 1;
}

VMK_ReturnStatus vmk_MgmtUserInit(vmk_MgmtApiSignature *pSignature, vmk_uint64 cookie,
                                  vmk_MgmtUserHandle *pHandle) {
  P().initNames.push_back(std::string(pSignature->name.string) + "/" + pSignature->vendor.string);
  P().initCookies.push_back(cookie);
  s32 status = P().initStatus.Take(VMK_OK);
  if (status == VMK_OK) *pHandle = (vmk_MgmtUserHandle)&g_handle;
  return status;
}

VMK_ReturnStatus vmk_MgmtUserBegin(vmk_MgmtUserHandle) {
  ++P().begins;
  return VMK_OK;
}

VMK_ReturnStatus vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle, vmk_uint64 instanceId,
                                               vmk_uint64 callbackId, u32 numParms, ...) {
  fake::Invoke inv;
  va_list ap;
  inv.callbackId = callbackId;
  inv.numParms = numParms;
  va_start(ap, numParms);
  // Only as many pointers as numParms promises are read, since reading an absent variadic argument
  // is undefined.
  void *p1 = numParms >= 1 ? va_arg(ap, void *) : nullptr;
  void *p2 = numParms >= 2 ? va_arg(ap, void *) : nullptr;
  va_end(ap);
  // The input is copied now because the success path below overwrites parts of the caller's block.
  if (callbackId == QXHSA_ESX_CB_SMI_COMMAND && p1 != nullptr)
    memcpy(&inv.smi, p1, sizeof(inv.smi));
  if (callbackId == QXHSA_ESX_CB_PORT_SEQUENCE && p1 != nullptr && p2 != nullptr) {
    inv.flag = *(u8 *)p1;
    memcpy(&inv.parm, p2, sizeof(inv.parm));
  }
  P().invokes.push_back(inv);
  s32 status = P().invokeStatus.Take(VMK_OK);
  // The check comes after the log entry and the scripted status are taken, so a call with a wrong
  // handle still uses up one of each.
  if (handle != (vmk_MgmtUserHandle)&g_handle || instanceId != 0) status = VMK_INVALID_HANDLE;
  if (status != VMK_OK) return status;
  if (callbackId == QXHSA_ESX_CB_SMI_COMMAND) {
    smi_cmd_req *pReq = (smi_cmd_req *)p1;
    pReq->ciBuf.cbRES1 = P().smiRes1;
    pReq->ciBuf.cbRES2 = P().smiRes2;
  } else if (callbackId == QXHSA_ESX_CB_PORT_SEQUENCE) {
    ((mgmtParmType *)p2)->stringParm[offsetof(OperationsArg, isblocked)] = P().isblockedBack;
  }
  return VMK_OK;
}

VMK_ReturnStatus vmk_MgmtUserDestroy(vmk_MgmtUserHandle) {
  ++P().destroys;
  return VMK_OK;
}

}  // extern "C"
