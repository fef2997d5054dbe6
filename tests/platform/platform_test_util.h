// A fresh platform directory per in-process test, and small file helpers.
#ifndef QX_PLATFORM_TEST_UTIL_H
#define QX_PLATFORM_TEST_UTIL_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxworld.h"

namespace qxpt {

using qxw::json;

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Each test gets its own platform directory (QXHSA_PLATFORM_DIR) and a world that has
// read nothing yet.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/qxplatform-test.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    root_ = buf.data();
    dir_ = root_ + "/platform";
    setenv("QXHSA_PLATFORM_DIR", dir_.c_str(), 1);
    qxw::Reload();
  }
  void TearDown() override {
    qxw::Reload();
    unsetenv("QXHSA_PLATFORM_DIR");
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // Merges `patch` into scenario.json and makes the world read it again.
  void Scenario(const std::string &patch) {
    std::string error;
    ASSERT_TRUE(qxw::ScenarioMerge(json::parse(patch), &error)) << error;
    qxw::Reload();
  }
  std::vector<json> Journal(const std::string &call = "") {
    std::vector<json> records;
    std::istringstream in(ReadText(dir_ + "/journal.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
      json r = json::parse(line, nullptr, false);
      if (r.is_discarded()) continue;
      if (call.empty() || r.value("call", "") == call) records.push_back(r);
    }
    return records;
  }
  std::string Path(const std::string &rel) const { return dir_ + "/" + rel; }
  // A record without the time, process and tool every record begins with.
  static json Body(json record) {
    for (const char *head : {"time", "pid", "tool"}) record.erase(head);
    return record;
  }

  std::string root_;
  std::string dir_;
};

}  // namespace qxpt

#endif
