// Runs the collection tool's own copy routine once: qxbench-copy SOURCE DESTINATION.
// Exit status 0 when CopyFile reports success, 1 otherwise (2 for a bad command line).
// Timed as a whole process beside cp on the same files, so both pay one process start.
#include <stdio.h>

#include "TriageCollection.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    printf("usage: qxbench-copy SOURCE DESTINATION\n");
    return 2;
  }
  return CopyFile(argv[1], argv[2], FALSE) ? 0 : 1;
}
