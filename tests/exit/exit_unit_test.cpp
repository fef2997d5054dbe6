// The exit status of an entry point's result, and the close-out of standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qxhsaexit.h"

namespace {

TEST(ExitStatus, LowEightBitsAndNeverZeroForAFailure) {
  const struct {
    s32 result;
    int exitStatus;
  } cases[] = {{0, 0},       {1, 1},         {193, 193},     {255, 255},
               {256, 255},   {257, 1},       {512, 255},     {272, 16},
               {-1, 255},    {-3, 253},      {-256, 255},    {-255, 1},
               {65536, 255}, {INT_MAX, 255}, {INT_MIN, 255}, {0x12345600, 255}};
  for (const auto &c : cases) EXPECT_EQ(QXHSAExitStatus(c.result), c.exitStatus) << c.result;
}

// The close-out in a child process whose standard output is `path` (or closed when null),
// after it printed `text`: the status the close-out returned for `status`.
int CloseOutIn(const char *path, const char *text, s32 status) {
  pid_t pid = fork();
  if (pid == 0) {
    if (path == nullptr) {
      close(STDOUT_FILENO);
    } else {
      int fd = open(path, O_WRONLY);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(100);
    }
    if (text[0] != '\0') fputs(text, stdout);
    _exit(QXHSAExitStatus(QXHSACloseOutput(status)));
  }
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

TEST(CloseOutput, LostTextFailsOnlyARunThatWouldSucceed) {
  const struct {
    const char *label;
    const char *path;
    const char *text;
    s32 status;
    int exitStatus;
  } cases[] = {
      {"written", "/dev/null", "SUCCESS: 1c 01 00\n", 0, 0},
      {"full device", "/dev/full", "SUCCESS: 1c 01 00\n", 0, 255},
      {"full device, failure status kept", "/dev/full", "FAILURE: c1\n", 193, 193},
      {"nothing printed to a full device", "/dev/full", "", 0, 0},
      {"closed descriptor, nothing printed", nullptr, "", 0, 0},
      {"closed descriptor, text lost", nullptr, "0\n", 0, 255},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CloseOutIn(c.path, c.text, c.status), c.exitStatus) << c.label;
}

}  // namespace
