// The -f directory of the collection tool, run as root, when another user has planted a
// symbolic link on its path: the link is never followed (neither to make the directory nor
// to save the copy), while a link of root is; and a user swapping a directory of theirs with
// such a link as fast as they can never gets a copy or a directory into the victim.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qxharness.h"
#include "reliability_common.h"
#include "qxtest_files.h"

namespace {

const char kTrc[] = "Invoke-TriageCollection";
const uid_t kUser = 65534;  // nobody

std::vector<std::string> Entries(const std::string &hostDir) { return qxtest::ListDir(hostDir); }

// A root-only directory that no run may write into: /tmp/victim.
std::string MakeVictim(qxh::Sandbox &s) {
  std::string victim = s.HostPath("/tmp/victim");
  EXPECT_EQ(mkdir(victim.c_str(), 0700), 0);
  return victim;
}

void PlantLink(const std::string &hostPath, const std::string &target, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), hostPath.c_str()), 0) << hostPath;
  ASSERT_EQ(lchown(hostPath.c_str(), owner, owner), 0) << hostPath;
}

TEST(DestinationLinks, AnotherUsersLinkIsNeverFollowedARootLinkIs) {
  struct Case {
    const char *label;
    const char *dir;  // the -f argument
    uid_t linkOwner;
    bool saved;
  } cases[] = {
      {"user's link as the directory", "/tmp/triage", kUser, false},
      {"user's link on the way to a new directory", "/tmp/triage/sub/dir", kUser, false},
      {"root's link as the directory", "/tmp/triage", 0, true},
      {"root's link on the way to a new directory", "/tmp/triage/sub", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s;
    std::string victim = MakeVictim(s);
    PlantLink(s.HostPath("/tmp/triage"), "/tmp/victim", c.linkOwner);
    qxh::RunOptions opts;
    opts.args = {"-f", c.dir};
    qxh::RunResult r = s.Run(kTrc, opts);
    EXPECT_EQ(r.err, "");
    if (c.saved) {
      EXPECT_EQ(r.exitStatus, 0) << r.out;
      std::string where = std::string(c.dir) + "/TSR_Collection.zip";
      EXPECT_TRUE(
          qxrel::EndsWith(r.out, "\nTriage Collection logs can be found in path " + where + "\n\n"))
          << r.out;
      // Through root's link: in the link's target.
      std::string real = "/tmp/victim" + where.substr(strlen("/tmp/triage"));
      EXPECT_TRUE(qxrel::Exists(s.HostPath(real))) << real;
    } else {
      EXPECT_EQ(r.exitStatus, 255) << r.out;
      EXPECT_EQ(r.out, std::string("Unable to create directory ") + c.dir + "\n");
      EXPECT_TRUE(Entries(victim).empty()) << "something was made in the victim";
      EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
    }
  }
}

TEST(DestinationLinks, SwappingADirectoryWithALinkNeverReachesTheVictim) {
  // /tmp/triage and /tmp/triage.alt, a directory and a link to the victim (both the user's),
  // exchange their names without pause while runs save into /tmp/triage.
  qxh::Sandbox s;
  std::string victim = MakeVictim(s);
  std::string dir = s.HostPath("/tmp/triage"), alt = s.HostPath("/tmp/triage.alt");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.c_str(), kUser, kUser), 0);
  PlantLink(alt, "/tmp/victim", kUser);
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    for (;;) renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
  }
  const int kRuns = 25;
  int saved = 0, refused = 0;
  for (int i = 0; i < kRuns; ++i) {
    qxh::RunOptions opts;
    opts.args = {"-f", "/tmp/triage"};
    qxh::RunResult r = s.Run(kTrc, opts);
    EXPECT_EQ(r.err, "") << "run " << i;
    if (r.exitStatus == 0)
      ++saved;
    else if (r.exitStatus == 255)
      ++refused;
    else
      ADD_FAILURE() << "run " << i << ": status " << r.exitStatus << ": " << r.out;
    EXPECT_TRUE(Entries(victim).empty()) << "run " << i << " reached the victim";
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_TRUE(Entries(victim).empty());
  printf(
      "[ figures  ] %d saves into a directory swapped with a user's link to a root-only "
      "directory: %d saved in the user's directory, %d refused, 0 in the victim\n",
      kRuns, saved, refused);
}

}  // namespace
