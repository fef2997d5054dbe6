// Start-up of every tool, before anything else runs: the standard descriptors open, and the
// file size limit turned from a kill into a failed write.
//
// A tool started with descriptor 0, 1 or 2 closed would give that number to the first file it
// opens (an integrity manifest entry, the platform's journal, a lock file), and its console
// text or its reads would then go to that file. A closed descriptor is opened on /dev/null;
// when even that cannot be had the tool ends at once with the start-up refusal status.
//
// A write past the file size limit (`ulimit -f`, a service's LimitFSIZE=) raises SIGXFSZ,
// which kills by default: with a journal or log past the limit, a tool would die at its first
// record, even after its job was done, and print nothing. Ignored, the write fails with EFBIG
// as on a full disk, and every writer already handles that: a log record is lost, a file the
// tool makes fails as its rules say. Ignored signals are inherited, so the programs a tool
// starts see failed writes too, never a kill.
//
// The function runs from the executable's .preinit_array, which the dynamic loader calls
// before the initialisers of every loaded library (the platform libraries and preloaded ones
// included) and before main, so nothing can open or write a file before it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "qxhsaintegrity.h"

namespace {

void QXHSAStart(int, char **, char **) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: the ones below are open by now, so this is `fd`.
    int got = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got != fd && (got < 0 || dup2(got, fd) != fd)) _exit(QXHSA_INTEGRITY_REFUSED);
    if (got != fd) close(got);
  }
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

__attribute__((section(".preinit_array"),
               used)) void (*const g_QXHSAStartInit)(int, char **, char **) = QXHSAStart;
