// libvmkuser.so: the kernel side of the emulated management API, with the BIOS library's
// kernel module "qxhsa_module". The module registers the signature of
// qxhsa_esxcommmodule.h and carries out callback 16 (one calling-interface command through
// the SMI port) and callback 17 (the controller reset port sequence) on the BIOS model.
#include <string.h>

#include "bios_model.h"
#include "qxhsa_esxcommmodule.h"
#include "qxworld.h"
#include "vmk_kernel.h"

namespace {

// Goes to the BIOS model with each port write and to the journal with each record, so both name
// the same source.
const char kModule[] = "qxhsa_module";

// The bound ends the comparison for a name that fills its array without a terminator; bytes after
// a terminator are ignored.
bool SameName(const vmk_Name &a, const vmk_Name &b) {
  return strncmp(a.string, b.string, VMK_MISC_NAME_MAX) == 0;
}

bool SameCallback(const vmk_MgmtCallbackInfo &a, const vmk_MgmtCallbackInfo &b) {
  if (a.location != b.location || a.synchronous != b.synchronous || a.numParms != b.numParms ||
      a.callbackId != b.callbackId)
    return false;
  // Walks the full parameter arrays, not just the first numParms entries, so two callbacks also
  // differ when their unused slots differ.
  for (u32 i = 0; i < VMK_MGMT_MAX_CALLBACK_PARMS; ++i) {
    if (a.parmSizes[i] != b.parmSizes[i] || a.parmTypes[i] != b.parmTypes[i]) return false;
  }
  return true;
}

// Compares position by position: the same callbacks in another order do not match. The counts must
// agree before the loop, because one index runs over both arrays.
bool SameSignature(const vmk_MgmtApiSignature &a, const vmk_MgmtApiSignature &b) {
  if (a.version != b.version || !SameName(a.name, b.name) || !SameName(a.vendor, b.vendor) ||
      a.numCallbacks != b.numCallbacks || a.callbacks == nullptr || b.callbacks == nullptr)
    return false;
  for (s32 i = 0; i < a.numCallbacks; ++i) {
    if (!SameCallback(a.callbacks[i], b.callbacks[i])) return false;
  }
  return true;
}

VMK_ReturnStatus SmiCommand(smi_cmd_req *pReq) {
  VMK_ReturnStatus status = VMK_OK;
  // Kept before the port write, since the model works directly on ciBuf and may overwrite cbRES1;
  // the record then shows the value sent beside the value returned.
  u32 res1Sent = pReq->ciBuf.cbRES1;
  // A request with the wrong magic or ecx reaches no port, but is still journaled below with its
  // refusal.
  if (pReq->magic != QXHSA_SMI_CMD_MAGIC || pReq->ecx != QXHSA_SMI_CMD_ECX) {
    status = VMK_BAD_PARAM;
  } else {
    qxbios::PortWrite(pReq->command_address, pReq->command_code, &pReq->ciBuf, kModule);
  }
  qxw::Journal(kModule, "smiCommand",
               {{"command_address", pReq->command_address},
                {"command_code", pReq->command_code},
                {"cbClass", pReq->ciBuf.cbClass},
                {"cbSelect", pReq->ciBuf.cbSelect},
                {"cbARG1", pReq->ciBuf.cbARG1},
                {"cbRES1Sent", res1Sent},
                {"cbRES1", pReq->ciBuf.cbRES1},
                {"cbRES2", pReq->ciBuf.cbRES2}},
               status);
  return status;
}

VMK_ReturnStatus PortSequence(const u8 *pFlag, mgmtParmType *pParm) {
  VMK_ReturnStatus status = VMK_OK;
  OperationsArg ops;
  // Works on a copy of the raw string bytes, so a change to ops reaches the caller only where it
  // is stored back explicitly.
  memcpy(&ops, pParm->stringParm, sizeof(ops));
  if (*pFlag != QXHSA_PORTSEQ_FLAG || pParm->eightByteParm != QXHSA_PORTSEQ_EIGHTBYTE) {
    status = VMK_BAD_PARAM;
  } else {
    const u8 writes[4][2] = {{ops.port1, ops.data1},
                             {ops.port2, ops.data2},
                             {ops.port3, ops.data3},
                             {ops.port4, ops.data4}};
    bool reset = false;
    // PortWrite stands left of the || so that it runs for each pair. If the second write reports a
    // reset, writes three and four still happen and reset stays true; with the operands swapped
    // they would be skipped.
    for (const auto &w : writes) reset = qxbios::PortWrite(w[0], w[1], nullptr, kModule) || reset;
    if (reset) ops.isblocked |= QXHSA_PORTSEQ_RESET_DONE_MASK;
    // Only this field goes back, with its other bits kept; the ports and data in the caller's
    // parameter stay as sent.
    pParm->stringParm[offsetof(OperationsArg, isblocked)] = ops.isblocked;
  }
  qxw::Journal(kModule, "portSequence",
               {{"flag", *pFlag},
                {"port1", ops.port1},
                {"data1", ops.data1},
                {"port2", ops.port2},
                {"data2", ops.data2},
                {"port3", ops.port3},
                {"data3", ops.data3},
                {"port4", ops.port4},
                {"data4", ops.data4},
                {"isblocked", ops.isblocked}},
               status);
  return status;
}

}  // namespace

// The cookie is checked last, so VMK_NO_ACCESS implies a loaded module and a matching signature.
// *ppRegistered is written on success only.
QXVMK_KERNEL_EXPORT VMK_ReturnStatus QxVmkKernelAttach(const vmk_MgmtApiSignature *pSignature,
                                                       vmk_uint64 cookie,
                                                       const vmk_MgmtApiSignature **ppRegistered) {
  // No exception may leave through this C interface, so whatever is thrown becomes VMK_FAILURE.
  try {
    if (pSignature == nullptr || ppRegistered == nullptr) return VMK_BAD_PARAM;
    if (!qxbios::AnswerBool("esxi.moduleLoaded")) return VMK_NOT_FOUND;
    if (!SameSignature(*pSignature, qxhsa_esxmodule_mgmtSig)) return VMK_NOT_FOUND;
    if (cookie != QXHSA_ESX_MGMT_COOKIE) return VMK_NO_ACCESS;
    *ppRegistered = &qxhsa_esxmodule_mgmtSig;
    return VMK_OK;
  } catch (...) {
    return VMK_FAILURE;
  }
}

QXVMK_KERNEL_EXPORT VMK_ReturnStatus QxVmkKernelRun(const vmk_MgmtApiSignature *pRegistered,
                                                    const vmk_MgmtCallbackInfo *pInfo,
                                                    vmk_uint64 instanceId, void *const *ppParms) {
  try {
    // The signature is compared by address: the caller must pass the pointer QxVmkKernelAttach
    // handed out, and an equal copy is refused.
    if (pRegistered != &qxhsa_esxmodule_mgmtSig || pInfo == nullptr || ppParms == nullptr)
      return VMK_BAD_PARAM;
    if (instanceId != QXHSA_ESX_INSTANCE_ID) return VMK_BAD_PARAM;
    // The casts here and below rest on callbackId alone, so pInfo must be an entry of the
    // registered signature and the buffers must have its sizes.
    if (pInfo->callbackId == QXHSA_ESX_CB_SMI_COMMAND)
      return SmiCommand(static_cast<smi_cmd_req *>(ppParms[0]));
    if (pInfo->callbackId == QXHSA_ESX_CB_PORT_SEQUENCE)
      return PortSequence(static_cast<const u8 *>(ppParms[0]),
                          static_cast<mgmtParmType *>(ppParms[1]));
    return VMK_NOT_SUPPORTED;
  } catch (...) {
    return VMK_FAILURE;
  }
}
