// Memory of the support library: the C allocator, with injected allocation failures; also
// the allocations of the bounded routines linked into the library.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "qxcall.h"
#include "qxisocppsecurecompatalloc.h"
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
  return qxw::Guarded(
      qxsupt::kLib, "SMAllocMem", static_cast<void *>(nullptr), [&](qxw::Call &call) -> void * {
        void *pBlock = call.Failed() ? nullptr : calloc(1, size == 0 ? 1 : size);
        call.Args() = {{"size", size},
                       {"block", pBlock ? qxw::json(BlockText(pBlock)) : qxw::json()}};
        call.SetStatus(pBlock ? SM_STATUS_SUCCESS : SM_STATUS_NO_MEMORY);
        return pBlock;
      });
}

void *SMReAllocMem(void *pBlock, u32 newSize) {
  return qxw::Guarded(
      qxsupt::kLib, "SMReAllocMem", static_cast<void *>(nullptr), [&](qxw::Call &call) -> void * {
        call.Args() = {{"block", pBlock ? qxw::json(BlockText(pBlock)) : qxw::json()},
                       {"newSize", newSize}};
        void *pNew = call.Failed() ? nullptr : realloc(pBlock, newSize == 0 ? 1 : newSize);
        call.Args()["newBlock"] = pNew ? qxw::json(BlockText(pNew)) : qxw::json();
        call.SetStatus(pNew ? SM_STATUS_SUCCESS : SM_STATUS_NO_MEMORY);
        return pNew;
      });
}

namespace {

// A release: never faulted, and the block is freed whatever the record does; null is not
// recorded.
void Release(const char *pCall, void *pBlock) {
  if (pBlock == nullptr) return;
  qxw::GuardedVoid(qxsupt::kLib, pCall, [&](qxw::Call &call) {
    call.Args()["block"] = BlockText(pBlock);
    call.SetStatus(SM_STATUS_SUCCESS);
  });
  free(pBlock);
}

}  // namespace

void SMFreeMem(void *pBlock) { Release("SMFreeMem", pBlock); }

void SMFreeGeneric(void *pBlock) { Release("SMFreeGeneric", pBlock); }

// The memory of strdup_s and _dupenv_s under the guard of the routine's name, so that
// faults.strdup_s and faults._dupenv_s make it fail; the routine then answers as it does when
// malloc fails. Status 0, or 12 when no block was had.
void *QXHSABoundedAlloc(const char *pRoutine, const char *pVarName, size_t size) {
  return qxw::Guarded(
      qxsupt::kLib, pRoutine, static_cast<void *>(nullptr), [&](qxw::Call &call) -> void * {
        void *pBlock = call.Failed() ? nullptr : malloc(size);
        call.Args() = {{"size", size},
                       {"block", pBlock ? qxw::json(BlockText(pBlock)) : qxw::json()}};
        if (pVarName != nullptr) call.Args()["variable"] = pVarName;
        call.SetStatus(pBlock ? 0 : ENOMEM);
        return pBlock;
      });
}

}  // extern "C"
