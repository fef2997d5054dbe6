// The local save as the tool does it: a file planted at the destination in the world-
// writable default location is never written through, and a plain old copy is replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qxharness.h"
#include "trc_cli_common.h"

namespace {

using namespace trccli;

// This is the path as the tool sees it. The tests pass it through HostPath before handing it to
// symlink, link, mkfifo or stat.
const char kDest[] = "/tmp/TSR_Collection.zip";
const char kCopyFailed[] = "\nUnable to copy the collected log file .\n";

// The size test comes first because the subtraction is unsigned: with a 3-character s and a
// 5-character tail it would wrap to a huge offset, and compare would throw std::out_of_range.
bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(TrcCliSave, PlantedDestinationIsRefused) {
  struct Case {
    const char *label;
    // An ASSERT inside one of these lambdas returns from the lambda only, so the loop body goes on
    // even after a failed plant.
    void (*plant)(qxh::Sandbox &);
  } cases[] = {
      {"symbolic link to another file",
       [](qxh::Sandbox &s) {
         ASSERT_EQ(symlink(s.HostPath("/tmp/victim").c_str(), s.HostPath(kDest).c_str()), 0);
       }},
      {"hard link of another file",
       [](qxh::Sandbox &s) {
         ASSERT_EQ(link(s.HostPath("/tmp/victim").c_str(), s.HostPath(kDest).c_str()), 0);
       }},
      {"FIFO", [](qxh::Sandbox &s) { ASSERT_EQ(mkfifo(s.HostPath(kDest).c_str(), 0666), 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s;
    s.WriteFile("/tmp/victim", "precious\n", 0644);
    c.plant(s);
    qxh::RunResult r = s.Run(kTool);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(EndsWith(r.out, kCopyFailed)) << r.out;
    EXPECT_EQ(s.ReadFile("/tmp/victim"), std::optional<std::string>("precious\n"));
    struct stat st;
    // The content check above catches data written through a link; this one catches a change of
    // mode through it. A successful save leaves mode 0640, as the next test shows, so a chmod that
    // reached the victim would show as 0640 here.
    ASSERT_EQ(lstat(s.HostPath("/tmp/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the victim's mode is unchanged";
    // No SRV134: nothing was saved.
    for (const std::string &id : MessageIds(s.JournalCalls("SMAppendToOSSysLog")))
      EXPECT_NE(id, "SRV134");
  }
}

TEST(TrcCliSave, OldCopyIsReplacedWithTheCollectionsAttributes) {
  qxh::Sandbox s;
  // The old copy differs from the expected result in both size and mode, so a file left in place
  // would fail the two checks at the end.
  s.WriteFile(kDest, "an older, different file", 0666);
  qxh::RunResult r = s.Run(kTool);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(EndsWith(r.out,
                       "\nTriage Collection logs can be found in path "
                       "/tmp/TSR_Collection.zip\n\n"))
      << r.out;
  struct stat st;
  ASSERT_EQ(stat(s.HostPath(kDest).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 65536);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
