// Terms acceptance decisions: registration, remembered flag, pager, answer and storage.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TriageCollection.h"
#include "fake_support.h"
#include "qxtest_texts.h"
#include "qxtest_trc_texts.h"

namespace {

const std::string kQuestion = qxtest::trc::Text(TRC_EULA_ACCEPETANCE_REQUEST);
const std::string kInternal = qxtest::trc::Line(TRC_INTERNAL_ERROR);
const std::string kDeclined = qxtest::trc::Line(TRC_EULA_NOT_ACCEPTED);
const std::string kNotReady = std::string(qxtest::kAgentNotReady) + "\n";

// Standard input replaced by a pipe holding `text` for the duration of one case.
class StdinFeed {
 public:
  // The whole text goes into the pipe before anyone reads, so it must fit the pipe's capacity or
  // write would block. The original descriptor is kept in saved_ for the destructor.
  explicit StdinFeed(const std::string &text) {
    saved_ = dup(STDIN_FILENO);
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    // With the last write end closed, the reader gets end of input after the text. Otherwise the
    // case with an empty answer would wait forever.
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    // Clears the end-of-file and error marks, which stay set on the stream after a case that ran
    // out of input.
    clearerr(stdin);
  }
  ~StdinFeed() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

// One scenario: the first group of fields sets up the fakes and the input, the later ones hold
// what is expected. The defaults describe an unregistered system without a stored flag whose pager
// succeeds, expecting status 0, no output and no events, so a case names only what differs.
struct Case {
  const char *label;
  s32 regStatus = 0;
  booln regValue = 0;
  bool iniHasFlag = false;
  u32 iniFlag = 0;
  s32 iniReadStatus = 0;
  s32 installStatus = 0;
  s32 pagerResult = 0;
  const char *answer = "";
  s32 iniWriteStatus = 0;
  int failAllocAt = 0;
  s32 status = 0;
  std::string out;
  bool pager = false;
  bool iniWrite = false;
  bool withTerms = true;  // the install directory holds the terms file
  std::vector<std::string> events;
};

Case Named(const char *label) {
  Case c;
  c.label = label;
  return c;
}

// The cases follow the order of the decision: registration, stored flag, install path, pager,
// answer, storing the flag. Each failure case lets the earlier steps succeed, so it stops at the
// step it names.
std::vector<Case> Cases() {
  std::vector<Case> v;
  auto add = [&v](Case c) { v.push_back(c); };
  Case c;
  c = Named("registered system skips everything");
  c.regValue = 1;
  add(c);
  c = Named("interface not ready");
  c.regValue = 2;
  c.status = 33;
  c.out = kNotReady;
  add(c);
  c = Named("registration query refused");
  // Unlike the other cases that end with status 1, this one expects no console text at all.
  c.regStatus = 17;
  c.status = 1;
  add(c);
  c = Named("flag already set");
  c.iniHasFlag = true;
  c.iniFlag = 1;
  add(c);
  c = Named("flag read fails");
  c.iniReadStatus = -1;
  c.status = 1;
  c.out = kInternal;
  add(c);
  c = Named("install path unknown");
  c.installStatus = 5;
  c.status = 1;
  c.out = kInternal;
  add(c);
  c = Named("path buffer not allocated");
  // The count starts at 1, so this fails the first allocation of the run.
  c.failAllocAt = 1;
  c.status = 1;
  c.out = kInternal;
  add(c);
  c = Named("pager could not run");
  c.pagerResult = -1;
  c.status = 1;
  c.out = kInternal;
  c.pager = true;
  add(c);
  c = Named("pager killed by a signal");
  // The pager result is read as a wait status: a low value such as 9 means ended by signal 9,
  // while an exit code sits one byte higher, so 1 << 8 below is exit code 1.
  c.pagerResult = 9;
  c.status = 1;
  c.out = kInternal;
  c.pager = true;
  add(c);
  c = Named("terms file missing: no pager");
  c.withTerms = false;
  c.status = 1;
  c.out = kInternal;
  add(c);
  c = Named("pager exited non-zero");
  c.pagerResult = 1 << 8;
  c.status = 1;
  c.out = kInternal;
  c.pager = true;
  add(c);
  // Only the first line decides, so input after "Y\n" does not matter.
  for (const char *yes : {"y\n", "Y\n", "Y\nmore input\n"}) {
    c = Named("accepted");
    c.answer = yes;
    c.out = kQuestion;
    c.pager = true;
    c.iniWrite = true;
    c.events = {"SRV153"};
    add(c);
  }
  // Anything but a single y or Y directly followed by a newline declines: a leading space, a
  // longer word, a "y" cut off by end of input, and no input at all. Declining gives status 18 and
  // leaves the flag unwritten.
  for (const char *no : {"\n", "yes\n", "n\n", "N\n", " y\n", "yy\n", "y", ""}) {
    c = Named("declined");
    c.answer = no;
    c.status = 18;
    c.out = kQuestion + kDeclined;
    c.pager = true;
    c.events = {"SRV104"};
    add(c);
  }
  // The write is attempted and fails, and no event is expected. The acceptance event must
  // therefore not be logged before the flag is stored.
  c = Named("accepted but flag not stored");
  c.answer = "y\n";
  c.iniWriteStatus = -1;
  c.status = 1;
  c.out = kQuestion + kInternal;
  c.pager = true;
  c.iniWrite = true;
  add(c);
  return v;
}

// An install directory with an ini/ folder, holding the terms file when withTerms.
class InstallDir {
 public:
  explicit InstallDir(bool withTerms) {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/trc-eula.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    dir_ = buf.data();
    mkdir((dir_ + "/ini").c_str(), 0755);
    if (withTerms) {
      // An empty file is enough, because the fake pager records its arguments and does not open
      // the file.
      FILE *f = fopen(Terms().c_str(), "w");
      if (f == nullptr)
        ADD_FAILURE() << "terms file";
      else
        fclose(f);
    }
  }
  // rmdir removes only empty directories, hence the order: file, ini folder, then the directory
  // itself. When the terms file was not created, unlink simply fails and the rest goes on.
  ~InstallDir() {
    unlink(Terms().c_str());
    rmdir((dir_ + "/ini").c_str());
    rmdir(dir_.c_str());
  }
  const std::string &Dir() const { return dir_; }
  std::string Terms() const { return dir_ + "/ini/triageEula.txt"; }

 private:
  std::string dir_;
};

TEST(TrcEula, Decisions) {
  static char kUser[] = "alice";
  static char kTool[] = "Invoke-TriageCollection";
  for (const Case &c : Cases()) {
    InstallDir install(c.withTerms);
    SCOPED_TRACE(std::string(c.label) + " / answer '" + c.answer + "'");
    // The fakes share one global state, so it is cleared before this case's settings go in; the
    // other way round they would be lost.
    trcfake::Reset();
    trcfake::State &s = trcfake::S();
    s.registrationStatus = c.regStatus;
    s.registrationValue = c.regValue;
    s.iniHasFlag = c.iniHasFlag;
    s.iniFlag = c.iniFlag;
    s.iniReadStatus = c.iniReadStatus;
    s.installStatus = c.installStatus;
    s.pagerResult = c.pagerResult;
    s.iniWriteStatus = c.iniWriteStatus;
    s.failAllocAt = c.failAllocAt;
    s.installDir = install.Dir();

    TRC_Upload_Config config;
    memset(&config, 0, sizeof(config));
    config.pInvokedUser = kUser;
    config.pApplicationName = kTool;
    s32 status;
    std::string out;
    {
      // The inner scope puts the real standard input back before the checks run. The output is
      // captured only around the one call.
      StdinFeed feed(c.answer);
      testing::internal::CaptureStdout();
      status = TRCEULAProcess(&config);
      out = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(s.registrationCalls, 1);
    EXPECT_EQ(s.lastOpType, 4u);
    // Checked in all cases, so the failure paths have to release their memory as well.
    EXPECT_EQ(s.liveBlocks, 0);
    if (c.regValue == 1 || c.regValue == 2 || c.regStatus != 0) {
      EXPECT_EQ(s.iniReads, 0) << "no INI access";
    }

    // This has to be an ASSERT: it stops the test before pager[0] is read from an empty vector.
    ASSERT_EQ(s.pager.size(), c.pager ? 1u : 0u);
    if (c.pager) {
      const trcfake::PagerRecord &p = s.pager[0];
      EXPECT_EQ(p.program, "more");
      EXPECT_EQ(p.args, (std::vector<std::string>{"more", install.Terms()}));
      EXPECT_TRUE(p.envIsEnviron);
      // The fake reads PATH at the moment of the call, so the fixed search path must be in force
      // by then, whatever PATH the test was started with.
      EXPECT_EQ(p.searchPathVariable, "/usr/bin:/bin");
      EXPECT_EQ(p.wait, 1);
      EXPECT_EQ(p.searchPath, 1);
      // Both output variables must be passed and preset to -1; the fake records 12345 for a null
      // pointer.
      EXPECT_EQ(p.errorCodeIn, -1);
      EXPECT_EQ(p.pidIn, -1);
      EXPECT_EQ(s.iniReadPath, install.Dir() + "/ini/qxhsady64.ini");
    }

    ASSERT_EQ(s.iniWrites.size(), c.iniWrite ? 1u : 0u);
    if (c.iniWrite) {
      const trcfake::IniWrite &w = s.iniWrites[0];
      EXPECT_EQ(w.section, "Triage");
      EXPECT_EQ(w.key, "treulaaccepted");
      EXPECT_EQ(w.type, 4u);
      // The flag is written as 2 bytes, although the fake read accepts only a 4-byte value.
      EXPECT_EQ(w.size, 2u);
      EXPECT_EQ(w.value, 1u);
      EXPECT_EQ(w.path, install.Dir() + "/ini/qxhsady64.ini");
    }

    // Both logs must receive the same events in the same order. SRV104 takes no arguments, so its
    // controller log call passes a null array.
    ASSERT_EQ(s.osLog.size(), c.events.size());
    ASSERT_EQ(s.lcLog.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); i++) {
      EXPECT_EQ(s.osLog[i].messageId, c.events[i]);
      EXPECT_EQ(s.lcLog[i].messageId, c.events[i]);
      if (c.events[i] == "SRV153") {
        EXPECT_EQ(s.osLog[i].message,
                  qxtest::trc::EventText(TRC_MSG_SRV153, {"alice", "Invoke-TriageCollection"}));
        EXPECT_EQ(s.lcLog[i].args, (std::vector<std::string>{"alice", "Invoke-TriageCollection"}));
      } else {
        EXPECT_EQ(s.osLog[i].message, qxtest::trc::EventText(TRC_MSG_SRV104));
        EXPECT_TRUE(s.lcLog[i].nullArray);
      }
    }
  }
}

// Mode 0 reads and mode 1 writes. The fake keeps the written flag, so the second read returns 1
// from the store and not from the variable, which was set back to 0.
TEST(TrcEula, FlagReadAndWrite) {
  trcfake::Reset();
  booln flag = 7;
  EXPECT_EQ(TRCEulaConfigRW(0, &flag), 0);
  EXPECT_EQ(flag, 0) << "absent reads as the default 0";
  flag = 1;
  EXPECT_EQ(TRCEulaConfigRW(1, &flag), 0);
  flag = 0;
  EXPECT_EQ(TRCEulaConfigRW(0, &flag), 0);
  EXPECT_EQ(flag, 1);

  trcfake::S().iniReadStatus = -1;
  flag = 9;
  EXPECT_EQ(TRCEulaConfigRW(0, &flag), -1);
  EXPECT_EQ(flag, 9) << "written only on success";
  EXPECT_EQ(TRCEulaConfigRW(0, nullptr), -1);
  EXPECT_EQ(trcfake::S().liveBlocks, 0);
}

// The fake reports the path size with its terminator and can claim 1000 for a 256-byte buffer. The
// 250-character directory passes that query, but with "/ini/triageEula.txt" it comes to 269
// characters and the join is refused. An empty directory is an error too, not a path starting at
// the root.
TEST(TrcEula, InstallPathIsCutAtItsReportedSize) {
  struct PathCase {
    const char *label;
    std::string install;
    bool bogusSize;
    s32 status;
    std::string path;
  } cases[] = {
      {"plain", "/opt/agent", false, 0, "/opt/agent/ini/triageEula.txt"},
      {"size outside the buffer", "/opt/agent", true, -1, ""},
      {"path does not fit", std::string(250, 'i'), false, -1, ""},
      {"empty install directory", "", false, -1, ""},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.label);
    trcfake::Reset();
    trcfake::S().installDir = c.install;
    trcfake::S().installSizeBogus = c.bogusSize;
    // The marker text shows that the caller's buffer is written only on success.
    char path[TRC_INI_PATH_BUFFER_SIZE] = "untouched";
    EXPECT_EQ(TRCGetIniDirFilePath("triageEula.txt", path, sizeof(path)), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(path), c.path);
    } else {
      EXPECT_STREQ(path, "untouched");
    }
    EXPECT_EQ(trcfake::S().liveBlocks, 0);
  }
}

TEST(TrcEula, AnswerTable) {
  struct AnswerCase {
    const char *line;
    // The number of characters read, newline included, or -1 at end of input. "yx" has the right
    // length but no newline, and "y" is too short, so both decline.
    ssize_t len;
    booln accepted;
  } cases[] = {
      {"y\n", 2, 1},   {"Y\n", 2, 1}, {"n\n", 2, 0}, {"\n", 1, 0},
      {"yes\n", 4, 0}, {"yx", 2, 0},  {"y", 1, 0},   {"", -1, 0},
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TRCIsEulaAnswerAccepted(c.line, c.len), c.accepted);
  }
  EXPECT_EQ(TRCIsEulaAnswerAccepted(nullptr, 2), 0);
}

TEST(TrcEula, NullConfig) { EXPECT_EQ(TRCEULAProcess(nullptr), 271); }

}  // namespace
