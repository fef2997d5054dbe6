/* The end of every tool's run: the exit status of its result, and the close-out of the runs
 * whose printed text is their result. */
#ifndef QXHSAEXIT_H
#define QXHSAEXIT_H

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The process exit status (0 to 255) of an entry point's result: its low eight bits, except
 * that a non-zero result whose low eight bits are zero (256, 512, -256, ...) gives 255, so
 * that no failure exits as success. */
int QXHSAExitStatus(s32 result);

/* Close-out of a run whose printed text is its result, in the manner of util-linux's
 * closestream: flushes and closes standard output. Returns `status`, except that a status of
 * 0 becomes -1 when standard output could not be written, flushed or closed (text lost), so
 * the run exits 255. Standard output must not be used afterwards: call it as the entry
 * point's last step. */
s32 QXHSACloseOutput(s32 status);

#ifdef __cplusplus
}
#endif

#endif
