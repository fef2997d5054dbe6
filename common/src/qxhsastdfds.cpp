// Standard descriptors of every tool: 0, 1 and 2 are open before anything else is opened.
//
// A tool started with one of them closed would give that number to the first file it opens
// (an integrity manifest entry, the platform's journal, a lock file), and its console text or
// its reads would then go to that file. The function runs from the executable's
// .preinit_array, which the dynamic loader calls before the initialisers of every loaded
// library (the platform libraries and preloaded ones included) and before main, so nothing
// can open a file before it. A closed descriptor is opened on /dev/null; when even that
// cannot be had the tool ends at once with the start-up refusal status.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "qxhsaintegrity.h"

namespace {

void QXHSAOpenStandardDescriptors(int, char **, char **) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: the ones below are open by now, so this is `fd`.
    int got = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got != fd && (got < 0 || dup2(got, fd) != fd)) _exit(QXHSA_INTEGRITY_REFUSED);
    if (got != fd) close(got);
  }
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const g_QXHSAStandardDescriptorsInit)(
    int, char **, char **) = QXHSAOpenStandardDescriptors;
