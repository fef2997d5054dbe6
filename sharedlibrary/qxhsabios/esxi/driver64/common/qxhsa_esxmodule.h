/* Records of the BIOS library's ESXi kernel module, passed over the management channel.
 * Byte-packed, integers little-endian; every record is zero-filled before its fields are set. */
#ifndef QXHSA_ESXMODULE_H
#define QXHSA_ESXMODULE_H

#include <stddef.h>

#include "qxdetypes.h"
#include "qxhbasapi.h"

/* Cookie of the module's management channel. */
#define QXHSA_ESX_MGMT_COOKIE 401
/* Instance of the module the tools address. */
#define QXHSA_ESX_INSTANCE_ID 0

/* Callback 16: one calling-interface command through the SMI port. */
#define QXHSA_ESX_CB_SMI_COMMAND 16
/* Callback 17: the controller reset port sequence. */
#define QXHSA_ESX_CB_PORT_SEQUENCE 17

#define QXHSA_SMI_CMD_MAGIC 0x534D4931u /* "SMI1" */
#define QXHSA_SMI_CMD_ECX 0x42534931u   /* "BSI1" */
#define QXHSA_SMI_CMD_PORT 0xB2
#define QXHSA_SMI_CMD_CODE 0x17

/* Controller reset port sequence: an index port and a data port of the platform's
 * programmable logic. Register 0x0D takes the reset code that arms the reset; writing 0x04
 * to register 0x08 then resets the controller. The reset code is 0x5A: a value with
 * alternating bits, which neither a floating bus (0xFF) nor a cleared register (0x00) can
 * produce, so that only a deliberate sequence arms the reset. */
#define QXHSA_CPLD_INDEX_PORT 0xE0
#define QXHSA_CPLD_DATA_PORT 0xE4
#define QXHSA_CPLD_REG_RESET_ARM 0x0D
#define QXHSA_CPLD_RESET_CODE 0x5A
#define QXHSA_CPLD_REG_COMMAND 0x08
#define QXHSA_CPLD_CMD_RESET 0x04

/* Callback 17's flag parameter and the fixed word of its record. */
#define QXHSA_PORTSEQ_FLAG 0x50
#define QXHSA_PORTSEQ_EIGHTBYTE 0x12345ull
/* isblocked: sent as 1; bit 2 set on return means the reset took place. */
#define QXHSA_PORTSEQ_ISBLOCKED_SENT 1
#define QXHSA_PORTSEQ_RESET_DONE_MASK 0x04

#pragma pack(push, 1)

/* The calling-interface command buffer of the BIOS library. */
typedef CallIntfCommandBuffer CallIntfCommandBuf;

typedef struct _smi_cmd_req_ {
  u32 magic;
  u32 ebx;
  u32 ecx;
  u16 command_address;
  u8 command_code;
  u8 reserved;
  CallIntfCommandBuf ciBuf;
} smi_cmd_req;

typedef struct _OperationsArg_ {
  u8 rport;
  u8 port1;
  u8 data1;
  u8 port2;
  u8 data2;
  u8 port3;
  u8 data3;
  u8 port4;
  u8 data4;
  u8 isblocked;
} OperationsArg;

#define QXHSA_MGMT_STRING_PARM_SIZE 128

typedef struct _mgmtParmType_ {
  u64 eightByteParm;
  u8 stringParm[QXHSA_MGMT_STRING_PARM_SIZE]; /* begins with an OperationsArg */
} mgmtParmType;

#pragma pack(pop)

#ifdef __cplusplus
#define QXHSA_ESX_ASSERT(c, m) static_assert(c, m)
#else
#define QXHSA_ESX_ASSERT(c, m) _Static_assert(c, m)
#endif

QXHSA_ESX_ASSERT(sizeof(smi_cmd_req) == 52, "smi_cmd_req size");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, magic) == 0, "magic");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ebx) == 4, "ebx");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ecx) == 8, "ecx");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, command_address) == 12, "command_address");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, command_code) == 14, "command_code");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, reserved) == 15, "reserved");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf) == 16, "ciBuf");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbClass) == 16, "ciBuf.cbClass");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbSelect) == 18, "ciBuf.cbSelect");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbARG1) == 20, "ciBuf.cbARG1");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbARG2) == 24, "ciBuf.cbARG2");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbARG3) == 28, "ciBuf.cbARG3");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbARG4) == 32, "ciBuf.cbARG4");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbRES1) == 36, "ciBuf.cbRES1");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbRES2) == 40, "ciBuf.cbRES2");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbRES3) == 44, "ciBuf.cbRES3");
QXHSA_ESX_ASSERT(offsetof(smi_cmd_req, ciBuf.cbRES4) == 48, "ciBuf.cbRES4");

QXHSA_ESX_ASSERT(sizeof(OperationsArg) == 10, "OperationsArg size");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, rport) == 0, "rport");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, port1) == 1, "port1");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, data1) == 2, "data1");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, port2) == 3, "port2");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, data2) == 4, "data2");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, port3) == 5, "port3");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, data3) == 6, "data3");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, port4) == 7, "port4");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, data4) == 8, "data4");
QXHSA_ESX_ASSERT(offsetof(OperationsArg, isblocked) == 9, "isblocked");

QXHSA_ESX_ASSERT(sizeof(mgmtParmType) == 136, "mgmtParmType size");
QXHSA_ESX_ASSERT(offsetof(mgmtParmType, eightByteParm) == 0, "eightByteParm");
QXHSA_ESX_ASSERT(offsetof(mgmtParmType, stringParm) == 8, "stringParm");

#endif
