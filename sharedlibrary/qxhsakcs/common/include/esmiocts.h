/* The IPMI request and response record of the BMC command library: 72 bytes, packed,
 * little-endian, used in place for the request and its response. */
#ifndef ESMIOCTS_H
#define ESMIOCTS_H

#include <stddef.h>

#include "qxdetypes.h"

#define ESM_IPMI_REQTYPE_IRREX 11
/* The standard IPMI slave address of a BMC, in the form a request's RsSA takes. */
#define ESM_IPMI_RSSA_BMC 0x20
/* Bounds both lengths of the extended form, because request and response share one buffer. */
#define ESM_IPMI_REQRSP_BUFFER_SIZE 40

#pragma pack(push, 1)

typedef struct _ESM_IOCTL_HDR_ {
  u64 Reserved;
  s32 Status;
} ESM_IOCTL_HDR;

typedef struct _CMDTimeout_ {
  s32 Typical;
  s32 Max;
} CMDTimeout;

/* Packing leaves BMCCmdTimeout unaligned at offset 6: a 2-byte booln, three single bytes and one
   reserved byte precede it. */
typedef struct _IPMIBMCInfo_ {
  booln BMCPresent;
  u8 BMCHostIntfType;
  u8 BMCSpecVer;
  u8 BMCRsSA;
  u8 ReservedAlign[1];
  s32 BMCCmdTimeout;
  CMDTimeout TimeoutUsSMSATNPhase;
  CMDTimeout TimeoutUsWaitForResponsePhase;
  u16 IPMIReqRspBufferLength;
} IPMIBMCInfo;

typedef struct _IPMIBMCFlags_ {
  booln SMSMsgAtn;
  booln SMMMsgAtn;
  booln SMIAsserted;
  booln BMCBusy;
} IPMIBMCFlags;

typedef struct _IPMIBMCNextRqSeq_ {
  u8 RqSeq;
  u8 MaxRqSeq;
} IPMIBMCNextRqSeq;

/* Here the address follows the 35-byte buffer, at offset 43, while IPMIReqRspEx puts it first, so
   the two forms are not interchangeable. */
typedef struct _IPMIReqRsp_ {
  u32 ReqPhaseBufLen;
  u32 RspPhaseBufLen;
  u8 ReqRspBuffer[35];
  u8 RsSA;
  u8 ChannelNum;
  u8 ReservedAlign[3];
} IPMIReqRsp;

typedef struct _IPMIReqRspEx_ {
  u8 RsSA;
  u8 ChannelNum;
  u8 ReservedAlign[2];
  u32 ReqPhaseBufLen;
  u32 RspPhaseBufLen;
  /* The response overwrites the request here, so a caller that needs the request bytes again must
     keep a copy. The completion code at index 2 is byte 34 of the whole record. */
  u8 ReqRspBuffer[ESM_IPMI_REQRSP_BUFFER_SIZE];
} IPMIReqRspEx;

/* The members overlay the same bytes, so only the one that matches the request may be filled.
   IRREx, at 52 bytes, sets the union's size. */
typedef union _EsmIPMIParameters_ {
  IPMIBMCInfo IBGI;
  IPMIBMCFlags IBGF;
  IPMIBMCNextRqSeq IBGNR;
  IPMIReqRsp IRR;
  IPMIReqRspEx IRREx;
} EsmIPMIParameters;

/* Two statuses sit side by side: the header's at offset 8 and the record's own at 12. */
typedef struct _EsmIPMICmdIoctlReq_ {
  ESM_IOCTL_HDR IOCTLData;
  s32 Status;
  u32 ReqType;
  EsmIPMIParameters Parameters;
} EsmIPMICmdIoctlReq;

#pragma pack(pop)

#define ESM_IPMI_ASSERT_OFFSET(type, field, off) \
  _Static_assert(offsetof(type, field) == (off), #type "." #field " offset")

#ifdef __cplusplus
#undef ESM_IPMI_ASSERT_OFFSET
/* C++ has no _Static_assert keyword, so the C form is replaced before its first use. */
#define ESM_IPMI_ASSERT_OFFSET(type, field, off) \
  static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#define ESM_IPMI_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#else
#define ESM_IPMI_ASSERT_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#endif

ESM_IPMI_ASSERT_SIZE(IPMIBMCInfo, 28);
ESM_IPMI_ASSERT_SIZE(IPMIReqRsp, 48);
ESM_IPMI_ASSERT_SIZE(IPMIReqRspEx, 52);
ESM_IPMI_ASSERT_SIZE(EsmIPMIParameters, 52);
ESM_IPMI_ASSERT_SIZE(EsmIPMICmdIoctlReq, 72);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, IOCTLData.Reserved, 0);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, IOCTLData.Status, 8);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Status, 12);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, ReqType, 16);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters, 20);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRREx.RsSA, 20);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRREx.ChannelNum, 21);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRREx.ReservedAlign, 22);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRREx.ReqPhaseBufLen, 24);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRREx.RspPhaseBufLen, 28);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRREx.ReqRspBuffer, 32);
/* 20 for Parameters plus 6; natural alignment would give 28, so this also catches lost packing. */
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IBGI.BMCCmdTimeout, 26);
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IBGI.IPMIReqRspBufferLength, 46);
/* 20 + 4 + 4 + 35 = 63. */
ESM_IPMI_ASSERT_OFFSET(EsmIPMICmdIoctlReq, Parameters.IRR.RsSA, 63);

#endif
