/*
 * Stands in for the support library and the registration query, so the console code can run
 * without an agent, an INI file or a real pager. Each fake reads its result from one shared state
 * and, where a test needs it, records how it was called. A test clears that state, sets the
 * results it wants, runs the code and then reads the records. The memory fakes also count live
 * blocks and can fail one chosen allocation. The state has no locking, so the code under test must
 * call in from one thread.
 */
#include "fake_support.h"

#include <stdlib.h>
#include <string.h>

#include "TriageCollection.h"
#include "qxsupapi.h"

extern char **environ;

namespace trcfake {
static State g_state;
State &S() { return g_state; }
// Assigns defaults into the same object, so a reference obtained from S() earlier stays valid and
// sees the cleared values.
void Reset() { g_state = State(); }
}  // namespace trcfake

using trcfake::S;

extern "C" {

void *SMAllocMem(u32 size) {
  S().allocCount++;
  // failAllocAt counts from 1, and 0 means no failure. The failed request is counted too, so with
  // 1 only the first allocation fails and the second succeeds.
  if (S().failAllocAt != 0 && S().allocCount == S().failAllocAt) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation; asking for one byte
  // avoids that.
  void *p = malloc(size == 0 ? 1 : size);
  if (p != nullptr) S().liveBlocks++;
  return p;
}

void SMFreeMem(void *pBlock) {
  if (pBlock == nullptr) return;
  S().liveBlocks--;
  free(pBlock);
}

s32 SMAppendToOSSysLog(u32 severity, u32 category, u32 eventID, const astring *pSourceName,
                       const astring *pMessage, const astring *pMessageID, u32 reserved1,
                       u32 reserved2) {
  // The record is made before the status is returned, so a refused call is visible to the test as
  // well. Null strings are stored as empty ones.
  S().osLog.push_back({severity, category, eventID, pSourceName ? pSourceName : "",
                       pMessage ? pMessage : "", pMessageID ? pMessageID : "", reserved1,
                       reserved2});
  return S().osLogStatus;
}

s32 SMHOSMIExportLogLCL(const astring *pMessageID, u32 argumentCount, astring **ppArguments) {
  trcfake::LcLogRecord r{pMessageID ? pMessageID : "", argumentCount, ppArguments == nullptr, {}};
  // The texts are copied, so they can be checked after the caller has released its array.
  for (u32 i = 0; ppArguments != nullptr && i < argumentCount; i++)
    r.args.push_back(ppArguments[i]);
  S().lcLog.push_back(r);
  return S().lcLogStatus;
}

s32 SMGetPathByProductIDandType(u32 productID, u32 pathType, astring *pPath, u32 *pSize) {
  if (S().installStatus != 0) return S().installStatus;
  if (productID != 34 || pathType != 64 || pPath == nullptr || pSize == nullptr) return -1;
  // The caller must announce a buffer of exactly 256 bytes. On return the size includes the
  // terminator: "/opt/agent" gives 11.
  if (*pSize != 256) return -1;
  // Reports success with a size beyond the buffer and leaves the buffer unwritten, to test that
  // the caller checks the size.
  if (S().installSizeBogus) {
    *pSize = 1000;
    return 0;
  }
  size_t len = S().installDir.size();
  if (len + 1 > *pSize) return -1;
  memcpy(pPath, S().installDir.c_str(), len + 1);
  *pSize = static_cast<u32>(len + 1);
  return 0;
}

s32 SMReadINIPathFileValue(const astring *pSection, const astring *pKey, u32 valueType,
                           void *pValue, u32 *pValueSize, const void *pDefault, u32 defaultSize,
                           const astring *pPathFileName, booln canBlock) {
  (void)canBlock;
  S().iniReads++;
  S().iniReadPath = pPathFileName ? pPathFileName : "";
  if (S().iniReadStatus != 0) return S().iniReadStatus;
  // A wrong section, key, type or size makes the read fail, so a changed call shows up as a
  // failing test. The read has been counted by then.
  if (strcmp(pSection, "Triage") != 0 || strcmp(pKey, "treulaaccepted") != 0 || valueType != 4 ||
      *pValueSize != 4 || defaultSize != 4)
    return -1;
  u32 v = 0;
  if (S().iniHasFlag) {
    v = S().iniFlag;
  } else {
    // Without a stored flag the caller's default is returned, as for a missing key.
    memcpy(&v, pDefault, 4);
  }
  memcpy(pValue, &v, 4);
  return 0;
}

s32 SMWriteINIPathFileValue(const astring *pSection, const astring *pKey, u32 valueType,
                            const void *pValue, u32 valueSize, const astring *pPathFileName,
                            booln canBlock) {
  (void)canBlock;
  u16 v16 = 0;
  // Only a 2-byte value is copied; for another size the record holds 0 and the caller's memory is
  // not touched.
  if (valueSize == 2) memcpy(&v16, pValue, 2);
  S().iniWrites.push_back({pSection, pKey, pPathFileName, valueType, valueSize, v16});
  // A refused write is recorded but does not change the flag that later reads return.
  if (S().iniWriteStatus != 0) return S().iniWriteStatus;
  S().iniHasFlag = true;
  S().iniFlag = v16;
  return 0;
}

// Starts no process: it notes the call and returns the wait status the test has set.
s32 SMSystem_s(const astring *pProgram, astring *const *ppArgs, astring *const *ppEnv,
               booln waitForChild, s32 *pErrorCode, s32 *pProcessID, booln searchPath,
               u32 reserved) {
  (void)reserved;
  trcfake::PagerRecord r;
  r.program = pProgram ? pProgram : "";
  for (int i = 0; ppArgs != nullptr && ppArgs[i] != nullptr; i++) r.args.push_back(ppArgs[i]);
  // Compares the pointers, so a copy of the environment would not count.
  r.envIsEnviron = (ppEnv == environ);
  const char *pPath = getenv("PATH");
  r.searchPathVariable = pPath != nullptr ? pPath : "(unset)";
  r.wait = waitForChild;
  r.searchPath = searchPath;
  // 12345 marks a null pointer, which keeps it distinct from the preset -1 the tests expect.
  r.errorCodeIn = pErrorCode ? *pErrorCode : 12345;
  r.pidIn = pProcessID ? *pProcessID : 12345;
  S().pager.push_back(r);
  return S().pagerResult;
}

// The signal path releases the instance event; no test here holds one.
s32 SMEventDestroy(void *pHandle) { return pHandle != nullptr ? 0 : 271; }

s32 SMMkDirExist(const astring *pDirectory) {
  S().mkDirCalls.push_back(pDirectory ? pDirectory : "");
  return S().mkDirStatus;
}

s32 TRCUploadSendToHSATRFPI(TRC_Upload_Config *pConfig, u32 opType) {
  S().registrationCalls++;
  S().lastOpType = opType;
  // On failure the caller's isSystemRegistered is left as it was.
  if (S().registrationStatus != 0) return S().registrationStatus;
  pConfig->isSystemRegistered = S().registrationValue;
  return 0;
}

}  // extern "C"
