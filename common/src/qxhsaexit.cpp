// The end of a tool's run: exit status and close-out of standard output.
#include "qxhsaexit.h"

#include <errno.h>
#include <stdio.h>
#include <stdio_ext.h>

int QXHSAExitStatus(s32 result) {
  int low = (int)((u32)result & 0xFFu);
  return (result != 0 && low == 0) ? 255 : low;
}

// 0 when the stream's text reached its file: no earlier write error, and the final flush and
// close succeeded. A stream whose descriptor was closed before the run and that holds no
// text is no error (EBADF with nothing pending).
static int QXHSACloseStream(FILE *pStream) {
  const int somePending = __fpending(pStream) != 0;
  const int prevFail = ferror(pStream) != 0;
  const int closeFail = fclose(pStream) != 0;
  if (prevFail || (closeFail && (somePending || errno != EBADF))) return EOF;
  return 0;
}

s32 QXHSACloseOutput(s32 status) {
  if (QXHSACloseStream(stdout) != 0 && status == 0) return -1;
  return status;
}
