/* Temporary files that are renamed over a final name: created owner-only beside it, named
 * after the writing process, and swept once their writer is dead. */
#ifndef QXHSATEMPFILE_H
#define QXHSATEMPFILE_H

#include <stddef.h>
#include <sys/types.h>

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity a name buffer needs: the prefix, the writer's pid, '.', 8 hex digits, '\0'. */
#define QXHSA_TEMP_NAME_EXTRA 22

/* Creates "<prefix><pid>.<8 hex digits>" in the directory dirFd with O_CREAT | O_EXCL |
 * O_NOFOLLOW and the given mode (0600 for anything secret); the name goes to pName
 * (capacity size). Returns the descriptor (close-on-exec, write-only), or -1 with errno. */
int QXHSACreateTempFileAt(int dirFd, const astring *pPrefix, mode_t mode, astring *pName,
                          size_t size);

/* Removes from dirFd every regular file "<prefix><pid>.<hex>" whose writer (pid) is no longer
 * alive and that is owned by the effective user or by ownerUid: a writer killed between
 * its temporary and the rename leaves it behind. Files of living writers, links, directories
 * and other names are left alone. Returns how many were removed. */
int QXHSASweepStaleTempFilesAt(int dirFd, const astring *pPrefix, uid_t ownerUid);

#ifdef __cplusplus
}
#endif

#endif
