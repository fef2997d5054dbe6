/* VMware ESXi management API for calls from user space into a kernel module
 * (libvmkmgmt.so, libvmkuser.so), as the tools use it: a user-space program opens a channel
 * to the module that registered an API signature, and invokes the module's kernel callbacks
 * with in/out parameters. Our own declaration of the calls and records the tools pass. */
#ifndef VMKMGMTAPI_H
#define VMKMGMTAPI_H

#include <stddef.h>

#include "qxdetypes.h"

typedef u32 vmk_revnum;
typedef u64 vmk_uint64;
typedef s32 VMK_ReturnStatus;

/* Statuses of the management calls (0 is success; the others are failures). */
#define VMK_OK 0
#define VMK_FAILURE 0x0BAD0001
#define VMK_NOT_FOUND 0x0BAD0002      /* no kernel module registered this signature */
#define VMK_BAD_PARAM 0x0BAD0003      /* a null or malformed argument, or a wrong parameter count */
#define VMK_NO_ACCESS 0x0BAD0004      /* the cookie does not open this module's channel */
#define VMK_INVALID_HANDLE 0x0BAD0005 /* the handle is not an open channel */
#define VMK_NOT_SUPPORTED 0x0BAD0006  /* the signature has no such callback */

#define VMK_MISC_NAME_MAX 32
#define VMK_MGMT_MAX_CALLBACK_PARMS 4

typedef struct _vmk_Name_ {
  char string[VMK_MISC_NAME_MAX]; /* zero-padded */
} vmk_Name;

/* Where a callback runs. */
#define VMK_MGMT_CALLBACK_USER 0
#define VMK_MGMT_CALLBACK_KERNEL 1

/* Direction of a callback parameter. */
#define VMK_MGMT_PARMTYPE_IN 0
#define VMK_MGMT_PARMTYPE_OUT 1
#define VMK_MGMT_PARMTYPE_INOUT 2

typedef struct _vmk_MgmtCallbackInfo_ {
  s32 location;    /* VMK_MGMT_CALLBACK_... */
  void *callback;  /* null for a kernel-side handler */
  s32 synchronous; /* 1: the invoke returns after the handler */
  u32 numParms;
  u32 parmSizes[VMK_MGMT_MAX_CALLBACK_PARMS]; /* bytes of each parameter; unused slots 0 */
  s32 parmTypes[VMK_MGMT_MAX_CALLBACK_PARMS]; /* VMK_MGMT_PARMTYPE_...; unused slots 0 */
  vmk_uint64 callbackId;
} vmk_MgmtCallbackInfo;

typedef struct _vmk_MgmtApiSignature_ {
  vmk_revnum version;
  vmk_Name name;
  vmk_Name vendor;
  s32 numCallbacks;
  vmk_MgmtCallbackInfo *callbacks;
} vmk_MgmtApiSignature;

/* An open channel; opaque. */
typedef struct _vmk_MgmtUserHandleTag_ *vmk_MgmtUserHandle;

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a channel to the kernel module that registered a signature equal to *pSignature,
 * with the module's cookie. VMK_OK: *pHandle set; otherwise *pHandle is left alone. */
VMK_ReturnStatus vmk_MgmtUserInit(vmk_MgmtApiSignature *pSignature, vmk_uint64 cookie,
                                  vmk_MgmtUserHandle *pHandle);
/* Starts the session of an open channel. */
VMK_ReturnStatus vmk_MgmtUserBegin(vmk_MgmtUserHandle handle);
/* Runs kernel callback `callbackId` of the module for instance `instanceId`, with
 * `numParms` parameter pointers following, one per parameter of the callback's signature
 * entry. VMK_OK when the module ran the callback; its in/out parameters are then written
 * back. On failure the parameters are left alone. */
VMK_ReturnStatus vmk_MgmtUserCallbackInvokeInt(vmk_MgmtUserHandle handle, vmk_uint64 instanceId,
                                               vmk_uint64 callbackId, u32 numParms, ...);
/* Closes the channel; the handle is invalid afterwards. */
VMK_ReturnStatus vmk_MgmtUserDestroy(vmk_MgmtUserHandle handle);

#ifdef __cplusplus
}
#endif

#endif
