// Memory of the support library: the C allocator, with injected allocation failures.
#include <stdio.h>
#include <stdlib.h>

#include "qxsupapi.h"
#include "supt_internal.h"

std::string qxsupt::BlockText(const void *p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

using qxsupt::BlockText;

extern "C" {

void *SMAllocMem(u32 size) {
  qxw::FaultDelay("SMAllocMem");
  void *pBlock = nullptr;
  if (!qxw::FaultHit("SMAllocMem")) pBlock = calloc(1, size == 0 ? 1 : size);
  qxw::Journal(qxsupt::kLib, "SMAllocMem",
               {{"size", size}, {"block", pBlock ? qxw::json(BlockText(pBlock)) : qxw::json()}},
               pBlock ? SM_STATUS_SUCCESS : SM_STATUS_NO_MEMORY);
  return pBlock;
}

void *SMReAllocMem(void *pBlock, u32 newSize) {
  qxw::FaultDelay("SMReAllocMem");
  void *pNew = nullptr;
  if (!qxw::FaultHit("SMReAllocMem")) pNew = realloc(pBlock, newSize == 0 ? 1 : newSize);
  qxw::Journal(qxsupt::kLib, "SMReAllocMem",
               {{"block", pBlock ? qxw::json(BlockText(pBlock)) : qxw::json()},
                {"newSize", newSize},
                {"newBlock", pNew ? qxw::json(BlockText(pNew)) : qxw::json()}},
               pNew ? SM_STATUS_SUCCESS : SM_STATUS_NO_MEMORY);
  return pNew;
}

void SMFreeMem(void *pBlock) {
  if (pBlock == nullptr) return;
  qxw::Journal(qxsupt::kLib, "SMFreeMem", {{"block", BlockText(pBlock)}}, SM_STATUS_SUCCESS);
  free(pBlock);
}

void SMFreeGeneric(void *pBlock) {
  if (pBlock == nullptr) return;
  qxw::Journal(qxsupt::kLib, "SMFreeGeneric", {{"block", BlockText(pBlock)}}, SM_STATUS_SUCCESS);
  free(pBlock);
}

}  // extern "C"
