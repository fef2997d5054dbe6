// BIOS calling-interface helper, host-specific part: the Xen host test on two files (the
// host's own files, and the privilege, security and WMI route queries, are read in
// qxsmihostquerylx.cpp).
#include <stdio.h>
#include <string.h>

#include "qxsmihelper.h"
#include "qxsupapi.h"

namespace {

const astring kXenServerText[] = "XenServer";
constexpr u32 kXenLineBufferSize = 256;

}  // namespace

booln SMIIsXenFromFiles(const astring *pPrimary, const astring *pFallback) {
  FILE *pFile = NULL;
  astring *pLine = NULL;
  booln isXen = 0;

  if (pPrimary != NULL) pFile = fopen(pPrimary, "r");
  // A primary file that opens settles the answer: without the text in it the result is 0 and the
  // fallback is not read.
  if (pFile == NULL && pFallback != NULL) pFile = fopen(pFallback, "r");
  if (pFile == NULL) return 0;
  pLine = (astring *)SMAllocMem(kXenLineBufferSize);
  // Without a line buffer the host counts as not Xen; the stream is already open here and has to
  // be closed.
  if (pLine == NULL) {
    fclose(pFile);
    return 0;
  }
  while (fgets(pLine, (int)kXenLineBufferSize, pFile) != NULL) {
    astring *pNewline = strrchr(pLine, '\n');
    if (pNewline != NULL) *pNewline = '\0';
    // A case-sensitive substring test: NAME="XenServer" matches, ID=xenserver does not.
    if (strstr(pLine, kXenServerText) != NULL) {
      isXen = 1;
      break;
    }
  }
  // A match leaves the loop by break, so both outcomes release the buffer and the stream here.
  SMFreeMem(pLine);
  fclose(pFile);
  return isXen;
}
