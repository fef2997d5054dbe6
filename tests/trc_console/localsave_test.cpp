// Local save: destination forming, directory creation and the copy with owner and mode.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TriageCollection.h"
#include "fake_support.h"
#include "qxtest_files.h"

namespace {

// Owns one scratch directory for a test. The destructor removes it with its contents, so a test
// may return early from a failed ASSERT and leave nothing behind. If mkdtemp fails, Path() stays
// empty and the destructor skips the removal.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = testing::TempDir() + "trcsaveXXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable array that ends in a
    // null character.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char *p = mkdtemp(buf.data());
    if (p != nullptr) path_ = p;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf -- '" + path_ + "'";
      // The result is read and dropped on purpose: a failed removal does not fail the test.
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Creates or truncates the file, then sets the mode with chmod. The umask limits the bits a newly
// created file gets, while chmod sets exactly the bits given, and the tests below compare modes
// bit for bit.
void Write(const std::string &path, const std::string &content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

using qxtest::ListDir;
using qxtest::ReadText;

// stat follows symbolic links, so a link to a directory counts as one. A missing path gives false.
bool IsDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The rule in the table: the last "/" must stand after the first character. In "/abc.zip" it is at
// index 0, which gives -1; in "//b" it is at index 1, so the name is "b".
TEST(TrcFileName, LastComponentOfTheCollectionPath) {
  struct Case {
    const char *path;
    s32 status;
    const char *name;
  } cases[] = {
      {"/var/x/abc.zip", 0, "abc.zip"},
      {"/abc.zip", -1, ""},  // the only "/" is the first character
      {"abc.zip", -1, ""},   // no "/" at all
      {"/", -1, ""},         // length 1
      {"", -1, ""},
      {"a/b", 0, "b"},
      {"/var/x/", 0, ""},  // ends in "/"
      {"//b", 0, "b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The prefilled text makes the "/var/x/" row meaningful: its status is 0 and the buffer must
    // really have been overwritten with an empty string.
    char name[TRC_PATH_BUFFER_SIZE] = "untouched";
    EXPECT_EQ(getFileNameFromPath(c.path, name, sizeof(name)), c.status);
    if (c.status == 0) {
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST(TrcSetDownloadPath, FormsTheDestination) {
  // With the 30-character name of the "too long" row this makes 240 + 1 + 30 = 271 characters,
  // more than a 256-byte destination can hold.
  std::string longDir(240, 'd');
  struct Case {
    const char *label;
    const char *src;
    const char *dir;
    booln filePath;
    s32 status;
    std::string dest;
  } cases[] = {
      {"default location", "/var/x/abc.zip", nullptr, 0, 0, "/tmp/abc.zip"},
      {"user directory", "/var/x/abc.zip", "/data", 1, 0, "/data/abc.zip"},
      {"trailing slash doubles", "/var/x/abc.zip", "/data/", 1, 0, "/data//abc.zip"},
      {"directory ignored without flag", "/var/x/abc.zip", "/data", 0, 0, "/tmp/abc.zip"},
      {"only leading slash", "/abc.zip", "/data", 1, -1, ""},
      {"no slash", "abc.zip", nullptr, 0, -1, ""},
      {"too long for 256 bytes", "/var/x/abcdefghijklmnopqrstuvwxyz.zip", longDir.c_str(), 1, -1,
       ""},
      {"null source", nullptr, nullptr, 0, 271, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    trcfake::Reset();
    char dest[TRC_PATH_BUFFER_SIZE] = "untouched";
    EXPECT_EQ(SetDownloadPath(dest, c.src, c.dir, c.filePath), c.status);
    // A refusal must leave the caller's buffer as it was, not cut short or emptied.
    EXPECT_EQ(std::string(dest), c.status == 0 ? c.dest : std::string("untouched"));
    // Checked after the refusals too, so an error return that keeps its name buffer fails here.
    EXPECT_EQ(trcfake::S().liveBlocks, 0);
  }
}

TEST(TrcSetDownloadPath, NameBufferAllocationFailureIs272) {
  trcfake::Reset();
  // Numbers count from 1, so this fails the first allocation after Reset().
  trcfake::S().failAllocAt = 1;
  char dest[TRC_PATH_BUFFER_SIZE] = "untouched";
  EXPECT_EQ(SetDownloadPath(dest, "/var/x/abc.zip", nullptr, 0), 272);
  EXPECT_STREQ(dest, "untouched");
}

TEST(TrcCreateDirectory, MakesMissingLevelsOnly) {
  TempDir t;
  ASSERT_FALSE(t.Path().empty());
  // /a/b/c/ with /a and /a/b present: only c is made.
  ASSERT_EQ(mkdir((t / "a").c_str(), 0700), 0);
  // Made with 0700 while the call below asks for 0755, so a change to an existing level would show
  // in its mode.
  ASSERT_EQ(mkdir((t / "a/b").c_str(), 0700), 0);
  EXPECT_EQ(CreateDirectory((t / "a/b/c/").c_str(), 0755), 0);
  EXPECT_TRUE(IsDir(t / "a/b/c"));
  struct stat st;
  ASSERT_EQ(stat((t / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "an existing level is left as it is";

  // Several missing levels at once, and an existing directory again.
  EXPECT_EQ(CreateDirectory((t / "x/y/z").c_str(), 0755), 0);
  EXPECT_TRUE(IsDir(t / "x/y/z"));
  // A directory that already exists is a success, so callers need not look first.
  EXPECT_EQ(CreateDirectory((t / "x/y/z").c_str(), 0755), 0);
}

TEST(TrcCreateDirectory, RefusesFilesInThePathAndBadInput) {
  TempDir t;
  Write(t / "f", "data");
  struct Case {
    const char *label;
    std::string path;
  } cases[] = {
      {"regular file in the middle", t / "f/b/c"},
      {"regular file at the end", t / "f"},
      {"empty path", ""},
      {"path of 4096 characters", std::string(4096, 'a')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CreateDirectory(c.path.c_str(), 0755), -1);
  }
  // Null is tested apart from the table, because a std::string cannot be built from a null
  // pointer.
  EXPECT_EQ(CreateDirectory(nullptr, 0755), -1);
  EXPECT_EQ(ListDir(t.Path()), std::vector<std::string>{"f"}) << "nothing was created";
}

// The answer is about the target: a link whose target is missing counts as no file, although the
// link itself is there.
TEST(TrcFileExist, FollowsLinks) {
  TempDir t;
  Write(t / "f", "x");
  ASSERT_EQ(symlink((t / "f").c_str(), (t / "good").c_str()), 0);
  ASSERT_EQ(symlink((t / "missing").c_str(), (t / "dangling").c_str()), 0);
  EXPECT_EQ(FileExist((t / "f").c_str()), 1);
  EXPECT_EQ(FileExist((t / "good").c_str()), 1);
  EXPECT_EQ(FileExist((t / "dangling").c_str()), 0);
  EXPECT_EQ(FileExist((t / "missing").c_str()), 0);
  EXPECT_EQ(FileExist(nullptr), 0);
}

TEST(TrcCopyFile, CopiesDataWithOwnerAndMode) {
  TempDir t;
  std::string data;
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero included,
  // before it repeats. 30000 bytes are three blocks of 8192 and a rest of 5424, so both full and
  // partial reads occur.
  for (int i = 0; i < 30000; i++) data += static_cast<char>(i * 7);
  struct Case {
    const char *label;
    std::string content;
    mode_t mode;
  } cases[] = {
      {"several buffers", data, 0640},
      {"exactly one buffer", std::string(8192, 'z'), 0600},
      {"empty file", "", 0604},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string src = t / "src.zip";
    std::string dst = t / "dst.zip";
    // Removes the copy of the previous row, so that each row creates its destination anew.
    unlink(dst.c_str());
    Write(src, c.content, c.mode);
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
      // As root the copy takes the source's owner, not root's.
      uid = 65534;
      gid = 65534;
      ASSERT_EQ(chown(src.c_str(), uid, gid), 0);
    }
    // CopyFile returns 1 for success and 0 for failure, the reverse of the 0 and -1 of
    // CreateDirectory.
    EXPECT_EQ(CopyFile(src.c_str(), dst.c_str(), 0), 1);
    EXPECT_EQ(ReadText(dst), c.content);
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(ListDir(t.Path()), (std::vector<std::string>{"dst.zip", "src.zip"}))
        << "no temporary file is left";
  }
}

TEST(TrcCopyFile, ReplacesAnExistingPlainFileAndTakesTheSourceAttributes) {
  TempDir t;
  Write(t / "src", "new", 0640);
  // The old content is longer than the new, so writing over it without truncating would leave a
  // visible tail.
  Write(t / "dst", "old content that is longer", 0666);
  EXPECT_EQ(CopyFile((t / "src").c_str(), (t / "dst").c_str(), 0), 1);
  EXPECT_EQ(ReadText(t / "dst"), "new");
  struct stat st;
  ASSERT_EQ(stat((t / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(TrcCopyFile, RefusesPlantedLinksAndSpecialFiles) {
  TempDir t;
  Write(t / "src", "collection", 0600);
  struct Case {
    const char *label;
    // A lambda without captures converts to this pointer. It returns void, as ASSERT needs, and a
    // failed ASSERT leaves only the lambda.
    void (*plant)(const TempDir &);
  } cases[] = {
      {"symbolic link",
       [](const TempDir &d) {
         Write(d / "victim", "precious", 0644);
         ASSERT_EQ(symlink((d / "victim").c_str(), (d / "dst").c_str()), 0);
       }},
      {"dangling symbolic link",
       [](const TempDir &d) {
         ASSERT_EQ(symlink((d / "victim").c_str(), (d / "dst").c_str()), 0);
       }},
      {"hard link",
       [](const TempDir &d) {
         Write(d / "victim", "precious", 0644);
         ASSERT_EQ(link((d / "victim").c_str(), (d / "dst").c_str()), 0);
       }},
      {"FIFO", [](const TempDir &d) { ASSERT_EQ(mkfifo((d / "dst").c_str(), 0644), 0); }},
      {"directory", [](const TempDir &d) { ASSERT_EQ(mkdir((d / "dst").c_str(), 0755), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous row. unlink does not remove a directory, so rmdir follows; errors are
    // ignored because the entries may not exist.
    unlink((t / "victim").c_str());
    unlink((t / "dst").c_str());
    rmdir((t / "dst").c_str());
    c.plant(t);
    // In the dangling link row a copy written through the link would create "victim", and the
    // listings would then differ.
    std::vector<std::string> before = ListDir(t.Path());
    std::string victimBefore = ReadText(t / "victim");
    EXPECT_EQ(CopyFile((t / "src").c_str(), (t / "dst").c_str(), 0), 0);
    EXPECT_EQ(ListDir(t.Path()), before) << "nothing added or removed";
    EXPECT_EQ(ReadText(t / "victim"), victimBefore) << "the planted target is unchanged";
  }
}

TEST(TrcCopyFile, FailuresLeaveNothingAtTheDestination) {
  TempDir t;
  Write(t / "src", "collection", 0600);
  ASSERT_EQ(mkdir((t / "dir").c_str(), 0755), 0);
  // Opening a FIFO for reading without O_NONBLOCK waits for a writer. None exists here, so such an
  // open would hang the test.
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  struct Case {
    const char *label;
    std::string src, dst;
  } cases[] = {
      {"source missing", t / "nothing", t / "dir/out"},
      {"source is a FIFO (no writer: must not block)", t / "fifo", t / "dir/out"},
      {"source is a directory", t / "dir", t / "dir/out"},
      {"destination directory missing", t / "src", t / "none/out"},
      {"destination names a directory", t / "src", t / "dir/"},
      {"destination dot-dot", t / "src", t / "dir/.."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CopyFile(c.src.c_str(), c.dst.c_str(), 0), 0);
    EXPECT_TRUE(ListDir(t / "dir").empty());
  }
  EXPECT_EQ(CopyFile(nullptr, (t / "dir/out").c_str(), 0), 0);
  EXPECT_EQ(CopyFile((t / "src").c_str(), nullptr, 0), 0);
}

TEST(TrcCopyFile, BufferLoopCopiesWhatTheKernelCannot) {
  // A file of another file system type (proc) is copied by the buffer loop.
  TempDir t;
  // proc files report a size of 0, so a copy that relied on the reported size would come out
  // empty. The two searches below check the start of the text and a later line.
  EXPECT_EQ(CopyFile("/proc/self/status", (t / "status").c_str(), 0), 1);
  std::string copy = ReadText(t / "status");
  EXPECT_EQ(copy.rfind("Name:", 0), 0u) << copy;
  EXPECT_NE(copy.find("\nPid:"), std::string::npos);
}

TEST(TrcCopyFile, ReadErrorIsAFailure) {
  TempDir t;
  // /proc/self/mem reads fail at offset 0 (unmapped), a read error right at the start.
  ASSERT_EQ(mkdir((t / "dir").c_str(), 0755), 0);
  EXPECT_EQ(CopyFile("/proc/self/mem", (t / "dir/out").c_str(), 0), 0);
  EXPECT_TRUE(ListDir(t / "dir").empty()) << "no partial file";
}

}  // namespace
