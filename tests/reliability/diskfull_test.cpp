// A collection saved into a file system without room for it: the copy fails with the
// tool's message and status, and nothing is left at the destination (no partial copy, no
// temporary file). The file system is a size-limited tmpfs mounted at the -f directory in
// the sandbox's own mount namespace (a run of mount(8) there, as root), so the machine's
// file systems are never filled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qxharness.h"
#include "reliability_common.h"

namespace {

const char kTrc[] = "Invoke-TriageCollection";
const char kDir[] = "/tmp/full";
const std::string kCopyFailed = "\nUnable to copy the collected log file .\n";

// A program of the host run in the sandbox's namespace, without the sped-up clock.
qxh::RunResult RunHost(qxh::Sandbox &s, const std::string &program, std::vector<std::string> args) {
  qxh::RunOptions o;
  o.args = std::move(args);
  o.fastClock = false;
  return s.Run(program, o);
}

TEST(DiskFull, CollectionIntoAFullFileSystemFailsAndLeavesNothing) {
  struct Case {
    const char *label;
    const char *size;    // tmpfs size option
    long long bytes;     // the same in bytes
    long long fileSize;  // the collection's size
    bool fits;
  } cases[] = {
      {"64 KiB collection, 16 KiB file system", "16k", 16384, 65536, false},
      {"1 MiB collection, 256 KiB file system", "256k", 262144, 1048576, false},
      {"64 KiB collection, 1 MiB file system", "1m", 1048576, 65536, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s("{\"agent\": {\"collection\": {\"file\": {\"size\": " +
                   std::to_string(c.fileSize) + "}}}}");
    ASSERT_EQ(mkdir(s.HostPath(kDir).c_str(), 0755), 0);
    qxh::RunResult m = RunHost(
        s, "/bin/mount",
        {"-t", "tmpfs", "-o", std::string("size=") + c.size + ",mode=0755", "qxrel-full", kDir});
    ASSERT_EQ(m.exitStatus, 0) << m.out << m.err;
    // The tool's view of the destination is the small file system.
    qxh::RunResult fs = RunHost(s, "/usr/bin/stat", {"-f", "-c", "%T %b %S", kDir});
    long long blocks = 0, blockSize = 0;
    char type[32] = {0};
    ASSERT_EQ(sscanf(fs.out.c_str(), "%31s %lld %lld", type, &blocks, &blockSize), 3) << fs.out;
    ASSERT_STREQ(type, "tmpfs");
    ASSERT_EQ(blocks * blockSize, c.bytes) << fs.out;

    qxh::RunOptions o;
    o.args = {"-f", kDir};
    qxh::RunResult r = s.Run(kTrc, o);
    EXPECT_EQ(r.err, "");
    qxh::RunResult left =
        RunHost(s, "/usr/bin/find", {kDir, "-mindepth", "1", "-printf", "%f %s\n"});
    EXPECT_FALSE(qxrel::Exists(s.PlatformDir() + "/agent/TSR_Collection.zip"))
        << "the agent's file is removed either way";
    if (c.fits) {
      EXPECT_EQ(r.exitStatus, 0) << r.out;
      EXPECT_EQ(left.out, "TSR_Collection.zip " + std::to_string(c.fileSize) + "\n");
    } else {
      EXPECT_EQ(r.exitStatus, 255) << r.out;
      EXPECT_TRUE(qxrel::EndsWith(r.out, kCopyFailed)) << r.out;
      EXPECT_EQ(left.out, "") << "nothing is left at the destination";
      // The failure is not logged as a save.
      for (const qxh::json &e : s.JournalCalls("SMAppendToOSSysLog"))
        EXPECT_NE(e.value("messageID", ""), "SRV134");
    }
  }
}

}  // namespace
