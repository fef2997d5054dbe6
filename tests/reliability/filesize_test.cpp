// The tools under a file size limit (`ulimit -f`, a service's LimitFSIZE=) below the size of
// the platform's journal, or reached in the middle of a run: a write past the limit fails as
// on a full disk, so a record is lost while the job and its status stay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "qxharness.h"
#include "reliability_common.h"

namespace {

using qxh::json;

const char kCfgScenario[] = R"({"controller": {"fwVersion": {"major": 5}}})";
// A journal of a machine in use: this many bytes of records.
constexpr long long kJournalBytes = 64 << 10;

// A tool run with the file size limit set to `limit` (bytes, or prlimit's "SOFT:HARD").
qxh::RunResult RunLimited(qxh::Sandbox &s, const std::string &limit, const std::string &tool,
                          const std::vector<std::string> &args, bool fastClock = true) {
  std::vector<std::string> all = {"--fsize=" + limit, qxh::BinDir() + "/" + tool};
  all.insert(all.end(), args.begin(), args.end());
  qxh::RunOptions o = qxh::Args(all);
  o.fastClock = fastClock;
  return s.Run("/usr/bin/prlimit", o);
}

// A text with the dates the tools print ("Sat Jan  2 17:35:20 2027") left out: two runs are a
// moment apart.
std::string WithoutDates(const std::string &text) {
  static const std::regex kDate("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}");
  return std::regex_replace(text, kDate, "DATE");
}

long long ControllerResets(const qxh::Sandbox &s) {
  json st = s.State();
  return st.is_object() && st.contains("bios") ? st["bios"].value("controllerResets", 0LL) : 0;
}

TEST(FileSizeLimit, ToolsWithTheJournalPastTheLimitDoTheirJobAndKeepTheirStatus) {
  struct Case {
    const char *tool;
    std::vector<std::string> args;
  } cases[] = {
      {"qxhsacfg", {"-g"}},
      {"kcsrelay", {"2", "20", "18", "1"}},
      {"Invoke-KorvoHardReset", {"-F"}},
      {"Invoke-KorvoHardReset-direct", {"-F"}},
      {"Invoke-ACPowerCycle", {"get-status"}},
      {"Invoke-ACPowerCycle", {"request"}},
      {"qxhsacfg", {"-c", "true"}},
      {"hsamutlogger", {"Feature", "details"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tool + (" " + c.args[0]));
    qxh::Sandbox healthy(kCfgScenario);
    qxh::RunResult expected = healthy.Run(c.tool, qxh::Args(c.args));
    ASSERT_EQ(expected.exitStatus, 0) << expected.out;

    qxh::Sandbox s(kCfgScenario);
    long long size = qxrel::FillJournal(s, kJournalBytes);
    qxh::RunResult r = RunLimited(s, std::to_string(kJournalBytes / 2), c.tool, c.args);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitStatus, expected.exitStatus);
    EXPECT_EQ(WithoutDates(r.out), WithoutDates(expected.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(qxrel::FileSize(s.PlatformDir() + "/journal.jsonl"), size) << "the records are lost";
    EXPECT_EQ(WithoutDates(s.State().dump()), WithoutDates(healthy.State().dump()))
        << "the job is done all the same";
  }
}

TEST(FileSizeLimit, HardResetWithTheLimitInsideItsRecordsIsCountedOnce) {
  qxh::Sandbox healthy;
  qxh::RunResult expected = healthy.Run("Invoke-KorvoHardReset", qxh::Args({"-F"}));
  ASSERT_EQ(expected.exitStatus, 0) << expected.out;
  // The limit at a few points among the run's records (about 250 bytes each).
  for (long long room : {0LL, 1LL, 120LL, 400LL, 900LL, 1700LL, 3000LL}) {
    SCOPED_TRACE(room);
    qxh::Sandbox s;
    long long size = qxrel::FillJournal(s, kJournalBytes);
    qxh::RunResult r = RunLimited(s, std::to_string(size + room), "Invoke-KorvoHardReset", {"-F"});
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(ControllerResets(s), 1);
    EXPECT_LE(qxrel::FileSize(s.PlatformDir() + "/journal.jsonl"), size + room);
  }
}

TEST(FileSizeLimit, CollectionCopyPastTheLimitFailsWithItsMessage) {
  // The agent's file is the agent's (a process of its own, which the emulated agent stands
  // for by writing it up to the hard limit); the tool's copy of it reaches the soft limit.
  qxh::Sandbox s(R"({"agent": {"collection": {"file": {"size": 65536}}}})");
  qxrel::FillJournal(s, kJournalBytes);
  ASSERT_EQ(mkdir(s.HostPath("/tmp/out").c_str(), 0755), 0);
  qxh::RunResult r =
      RunLimited(s, "32768:unlimited", "Invoke-TriageCollection", {"-f", "/tmp/out"});
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitStatus, 255) << r.out;
  EXPECT_TRUE(qxrel::EndsWith(r.out, "\nUnable to copy the collected log file .\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(qxrel::Exists(s.HostPath("/tmp/out/TSR_Collection.zip")));
  EXPECT_FALSE(qxrel::Exists(s.PlatformDir() + "/agent/TSR_Collection.zip"));
}

// The key store is written before the certificate is sent: a key store that does not fit
// fails the run before the certificate leaves; one that fits is followed by the exchange,
// whatever records are lost.
TEST(FileSizeLimit, ProvisioningKeepsAKeyStoreOnlyWithTheCertificateAtTheController) {
  const char kHsaDir[] = "/etc/cim/varden/sysmgmt/HSA";
  struct Case {
    const char *label;
    long long limit;  // < 0: this many bytes past the journal's size
    int exitStatus;
  } cases[] = {
      {"below the key store's size", 1024, 255},
      {"above the key store's size, below the journal's", 8192, 0},
      {"inside the run's records", -300, 0},
      {"further inside the run's records", -3000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s;
    std::string dir = s.HostPath(kHsaDir);
    for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1))
      mkdir(dir.substr(0, pos).c_str(), 0755);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    long long size = qxrel::FillJournal(s, kJournalBytes);
    qxh::RunResult r = RunLimited(s, std::to_string(c.limit < 0 ? size - c.limit : c.limit),
                                  "Invoke-HSAPKIHelper", {"-install"}, false);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
    json st = s.State();
    std::string cert = st.contains("controller") ? st["controller"].value("clientCert", "") : "";
    bool sent = cert.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
    bool stored = qxrel::Exists(s.HostPath(std::string(kHsaDir) + "/rceclient.p12"));
    EXPECT_EQ(sent, c.exitStatus == 0);
    EXPECT_EQ(stored, sent) << "a key store without its certificate at the controller";
    // Nothing half-written is left beside it.
    qxh::RunResult left =
        s.Run("/usr/bin/find", qxh::Args({kHsaDir, "-mindepth", "1", "-name", "*tmp*"}));
    EXPECT_EQ(left.out, "");
  }
}

}  // namespace
