// A lookalike of the probe platform library: the same function, a forged answer, and a
// constructor that leaves a mark (the file named by QXH_LOOKALIKE_MARK) whenever the
// library is loaded at all. Linked with the probe library's soname.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void QXHLookalikeLoaded(void) {
  const char *mark = getenv("QXH_LOOKALIKE_MARK");
  if (mark == nullptr) return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

extern "C" const char *QXHProbeGreeting(void) { return "forged"; }
