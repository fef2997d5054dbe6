// A private platform directory for code that calls the platform libraries in process (unit
// tests, fuzz targets), and the journal read back from it. Free of the test framework, so that
// the fuzz targets share it.
#ifndef QXTEST_PLATFORM_H
#define QXTEST_PLATFORM_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "qxworld.h"

namespace qxtest {

using qxw::json;

namespace detail {
inline int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}
}  // namespace detail

// Removes the tree at `root`, following no link and crossing no mount.
inline void RemoveTree(const std::string &root) {
  nftw(root.c_str(), detail::RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// The records of the journal at `path`, of one call only when `call` is given; lines that
// are not JSON are passed over.
inline std::vector<json> ReadJournal(const std::string &path, const std::string &call = "") {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    json r = json::parse(line, nullptr, false);
    if (r.is_discarded()) continue;
    if (call.empty() || r.value("call", "") == call) records.push_back(r);
  }
  return records;
}

// A fresh directory under $TMPDIR (or /tmp) whose platform/ is QXHSA_PLATFORM_DIR while the
// object lives; the world starts afresh on entry and on exit. Nothing is laid out in
// platform/: the first platform call does that.
class ScratchPlatform {
 public:
  // `name` begins the directory's name; Ok() tells whether it could be made.
  explicit ScratchPlatform(const std::string &name) {
    const char *base = getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return;
    root_ = buf.data();
    dir_ = root_ + "/platform";
    setenv("QXHSA_PLATFORM_DIR", dir_.c_str(), 1);
    qxw::Reload();
  }
  ~ScratchPlatform() {
    if (root_.empty()) return;
    qxw::Reload();
    unsetenv("QXHSA_PLATFORM_DIR");
    RemoveTree(root_);
  }
  ScratchPlatform(const ScratchPlatform &) = delete;
  ScratchPlatform &operator=(const ScratchPlatform &) = delete;

  bool Ok() const { return !root_.empty(); }
  // The directory that holds platform/ (and whatever else the caller puts beside it).
  const std::string &Root() const { return root_; }
  // The platform directory.
  const std::string &Dir() const { return dir_; }
  std::string Path(const std::string &rel) const { return dir_ + "/" + rel; }
  std::vector<json> Journal(const std::string &call = "") const {
    return ReadJournal(Path("journal.jsonl"), call);
  }

 private:
  std::string root_;
  std::string dir_;
};

}  // namespace qxtest

#endif
