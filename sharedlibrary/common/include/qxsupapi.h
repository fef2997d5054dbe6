/* Agent support library (libqxsupt.so.4): memory, install path, INI files, OS log, named
 * events, directories, running a program, the usage log and the HOSMI calls to the agent
 * service. Operations return 0 on success, else a status; HOSMI calls may answer -2 (service
 * not started), 33 (not ready), 34 (limited functionality mode) or 272 (resource exhaustion).
 * The bounded routines of qxisocppsecurecompat.h are exported by this library too. */
#ifndef QXSUPAPI_H
#define QXSUPAPI_H

#include "qxdetypes.h"
#include "qxsupdef.h"
#include "qxisocppsecurecompat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calls declared here are what the library exports; the rest of it is hidden. */
#pragma GCC visibility push(default)

/* Memory. Blocks handed to the library come from SMAllocMem and go back to SMFreeMem;
 * both release functions accept null. */
void *SMAllocMem(u32 size);
void *SMReAllocMem(void *pBlock, u32 newSize);
void SMFreeMem(void *pBlock);
void SMFreeGeneric(void *pBlock);

/* Install path of a product: product 34, type 64 gives the agent's install directory.
 * *pSize is the buffer size on entry and the path length with its terminator on return. */
s32 SMGetPathByProductIDandType(u32 productID, u32 pathType, astring *pPath, u32 *pSize);

/* INI values of type 1 (text) or 4 (16-bit boolean). A missing file or key reads as the
 * default with status 0. *pValueSize is the capacity on entry and the size read on return. */
s32 SMReadINIPathFileValue(const astring *pSection, const astring *pKey, u32 valueType,
                           void *pValue, u32 *pValueSize, const void *pDefault, u32 defaultSize,
                           const astring *pPathFileName, booln canBlock);
/* Writes replace the file atomically under a lock. A section, key or value holding a line
 * break, or a key holding '=' or '[', is refused with a non-zero status. */
s32 SMWriteINIPathFileValue(const astring *pSection, const astring *pKey, u32 valueType,
                            const void *pValue, u32 valueSize, const astring *pPathFileName,
                            booln canBlock);

/* OS system log entry. */
s32 SMAppendToOSSysLog(u32 severity, u32 category, u32 eventID, const astring *pSourceName,
                       const astring *pMessage, const astring *pMessageID, u32 reserved1,
                       u32 reserved2);

/* Makes the directory and its parents; 0 when it exists afterwards. */
s32 SMMkDirExist(const astring *pDirectory);

/* Runs a program (looked up on PATH when searchPath is set) with the argument vector and
 * environment given; with waitForChild it returns the child's wait status, else 0.
 * -1 when the program could not be started (*pErrorCode then holds errno). */
s32 SMSystem_s(const astring *pProgram, astring *const *ppArgs, astring *const *ppEnv,
               booln waitForChild, s32 *pErrorCode, s32 *pProcessID, booln searchPath,
               u32 reserved);

/* Named events: a cross-process flag held by at most one process. SMEventOpen yields a
 * handle only while another process holds the event; SMEventCreate takes it (null when it
 * cannot). A holder that dies releases it. */
void *SMEventCreate(const astring *pName, booln manualReset, booln initialState);
void *SMEventOpen(const astring *pName);
s32 SMEventDestroy(void *pHandle);
s32 SMEventClean(const astring *pName);

/* Usage (MUT) log line: feature name and optional details. */
s32 SMlogHSAMUTMessages(const astring *pFeature, const astring *pDetails);

/* HOSMI calls to the agent service. */
s32 SMHOSMIGetHSARunningMode(void);
s32 SMHOSMIExportConfigureFeature(const astring *pAttributeFQDD, u8 state);
s32 SMHOSMIExportOSCStatusToKorvo(const astring *pStatus, u8 destination);
s32 SMHOSMIFPIDebugEnable(u16 destination, u16 commandID);
s32 SMHOSMIExportSmartLogCollection(u32 destination, u32 requestCode, const astring *pDirectory);
s32 SMHOSMIExportLogLCL(const astring *pMessageID, u32 argumentCount, astring **ppArguments);

/* Collection job requests 257 (start), 258 (progress), 259 (fetch). */
s32 SMHOSMIExportTRDownloadRequest(u32 destination, u32 requestCode, astring *pJobID, u32 jobIDSize,
                                   astring *pProgress, u32 progressSize, astring *pPath,
                                   u32 pathSize);
/* Triage upload interface 266: one request record in, one response record out, allocated
 * by the library and released with SMHOSMIFree. */
s32 SMHOSMIExportTRCUploadReqResInf(u32 destination, u32 interfaceCode, void *pRequest,
                                    u32 requestSize, void **ppResponse, u32 *pResponseSize);
void SMHOSMIFree(void *pBlock);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
