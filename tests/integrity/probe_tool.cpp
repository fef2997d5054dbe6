// Probe tool of the integrity tests: runs the start-up integrity check as its first step,
// like every tool, then reports through its platform library.
#include <stdio.h>
#include <string.h>

#include "qxhsaintegrity.h"

extern "C" const char *QXHProbeGreeting(void);

// Text of the tool's own read-only data, which the tests change to spoil the executable.
static const char g_probeBanner[] = "qxhsa integrity probe banner";

int main(int argc, char **argv) {
  s32 status = QXHSAIntegrityCheck();
  if (status != 0) return status;
  if (argc > 1 && strcmp(argv[1], "--banner") == 0) printf("%s\n", g_probeBanner);
  printf("%s\n", QXHProbeGreeting());
  return 0;
}
