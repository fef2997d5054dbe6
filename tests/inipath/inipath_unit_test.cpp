// The INI path helper: joining the install directory with "ini" and a file name, the
// directory cut at the size the library reported, every refusal leaving the output alone;
// and the install directory query on the emulated platform.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxhsainipath.h"
#include "qxsupdef.h"
#include "qxtest_fixture.h"

namespace {

// Exercises QXHSAFormIniFilePath, which is handed a directory buffer and its reported size, and
// QXHSAGetIniFilePath, which first obtains the directory itself. Both answer 0 or -1. Tests that
// inspect the output after a refusal fill it with '#' beforehand. The environment is registered
// during static initialisation, before the tests run; googletest owns it, so this pointer must not
// be deleted.
qxtest::PlatformEnvironment *const g_platform = static_cast<qxtest::PlatformEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new qxtest::PlatformEnvironment("qxinipath")));

constexpr u32 kDirBuf = SM_PATH_BUFFER_SIZE;

// The reported size counts the terminator: 11 keeps ten characters, so "/opt/qxhsaXYZ" becomes
// "/opt/qxhsa", and 1 keeps none, which is refused.
TEST(QxhsaIniPath, FormJoinsDirectoryIniAndFileName) {
  const std::string dir255(255, 'd');
  struct Case {
    const char *label;
    std::string dir;  // what the library left in its buffer
    u32 dirSize;      // the size it reported
    const char *file;
    // Must hold directory, "/ini/", file name and terminator: "/a" and "b.ini" need 2 + 5 + 5 + 1
    // = 13, so 13 passes and 12 fails.
    u32 pathSize;
    s32 status;
    std::string path;
  } cases[] = {
      {"agent INI", "/opt/qxhsa", 11, "qxhsady64.ini", 256, 0, "/opt/qxhsa/ini/qxhsady64.ini"},
      {"feature store", "/opt/qxhsa", 11, "qxcs.ini", 256, 0, "/opt/qxhsa/ini/qxcs.ini"},
      {"exactly fits", "/a", 3, "b.ini", 13, 0, "/a/ini/b.ini"},
      {"one byte short", "/a", 3, "b.ini", 12, -1, ""},
      {"directory cut at size - 1", "/opt/qxhsaXYZ", 11, "x.ini", 256, 0, "/opt/qxhsa/ini/x.ini"},
      {"terminator before size - 1", "/opt", 40, "x.ini", 256, 0, "/opt/ini/x.ini"},
      {"full buffer, 512-byte path", dir255, 256, "triageEula.txt", 512, 0,
       dir255 + "/ini/triageEula.txt"},
      {"full buffer, 256-byte path", dir255, 256, "qxhsady64.ini", 256, -1, ""},
      {"size zero", "/opt/qxhsa", 0, "x.ini", 256, -1, ""},
      {"size beyond the buffer", "/opt/qxhsa", kDirBuf + 1, "x.ini", 256, -1, ""},
      {"empty directory", "", 1, "x.ini", 256, -1, ""},
      {"directory cut to nothing", "/opt", 1, "x.ini", 256, -1, ""},
      {"empty file name", "/opt/qxhsa", 11, "", 256, -1, ""},
  };
  for (const Case &c : cases) {
    // The 'Z' filler would show up in the path if the helper read past the directory's terminator.
    std::vector<astring> dirBuf(kDirBuf, 'Z');
    memcpy(dirBuf.data(), c.dir.c_str(), std::min<size_t>(c.dir.size() + 1, kDirBuf));
    // One byte more than the helper is told about, so that a refusal writing just past the end is
    // noticed too.
    std::vector<astring> path(c.pathSize + 1, '#');
    s32 st =
        QXHSAFormIniFilePath(dirBuf.data(), kDirBuf, c.dirSize, c.file, path.data(), c.pathSize);
    ASSERT_EQ(st, c.status) << c.label;
    if (st == 0) {
      EXPECT_EQ(std::string(path.data()), c.path) << c.label;
    } else {
      // Compared by iterators, as an untouched buffer has no terminator.
      EXPECT_EQ(std::string(path.begin(), path.end()), std::string(c.pathSize + 1, '#'))
          << c.label << ": output written on failure";
    }
  }
}

// Each call spoils one argument of an otherwise good call; 5 is "/opt" with its terminator.
TEST(QxhsaIniPath, FormRefusesNullArguments) {
  astring dir[kDirBuf] = "/opt";
  astring path[64];
  EXPECT_EQ(QXHSAFormIniFilePath(nullptr, kDirBuf, 5, "x.ini", path, sizeof(path)), -1);
  EXPECT_EQ(QXHSAFormIniFilePath(dir, 0, 5, "x.ini", path, sizeof(path)), -1);
  EXPECT_EQ(QXHSAFormIniFilePath(dir, kDirBuf, 5, nullptr, path, sizeof(path)), -1);
  EXPECT_EQ(QXHSAFormIniFilePath(dir, kDirBuf, 5, "x.ini", nullptr, sizeof(path)), -1);
  EXPECT_EQ(QXHSAFormIniFilePath(dir, kDirBuf, 5, "x.ini", path, 0), -1);
}

// The directory buffer is an output as well: it must hold the bare install directory afterwards.
TEST(QxhsaIniPath, GetAsksTheInstallDirectory) {
  astring dir[kDirBuf];
  astring path[kDirBuf];
  ASSERT_EQ(QXHSAGetIniFilePath(dir, sizeof(dir), "qxcs.ini", path, sizeof(path)), 0);
  EXPECT_EQ(std::string(path), g_platform->Root() + "/platform/install/ini/qxcs.ini");
  EXPECT_EQ(std::string(dir), g_platform->Root() + "/platform/install");
}

TEST(QxhsaIniPath, GetFailsWhenTheDirectoryCannotBeHad) {
  // A directory buffer too small for the install directory: the library refuses it.
  astring dir[4];
  astring path[kDirBuf];
  memset(path, '#', sizeof(path));
  EXPECT_EQ(QXHSAGetIniFilePath(dir, sizeof(dir), "qxcs.ini", path, sizeof(path)), -1);
  EXPECT_EQ(std::string(path, sizeof(path)), std::string(sizeof(path), '#'));
  EXPECT_EQ(QXHSAGetIniFilePath(nullptr, kDirBuf, "qxcs.ini", path, sizeof(path)), -1);
}

// "/ini/qxcs.ini" and its terminator take 14 of the 16 bytes, and the directory ends in
// "/platform/install", 17 characters by itself.
TEST(QxhsaIniPath, GetFailsWhenThePathDoesNotFit) {
  astring dir[kDirBuf];
  astring path[16];
  memset(path, '#', sizeof(path));
  EXPECT_EQ(QXHSAGetIniFilePath(dir, sizeof(dir), "qxcs.ini", path, sizeof(path)), -1);
  EXPECT_EQ(std::string(path, sizeof(path)), std::string(sizeof(path), '#'));
}

}  // namespace
