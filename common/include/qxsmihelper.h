/* BIOS calling-interface helper of the platform reset and power tools: SMBIOS structures,
 * calling-interface commands of class 25, the host's security state, the Xen host check,
 * and the ESXi management channel to the BIOS library's kernel module.
 * No operation prints anything; each releases what it allocated on every path. */
#ifndef QXSMIHELPER_H
#define QXSMIHELPER_H

#include <time.h>

#include "qxdetypes.h"
#include "qxhbasapi.h"
#include "qxhsa_esxmodule.h"
#include "vmkmgmtapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calling-interface descriptor (SMBIOS type 218) as the helper keeps it. */
typedef struct _DATableInfo_ {
  u8 type; /* always 218 */
  u8 length;
  u16 Handle; /* left 0 */
  u16 commandIOAddress;
  u8 commandIOCode;
  u32 supportedCommands;
  u8 tokenArray[1]; /* the first token byte only */
} DATableInfo;

/* Byte offsets within the type-218 structure. */
#define DA_OFFSET_LENGTH 1
#define DA_OFFSET_COMMAND_ADDRESS 4
#define DA_OFFSET_COMMAND_CODE 6
#define DA_OFFSET_SUPPORTED_COMMANDS 7
#define DA_OFFSET_TOKENS 11
#define DA_MIN_STRUCT_SIZE 12 /* bytes the helper reads from the structure */

/* The type-177 feature structure: byte 4, bit 1 tells that the WMI route is offered. */
#define B1_STRUCT_BUFFER_SIZE 20
#define B1_OFFSET_FEATURES 4
#define B1_FEATURE_WMI_MASK 0x02

/* Feature types and request types of the WMI route. */
#define SMI_WMI_FEATURE_HARDRESET 2
#define SMI_WMI_FEATURE_VIRTUALAC 3
#define SMI_WMI_REQ_ACTIVATE 0
#define SMI_WMI_REQ_CANCEL 1
#define SMI_WMI_REQ_STATUS 2

/* Type-177 check: 0 with *psupportBit = 1 when the feature bit is set; -1 otherwise (flag
 * left alone); 272 when the 20-byte buffer cannot be allocated. */
s32 SMIFetchSMBIOSTableB1(u8 *psupportBit);

/* Table information into *psmbiosResp: 0 when the library answered 1 with Status 0 and
 * SMBIOSPresent exactly 1; -1 otherwise. */
s32 smbiosGetDmiInfo(SMBIOSReq *psmbiosResp);

/* Fills a zeroed structure-by-type request for type 218, instance 0, the buffer and size. */
void SetDATableInfo(SMBIOSReq *smbiosResp, u8 *pSMStructBuf, u16 dmiMaxStructSize);

/* Fills *pDATableInfo from the structure that the request fetched (at least
 * DA_MIN_STRUCT_SIZE bytes in its buffer). */
void BuildDATableInfo(DATableInfo *pDATableInfo, SMBIOSReq *smbiosResp);

/* Locates the calling-interface descriptor: table information, a buffer of
 * MaxStructTotalSize bytes (SMAllocMem), the type-218 structure, then a DATableInfo
 * (SMAllocMem). 0 with both handed to the caller, who releases them with
 * SMIReleaseCallingInterface; -1 (nothing to release) on any failure. */
s32 SMILocateCallingInterface(DATableInfo **ppDATableInfo, u8 **ppStructBuf);
/* Releases what SMILocateCallingInterface handed out; both may be null. */
void SMIReleaseCallingInterface(DATableInfo *pDATableInfo, u8 *pStructBuf);

/* Builds a zero-filled class-25 command record for the port and code, the select code and
 * the first argument word (the others 0). */
void SMIBuildCallIntfCommand(EsmCallIntfCmdIoctlReq *pReq, u16 commandAddress, u8 commandCode,
                             u16 cbSelect, u32 cbARG1);
/* Issues the record: 0 only when the library returns non-zero, Status is 0 and cbRES1 is 0;
 * -1 otherwise. The record holds the written-back results either way. */
s32 SMIIssueCallIntfCommand(EsmCallIntfCmdIoctlReq *pReq);

/* Security state: 0 when the protection is in force, -1 when it is not or cannot be told. */
s32 GetSmmSecurityMitigationState(void);
s32 GetSecureBootStatus(void);
s32 checkWSMTstatus(void);

/* The BIOS's WMI route for a feature request: 0 on success. Unavailable on the hosts
 * served: always -1, nothing examined. */
s32 SMIFetchDataThruwmiInterface(u8 dimmNumber, char *pBuff, u8 featureType, u8 ReqstType,
                                 s32 *retVal);

/* 1 when the host OS is XenServer: "/etc/os-release", or only when that cannot be opened
 * "/etc/redhat-release", has a line containing "XenServer". */
booln isThisXen(void);
/* The same test on the two files given. */
booln SMIIsXenFromFiles(const astring *pPrimary, const astring *pFallback);

/* 0 when the effective user ID is 0 (root), -1 otherwise. */
s32 CheckUserPrivilege(void);

/* The acting user: USER from the environment, else "root". Never null. */
const astring *SMIGetActingUser(void);

/* The asctime text of `now` in local time ("Mon Dec 21 02:10:27 2026"), without its newline,
 * into pText of `size` bytes (SMI_TIME_TEXT_SIZE is enough), and the broken-down local time
 * into *pLocal when that is not null. Returns 0, or -1 with pText empty. */
#define SMI_TIME_TEXT_SIZE 26
s32 SMILocalTimeText(time_t now, astring *pText, size_t size, struct tm *pLocal);

/* ESXi management channel of this process (qxhsa_esxmodule_mgmtHandle): vmk_MgmtUserInit
 * with the module's signature and cookie, then vmk_MgmtUserBegin (whose result is not
 * examined). Returns the status of vmk_MgmtUserInit; on failure nothing is to be closed. */
VMK_ReturnStatus SMIEsxChannelOpen(void);
/* Invokes a kernel callback of the open channel with one or two parameters (pParm2 null for
 * one) and returns the invoke's status. */
VMK_ReturnStatus SMIEsxChannelInvoke(u64 callbackId, void *pParm1, void *pParm2);
/* vmk_MgmtUserDestroy of the open channel. */
void SMIEsxChannelClose(void);

/* Builds a zero-filled callback-16 record for class 25, the select code, the first argument
 * word and a preset first result word. */
void SMIEsxBuildSmiCmdReq(smi_cmd_req *pReq, u16 cbSelect, u32 cbARG1, u32 cbRES1Preset);
/* Builds the zero-filled callback-17 parameters: the flag and the port sequence record. */
void SMIEsxBuildPortSequence(u8 *pFlag, mgmtParmType *pParm);
/* The isblocked byte of a callback-17 record. */
u8 SMIEsxPortSequenceIsBlocked(const mgmtParmType *pParm);

#ifdef __cplusplus
}
#endif

#endif
