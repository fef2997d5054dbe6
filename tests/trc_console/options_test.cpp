// Option parsing, combination and proxy checks, and the password line handling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "fake_support.h"
#include "qxtest_trc_texts.h"
#include "trc_usage_text.h"

namespace {

using trccli::kUsage;

using qxtest::trc::Line;

// The two refusals come from different steps: TRCProcessOption prints this one with status 16,
// while TRCValidateCLIInput prints the combination message with status 17.
const std::string kUsageMsg = Line(TRC_INVALID_COMMAND_USAGE);
const std::string kComboMsg = Line(TRC_INVALID_COMMAND_COMBO_USAGE);

// Frees the strings that parsing stored in the configuration. free accepts null, so it also suits
// a refused parse that stored only some of them. The pointers are not cleared: call it once per
// result, and not on a configuration that points at static arrays, as in CombinationsInOrder.
void FreeOptions(TRC_Upload_Config &c) {
  free(c.pFilePath);
  free(c.pProxy);
  free(c.pCreds);
}

// Has no destructor. A copy shares the three option strings, and the test that receives it
// releases them with FreeOptions.
struct ParseResult {
  s32 status;
  std::string out;
  TRC_Upload_Config config;
};

// Runs the parser as main would, with the program name at index 0. {"-u"} becomes argc 2 and argv
// {name, "-u", null}. The pointers refer into storage, which must be complete before they are
// taken, since growing it could move the strings. Many parses share one process, so a scan
// position kept from an earlier call would break later rows.
ParseResult Parse(const std::vector<std::string> &args) {
  std::vector<std::string> storage = {"Invoke-TriageCollection"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : storage) argv.push_back(s.data());
  // The closing null is not counted in argc, which is storage.size().
  argv.push_back(nullptr);
  ParseResult r{};
  // Options that were not given must read as flag 0 and a null string, both for the comparisons
  // and for FreeOptions.
  memset(&r.config, 0, sizeof(r.config));
  testing::internal::CaptureStdout();
  r.status = TRCProcessOption(static_cast<int>(storage.size()), argv.data(), &r.config);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

class TrcOptions : public testing::Test {
 protected:
  void SetUp() override {
    // Clears recorded calls and scripted answers, so that the empty mkDirCalls checks speak of
    // this test alone.
    trcfake::Reset();
    std::string tmpl = testing::TempDir() + "trcoptXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override {
    std::string cmd = "rm -rf -- '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string dir_;
};

// The flags are compared after refusals too and show how far parsing got. In "-u -h" the upload
// flag is already 1. With nine arguments all flags stay 0 although "-u" comes first, so the count
// is checked before the options; eight arguments pass. An attached value such as "-fdir" is
// refused as the first argument, while "--proxy=h:1" is accepted there.
TEST_F(TrcOptions, ParseCases) {
  std::string d = dir_ + "/made";
  struct Case {
    const char *label;
    std::vector<std::string> args;
    s32 status;
    std::string out;
    booln f, u, p, i;
  } cases[] = {
      {"help short", {"-h"}, -1, kUsage, 0, 0, 0, 0},
      {"help long", {"--help"}, -1, kUsage, 0, 0, 0, 0},
      {"help after upload", {"-u", "-h"}, -1, kUsage, 0, 1, 0, 0},
      {"upload twice", {"-u", "-u"}, 16, kUsageMsg, 0, 1, 0, 0},
      {"upload long and short", {"--upload", "-u"}, 16, kUsageMsg, 0, 1, 0, 0},
      {"proxy twice", {"-u", "-p", "a:1", "-p", "b:2"}, 16, kUsageMsg, 0, 1, 1, 0},
      {"id twice", {"-u", "-i", "a", "--id", "b"}, 16, kUsageMsg, 0, 1, 0, 1},
      {"unknown short", {"-x"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"unknown long", {"--nothing"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"missing argument", {"-p"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"missing argument later", {"-u", "-i"}, 16, kUsageMsg, 0, 1, 0, 0},
      {"first argument attached value", {"-fdir"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"first argument grouped flags", {"-up"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"first argument bare word", {"upload"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"first argument single dash", {"-"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"first argument double dash", {"--"}, 16, kUsageMsg, 0, 0, 0, 0},
      {"first argument empty", {""}, 16, kUsageMsg, 0, 0, 0, 0},
      {"upload with proxy and id", {"-u", "-p", "10.0.0.1:8080", "-i", "bob"}, 0, "", 0, 1, 1, 1},
      {"permuted operands ignored", {"-u", "stray", "-p", "h:1"}, 0, "", 0, 1, 1, 0},
      {"long with equals", {"--proxy=h:1", "--upload"}, 0, "", 0, 1, 1, 0},
      {"nine arguments", {"-u", "1", "2", "3", "4", "5", "6", "7", "8"}, -1, kUsage, 0, 0, 0, 0},
      {"eight arguments", {"-u", "1", "2", "3", "4", "5", "6", "7"}, 0, "", 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ParseResult r = Parse(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.config.filePathOptAvail, c.f);
    EXPECT_EQ(r.config.uploadOptAvail, c.u);
    EXPECT_EQ(r.config.proxyOptAvail, c.p);
    EXPECT_EQ(r.config.credsOptAvail, c.i);
    // Needed after refusals as well: in "proxy twice" the first value has already been stored.
    FreeOptions(r.config);
  }
}

TEST_F(TrcOptions, FilePathMakesTheDirectoryWhileParsing) {
  std::string d = dir_ + "/a/b";
  // "-u" goes first because a short option with an attached value is refused as the first
  // argument; in a later place it is accepted.
  ParseResult r = Parse({"-u", "-f" + d});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_NE(r.config.pFilePath, nullptr);
  EXPECT_EQ(std::string(r.config.pFilePath), d);
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(trcfake::S().mkDirCalls.empty()) << "the tool makes the directory itself";
  // The combination is refused afterwards, the directory stays.
  testing::internal::CaptureStdout();
  // Parsing accepts "-u" with "-f", and the combination is judged only in this second step. That
  // is why the directory exists although the command is refused.
  EXPECT_EQ(TRCValidateCLIInput(&r.config), 17);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kComboMsg);
  FreeOptions(r.config);
}

TEST_F(TrcOptions, FilePathTwiceAndUncreatableDirectory) {
  // The directory exists, so the first "-f" succeeds and status 16 comes from the repetition.
  ParseResult twice = Parse({"-f", dir_, "--filepath", dir_});
  EXPECT_EQ(twice.status, 16);
  EXPECT_EQ(twice.out, kUsageMsg);
  FreeOptions(twice.config);

  std::string file = dir_ + "/plain";
  // A plain file in the middle of the path makes the directory below it impossible to create, for
  // root as well.
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::string bad = file + "/sub";
  ParseResult r = Parse({"-f", bad});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "Unable to create directory " + bad + "\n");
  FreeOptions(r.config);
}

TEST_F(TrcOptions, DirectoryIsMadeByTheToolNotTheSupportLibrary) {
  // The support library's mkdir -p would follow any link on the way; it is never asked.
  trcfake::S().mkDirStatus = 0;
  std::string d = dir_ + "/made/by/the/tool";
  ParseResult r = Parse({"-f", d});
  EXPECT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(trcfake::S().mkDirCalls.empty());
  FreeOptions(r.config);
}

// The cut is silent: parsing still returns 0. Such a name is refused later, as the row of length
// 512 in UserNameLength shows.
TEST_F(TrcOptions, OptionArgumentsAreCutAt512Characters) {
  std::string longName(600, 'n');
  ParseResult r = Parse({"-u", "-i", longName, "-p", "h:1"});
  EXPECT_EQ(r.status, 0);
  ASSERT_NE(r.config.pCreds, nullptr);
  EXPECT_EQ(std::string(r.config.pCreds), longName.substr(0, 512));
  FreeOptions(r.config);
}

// The rows fix the order of the checks. The number of colons comes first, so two colons give 4
// even with a good port. The address comes before the port, so ":" gives 23 and not 9. A bad port
// leaves the address unset too: "host:0" must not store "host".
TEST(TrcProxyValidation, Cases) {
  // 256 characters is the longest address accepted, and the next string is one over.
  std::string ip256(256, 'a');
  std::string ip257(257, 'a');
  // The digits in these names are the status that goes with the message.
  const std::string m4 = Line(TRC_PROXY_IP_NO_COLON_FOUND);
  const std::string m6 = Line(TRC_PROXY_IP_LENGTH_EXCEEDED);
  const std::string m9 = Line(TRC_PROXY_WRONG_PORT_FORMAT);
  const std::string m23 = Line(TRC_PROXY_IP_EMPTY_LENGTH);
  struct Case {
    std::string proxy;
    s32 status;
    std::string out;
    std::string ip;
    u32 port;
  } cases[] = {
      {"10.0.0.1:8080", 0, "", "10.0.0.1", 8080},
      {"proxy.example:1", 0, "", "proxy.example", 1},
      {"h:65535", 0, "", "h", 65535},
      {ip256 + ":3128", 0, "", ip256, 3128},
      {ip257 + ":3128", 6, m6, "", 0},
      {"10.0.0.1:8080:1", 4, m4, "", 0},
      {"10.0.0.1", 4, m4, "", 0},
      {"", 4, m4, "", 0},
      {":8080", 23, m23, "", 0},
      {":", 23, m23, "", 0},
      {"host:", 9, m9, "", 0},
      {"host:0", 9, m9, "", 0},
      {"host:65536", 9, m9, "", 0},
      {"host:08080", 9, m9, "", 0},
      {"host:80a", 9, m9, "", 0},
      {"host:1234567", 9, m9, "", 0},
      {"host:999999", 9, m9, "", 0},
      {"host:-1", 9, m9, "", 0},
      {"host:+80", 9, m9, "", 0},
      {"host: 80", 9, m9, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("proxy '" + c.proxy + "'");
    trcfake::Reset();
    TR_ProxyInfo info;
    memset(&info, 0, sizeof(info));
    testing::internal::CaptureStdout();
    EXPECT_EQ(TRCProxyIPFormatValidation(c.proxy.c_str(), &info), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(std::string(info.proxyIP), c.ip);
    EXPECT_EQ(u32{info.portNum}, c.port);  // a copy: the field is packed
  }
}

// A port is one to five digits without a leading zero, from 1 to 65535. "00001" is refused
// although its value is 1, and "99999" has five digits but is too large.
TEST(TrcProxyValidation, PortTable) {
  struct Case {
    const char *text;
    s32 status;
    u32 port;
  } cases[] = {
      {"1", 0, 1},      {"65535", 0, 65535}, {"8080", 0, 8080}, {"", 9, 0},
      {"0", 9, 0},      {"00001", 9, 0},     {"65536", 9, 0},   {"99999", 9, 0},
      {"999999", 9, 0}, {"1234567", 9, 0},   {"12a", 9, 0},     {"1.5", 9, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects port 77, so a value written before a refusal would show.
    u32 port = 77;
    EXPECT_EQ(TRCProxyPortValidation(c.text, &port), c.status);
    EXPECT_EQ(port, c.status == 0 ? c.port : 77u) << "written only on success";
  }
}

// The limit is 64 characters. A longer name is refused whole: the field stays empty and does not
// keep the first 64.
TEST(TrcProxyValidation, UserNameLength) {
  struct Case {
    size_t len;
    s32 status;
    std::string out;
  } cases[] = {
      {1, 0, ""},
      {64, 0, ""},
      {65, 7, Line(TRC_PROXY_USERNAME_LENGTH_EXCEEDED)},
      {512, 7, Line(TRC_PROXY_USERNAME_LENGTH_EXCEEDED)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.len));
    TR_ProxyInfo info;
    memset(&info, 0, sizeof(info));
    std::string name(c.len, 'u');
    testing::internal::CaptureStdout();
    EXPECT_EQ(TRCProxyCredsFormatValidation(name.c_str(), &info), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(std::string(info.proxyUserName), c.status == 0 ? name : std::string());
  }
}

TEST(TrcValidateCLIInput, CombinationsInOrder) {
  // The configuration takes non-const char pointers, which string literals cannot supply. These
  // arrays are not heap blocks, so they must not be passed to FreeOptions.
  static char kProxy[] = "10.0.0.1:8080";
  static char kBadProxy[] = "10.0.0.1";
  static char kUser[] = "bob";
  static char kDir[] = "/data";
  struct Case {
    const char *label;
    booln f, u, p, i;
    char *pProxy;
    s32 status;
    std::string out;
  } cases[] = {
      {"nothing", 0, 0, 0, 0, nullptr, 0, ""},
      {"file path alone", 1, 0, 0, 0, nullptr, 0, ""},
      {"upload alone", 0, 1, 0, 0, nullptr, 0, ""},
      {"file path and upload", 1, 1, 0, 0, nullptr, 17, kComboMsg},
      {"file path and proxy", 1, 0, 1, 0, kProxy, 17, kComboMsg},
      {"file path and id", 1, 0, 0, 1, nullptr, 17, kComboMsg},
      {"proxy without upload", 0, 0, 1, 0, kProxy, 17, kComboMsg},
      {"id without upload", 0, 0, 0, 1, nullptr, 17, kComboMsg},
      {"id without proxy", 0, 1, 0, 1, nullptr, 17, kComboMsg},
      {"upload and proxy", 0, 1, 1, 0, kProxy, 0, ""},
      {"upload, proxy, id", 0, 1, 1, 1, kProxy, 0, ""},
      {"combination before proxy text", 0, 0, 1, 0, kBadProxy, 17, kComboMsg},
      {"proxy text checked", 0, 1, 1, 1, kBadProxy, 4, Line(TRC_PROXY_IP_NO_COLON_FOUND)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TRC_Upload_Config config;
    memset(&config, 0, sizeof(config));
    config.filePathOptAvail = c.f;
    config.uploadOptAvail = c.u;
    config.proxyOptAvail = c.p;
    config.credsOptAvail = c.i;
    config.pProxy = c.pProxy;
    // Each string is set together with its flag, as parsing leaves them, and is null for an option
    // not given.
    config.pCreds = c.i ? kUser : nullptr;
    config.pFilePath = c.f ? kDir : nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TRCValidateCLIInput(&config), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    if (c.status == 0 && c.p) {
      EXPECT_STREQ(config.proxyInfo.proxyIP, "10.0.0.1");
      EXPECT_EQ(u32{config.proxyInfo.portNum}, 8080u);
    }
    if (c.status == 0 && c.i) {
      EXPECT_STREQ(config.proxyInfo.proxyUserName, "bob");
    }
  }
  EXPECT_EQ(TRCValidateCLIInput(nullptr), 271);
}

// Feeds text to a descriptor through a pipe and reads it as the prompt does.
struct LineRead {
  s32 status;
  std::string kept;
  size_t len;
  std::string rest;  // what a later reader of the descriptor still gets
};

// Writes the whole input before anything reads. That works without a second thread because the
// inputs are small, 305 bytes at most, and fit the pipe. Status -9 marks a pipe that could not be
// set up; no row expects it.
LineRead ReadThroughPipe(const std::string &input) {
  int fds[2];
  LineRead r{-9, "", 999, ""};
  if (pipe(fds) != 0) return r;
  if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return r;
  // With the write end closed, the reads below meet the end of input after the last byte and do
  // not wait for more.
  close(fds[1]);
  // Room for the longest valid password of 64 characters, one more and the terminator. The extra
  // character lets a line of 65 be told from one of 64.
  char buf[TR_PROXY_PASSWORD_MAX_LENGTH + 2];
  // Leaves no zero byte in the buffer, so the terminator has to come from the function, even when
  // it reports -1.
  memset(buf, 'X', sizeof(buf));
  // A length no row produces: when the input ends at once, len must still hold it.
  size_t len = 999;
  r.status = TRCLxReadSecretLine(fds[0], buf, sizeof(buf), &len);
  r.kept = buf;
  r.len = len;
  char c;
  while (read(fds[0], &c, 1) == 1) r.rest += c;
  close(fds[0]);
  return r;
}

// The reader must stop right after the newline, since what follows belongs to the next reader:
// "secret\nY\n" leaves "Y\n". For the line of 300 characters, 65 are kept but the length reported
// is 300, so a too long line cannot pass for a shorter one.
TEST(TrcPasswordLine, ReadsOneLineAndLeavesTheRest) {
  std::string p64(64, 'p');
  std::string p65(65, 'q');
  std::string p300(300, 'r');
  struct Case {
    const char *label;
    std::string input;
    s32 status;
    std::string kept;
    size_t len;
    std::string rest;
  } cases[] = {
      {"plain", "secret\nY\n", 0, "secret", 6, "Y\n"},
      {"enter alone", "\n", 0, "", 0, ""},
      {"64 characters", p64 + "\n", 0, p64, 64, ""},
      {"65 characters", p65 + "\n", 0, p65, 65, ""},
      {"long line kept bounded", p300 + "\nnext", 0, p300.substr(0, 65), 300, "next"},
      {"end of input without newline", "abc", 0, "abc", 3, ""},
      {"end of input at once", "", -1, "", 999, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    LineRead r = ReadThroughPipe(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.len, c.len);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(TrcPasswordLine, StoreBoundsAndZeroFill) {
  struct Case {
    size_t len;
    s32 status;
  } cases[] = {{0, 0}, {1, 0}, {64, 0}, {65, 8}, {300, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.len));
    TR_ProxyInfo info;
    // A fill other than zero shows exactly which bytes are written.
    memset(&info, 0x5A, sizeof(info));
    std::string pw(c.len, 'w');
    EXPECT_EQ(TRCStorePasswd(pw.c_str(), c.len, &info), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(info.proxyPassword), pw);
      // Runs to the end of the field, so nothing of the old content may remain behind a short
      // password. For length 0 this covers the whole field.
      for (size_t i = c.len; i < sizeof(info.proxyPassword); i++)
        ASSERT_EQ(info.proxyPassword[i], 0) << "byte " << i;
    } else {
      EXPECT_EQ(info.proxyPassword[0], 0x5A) << "untouched on refusal";
    }
    EXPECT_EQ(info.proxyUserName[0], 0x5A) << "neighbours untouched";
    // Four bytes of 0x5A read as one number, so a write running past a neighbouring field shows
    // here.
    EXPECT_EQ(u32{info.portNum}, 0x5A5A5A5Au);
  }
}

TEST(TrcPasswordPrompt, NullArguments) {
  TRC_Upload_Config config;
  memset(&config, 0, sizeof(config));
  // No password input is supplied, so the status has to come from the argument check alone.
  EXPECT_EQ(TRCGetPasswd(nullptr, &config), 271);
  EXPECT_EQ(TRCGetPasswd("prompt", nullptr), 271);
}

}  // namespace
