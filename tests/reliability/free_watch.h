// Watches the blocks that code under test takes from SMAllocMem and gives back to SMFreeMem:
// this test program defines both calls itself (so the code linked into it calls these) and
// passes them on to the support library; each block's content is kept as it was at the
// moment of its release, so a test can tell whether a secret was wiped before the free.
#ifndef FREE_WATCH_H
#define FREE_WATCH_H

#include <string>
#include <vector>

namespace qxrel {

struct FreedBlock {
  const void *block;
  std::string content;  // the block's bytes (its allocated size) just before the release
};

// Forgets the blocks released so far.
void ForgetFreed();
// The blocks released since the last ForgetFreed, in order.
std::vector<FreedBlock> FreedBlocks();

inline bool AllZero(const std::string &bytes) {
  return bytes.find_first_not_of('\0') == std::string::npos;
}

}  // namespace qxrel

#endif
