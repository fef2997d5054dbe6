// Local save: the destination of a collection copy, formed from its directory and the
// collection's own file name. The file-system work is in the OS layer (LinuxTRCollection).
#include <stdio.h>
#include <string.h>

#include "TriageCollection.h"
#include "qxsupapi.h"

s32 getFileNameFromPath(const astring *pPath, astring *pFileName, size_t size) {
  if (pPath == nullptr || pFileName == nullptr || size == 0) return SM_STATUS_NULL_ARGUMENT;
  size_t len = strlen(pPath);
  if (len <= 1) return SM_STATUS_FAILURE;
  // The last "/" at position 1 or later; the first character is not examined.
  size_t slash = 0;
  for (size_t i = len - 1; i >= 1; i--) {
    if (pPath[i] == '/') {
      slash = i;
      break;
    }
  }
  if (slash == 0) return SM_STATUS_FAILURE;
  if (sprintf_s(pFileName, size, "%s", pPath + slash + 1) < 0) return SM_STATUS_FAILURE;
  return SM_STATUS_SUCCESS;
}

s32 SetDownloadPath(astring *pDownloadDestPath, const astring *pTSRDownloadPath,
                    const astring *pUserDirPath, booln filePath) {
  if (pDownloadDestPath == nullptr || pTSRDownloadPath == nullptr ||
      (filePath && pUserDirPath == nullptr))
    return SM_STATUS_NULL_ARGUMENT;

  s32 status = SM_STATUS_FAILURE;
  astring dest[TRC_PATH_BUFFER_SIZE];
  astring *pName = static_cast<astring *>(SMAllocMem(TRC_PATH_BUFFER_SIZE));
  if (pName == nullptr) return SM_STATUS_NO_MEMORY;
  memset(pName, 0, TRC_PATH_BUFFER_SIZE);

  if (getFileNameFromPath(pTSRDownloadPath, pName, TRC_PATH_BUFFER_SIZE) != 0) goto cleanup;
  // A destination that does not fit is refused rather than cut into another path.
  if (filePath) {
    if (sprintf_s(dest, sizeof(dest), "%s/%s", pUserDirPath, pName) < 0) goto cleanup;
  } else {
    if (sprintf_s(dest, sizeof(dest), "%s/%s", TRC_DEFAULT_DOWNLOAD_DIR, pName) < 0) goto cleanup;
  }
  memcpy(pDownloadDestPath, dest, strlen(dest) + 1);
  status = SM_STATUS_SUCCESS;

cleanup:
  SMFreeMem(pName);
  return status;
}
