/* Start-up integrity check, the first step of every tool. */
#ifndef QXHSAINTEGRITY_H
#define QXHSAINTEGRITY_H

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status of a tool whose integrity check refused the run. */
#define QXHSA_INTEGRITY_REFUSED 126

/* Checks the running executable and every library loaded from the tool set's own library
 * directory against the manifest (share/qxhsa/manifest beside bin/ and lib/): each file must
 * have a manifest entry holding its SHA-256 digest, the file and its entry must belong to
 * root or to the executable's owner and be writable by nobody else, and so must every
 * directory on their paths (an ancestor directory with the sticky bit may be writable by
 * others). A library loaded from elsewhere that carries the name of one of the tool set's own
 * (its file name, the name it was loaded by, or its soname) is compared with the entry of
 * that name. Returns 0 when all pass; otherwise prints one line,
 * "Integrity check failed: <file> <reason>." (for example "... does not match the integrity
 * manifest."), on standard output and returns QXHSA_INTEGRITY_REFUSED. A file that cannot be
 * read never passes. */
s32 QXHSAIntegrityCheck(void);

/* Length of a SHA-256 digest in hex, as a manifest entry holds it. */
#define QXHSA_SHA256_HEX_LEN 64

/* Writes the SHA-256 digest of what is left to read from fd, in lower-case hex and
 * NUL-terminated, to pHex. Returns SM_STATUS_SUCCESS, or SM_STATUS_FAILURE when a read
 * fails (pHex is then left unterminated). */
s32 QXHSAFileSha256Hex(int fd, char pHex[QXHSA_SHA256_HEX_LEN + 1]);

#ifdef __cplusplus
}
#endif

#endif
