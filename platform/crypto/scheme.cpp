// The key store password scheme:
//   material = PBKDF2-HMAC-SHA256(password = the 32-byte key, salt = kSalt,
//                                 iterations = kIterations, 48 bytes)
//   password = AES-256-CBC-decrypt(key = material[0..32), iv = material[32..48),
//                                  the encrypted password), PKCS#7 padding,
// and the result must be 1 or more printable ASCII characters. The key is 32 random bytes,
// so the iteration count only spreads the cost; it does not stand in for a weak secret.
#include "qxcryptoscheme.h"

#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Turns a password and a 32-byte key into storable text and back. Both directions derive the same
// 48 bytes from the key and run one AES routine with a direction flag, so changing the salt, the
// iteration count or the lengths makes existing encrypted passwords unreadable. Encryption returns
// base64, while decryption takes raw bytes, so its caller must decode first.
constexpr char kSalt[] = "qxhsa key store password v1";
constexpr int kIterations = 4096;
constexpr size_t kKeyLen = 32;
constexpr size_t kMaterialLen = 48;
constexpr size_t kBlock = 16;
constexpr size_t kPasswordBuffer = 256;

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DeriveMaterial(const u8 *pKey, u8 *pMaterial) {
  // The salt is used without its terminating NUL; counting it would change every derived key. The
  // IV comes from the key too, so one key always gives the same IV.
  return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pKey), kKeyLen,
                           reinterpret_cast<const unsigned char *>(kSalt), sizeof kSalt - 1,
                           kIterations, EVP_sha256(), kMaterialLen, pMaterial) == 1;
}

// AES-256-CBC in either direction with the derived material. Returns the output length or -1.
int AesCbc(bool encrypt, const u8 *pMaterial, const u8 *pIn, int inLen, u8 *pOut) {
  // Stays -1 unless all three cipher steps succeed; when decrypting, wrong padding only shows in
  // the final step.
  int total = -1;
  int len = 0;
  int fin = 0;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return -1;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, pMaterial, pMaterial + kKeyLen,
                        encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, pOut, &len, pIn, inLen) == 1 &&
      EVP_CipherFinal_ex(ctx, pOut + len, &fin) == 1) {
    // Both steps can produce output. Encrypting 15 bytes yields 0 from the update and 16 from the
    // final step.
    total = len + fin;
  }
  EVP_CIPHER_CTX_free(ctx);
  return total;
}

// Rejecting NUL along with other control bytes means the terminated copy has the same length as
// the decrypted text. It also catches most wrong keys whose padding happens to look valid.
bool PrintableText(const u8 *p, size_t len) {
  if (len == 0) return false;
  for (size_t i = 0; i < len; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

long QxCryptoBase64DecodeStrict(const char *pText, size_t len, u8 *pOut) {
  // Empty text passes this test, skips the loop and returns 0 with nothing written.
  if (len % 4 != 0) return -1;
  size_t pad = 0;
  // Only the last two characters can count as padding; an '=' anywhere else has no base64 value
  // and is refused in the loop.
  if (len > 0 && pText[len - 1] == '=') pad = (len > 1 && pText[len - 2] == '=') ? 2 : 1;
  size_t n = 0;
  for (size_t i = 0; i < len; i += 4) {
    bool last = i + 4 == len;
    int v[4];
    for (size_t j = 0; j < 4; ++j) {
      if (last && j >= 4 - pad) {
        v[j] = 0;  // the '=' padding, found above
        continue;
      }
      v[j] = Base64Value(static_cast<unsigned char>(pText[i + j]));
      if (v[j] < 0) return -1;
    }
    // Unused bits of a padded group must be zero, so that one value has one text.
    if (last && pad == 1 && (v[2] & 0x3) != 0) return -1;
    // With two '=' only the top two bits of the second character are used: "QQ==" (16, 16) is
    // accepted, but "QR==" (16, 17) is refused.
    if (last && pad == 2 && (v[1] & 0xF) != 0) return -1;
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4, 0, so 0x4D6100, and one '=' means
    // only 0x4D and 0x61 are written.
    u32 quad = (static_cast<u32>(v[0]) << 18) | (static_cast<u32>(v[1]) << 12) |
               (static_cast<u32>(v[2]) << 6) | static_cast<u32>(v[3]);
    size_t bytes = last ? 3 - pad : 3;
    pOut[n++] = static_cast<u8>(quad >> 16);
    if (bytes > 1) pOut[n++] = static_cast<u8>(quad >> 8);
    if (bytes > 2) pOut[n++] = static_cast<u8>(quad);
  }
  return static_cast<long>(n);
}

std::string QxCryptoBase64Encode(const u8 *pData, size_t len) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 32 bytes give 44 characters and 16 bytes give 24.
  out.reserve((len + 2) / 3 * 4);
  for (size_t i = 0; i < len; i += 3) {
    // Bytes past the end stay zero, which gives the zero unused bits that the strict decoder
    // demands.
    u32 v = static_cast<u32>(pData[i]) << 16;
    if (i + 1 < len) v |= static_cast<u32>(pData[i + 1]) << 8;
    if (i + 2 < len) v |= pData[i + 2];
    out += kAlphabet[(v >> 18) & 0x3F];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += i + 1 < len ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += i + 2 < len ? kAlphabet[v & 0x3F] : '=';
  }
  return out;
}

bool QxCryptoDecryptPassword(const u8 *pKey, const u8 *pEncrypted, size_t encryptedLen,
                             char *pPassword) {
  u8 material[kMaterialLen];
  // One block more than the largest accepted input, since an EVP update may write up to a block
  // beyond its input length.
  u8 plain[kPasswordBuffer + kBlock];
  bool ok = false;
  int plainLen = -1;
  // Runs before either buffer is filled, so this early return has nothing to wipe. The upper limit
  // also bounds the write into plain.
  if (encryptedLen == 0 || encryptedLen % kBlock != 0 || encryptedLen > kPasswordBuffer) {
    return false;
  }
  if (DeriveMaterial(pKey, material)) {
    plainLen = AesCbc(false, material, pEncrypted, static_cast<int>(encryptedLen), plain);
  }
  // The text and its terminator must fit the caller's 256 bytes.
  if (plainLen > 0 && static_cast<size_t>(plainLen) < kPasswordBuffer &&
      PrintableText(plain, static_cast<size_t>(plainLen))) {
    memcpy(pPassword, plain, static_cast<size_t>(plainLen));
    pPassword[plainLen] = '\0';
    ok = true;
  }
  // Reached on success and failure alike. A plain memset could be dropped by the compiler, as the
  // buffers are not read again.
  OPENSSL_cleanse(material, sizeof material);
  OPENSSL_cleanse(plain, sizeof plain);
  return ok;
}

bool QxCryptoEncryptPassword(const std::string &password, const u8 *pKey,
                             std::string *pEncryptPass) {
  if (password.size() > QX_CRYPTO_PASSWORD_MAX ||
      !PrintableText(reinterpret_cast<const u8 *>(password.data()), password.size())) {
    return false;
  }
  u8 material[kMaterialLen];
  // At most 15 characters pad to one block; the second block is spare room for the cipher calls.
  u8 cipher[2 * kBlock];
  bool ok = false;
  if (DeriveMaterial(pKey, material)) {
    int n = AesCbc(true, material, reinterpret_cast<const u8 *>(password.data()),
                   static_cast<int>(password.size()), cipher);
    if (n == static_cast<int>(kBlock)) {
      *pEncryptPass = QxCryptoBase64Encode(cipher, kBlock);
      ok = true;
    }
  }
  OPENSSL_cleanse(material, sizeof material);
  OPENSSL_cleanse(cipher, sizeof cipher);
  return ok;
}

bool QxCryptoMakePasswordSettings(const std::string &password, std::string *pEncodeKey,
                                  std::string *pEncryptPass) {
  u8 key[kKeyLen];
  std::string encrypted;
  // The order matters: if no random bytes could be drawn, nothing is encrypted with an unfilled
  // key. The local string lets both outputs be set together.
  bool ok = RAND_bytes(key, sizeof key) == 1 && QxCryptoEncryptPassword(password, key, &encrypted);
  if (ok) {
    *pEncodeKey = QxCryptoBase64Encode(key, sizeof key);
    *pEncryptPass = encrypted;
  }
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}
