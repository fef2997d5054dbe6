/* SHA-256 of the start-up integrity check: a portable implementation and, on x86-64
 * processors with the SHA extensions, one that uses them (picked at run time). The tools
 * so need no crypto library for the check. */
#ifndef QXHSASHA256_H
#define QXHSASHA256_H

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXHSA_SHA256_DIGEST_LEN 32
#define QXHSA_SHA256_BLOCK_LEN 64

/* Which compression function a context uses. */
typedef enum _QXHSASha256Impl_ {
  QXHSA_SHA256_IMPL_AUTO = 0, /* the SHA extensions where the processor has them */
  QXHSA_SHA256_IMPL_PORTABLE, /* plain C++, every processor */
  QXHSA_SHA256_IMPL_SHANI,    /* the x86 SHA extensions */
  QXHSA_SHA256_IMPL_MAX
} QXHSASha256Impl;

/* Compresses nBlocks consecutive 64-byte blocks into the eight state words. */
typedef void (*QXHSASha256CompressFn)(u32 *pState, const u8 *pBlocks, size_t nBlocks);

/* A digest in progress; its fields belong to the functions below. */
typedef struct _QXHSASha256Ctx_ {
  u32 state[8];
  u64 totalLen;                       /* bytes taken so far */
  u8 pending[QXHSA_SHA256_BLOCK_LEN]; /* the start of an unfinished block */
  u32 pendingLen;
  QXHSASha256CompressFn pCompress;
} QXHSASha256Ctx;

/* Returns TRUE when impl can run on this processor (AUTO and PORTABLE always can). */
booln QXHSASha256ImplAvailable(QXHSASha256Impl impl);

/* Starts a digest with the given implementation. Returns SM_STATUS_SUCCESS, or
 * SM_STATUS_NULL_ARGUMENT for a null context, or SM_STATUS_FAILURE when impl is out of
 * range or cannot run on this processor (the context is then left as it was). */
s32 QXHSASha256InitImpl(QXHSASha256Ctx *pCtx, QXHSASha256Impl impl);

/* Starts a digest with the fastest implementation this processor runs. */
void QXHSASha256Init(QXHSASha256Ctx *pCtx);

/* Adds len bytes at pData (pData may be null when len is 0). */
void QXHSASha256Update(QXHSASha256Ctx *pCtx, const void *pData, size_t len);

/* Ends the digest and writes it to pDigest; the context must be started again before it
 * is used once more. */
void QXHSASha256Final(QXHSASha256Ctx *pCtx, u8 pDigest[QXHSA_SHA256_DIGEST_LEN]);

#ifdef __cplusplus
}
#endif

#endif
