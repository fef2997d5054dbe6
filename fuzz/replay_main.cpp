// Plain driver of a fuzz target: runs every file of the corpus directories (or single files)
// given on the command line through the target once, in name order, so that the committed
// corpus is an ordinary regression test of every build. A crash or a violated property ends
// the run abnormally; otherwise it prints how many inputs it ran and exits 0.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qxtest_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool ReadFile(const std::string &path, std::vector<uint8_t> *pData) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  pData->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The regular files of a directory, sorted; a file stands for itself.
bool Collect(const std::string &path, std::vector<std::string> *pFiles) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    pFiles->push_back(path);
    return true;
  }
  if (access(path.c_str(), R_OK | X_OK) != 0) return false;
  for (const std::string &name : qxtest::ListDir(path)) {
    std::string full = path + "/" + name;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) pFiles->push_back(full);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], &files)) {
      fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  if (files.empty()) {
    fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  for (const std::string &file : files) {
    std::vector<uint8_t> data;
    if (!ReadFile(file, &data)) {
      fprintf(stderr, "replay: cannot read %s\n", file.c_str());
      return 2;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  printf("replayed %zu inputs\n", files.size());
  return 0;
}
