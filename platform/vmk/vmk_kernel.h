// The kernel side of the emulated ESXi management API, in libvmkuser.so: the kernel modules
// that registered a management signature (the BIOS library's module "qxhsa_module") and the
// running of their kernel callbacks. libvmkmgmt.so opens channels and copies parameters;
// this side checks signatures and cookies and carries out the callbacks.
//
// Internal to platform/.
#ifndef QX_VMK_KERNEL_H
#define QX_VMK_KERNEL_H

#include "vmkmgmtapi.h"

#define QXVMK_KERNEL_EXPORT extern "C" __attribute__((visibility("default")))

// Finds the registered module whose signature equals *pSignature (version, name, vendor and
// every callback entry but its handler pointer) and whose cookie is `cookie`. VMK_OK with
// *ppRegistered set to the module's own signature; VMK_NOT_FOUND when no loaded module
// registered that signature; VMK_NO_ACCESS for a wrong cookie.
QXVMK_KERNEL_EXPORT VMK_ReturnStatus QxVmkKernelAttach(const vmk_MgmtApiSignature *pSignature,
                                                       vmk_uint64 cookie,
                                                       const vmk_MgmtApiSignature **ppRegistered);

// Runs callback `pInfo` (an entry of a registered signature) for `instanceId` on kernel
// copies of its parameters (ppParms[i] holds pInfo->parmSizes[i] bytes). The callback's
// status; in/out copies hold the results.
QXVMK_KERNEL_EXPORT VMK_ReturnStatus QxVmkKernelRun(const vmk_MgmtApiSignature *pRegistered,
                                                    const vmk_MgmtCallbackInfo *pInfo,
                                                    vmk_uint64 instanceId, void *const *ppParms);

#endif
