/* BIOS library (libqxhsabios.so.4): host identity, SMBIOS requests and BIOS calling-interface
 * commands. Every record handed to the library is byte-packed, integers little-endian. */
#ifndef QXHBASAPI_H
#define QXHBASAPI_H

#include <stddef.h>

#include "qxdetypes.h"

/* SMBIOS request kinds (SMBIOSReq.ReqType). */
#define SMBIOS_REQ_TABLE_INFO 1     /* Parameters receive SMBIOSEPSTableInfo */
#define SMBIOS_REQ_STRUCT_BY_TYPE 2 /* Parameters carry DMIStructByType */

/* SMBIOS structure types the tools read. */
#define SMBIOS_TYPE_FEATURES 177          /* 0xB1: maker's feature structure */
#define SMBIOS_TYPE_CALLING_INTERFACE 218 /* 0xDA: calling-interface descriptor */

/* Statuses the library writes into SMBIOSReq.Status and EsmCallIntfCmdIoctlReq.Status. */
#define QXHBAS_STATUS_SUCCESS 0
#define QXHBAS_STATUS_NO_SMBIOS 1        /* no SMBIOS tables on this host */
#define QXHBAS_STATUS_NOT_FOUND 2        /* no structure of that type and instance */
#define QXHBAS_STATUS_BUFFER_TOO_SMALL 3 /* nothing copied: the structure needs more room */
#define QXHBAS_STATUS_BAD_REQUEST 4      /* unknown request kind or malformed record */
#define QXHBAS_STATUS_DEVICE_ERROR 5     /* the BIOS or the port did not take the command */

/* Calling-interface class and select codes of the platform reset and power features. */
#define CBCLASS_PLATFORM 25
#define CBSELECT_HARDRESET 0
#define CBSELECT_VIRTUALAC 1
#define CBSELECT_THINCLIENT 2
#define CBSELECT_SPDDATA 3

/* Bit 25 of the descriptor's supported-commands bitmap: the controller hard reset. */
#define DA_SUPPORTED_HARDRESET_MASK 0x02000000u

#pragma pack(push, 1)

typedef struct _EsmIoctlData_ {
  u64 Reserved;
  s32 Status;
} EsmIoctlData;

typedef struct _SMBIOSVersion_ {
  s8 MajorVersion;
  s8 MinorVersion;
} SMBIOSVersion;

typedef struct _SMBIOSEPSTableInfo_ {
  booln SMBIOSPresent;
  SMBIOSVersion Version;
  u32 TableStartAddress;
  u16 TableLength;
  u16 StructCount;
  u16 MaxStructSize;
  u16 MaxStructTotalSize;
  booln StructCorrupted;
  booln PIRTPresent;
  u32 PIRTStartAddress;
  u32 PIRTSize;
} SMBIOSEPSTableInfo;

typedef struct _DMIStructByType_ {
  u8 Type;
  u16 Instance;
  u16 StructSize;    /* size of the caller's buffer */
  u8 *pStructBuffer; /* receives the formatted area and the strings */
} DMIStructByType;

#define SMBIOS_REQ_PARAMETERS_SIZE 248

typedef union _SMBIOSReqParameters_ {
  SMBIOSEPSTableInfo EPSTableInfo;
  DMIStructByType DMIByType;
  u8 Raw[SMBIOS_REQ_PARAMETERS_SIZE];
} SMBIOSReqParameters;

typedef struct _SMBIOSReq_ {
  u32 ReqType;
  s32 Status;
  SMBIOSReqParameters Parameters;
} SMBIOSReq;

typedef struct _CallIntfCommandBuffer_ {
  u16 cbClass;
  u16 cbSelect;
  u32 cbARG1;
  u32 cbARG2;
  u32 cbARG3;
  u32 cbARG4;
  u32 cbRES1;
  u32 cbRES2;
  u32 cbRES3;
  u32 cbRES4;
} CallIntfCommandBuffer;

/* Which argument word carries a data buffer's address. */
typedef enum _SMI_BUF_ADDR_ {
  ADDR_ARG1 = 0,
  ADDR_ARG2 = 1,
  ADDR_ARG3 = 2,
  ADDR_ARG4 = 3
} SMI_BUF_ADDR;

typedef struct _SmiBufferDesc_ {
  u32 bufAddrLoc; /* an SMI_BUF_ADDR */
  u32 BufferLength;
  u32 BufferOffset; /* from the start of the command record */
} SmiBufferDesc;

typedef struct _EsmCallIntfCmdIoctlReq_ {
  EsmIoctlData IOCTLData;
  s32 Status;
  u32 ReqType;
  u16 CommandAddress;
  u8 CommandCode;
  u8 ReservedAlign;
  CallIntfCommandBuffer CommandBuffer;
  u8 numBuffDescriptors;
  SmiBufferDesc buffDescs[1];
} EsmCallIntfCmdIoctlReq;

typedef struct _MachineData_ {
  booln IsVarden;
  u8 MachineID;
  booln IsServer;
  booln IsWorkStation;
  booln IsDesktop;
  booln IsPortable;
  booln IsNetPC;
} MachineData;

#pragma pack(pop)

#ifdef __cplusplus
#define QXHBAS_ASSERT(c, m) static_assert(c, m)
#else
#define QXHBAS_ASSERT(c, m) _Static_assert(c, m)
#endif

QXHBAS_ASSERT(sizeof(EsmIoctlData) == 12, "EsmIoctlData size");
QXHBAS_ASSERT(offsetof(EsmIoctlData, Status) == 8, "EsmIoctlData.Status");

QXHBAS_ASSERT(sizeof(SMBIOSEPSTableInfo) == 28, "SMBIOSEPSTableInfo size");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, SMBIOSPresent) == 0, "SMBIOSPresent");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, Version) == 2, "Version");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, TableStartAddress) == 4, "TableStartAddress");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, TableLength) == 8, "TableLength");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, StructCount) == 10, "StructCount");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, MaxStructSize) == 12, "MaxStructSize");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, MaxStructTotalSize) == 14, "MaxStructTotalSize");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, StructCorrupted) == 16, "StructCorrupted");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, PIRTPresent) == 18, "PIRTPresent");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, PIRTStartAddress) == 20, "PIRTStartAddress");
QXHBAS_ASSERT(offsetof(SMBIOSEPSTableInfo, PIRTSize) == 24, "PIRTSize");

QXHBAS_ASSERT(sizeof(DMIStructByType) == 13, "DMIStructByType size");
QXHBAS_ASSERT(offsetof(DMIStructByType, Type) == 0, "Type");
QXHBAS_ASSERT(offsetof(DMIStructByType, Instance) == 1, "Instance");
QXHBAS_ASSERT(offsetof(DMIStructByType, StructSize) == 3, "StructSize");
QXHBAS_ASSERT(offsetof(DMIStructByType, pStructBuffer) == 5, "pStructBuffer");
QXHBAS_ASSERT(sizeof(u8 *) == 8, "pStructBuffer is an 8-byte pointer");

QXHBAS_ASSERT(sizeof(SMBIOSReq) == 256, "SMBIOSReq size");
QXHBAS_ASSERT(offsetof(SMBIOSReq, ReqType) == 0, "SMBIOSReq.ReqType");
QXHBAS_ASSERT(offsetof(SMBIOSReq, Status) == 4, "SMBIOSReq.Status");
QXHBAS_ASSERT(offsetof(SMBIOSReq, Parameters) == 8, "SMBIOSReq.Parameters");
QXHBAS_ASSERT(offsetof(SMBIOSReq, Parameters.EPSTableInfo.MaxStructTotalSize) == 22,
              "MaxStructTotalSize at record offset 22");

QXHBAS_ASSERT(sizeof(CallIntfCommandBuffer) == 36, "CallIntfCommandBuffer size");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbClass) == 0, "cbClass");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbSelect) == 2, "cbSelect");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbARG1) == 4, "cbARG1");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbARG2) == 8, "cbARG2");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbARG3) == 12, "cbARG3");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbARG4) == 16, "cbARG4");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbRES1) == 20, "cbRES1");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbRES2) == 24, "cbRES2");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbRES3) == 28, "cbRES3");
QXHBAS_ASSERT(offsetof(CallIntfCommandBuffer, cbRES4) == 32, "cbRES4");

QXHBAS_ASSERT(sizeof(SmiBufferDesc) == 12, "SmiBufferDesc size");
QXHBAS_ASSERT(offsetof(SmiBufferDesc, bufAddrLoc) == 0, "bufAddrLoc");
QXHBAS_ASSERT(offsetof(SmiBufferDesc, BufferLength) == 4, "BufferLength");
QXHBAS_ASSERT(offsetof(SmiBufferDesc, BufferOffset) == 8, "BufferOffset");

QXHBAS_ASSERT(sizeof(EsmCallIntfCmdIoctlReq) == 73, "EsmCallIntfCmdIoctlReq size");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, IOCTLData) == 0, "IOCTLData");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, Status) == 12, "Status");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, ReqType) == 16, "ReqType");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, CommandAddress) == 20, "CommandAddress");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, CommandCode) == 22, "CommandCode");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, ReservedAlign) == 23, "ReservedAlign");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, CommandBuffer) == 24, "CommandBuffer");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, CommandBuffer.cbRES1) == 44, "cbRES1 at 44");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, numBuffDescriptors) == 60, "numBuffDescriptors");
QXHBAS_ASSERT(offsetof(EsmCallIntfCmdIoctlReq, buffDescs) == 61, "buffDescs");

QXHBAS_ASSERT(sizeof(MachineData) == 13, "MachineData size");
QXHBAS_ASSERT(offsetof(MachineData, IsVarden) == 0, "IsVarden");
QXHBAS_ASSERT(offsetof(MachineData, MachineID) == 2, "MachineID");
QXHBAS_ASSERT(offsetof(MachineData, IsServer) == 3, "IsServer");
QXHBAS_ASSERT(offsetof(MachineData, IsWorkStation) == 5, "IsWorkStation");
QXHBAS_ASSERT(offsetof(MachineData, IsDesktop) == 7, "IsDesktop");
QXHBAS_ASSERT(offsetof(MachineData, IsPortable) == 9, "IsPortable");
QXHBAS_ASSERT(offsetof(MachineData, IsNetPC) == 11, "IsNetPC");

#ifdef __cplusplus
extern "C" {
#endif

/* Host identity. Non-zero on success, the record then filled; on failure nothing is written. */
booln QXHBASHostInfo(MachineData *pMachineData);
/* Machine ID, system ID extension and system product class of the host. Non-zero on
 * success with all three filled; on failure nothing is written. */
booln QXHBASHostInfoEx(u8 *pMachineID, u16 *pSysIdExt, u32 *pSysPrdCls);

/* One SMBIOS request. Returns 1 when the request was carried out, with Status 0 on success.
 * Table information fills Parameters.EPSTableInfo. A structure by type is copied, formatted
 * area and strings, into pStructBuffer only when it fits in StructSize bytes; otherwise
 * nothing is copied and Status is QXHBAS_STATUS_BUFFER_TOO_SMALL. */
booln QXHBASSMBIOSCommand(SMBIOSReq *pSMBIOSReq);

/* The start of the first structure of `structType`, copied into pBuffer. *pSize is the
 * buffer's capacity on entry (0: nothing is copied) and the bytes copied on return; at most
 * that many bytes are written, so a longer structure is cut. `count` is the number of
 * structures wanted (1), `instance` and `reserved` are 0. 0 on success; non-zero when there
 * is no such structure or an argument is wrong (the buffer is then left alone). */
s32 SMBIOSGetStructUser(u16 *pSize, u8 *pBuffer, u32 count, u8 structType, u16 instance,
                        u32 reserved);

/* One calling-interface command: the byte CommandCode is written to the I/O port
 * CommandAddress after the command buffer has been placed for the BIOS. Non-zero when the
 * command was issued; Status and the result words are then written back. No buffer
 * descriptors are supported (numBuffDescriptors must be 0). */
booln QXHBASCallingInterfaceCommand(EsmCallIntfCmdIoctlReq *pReq);

#ifdef __cplusplus
}
#endif

#endif
