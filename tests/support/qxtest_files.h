// Whole files and directory listings for tests and fuzz targets, free of the test framework.
#ifndef QXTEST_FILES_H
#define QXTEST_FILES_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qxtest {

// The bytes of the file at `path`; nullopt when it cannot be opened.
inline std::optional<std::string> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of the file at `path`, empty when it cannot be opened.
inline std::string ReadText(const std::string &path) { return ReadFile(path).value_or(""); }

inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Whether anything (a dangling link too) has the name `path`.
inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The size of what has the name `path` (a link's own), or -1 when nothing has it.
inline long long FileSize(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The names in directory `dir` that begin with `prefix`, sorted, without "." and "..";
// none when the directory cannot be opened.
inline std::vector<std::string> ListDir(const std::string &dir, const std::string &prefix = "") {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qxtest

#endif
