// The SMAllocMem/SMFreeMem pair of the test program: see free_watch.h.
#include "free_watch.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "qxsupapi.h"

namespace {

// Guards both containers below and is never held while the real allocator or release runs.
std::mutex g_lock;
std::map<const void *, u32> g_sizes;
std::vector<qxrel::FreedBlock> g_freed;

template <typename Fn>
Fn Next(const char *pName) {
  // RTLD_NEXT searches only the objects after this one, so the wrapper finds the library's
  // definition instead of calling itself without end.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pName));
}

}  // namespace

namespace qxrel {

void ForgetFreed() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_freed.clear();
}

std::vector<FreedBlock> FreedBlocks() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_freed;
}

}  // namespace qxrel

extern "C" void *SMAllocMem(u32 size) {
  static auto real = Next<void *(*)(u32)>("SMAllocMem");
  void *pBlock = real(size);
  if (pBlock != nullptr) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_sizes[pBlock] = size;
  }
  return pBlock;
}

extern "C" void SMFreeMem(void *pBlock) {
  static auto real = Next<void (*)(void *)>("SMFreeMem");
  if (pBlock != nullptr) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_sizes.find(pBlock);
    // A block with no recorded size is released without an entry.
    if (it != g_sizes.end()) {
      // The explicit length keeps zero bytes: a wiped 16-byte block is stored as 16 zeros, not as
      // an empty string.
      g_freed.push_back({pBlock, std::string(static_cast<const char *>(pBlock), it->second)});
      g_sizes.erase(it);
    }
  }
  real(pBlock);
}
