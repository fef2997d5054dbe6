// libvmkmgmt.so: the user-space calls of the emulated management API. A channel is a
// handle on a registered kernel module; an invoke copies the parameters into kernel
// buffers of the sizes the module registered, runs the callback, and copies the in/out and
// out parameters back. Every call journals one record (lib "vmkmgmt"); the scenario's
// "esxi" section can make each call fail with a status of its choice.
#include <stdarg.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "qxcall.h"
#include "qxworld.h"
#include "vmk_kernel.h"
#include "vmkmgmtapi.h"

#define QXVMK_EXPORT extern "C" __attribute__((visibility("default")))

// One open channel. pRegistered points at the module's own signature and is not owned; the struct
// itself lives from vmk_MgmtUserInit to vmk_MgmtUserDestroy.
struct _vmk_MgmtUserHandleTag_ {
  const vmk_MgmtApiSignature *pRegistered;
  bool begun;
};

namespace {

const char kLib[] = "vmkmgmt";

// Holds the handles that were created and not yet destroyed. As a function-local static it is
// built on first use, whatever the order in which other static objects are initialised.
std::set<vmk_MgmtUserHandle> &OpenHandles() {
  static std::set<vmk_MgmtUserHandle> handles;
  return handles;
}

// Looks up the pointer value without dereferencing it, so a null or already destroyed handle can
// be tested. Each call that takes a handle must pass this test before it touches the handle's
// fields.
bool IsOpen(vmk_MgmtUserHandle handle) { return OpenHandles().count(handle) != 0; }

// The status the scenario scripts for this call ("esxi.init", ...), else VMK_OK; the
// "faults" entry of the call's name gives VMK_FAILURE or its own status.
VMK_ReturnStatus Scripted(const char *key, qxw::Call &call) {
  // The order sets the precedence: an unusable scenario fails the call first, then a fault entry
  // applies, and only then the key's own status.
  if (!qxw::ScenarioOk()) return VMK_FAILURE;
  if (call.Failed()) return static_cast<VMK_ReturnStatus>(call.FaultStatus(VMK_FAILURE));
  return static_cast<VMK_ReturnStatus>(qxw::AnswerInt(key));
}

// strnlen bounds the read, so a name without a terminator gives at most VMK_MISC_NAME_MAX
// characters.
std::string NameText(const vmk_Name &name) {
  return std::string(name.string, strnlen(name.string, VMK_MISC_NAME_MAX));
}

// Returns a pointer into the registered signature, not a copy, or nullptr when the id is not
// registered. InvokeInt takes the parameter count, sizes and directions from this entry, not from
// the caller's own signature.
const vmk_MgmtCallbackInfo *FindCallback(const vmk_MgmtApiSignature *pSig, vmk_uint64 callbackId) {
  for (s32 i = 0; i < pSig->numCallbacks; ++i) {
    if (pSig->callbacks[i].callbackId == callbackId) return &pSig->callbacks[i];
  }
  return nullptr;
}

// The invoke once its parameters are taken from the variable argument list.
VMK_ReturnStatus InvokeInt(vmk_MgmtUserHandle handle, vmk_uint64 instanceId, vmk_uint64 callbackId,
                           u32 numParms, void *const *userParms) {
  return qxw::Guarded(
      kLib, "vmk_MgmtUserCallbackInvokeInt", static_cast<VMK_ReturnStatus>(VMK_FAILURE),
      [&](qxw::Call &call) -> VMK_ReturnStatus {
        VMK_ReturnStatus status = VMK_FAILURE;
        qxw::json args = {
            {"instanceId", instanceId}, {"callbackId", callbackId}, {"numParms", numParms}};
        const vmk_MgmtCallbackInfo *pInfo = nullptr;
        // The order matters: the handle must be known to be open before FindCallback reads its
        // signature, and the callback must be found before its numParms is compared.
        if (!IsOpen(handle)) {
          status = VMK_INVALID_HANDLE;
        } else if ((pInfo = FindCallback(handle->pRegistered, callbackId)) == nullptr) {
          status = VMK_NOT_SUPPORTED;
        } else if (numParms != pInfo->numParms || numParms > VMK_MGMT_MAX_CALLBACK_PARMS) {
          // Also the answer to a count above the maximum, for which the variadic entry point
          // collected no pointers; the loops below therefore stay within the fixed arrays.
          status = VMK_BAD_PARAM;
        } else {
          status = VMK_OK;
          for (u32 i = 0; i < numParms; ++i) {
            if (userParms[i] == nullptr) status = VMK_BAD_PARAM;
          }
          // Asked only after the arguments pass, so a wrong argument is reported as such even when
          // the scenario scripts a failure.
          if (status == VMK_OK) status = Scripted("esxi.invoke", call);
        }
        if (status == VMK_OK) {
          std::vector<std::vector<u8>> kernelCopies(numParms);
          void *kernelParms[VMK_MGMT_MAX_CALLBACK_PARMS] = {};
          for (u32 i = 0; i < numParms; ++i) {
            // The length comes from the registered entry, so the caller's buffer must hold at
            // least parmSizes[i] bytes; no size is passed that could be compared.
            kernelCopies[i].assign(static_cast<const u8 *>(userParms[i]),
                                   static_cast<const u8 *>(userParms[i]) + pInfo->parmSizes[i]);
            kernelParms[i] = kernelCopies[i].data();
          }
          status = QxVmkKernelRun(handle->pRegistered, pInfo, instanceId, kernelParms);
          // When the callback fails, nothing is copied back: the user's buffers keep what they
          // held before the call, even if the kernel copies were changed.
          if (status == VMK_OK) {
            for (u32 i = 0; i < numParms; ++i) {
              if (pInfo->parmTypes[i] != VMK_MGMT_PARMTYPE_IN)
                memcpy(userParms[i], kernelCopies[i].data(), pInfo->parmSizes[i]);
            }
          }
        }
        // Reached by refused calls too, so their ids and parameter count are recorded as well.
        call.Args() = args;
        return status;
      });
}

}  // namespace

QXVMK_EXPORT VMK_ReturnStatus vmk_MgmtUserInit(vmk_MgmtApiSignature *pSignature, vmk_uint64 cookie,
                                               vmk_MgmtUserHandle *pHandle) {
  return qxw::Guarded(
      kLib, "vmk_MgmtUserInit", static_cast<VMK_ReturnStatus>(VMK_FAILURE),
      [&](qxw::Call &call) -> VMK_ReturnStatus {
        VMK_ReturnStatus status = VMK_FAILURE;
        qxw::json args = {{"cookie", cookie}};
        // Recorded before any check, so that a refused signature can still be identified in the
        // journal.
        if (pSignature != nullptr) {
          args["name"] = NameText(pSignature->name);
          args["vendor"] = NameText(pSignature->vendor);
          args["version"] = pSignature->version;
        }
        const vmk_MgmtApiSignature *pRegistered = nullptr;
        if (pSignature == nullptr || pHandle == nullptr) {
          status = VMK_BAD_PARAM;
        } else {
          status = Scripted("esxi.init", call);
          // The module is asked only when the scenario scripts no failure; otherwise the scripted
          // status is returned and no channel is opened.
          if (status == VMK_OK) status = QxVmkKernelAttach(pSignature, cookie, &pRegistered);
        }
        if (status == VMK_OK) {
          // The handle must enter the set before it is of use, since the other calls accept only
          // listed handles. *pHandle is left untouched on failure.
          vmk_MgmtUserHandle handle = new _vmk_MgmtUserHandleTag_{pRegistered, false};
          OpenHandles().insert(handle);
          *pHandle = handle;
        }
        call.Args() = args;
        return status;
      });
}

QXVMK_EXPORT VMK_ReturnStatus vmk_MgmtUserBegin(vmk_MgmtUserHandle handle) {
  return qxw::Guarded(kLib, "vmk_MgmtUserBegin", static_cast<VMK_ReturnStatus>(VMK_FAILURE),
                      [&](qxw::Call &call) -> VMK_ReturnStatus {
                        VMK_ReturnStatus status = VMK_FAILURE;
                        // Begin stays on the user side: it consults the scenario and marks the
                        // handle, without calling the kernel module.
                        if (!IsOpen(handle)) {
                          status = VMK_INVALID_HANDLE;
                        } else {
                          status = Scripted("esxi.begin", call);
                          if (status == VMK_OK) handle->begun = true;
                        }
                        call.Args() = qxw::json::object();
                        return status;
                      });
}

QXVMK_EXPORT VMK_ReturnStatus vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle,
                                                            vmk_uint64 instanceId,
                                                            vmk_uint64 callbackId, u32 numParms,
                                                            ...) {
  void *userParms[VMK_MGMT_MAX_CALLBACK_PARMS] = {};
  // A larger count would overrun the array, so no argument is read and InvokeInt refuses the call.
  // Within the limit, the caller must pass exactly numParms pointers, as each is read as a void *.
  if (numParms <= VMK_MGMT_MAX_CALLBACK_PARMS) {
    va_list ap;
    va_start(ap, numParms);
    for (u32 i = 0; i < numParms; ++i) userParms[i] = va_arg(ap, void *);
    va_end(ap);
  }
  return InvokeInt(handle, instanceId, callbackId, numParms, userParms);
}

QXVMK_EXPORT VMK_ReturnStatus vmk_MgmtUserDestroy(vmk_MgmtUserHandle handle) {
  return qxw::Guarded(kLib, "vmk_MgmtUserDestroy", static_cast<VMK_ReturnStatus>(VMK_FAILURE),
                      [&](qxw::Call &call) -> VMK_ReturnStatus {
                        VMK_ReturnStatus status = VMK_FAILURE;
                        if (!IsOpen(handle)) {
                          // A second destroy of the same handle ends here, since the first one
                          // removed it from the set.
                          status = VMK_INVALID_HANDLE;
                        } else {
                          status = Scripted("esxi.destroy", call);
                          // The channel is closed whatever the status says: the handle is never valid again.
                          OpenHandles().erase(handle);
                          delete handle;
                        }
                        call.Args() = qxw::json::object();
                        return status;
                      });
}
