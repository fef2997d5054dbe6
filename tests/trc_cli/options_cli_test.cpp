// Option refusals with their exact output and exit statuses, the usage text, and the
// directory of -f.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_files.h"
#include "trc_cli_common.h"

namespace {

using namespace trccli;

// `hostDir` is a path on the host, so a caller passes a sandbox path through `HostPath` first.
std::vector<std::string> Names(const std::string &hostDir) { return qxtest::ListDir(hostDir); }

// The rows run one after another in a single sandbox whose journal adds up over its runs, so the
// three empty-journal checks after the loop cover the whole table.
TEST(TrcCliOptions, RefusalsAndHelp) {
  // The three long values are one character past the limits: 256 for the proxy IP and 64 for the
  // user name. AcceptedProxySettingsReachTheAgent passes exactly 256 and 64.
  std::string ip257(257, 'a');
  std::string ip256(256, 'a');
  std::string user65(65, 'u');
  struct Case {
    const char *label;
    std::vector<std::string> args;
    // The status as the parent process sees it, which is one byte: a tool result of -1 arrives
    // here as 255.
    int exitStatus;
    // The entire standard output, compared exactly, so an extra line fails the row as well as a
    // changed text.
    std::string out;
  } cases[] = {
      {"-h", {"-h"}, 255, kUsage},
      {"--help", {"--help"}, 255, kUsage},
      {"nine arguments", {"-u", "a", "b", "c", "d", "e", "f", "g", "h"}, 255, kUsage},
      {"upload twice", {"-u", "-u"}, 16, Line(TRC_INVALID_COMMAND_USAGE)},
      {"attached value first", {"-fdir"}, 16, Line(TRC_INVALID_COMMAND_USAGE)},
      {"grouped flags first", {"-up"}, 16, Line(TRC_INVALID_COMMAND_USAGE)},
      {"unknown option", {"--verbose"}, 16, Line(TRC_INVALID_COMMAND_USAGE)},
      {"missing argument", {"-u", "-p"}, 16, Line(TRC_INVALID_COMMAND_USAGE)},
      {"proxy without upload", {"-p", "10.0.0.1:8080"}, 17, Line(TRC_INVALID_COMMAND_COMBO_USAGE)},
      {"id without proxy", {"-u", "-i", "bob"}, 17, Line(TRC_INVALID_COMMAND_COMBO_USAGE)},
      {"id without upload", {"-i", "bob"}, 17, Line(TRC_INVALID_COMMAND_COMBO_USAGE)},
      {"two colons", {"-u", "-p", "10.0.0.1:8080:1"}, 4, Line(TRC_PROXY_IP_NO_COLON_FOUND)},
      {"no colon", {"-u", "-p", "10.0.0.1"}, 4, Line(TRC_PROXY_IP_NO_COLON_FOUND)},
      {"empty ip", {"-u", "-p", ":8080"}, 23, Line(TRC_PROXY_IP_EMPTY_LENGTH)},
      {"ip of 257", {"-u", "-p", ip257 + ":80"}, 6, Line(TRC_PROXY_IP_LENGTH_EXCEEDED)},
      {"empty port", {"-u", "-p", "host:"}, 9, Line(TRC_PROXY_WRONG_PORT_FORMAT)},
      {"port 0", {"-u", "-p", "host:0"}, 9, Line(TRC_PROXY_WRONG_PORT_FORMAT)},
      {"port 65536", {"-u", "-p", "host:65536"}, 9, Line(TRC_PROXY_WRONG_PORT_FORMAT)},
      {"leading zero", {"-u", "-p", "host:08080"}, 9, Line(TRC_PROXY_WRONG_PORT_FORMAT)},
      {"non-digit", {"-u", "-p", "host:80a"}, 9, Line(TRC_PROXY_WRONG_PORT_FORMAT)},
      {"seven digits", {"-u", "-p", "host:1234567"}, 9, Line(TRC_PROXY_WRONG_PORT_FORMAT)},
      {"user of 65",
       {"-u", "-p", ip256 + ":65535", "-i", user65},
       7,
       Line(TRC_PROXY_USERNAME_LENGTH_EXCEEDED)},
  };
  qxh::Sandbox s;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::RunOptions opts;
    opts.args = c.args;
    qxh::RunResult r = s.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // None of them reached the agent.
  EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
  // Even the registration query uses this call, so an empty list means that the options were
  // refused before the upload step began.
  EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRCUploadReqResInf").empty());
  EXPECT_TRUE(s.JournalCalls("SMAppendToOSSysLog").empty()) << "refusals print only";
}

TEST(TrcCliOptions, AcceptedProxySettingsReachTheAgent) {
  std::string ip256(256, 'a');
  std::string user64(64, 'u');
  struct Case {
    const char *label;
    std::vector<std::string> args;
    // The rows with an id supply one line for the password prompt; "\n" answers it with an empty
    // line.
    std::string stdinData;
    // With 0 expected, the proxy fields below are not compared, so `ip`, `port` and `user` are
    // fillers in that row.
    int isProxyInfoAvail;
    std::string ip;
    int port;
    std::string user;
  } cases[] = {
      {"upload alone", {"-u"}, "", 0, "", 0, ""},
      {"proxy after upload", {"-u", "-p", "10.0.0.1:8080"}, "", 1, "10.0.0.1", 8080, ""},
      {"proxy before upload", {"-p", "10.0.0.1:8080", "-u"}, "", 1, "10.0.0.1", 8080, ""},
      {"long forms",
       {"--upload", "--proxy=proxy.lan:65535", "--id", "carol"},
       "pw\n",
       1,
       "proxy.lan",
       65535,
       "carol"},
      {"longest ip and user", {"-u", "-p", ip256 + ":1", "-i", user64}, "\n", 1, ip256, 1, user64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets a new sandbox, so the journal searched below holds the requests of this run
    // alone.
    qxh::Sandbox s;
    qxh::RunOptions opts;
    opts.args = c.args;
    opts.stdinData = c.stdinData;
    qxh::RunResult r = s.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    // Stays null unless a connectivity test is found. The same call carries other requests, such
    // as the registration query, so records are picked by `reqResType` 0; the default of -1 keeps
    // a record without that field from matching.
    qxh::json connTest;
    for (const qxh::json &rec : s.JournalCalls("SMHOSMIExportTRCUploadReqResInf")) {
      if (rec["request"].value("reqResType", -1) == 0) connTest = rec["request"];
    }
    // Has to stop the test here, because the lines below read fields that a null value does not
    // have.
    ASSERT_TRUE(connTest.is_object()) << "a connectivity test was requested";
    EXPECT_EQ(connTest.value("isProxyInfoAvail", -1), c.isProxyInfoAvail);
    if (c.isProxyInfoAvail) {
      EXPECT_EQ(connTest["proxy"].value("proxyIP", ""), c.ip);
      EXPECT_EQ(connTest["proxy"].value("portNum", -1), c.port);
      // The default "?" differs from the expected users, so a missing field fails even where the
      // expected name is empty.
      EXPECT_EQ(connTest["proxy"].value("proxyUserName", "?"), c.user);
    }
  }
}

// A proxy text that cannot be duplicated for its checks (no memory) ends the run with -1
// and no message, before the user name is copied and before any prompt.
TEST(TrcCliOptions, ProxyTextThatCannotBeDuplicatedEndsTheRunSilently) {
  struct Case {
    const char *label;
    std::vector<std::string> args;
    int size;  // the duplicate asked for
  } cases[] = {
      {"proxy", {"-u", "-p", "10.0.0.1:8080"}, 14},
      {"proxy and user", {"--proxy=proxy.lan:3128", "-u", "-i", "carol"}, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Makes the first duplication fail. The single `strdup_s` record expected below shows that the
    // run ended there without a second try.
    qxh::Sandbox s(R"({"faults":{"strdup_s":{"failAt":1}}})");
    qxh::RunOptions opts;
    opts.args = c.args;
    opts.stdinData = "pw\n";
    opts.env["SUDO_USER"] = "alice";
    qxh::RunResult r = s.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<qxh::json> copies = s.JournalCalls("strdup_s");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]["size"], c.size);
    EXPECT_EQ(copies[0]["status"], ENOMEM);
    EXPECT_TRUE(s.JournalCalls("_dupenv_s").empty()) << "the user name was not copied yet";
    EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRCUploadReqResInf").empty());
    EXPECT_TRUE(s.JournalCalls("SMAppendToOSSysLog").empty());
    EXPECT_EQ(s.JournalCalls("SMEventDestroy").size(), 1u) << "the instance event was released";
  }
}

// Status 17 together with an existing directory proves the order: -f is acted on while the options
// are read, and the clash with -u is found afterwards. The attached form is accepted here because
// it follows -u; as the first argument it is refused with 16.
TEST(TrcCliOptions, FilePathDirectoryIsMadeBeforeTheCombinationCheck) {
  qxh::Sandbox s;
  struct Case {
    const char *label;
    std::vector<std::string> args;
    // Differs in each row, since the sandbox is shared and a directory left by an earlier row
    // would otherwise satisfy the check.
    std::string dir;
  } cases[] = {
      {"-f then -u", {"-f", "/tmp/new/dir", "-u"}, "/tmp/new/dir"},
      {"-u then attached -f", {"-u", "-f/tmp/attached"}, "/tmp/attached"},
      {"long form with equals", {"--filepath=/tmp/eq/x", "--upload"}, "/tmp/eq/x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::RunOptions opts;
    opts.args = c.args;
    qxh::RunResult r = s.Run(kTool, opts);
    EXPECT_EQ(r.exitStatus, 17);
    EXPECT_EQ(r.out, Line(TRC_INVALID_COMMAND_COMBO_USAGE));
    struct stat st;
    // Ends the test on failure, because `st` is not filled in then.
    ASSERT_EQ(stat(s.HostPath(c.dir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
}

TEST(TrcCliOptions, UncreatableDirectory) {
  qxh::Sandbox s;
  // A regular file as the parent makes creation fail whatever the user's rights; a permission bit
  // would not stop root.
  s.WriteFile("/tmp/plain", "not a directory");
  qxh::RunOptions opts;
  opts.args = {"-f", "/tmp/plain/sub"};
  qxh::RunResult r = s.Run(kTool, opts);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "Unable to create directory /tmp/plain/sub\n");
  EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
}

TEST(TrcCliOptions, DirectoryNameNeverReachesAShell) {
  qxh::Sandbox s;
  // Holds three shell forms, a semicolon, $(...) and backquotes, each touching a file of its own,
  // so a failure tells which one was run. Taken literally, the slashes inside split the name into
  // nested directories below /tmp, from "x;touch " down to "pwned3`".
  const std::string dir = "/tmp/x;touch /tmp/pwned;$(touch /tmp/pwned2)`touch /tmp/pwned3`";
  qxh::RunOptions opts;
  opts.args = {"-f", dir};
  qxh::RunResult r = s.Run(kTool, opts);
  // Success matters here: a tool that refused the name would also leave the three files absent.
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_FALSE(s.ReadFile("/tmp/pwned").has_value());
  EXPECT_FALSE(s.ReadFile("/tmp/pwned2").has_value());
  EXPECT_FALSE(s.ReadFile("/tmp/pwned3").has_value());
  // The collection is in the directory of that literal name.
  EXPECT_TRUE(s.ReadFile(dir + "/TSR_Collection.zip").has_value());
}

TEST(TrcCliOptions, FilePathSaveKeepsOwnerAndMode) {
  // The mode 0604 is an unlikely result of a default creation mask, so finding it on the saved
  // file shows that it was carried over from the source.
  qxh::Sandbox s(R"({"agent":{"collection":{"file":{"name":"c.zip","size":20000,
                   "uid":65534,"gid":65534,"mode":"0604"}}}})");
  qxh::RunOptions opts;
  opts.args = {"-f", "/tmp/saved/here"};
  qxh::RunResult r = s.Run(kTool, opts);
  // Without a saved file the checks below have nothing to examine, so a failed run stops here with
  // its output.
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_NE(r.out.find(Line(TRC_LOCAL_SAVE_PATH, "/tmp/saved/here/c.zip")), std::string::npos)
      << r.out;
  struct stat st;
  ASSERT_EQ(stat(s.HostPath("/tmp/saved/here/c.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 20000);
  // The mask removes the file type bits and keeps the permissions with the set-ID and sticky bits,
  // so one of those appearing would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // Only the collection: no temporary file beside it.
  EXPECT_EQ(Names(s.HostPath("/tmp/saved/here")), std::vector<std::string>{"c.zip"});
}

}  // namespace
