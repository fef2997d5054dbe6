// The key store password scheme of the emulated agent crypto library, shared by the library
// (decryption) and by hsaplatform (making the settings for a chosen password). Internal to
// platform/: the tools never include this header. Described in platform/README.md.
#ifndef QXCRYPTOSCHEME_H
#define QXCRYPTOSCHEME_H

#include <stddef.h>

#include <string>

#include "qxdetypes.h"

// Longest key store password that the 16-byte encrypted form holds.
#define QX_CRYPTO_PASSWORD_MAX 15

// Strict base64 decoding of `len` characters into `pOut`, which holds len / 4 * 3 bytes.
// Returns the decoded length, or -1 when the text is not canonical base64 (length not a
// multiple of 4, a character outside the standard alphabet, misplaced '=', unused bits set).
long QxCryptoBase64DecodeStrict(const char *pText, size_t len, u8 *pOut);

// Standard base64 with '=' padding.
std::string QxCryptoBase64Encode(const u8 *pData, size_t len);

// Decrypts `encryptedLen` bytes (a multiple of 16, at most 256) with the 32-byte key into
// zero-terminated text in pPassword (256 bytes). False, pPassword untouched, when the key
// does not fit or the result is not 1 or more printable ASCII characters.
bool QxCryptoDecryptPassword(const u8 *pKey, const u8 *pEncrypted, size_t encryptedLen,
                             char *pPassword);

// Encrypts `password` (1 to 15 printable ASCII characters) with the 32-byte key into the
// base64 of the 16-byte encrypted form. False for a password out of that range.
bool QxCryptoEncryptPassword(const std::string &password, const u8 *pKey,
                             std::string *pEncryptPass);

// Both settings for `password`: a fresh random key (base64, 44 characters) and the password
// encrypted with it (base64, 24 characters). False, outputs untouched, on any failure.
bool QxCryptoMakePasswordSettings(const std::string &password, std::string *pEncodeKey,
                                  std::string *pEncryptPass);

#endif
