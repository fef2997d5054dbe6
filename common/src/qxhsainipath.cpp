// The path of a file in the agent's INI directory, formed once for every tool.
#include "qxhsainipath.h"

#include <string.h>

#include "qxisocppsecurecompat.h"
#include "qxsupapi.h"

s32 QXHSAFormIniFilePath(astring *pInstallDir, u32 dirBufSize, u32 dirSize,
                         const astring *pFileName, astring *pPath, u32 pathSize) {
  size_t dirLen = 0;
  size_t needed = 0;
  if (pInstallDir == NULL || dirBufSize == 0 || pFileName == NULL || pFileName[0] == '\0' ||
      pPath == NULL || pathSize == 0) {
    return SM_STATUS_FAILURE;
  }
  // The reported size counts the terminator; a size outside the buffer names no path in it.
  if (dirSize == 0 || dirSize > dirBufSize) {
    return SM_STATUS_FAILURE;
  }
  pInstallDir[dirSize - 1] = '\0';
  dirLen = strlen(pInstallDir);
  if (dirLen == 0) {
    return SM_STATUS_FAILURE;  // no directory: never a path below the root
  }
  // Directory, '/', "ini", '/', file name and the terminator.
  needed = dirLen + 1 + strlen(QXHSA_INI_DIR_NAME) + 1 + strlen(pFileName) + 1;
  if (needed > pathSize) {
    return SM_STATUS_FAILURE;
  }
  if (sprintf_s(pPath, pathSize, "%s%c%s%c%s", pInstallDir, '/', QXHSA_INI_DIR_NAME, '/',
                pFileName) < 0) {
    return SM_STATUS_FAILURE;
  }
  return SM_STATUS_SUCCESS;
}

s32 QXHSAGetIniFilePath(astring *pInstallDir, u32 dirBufSize, const astring *pFileName,
                        astring *pPath, u32 pathSize) {
  u32 dirSize = dirBufSize;
  if (pInstallDir == NULL || dirBufSize == 0) {
    return SM_STATUS_FAILURE;
  }
  if (SMGetPathByProductIDandType(SM_PRODUCT_ID_HSA, SM_PATH_TYPE_INSTALL, pInstallDir, &dirSize) !=
      0) {
    return SM_STATUS_FAILURE;
  }
  return QXHSAFormIniFilePath(pInstallDir, dirBufSize, dirSize, pFileName, pPath, pathSize);
}
