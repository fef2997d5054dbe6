/* Agent crypto library (libqxhsacrypto.so.4): base64 decoding and the decryption of the
 * key store password from the two password settings. */
#ifndef HSACRYPTO_H
#define HSACRYPTO_H

#include <stddef.h>

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the destination of HsaLXPBKDF2PasswordDecrypt, terminator included. */
#define HSA_CRYPTO_PASSWORD_BUFFER_SIZE 256
/* Sizes of the decoded settings: the key and the encrypted password. */
#define HSA_CRYPTO_KEY_SIZE 32
#define HSA_CRYPTO_ENCRYPTED_PASSWORD_SIZE 16

/* Statuses besides 0 (success), 271 (null argument) and 272 (no memory). */
#define HSA_CRYPTO_INVALID_TEXT 1   /* not valid base64 */
#define HSA_CRYPTO_DECRYPT_FAILED 2 /* wrong key, or not an encrypted password */

/* Decodes strict base64 (standard alphabet, '=' padding to a multiple of 4 characters, no
 * white space, unused bits zero). On success *ppDecoded receives new memory (released by the
 * caller with free; it holds one zero byte more than *pDecodedLen) and returns 0. On failure
 * the outputs are untouched and nothing needs to be released. */
s32 HsaBase64Decode(const astring *pText, u8 **ppDecoded, size_t *pDecodedLen);

/* Turns the encrypted password (encryptedLen bytes, a multiple of 16) into the key store
 * password with the 32-byte key, and leaves it as zero-terminated text in pPassword, a buffer
 * of HSA_CRYPTO_PASSWORD_BUFFER_SIZE bytes. 0 on success; on failure pPassword is untouched. */
s32 HsaLXPBKDF2PasswordDecrypt(astring *pPassword, const u8 *pEncrypted, u32 encryptedLen,
                               const u8 *pKey);

#ifdef __cplusplus
}
#endif

#endif
