/* The management API signature of the BIOS library's ESXi kernel module, shared by the
 * module, which registers it, and by the tools, which open their channel with it. */
#ifndef QXHSA_ESXCOMMMODULE_H
#define QXHSA_ESXCOMMMODULE_H

#include "qxhsa_esxmodule.h"
#include "vmkmgmtapi.h"

#define QXHSA_ESX_MGMT_VERSION 0x01000000u
#define QXHSA_ESX_MGMT_NAME "qxhsa_module"
#define QXHSA_ESX_MGMT_VENDOR "Vardenix"
#define QXHSA_ESX_MGMT_NUM_CALLBACKS 2

/* Callback 16 takes one in/out smi_cmd_req; callback 17 an input flag byte and an in/out
 * mgmtParmType. Both run synchronously in the kernel module. */
inline vmk_MgmtCallbackInfo qxhsa_esxmodule_mgmtCallbacks[QXHSA_ESX_MGMT_NUM_CALLBACKS] = {
    {VMK_MGMT_CALLBACK_KERNEL,
     nullptr,
     1,
     1,
     {sizeof(smi_cmd_req), 0, 0, 0},
     {VMK_MGMT_PARMTYPE_INOUT, 0, 0, 0},
     QXHSA_ESX_CB_SMI_COMMAND},
    {VMK_MGMT_CALLBACK_KERNEL,
     nullptr,
     1,
     2,
     {sizeof(u8), sizeof(mgmtParmType), 0, 0},
     {VMK_MGMT_PARMTYPE_IN, VMK_MGMT_PARMTYPE_INOUT, 0, 0},
     QXHSA_ESX_CB_PORT_SEQUENCE},
};

inline vmk_MgmtApiSignature qxhsa_esxmodule_mgmtSig = {
    QXHSA_ESX_MGMT_VERSION,       {QXHSA_ESX_MGMT_NAME},         {QXHSA_ESX_MGMT_VENDOR},
    QXHSA_ESX_MGMT_NUM_CALLBACKS, qxhsa_esxmodule_mgmtCallbacks,
};

/* The open channel of this process: valid from a successful vmk_MgmtUserInit to its
 * vmk_MgmtUserDestroy; not cleared afterwards. */
inline vmk_MgmtUserHandle qxhsa_esxmodule_mgmtHandle = nullptr;

#endif
