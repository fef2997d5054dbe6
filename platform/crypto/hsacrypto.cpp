// The emulated agent crypto library: strict base64 decoding and the key store password
// decryption (scheme in scheme.cpp). Every call is journaled by its lengths, never by its
// content.
#include "hsacrypto.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "qxcryptoscheme.h"
#include "qxcall.h"
#include "qxworld.h"

// Exports two C entry points that run their work inside qxw::Guarded, with SM_STATUS_FAILURE
// passed along as the status for that wrapper. Each worker refuses null arguments first, then an
// unusable scenario, then an injected fault, and only after that calls the scheme functions.
// Decoding hands its caller a new heap buffer, while decryption writes into the caller's own.
#define HSA_CRYPTO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kLib[] = "qxhsacrypto";
constexpr char kDecodeCall[] = "HsaBase64Decode";
constexpr char kDecryptCall[] = "HsaLXPBKDF2PasswordDecrypt";

s32 Decode(qxw::Call &call, const astring *pText, u8 **ppDecoded, size_t *pDecodedLen) {
  qxw::json &args = call.Args();
  s32 status = HSA_CRYPTO_INVALID_TEXT;
  // Declared before the first goto, because C++ does not allow a jump past an initialised
  // variable.
  size_t len = 0;
  size_t cap = 0;
  long n = -1;
  u8 *out = nullptr;
  if (pText == nullptr || ppDecoded == nullptr || pDecodedLen == nullptr) {
    status = SM_STATUS_NULL_ARGUMENT;
    goto done;
  }
  len = strlen(pText);
  args["textLength"] = len;
  if (!qxw::ScenarioOk()) {
    status = SM_STATUS_FAILURE;
    goto done;
  }
  if (call.Failed()) {
    status = static_cast<s32>(call.FaultStatus(HSA_CRYPTO_INVALID_TEXT));
    goto done;
  }
  // Three bytes per four characters plus one for the terminator: 24 characters give 19 bytes, and
  // empty text still gives 1.
  cap = len / 4 * 3 + 1;
  out = static_cast<u8 *>(malloc(cap));
  if (out == nullptr) {
    status = SM_STATUS_NO_MEMORY;
    goto done;
  }
  n = QxCryptoBase64DecodeStrict(pText, len, out);
  // Refused text leaves with the initial HSA_CRYPTO_INVALID_TEXT, and the cleanup wipes whatever
  // was decoded before the bad character.
  if (n < 0) goto done;
  out[n] = 0;
  *ppDecoded = out;
  *pDecodedLen = static_cast<size_t>(n);
  // The caller now owns the buffer; without this the cleanup would wipe and free it.
  out = nullptr;
  args["decodedLength"] = n;
  status = 0;
done:
  if (out != nullptr) {
    OPENSSL_cleanse(out, cap);
    free(out);
  }
  return status;
}

s32 Decrypt(qxw::Call &call, astring *pPassword, const u8 *pEncrypted, u32 encryptedLen,
            const u8 *pKey) {
  call.Args() = {{"encryptedLength", encryptedLen}};
  // Remains the result when the last branch below fails, for example for 20 encrypted bytes, which
  // is not a multiple of 16.
  s32 status = HSA_CRYPTO_DECRYPT_FAILED;
  if (pPassword == nullptr || pEncrypted == nullptr || pKey == nullptr || encryptedLen == 0) {
    status = SM_STATUS_NULL_ARGUMENT;
  } else if (!qxw::ScenarioOk()) {
    status = SM_STATUS_FAILURE;
  } else if (call.Failed()) {
    status = static_cast<s32>(call.FaultStatus(HSA_CRYPTO_DECRYPT_FAILED));
  } else if (QxCryptoDecryptPassword(pKey, pEncrypted, encryptedLen, pPassword)) {
    status = 0;
  }
  return status;
}

}  // namespace

HSA_CRYPTO_EXPORT s32 HsaBase64Decode(const astring *pText, u8 **ppDecoded, size_t *pDecodedLen) {
  return qxw::Guarded(kLib, kDecodeCall, static_cast<s32>(SM_STATUS_FAILURE),
                      [&](qxw::Call &call) { return Decode(call, pText, ppDecoded, pDecodedLen); });
}

HSA_CRYPTO_EXPORT s32 HsaLXPBKDF2PasswordDecrypt(astring *pPassword, const u8 *pEncrypted,
                                                 u32 encryptedLen, const u8 *pKey) {
  return qxw::Guarded(
      kLib, kDecryptCall, static_cast<s32>(SM_STATUS_FAILURE),
      [&](qxw::Call &call) { return Decrypt(call, pPassword, pEncrypted, encryptedLen, pKey); });
}
