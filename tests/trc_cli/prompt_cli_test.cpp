// The proxy password prompt on a pseudo-terminal: echo off while typing, back on after,
// the length limit, and Ctrl-C at the prompt.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qxharness.h"
#include "trc_cli_common.h"

namespace {

using namespace trccli;

const std::string kPrompt = Text(TRC_PASSWD_PROMPT_MSG, "bob");

qxh::RunOptions UploadWithProxyUser() {
  qxh::RunOptions opts;
  opts.args = {"-u", "-p", "10.0.0.1:8080", "-i", "bob"};
  return opts;
}

// hasPassword of the proxy record in the connectivity-test requests the agent received.
std::vector<bool> ReceivedPasswordGiven(const qxh::Sandbox &s) {
  std::vector<bool> given;
  for (const qxh::json &r : s.JournalCalls("SMHOSMIExportTRCUploadReqResInf")) {
    const qxh::json &req = r.value("request", qxh::json::object());
    if (req.value("reqResType", -1) != 0) continue;
    given.push_back(req.value("proxy", qxh::json::object()).value("hasPassword", false));
  }
  return given;
}

// The tool run by a shell that keeps the terminal open after the tool ended, so that its
// settings can still be read: it prints "rc=<status>" (128 + the signal that ended the tool)
// and waits for one more line. The tool's process id is in /tmp/tool.pid. The shell runs
// `traps` first (by default it ignores the interrupt; the tool installs its own handler).
qxh::RunOptions UploadUnderShell(const std::string &traps = "trap '' INT") {
  qxh::RunOptions opts;
  opts.args = {"-c",
               traps + "; sh -c 'echo $$ > /tmp/tool.pid; exec \"$0\" \"$@\"' \"$0\" \"$@\"; " +
                   "echo \"rc=$?\"; read x",
               qxh::BinDir() + "/" + kTool,
               "-u",
               "-p",
               "10.0.0.1:8080",
               "-i",
               "bob"};
  return opts;
}

TEST(TrcCliPrompt, PasswordIsNotEchoedAndReachesTheAgent) {
  struct Case {
    const char *label;
    std::string password;
  } cases[] = {
      {"ordinary", "s3cr#t pass"},
      {"empty", ""},
      {"64 characters", std::string(64, 'k')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s;
    qxh::PtyRun run(s, kTool, UploadWithProxyUser());
    ASSERT_TRUE(run.WaitFor(kPrompt)) << run.Screen();
    EXPECT_FALSE(run.EchoOn()) << "echo is off at the prompt";
    run.Send(c.password + "\n");
    ASSERT_TRUE(run.WaitFor(Text(TRC_HOSTOS_INTERNET_CONNECTION_CHECK))) << run.Screen();
    EXPECT_TRUE(run.EchoOn()) << "echo is back after the prompt";
    qxh::RunResult r = run.Wait();
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    if (!c.password.empty()) {
      EXPECT_EQ(r.out.find(c.password), std::string::npos) << "the password never shows";
    }
    // Prompt, then the newline printed after the read, then message 21.
    EXPECT_NE(r.out.find(kPrompt + "\r\n\r\n" + Text(TRC_HOSTOS_INTERNET_CONNECTION_CHECK)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReceivedPasswordGiven(s), std::vector<bool>{!c.password.empty()});
  }
}

TEST(TrcCliPrompt, PasswordOf65CharactersIsRefused) {
  qxh::Sandbox s;
  qxh::PtyRun run(s, "/bin/sh", UploadUnderShell());
  ASSERT_TRUE(run.WaitFor(kPrompt)) << run.Screen();
  EXPECT_FALSE(run.EchoOn());
  run.Send(std::string(65, 'k') + "\n");
  ASSERT_TRUE(run.WaitFor("rc=8")) << run.Screen();
  EXPECT_TRUE(run.EchoOn()) << "echo is back";
  run.Send("\n");
  qxh::RunResult r = run.Wait();
  EXPECT_NE(r.out.find(std::string(kPrompt) +
                       "\r\n\r\nMaximum length for proxy password is exceeded.\r\nrc=8"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("kkkk"), std::string::npos);
  EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRCUploadReqResInf").empty());
  EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRDownloadRequest").empty());
}

TEST(TrcCliPrompt, CtrlCAtThePromptRestoresEchoAndReleasesTheEvent) {
  qxh::Sandbox s;
  {
    qxh::PtyRun run(s, "/bin/sh", UploadUnderShell());
    ASSERT_TRUE(run.WaitFor(kPrompt)) << run.Screen();
    EXPECT_FALSE(run.EchoOn());
    run.Send("half-typed");
    run.SendCtrlC();
    ASSERT_TRUE(run.WaitFor("rc=0")) << run.Screen();
    EXPECT_TRUE(run.EchoOn()) << "the handler restored the terminal";
    run.Send("\n");
    qxh::RunResult r = run.Wait();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.find("half-typed"), std::string::npos);
  }
  EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRCUploadReqResInf").empty());
  EXPECT_FALSE(s.JournalCalls("SMEventDestroy").empty());
  // The next run is not kept out by a left-over instance event.
  qxh::RunOptions help;
  help.args = {"-h"};
  qxh::RunResult next = s.Run(kTool, help);
  EXPECT_EQ(next.exitStatus, 255);
  EXPECT_EQ(next.out, kUsage);
}

// Any other signal that ends the process at the prompt (a hang-up of the session, a user's
// signal, an alarm) restores the terminal first and still ends the tool as that signal does.
// A signal the caller had ignored stays ignored, and the prompt goes on.
TEST(TrcCliPrompt, OtherEndingSignalsAtThePromptRestoreEchoAndEndTheTool) {
  struct Case {
    const char *label;
    int signal;
    const char *traps;
    bool ends;
  } cases[] = {
      {"hang-up", SIGHUP, "trap '' INT", true},
      {"SIGUSR1", SIGUSR1, "trap '' INT", true},
      {"SIGALRM", SIGALRM, "trap '' INT", true},
      {"first real-time signal", SIGRTMIN, "trap '' INT", true},
      {"hang-up ignored by the caller", SIGHUP, "trap '' INT HUP", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qxh::Sandbox s;
    qxh::PtyRun run(s, "/bin/sh", UploadUnderShell(c.traps));
    ASSERT_TRUE(run.WaitFor(kPrompt)) << run.Screen();
    EXPECT_FALSE(run.EchoOn());
    run.Send("half-typed");
    pid_t tool = static_cast<pid_t>(atol(s.ReadFile("/tmp/tool.pid").value_or("0").c_str()));
    ASSERT_GT(tool, 0);
    ASSERT_EQ(kill(tool, c.signal), 0) << strerror(errno);
    if (c.ends) {
      ASSERT_TRUE(run.WaitFor("rc=" + std::to_string(128 + c.signal) + "\r\n")) << run.Screen();
      EXPECT_TRUE(run.EchoOn()) << "the terminal was restored";
      EXPECT_TRUE(s.JournalCalls("SMHOSMIExportTRCUploadReqResInf").empty());
    } else {
      run.Send("\n");
      ASSERT_TRUE(run.WaitFor("rc=0\r\n")) << run.Screen();
      EXPECT_EQ(ReceivedPasswordGiven(s), std::vector<bool>{true});
    }
    run.Send("\n");
    qxh::RunResult r = run.Wait();
    EXPECT_EQ(r.out.find("half-typed"), std::string::npos) << r.out;
  }
}

TEST(TrcCliPrompt, EndOfInputAtThePromptIsAnInternalError) {
  // Without a terminal the line comes from standard input; here it is empty.
  qxh::Sandbox s;
  qxh::RunOptions opts = UploadWithProxyUser();
  opts.stdinData = "";
  qxh::RunResult r = s.Run(kTool, opts);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, std::string(kPrompt) + "\n" + Line(TRC_INTERNAL_ERROR));
}

TEST(TrcCliPrompt, PasswordFromStandardInputWithoutTerminal) {
  qxh::Sandbox s;
  qxh::RunOptions opts = UploadWithProxyUser();
  opts.stdinData = "pw\n";
  qxh::RunResult r = s.Run(kTool, opts);
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(
      r.out.rfind(std::string(kPrompt) + "\n" + Line(TRC_HOSTOS_INTERNET_CONNECTION_CHECK), 0), 0u)
      << r.out;
  EXPECT_EQ(ReceivedPasswordGiven(s), std::vector<bool>{true});
}

}  // namespace
