// Invoke-HSAPKIHelper: the command-line driver and the client certificate and key store
// generation of "-install".
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "hsacrypto.h"
#include "pkihelper.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxhsatempfile.h"
#include "qxhsawipe.h"
#include "qxisocppsecurecompat.h"
#include "qxsupapi.h"

namespace {

// The client certificate.
constexpr int kRsaBits = 2048;
constexpr unsigned long kRsaExponent = 65537;
constexpr long kX509Version3 = 2;
constexpr int kSerialBits = 64;
constexpr long kNotBeforeOffset = -86400;    // one day back
constexpr long kNotAfterOffset = 315360000;  // 3650 days on

struct SubjectEntry {
  const char *field;
  const char *value;
};
constexpr SubjectEntry kSubject[] = {{"C", "US"}, {"O", "Varden Inc."}, {"CN", "HSA-Client"}};

// The stored form of the key store, which its other readers expect: 3DES-shrouded key bag,
// 40-bit RC2 certificate bag, 2048 iterations, SHA-1 MAC with one iteration.
constexpr char kFriendlyName[] = "hsaclient";
constexpr int kKeyBagPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
constexpr int kCertBagPbe = NID_pbe_WithSHA1And40BitRC2_CBC;
constexpr int kPbeIterations = 2048;
constexpr int kMacIterations = 1;
constexpr int kNoMac = -1;

constexpr char kProbeFailureFormat[] =
    "Unable to send the client certificate to Korvo. The task failed with status %d. The "
    "failure can be for one of the following reasons: 1) IPMI command failure, 2) Error in "
    "certificate generation.";

// The commands of the tool.
typedef enum _PKI_COMMAND_ {
  PKI_CMD_INSTALL = 0,
  PKI_CMD_DELETE,
  PKI_CMD_GET_CONTROLLER_MODE,
  PKI_CMD_MAX
} PKI_COMMAND;

typedef s32 (*PKICommandHandler)(void);

typedef struct _PKI_CommandRow_ {
  const char *pWord;
  PKICommandHandler pHandler;
  booln printsResult;  // the printed text is the result: its loss fails the run
} PKI_CommandRow;

s32 RunInstall(void) { return SMQXHSAClientCertGenerateAndDispatch(); }

s32 RunDelete(void) {
  DeleteHSACertFile();
  DeleteHSAServerCertFile();
  return SM_STATUS_SUCCESS;
}

s32 RunGetControllerMode(void) {
  s32 mode = SMGetControllerMode();
  printf("%d\n", mode);
  return mode;
}

const PKI_CommandRow g_PKICommands[] = {
    {"-install", RunInstall, FALSE},
    {"-delete", RunDelete, FALSE},
    {"-getControllerMode", RunGetControllerMode, TRUE},
};
static_assert(sizeof g_PKICommands / sizeof g_PKICommands[0] == PKI_CMD_MAX, "one row per command");

// The providers that the key store's algorithms need: the 40-bit RC2 cipher lives only in
// the legacy provider, and loading one provider switches off the automatic default one.
typedef struct _PKI_Providers_ {
  OSSL_PROVIDER *pLegacy;
  OSSL_PROVIDER *pDefault;
} PKI_Providers;

bool LoadProviders(PKI_Providers *pProviders) {
  pProviders->pDefault = OSSL_PROVIDER_load(nullptr, "default");
  pProviders->pLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
  return pProviders->pDefault != nullptr && pProviders->pLegacy != nullptr;
}

void UnloadProviders(PKI_Providers *pProviders) {
  if (pProviders->pLegacy != nullptr) OSSL_PROVIDER_unload(pProviders->pLegacy);
  if (pProviders->pDefault != nullptr) OSSL_PROVIDER_unload(pProviders->pDefault);
  pProviders->pLegacy = nullptr;
  pProviders->pDefault = nullptr;
}

void PrintErrno(const char *pFormat, int err) { printf(pFormat, err, strerror(err)); }

// Wipes and frees a decoded setting.
void FreeDecoded(u8 *pData, size_t len) {
  if (pData == nullptr) return;
  QXHSAWipe(pData, len);
  free(pData);
}

// Reads one password setting into pValue (PKI_PASSWORD_SETTING_SIZE bytes).
s32 ReadPasswordSetting(const astring *pIniPath, const astring *pKey, astring *pValue) {
  u32 size = PKI_PASSWORD_SETTING_SIZE;
  static const astring kEmpty[] = "";
  return SMReadINIPathFileValue(PKI_PASSWORD_SECTION, pKey, SM_INI_TYPE_STRING, pValue, &size,
                                kEmpty, sizeof kEmpty, pIniPath, 1);
}

}  // namespace

extern "C" {

s32 DeleteHSACertFile(void) {
  struct stat st;
  if (lstat(PKI_CLIENT_KEYSTORE_PATH, &st) == 0) unlink(PKI_CLIENT_KEYSTORE_PATH);
  return SM_STATUS_SUCCESS;
}

s32 DeleteHSAServerCertFile(void) {
  struct stat st;
  if (lstat(PKI_SERVER_CERT_PATH, &st) == 0) unlink(PKI_SERVER_CERT_PATH);
  return SM_STATUS_SUCCESS;
}

s32 SMQXHSADeleteTLSCertificates(void) {
  DeleteHSACertFile();
  DeleteHSAServerCertFile();
  return SM_STATUS_SUCCESS;
}

s32 PKI_RSACreateKey(EVP_PKEY **ppKey) {
  s32 status = SM_STATUS_FAILURE;
  EVP_PKEY *key = nullptr;
  BIGNUM *exponent = BN_new();
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (ppKey != nullptr && exponent != nullptr && ctx != nullptr &&
      BN_set_word(exponent, kRsaExponent) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, kRsaBits) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1 &&
      EVP_PKEY_generate(ctx, &key) == 1) {
    *ppKey = key;
    status = SM_STATUS_SUCCESS;
  }
  EVP_PKEY_CTX_free(ctx);
  BN_free(exponent);
  return status;
}

s32 rand_serial(X509 *pCert) {
  s32 status = SM_STATUS_FAILURE;
  BIGNUM *number = BN_new();
  ASN1_INTEGER *serial = ASN1_INTEGER_new();
  // 64 random bits with the top bit set: between 2^63 and 2^64 - 1.
  if (pCert != nullptr && number != nullptr && serial != nullptr &&
      BN_rand(number, kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
      BN_to_ASN1_INTEGER(number, serial) != nullptr && X509_set_serialNumber(pCert, serial) == 1) {
    status = SM_STATUS_SUCCESS;
  }
  ASN1_INTEGER_free(serial);
  BN_free(number);
  return status;
}

s32 PKI_x509CreateCertificate(EVP_PKEY *pKey, X509 **ppCert) {
  if (pKey == nullptr || ppCert == nullptr) return SM_STATUS_FAILURE;
  X509 *cert = X509_new();
  if (cert == nullptr) return SM_STATUS_FAILURE;
  s32 status = SM_STATUS_FAILURE;
  // Every setter is checked: one that fails (out of memory) would leave a certificate
  // without its version, validity, key, a subject entry or the issuer, signed and sent as
  // if it were whole.
  bool made = X509_set_version(cert, kX509Version3) == 1 &&
              rand_serial(cert) == SM_STATUS_SUCCESS &&
              X509_gmtime_adj(X509_getm_notBefore(cert), kNotBeforeOffset) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert), kNotAfterOffset) != nullptr &&
              X509_set_pubkey(cert, pKey) == 1;
  X509_NAME *name = X509_get_subject_name(cert);
  for (const SubjectEntry &entry : kSubject) {
    made = made && X509_NAME_add_entry_by_txt(name, entry.field, MBSTRING_ASC,
                                              reinterpret_cast<const unsigned char *>(entry.value),
                                              -1, -1, 0) == 1;
  }
  if (made && X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, pKey, EVP_sha256()) > 0) {
    status = SM_STATUS_SUCCESS;
  }
  if (status == SM_STATUS_SUCCESS) {
    *ppCert = cert;
  } else {
    X509_free(cert);
  }
  return status;
}

void PKI_ReleasePassword(astring *pPassword) {
  if (pPassword == nullptr) return;
  QXHSAWipe(pPassword, PKI_PASSWORD_BUFFER_SIZE);
  SMFreeMem(pPassword);
}

s32 PKI_GetKeyStorePassword(astring **ppPassword) {
  s32 status = SM_STATUS_FAILURE;
  astring *iniPath = nullptr;
  astring *password = nullptr;
  astring encodeKey[PKI_PASSWORD_SETTING_SIZE];
  astring encryptPass[PKI_PASSWORD_SETTING_SIZE];
  u8 *key = nullptr;
  u8 *encrypted = nullptr;
  size_t keyLen = 0;
  size_t encryptedLen = 0;
  HSAmemset_s(encodeKey, sizeof encodeKey, 0, sizeof encodeKey);
  HSAmemset_s(encryptPass, sizeof encryptPass, 0, sizeof encryptPass);
  if (ppPassword == nullptr) goto done;
  if (InitConfigPersistentStore(PKI_PASSWORD_INI_FILE, &iniPath) != SM_STATUS_SUCCESS ||
      ReadPasswordSetting(iniPath, PKI_PASSWORD_KEY_SETTING, encodeKey) != 0 ||
      ReadPasswordSetting(iniPath, PKI_PASSWORD_PASS_SETTING, encryptPass) != 0) {
    goto done;
  }
  encodeKey[sizeof encodeKey - 1] = '\0';
  encryptPass[sizeof encryptPass - 1] = '\0';
  if (HsaBase64Decode(encodeKey, &key, &keyLen) != 0 ||
      HsaBase64Decode(encryptPass, &encrypted, &encryptedLen) != 0) {
    goto done;
  }
  // The decryption reads exactly 32 key bytes (it is not told the key's length): a setting
  // of another size is not a key. The encrypted password goes with its length (at most 95
  // bytes from a setting of 127 characters), which the decryption checks itself.
  if (keyLen != HSA_CRYPTO_KEY_SIZE) goto done;
  password = static_cast<astring *>(SMAllocMem(PKI_PASSWORD_BUFFER_SIZE));
  if (password == nullptr) goto done;
  HSAmemset_s(password, PKI_PASSWORD_BUFFER_SIZE, 0, PKI_PASSWORD_BUFFER_SIZE);
  if (HsaLXPBKDF2PasswordDecrypt(password, encrypted, static_cast<u32>(encryptedLen), key) != 0) {
    goto done;
  }
  password[PKI_PASSWORD_BUFFER_SIZE - 1] = '\0';
  *ppPassword = password;
  password = nullptr;
  status = SM_STATUS_SUCCESS;
done:
  PKI_ReleasePassword(password);
  FreeDecoded(key, keyLen);
  FreeDecoded(encrypted, encryptedLen);
  QXHSAWipe(encodeKey, sizeof encodeKey);
  QXHSAWipe(encryptPass, sizeof encryptPass);
  SMFreeMem(iniPath);
  return status;
}

// Writes the DER form into an owner-only temporary beside the key store, flushed to the
// disk, and renames it over the old store: a run killed at any moment leaves the old store
// or the new one, never a partial file. Temporaries of killed runs are swept first. -1 after
// "Failed to Open" when the directory or the temporary cannot be opened or the temporary
// cannot take the store's name (a directory there: 21); -1 without a line when a write or
// the flush fails. The temporary is removed on every failure.
static s32 PKI_WriteKeyStore(PKCS12 *p12) {
  s32 status = SM_STATUS_FAILURE;
  astring dir[sizeof PKI_CLIENT_KEYSTORE_PATH];
  astring tmpName[sizeof PKI_KEYSTORE_TEMP_PREFIX + QXHSA_TEMP_NAME_EXTRA];
  const astring *pBase = strrchr(PKI_CLIENT_KEYSTORE_PATH, '/') + 1;
  FILE *file = nullptr;
  int tmpFd = -1;
  bool tmpMade = false;
  memcpy(dir, PKI_CLIENT_KEYSTORE_PATH, static_cast<size_t>(pBase - PKI_CLIENT_KEYSTORE_PATH));
  dir[pBase - PKI_CLIENT_KEYSTORE_PATH] = '\0';
  int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    PrintErrno("Failed to Open: %d %s\n", errno);
    return SM_STATUS_FAILURE;
  }
  (void)QXHSASweepStaleTempFilesAt(dirFd, PKI_KEYSTORE_TEMP_PREFIX, geteuid());
  tmpFd = QXHSACreateTempFileAt(dirFd, PKI_KEYSTORE_TEMP_PREFIX, S_IRUSR | S_IWUSR, tmpName,
                                sizeof tmpName);
  if (tmpFd >= 0) {
    tmpMade = true;
    file = fdopen(tmpFd, "wb");
  }
  if (file == nullptr) {
    PrintErrno("Failed to Open: %d %s\n", errno);
    if (tmpFd >= 0) close(tmpFd);
    goto done;
  }
  if (i2d_PKCS12_fp(file, p12) == 1 && fflush(file) == 0 && fsync(tmpFd) == 0) {
    status = SM_STATUS_SUCCESS;
  }
  if (fclose(file) != 0) status = SM_STATUS_FAILURE;
  if (status == SM_STATUS_SUCCESS) {
    // A link or anything else at the final name is replaced, never written through.
    if (renameat(dirFd, tmpName, dirFd, pBase) == 0) {
      tmpMade = false;
      (void)fsync(dirFd);
    } else {
      PrintErrno("Failed to Open: %d %s\n", errno);
      status = SM_STATUS_FAILURE;
    }
  }
done:
  if (tmpMade) (void)unlinkat(dirFd, tmpName, 0);
  close(dirFd);
  return status;
}

s32 PKI_PKCS12Create(EVP_PKEY *pKey, X509 *pCert, const astring *pPassword) {
  s32 status = SM_STATUS_FAILURE;
  PKCS12 *p12 = nullptr;
  errno = 0;
  // Created without a MAC, which is then set with SHA-1 and one iteration: the creation
  // call would turn those into its own defaults.
  p12 = PKCS12_create(pPassword, kFriendlyName, pKey, pCert, nullptr, kKeyBagPbe, kCertBagPbe,
                      kPbeIterations, kNoMac, 0);
  if (p12 == nullptr ||
      PKCS12_set_mac(p12, pPassword, -1, nullptr, 0, kMacIterations, EVP_sha1()) != 1) {
    PrintErrno("Failed to Create : %d %s\n", errno);
  } else {
    status = PKI_WriteKeyStore(p12);
  }
  PKCS12_free(p12);
  return status;
}

s32 PKI_ExtractFromPKCS12(const astring *pPassword, EVP_PKEY **ppKey, X509 **ppCert) {
  s32 status = SM_STATUS_FAILURE;
  PKCS12 *p12 = nullptr;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  FILE *file = nullptr;
  if (pPassword == nullptr || ppKey == nullptr || ppCert == nullptr) return SM_STATUS_FAILURE;
  file = fopen(PKI_CLIENT_KEYSTORE_PATH, "rbe");
  if (file == nullptr) return SM_STATUS_FAILURE;
  p12 = d2i_PKCS12_fp(file, nullptr);
  fclose(file);
  if (p12 != nullptr && PKCS12_parse(p12, pPassword, &key, &cert, nullptr) == 1 && key != nullptr &&
      cert != nullptr) {
    *ppKey = key;
    *ppCert = cert;
    key = nullptr;
    cert = nullptr;
    status = SM_STATUS_SUCCESS;
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  return status;
}

s32 ConvertCertificateToBuffer(X509 *x509_cert, astring **pCertBuffer, s32 *certLength) {
  if (x509_cert == nullptr || pCertBuffer == nullptr || certLength == nullptr) {
    return SM_STATUS_FAILURE;
  }
  BIO *bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return SM_STATUS_FAILURE;
  s32 status = SM_STATUS_FAILURE;
  astring *buffer = nullptr;
  size_t pending = 0;
  if (PEM_write_bio_X509(bio, x509_cert) == 1) {
    pending = BIO_ctrl_pending(bio);
    if (pending > 0 && pending < 0x7FFFFFFF) {
      u32 size = static_cast<u32>(pending) + 1;
      buffer = static_cast<astring *>(SMAllocMem(size));
      if (buffer != nullptr) {
        HSAmemset_s(buffer, size, 0, size);
        if (BIO_read(bio, buffer, static_cast<int>(pending)) == static_cast<int>(pending)) {
          buffer[pending] = '\0';
          *pCertBuffer = buffer;
          *certLength = static_cast<s32>(pending);
          buffer = nullptr;
          status = SM_STATUS_SUCCESS;
        }
      }
    }
  }
  SMFreeMem(buffer);
  BIO_free(bio);
  return status;
}

s32 ExtractCertificateAndKey(EVP_PKEY **pkey, X509 **x509_cert, s32 *certLength) {
  if (pkey == nullptr || x509_cert == nullptr || certLength == nullptr) return SM_STATUS_FAILURE;
  astring *password = nullptr;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  PKI_Providers providers = {nullptr, nullptr};
  s32 status = PKI_GetKeyStorePassword(&password);
  if (status == SM_STATUS_SUCCESS) {
    status = LoadProviders(&providers) ? PKI_ExtractFromPKCS12(password, &key, &cert)
                                       : SM_STATUS_FAILURE;
  }
  PKI_ReleasePassword(password);
  if (status == SM_STATUS_SUCCESS) {
    int derLen = i2d_X509(cert, nullptr);
    if (derLen > 0) {
      *pkey = key;
      *x509_cert = cert;
      *certLength = derLen;
      key = nullptr;
      cert = nullptr;
    } else {
      status = SM_STATUS_FAILURE;
    }
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  UnloadProviders(&providers);
  return status;
}

s32 SMQXHSAClientCertDispatchToKorvo(void) {
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  astring *pem = nullptr;
  s32 derLen = 0;
  s32 pemLen = 0;
  s32 status = SM_STATUS_FAILURE;
  if (ExtractCertificateAndKey(&key, &cert, &derLen) == SM_STATUS_SUCCESS &&
      ConvertCertificateToBuffer(cert, &pem, &pemLen) == SM_STATUS_SUCCESS && pemLen <= 0xFFFF &&
      SMQXHSAClientCertDispatch(pem, static_cast<u16>(pemLen)) == SM_STATUS_SUCCESS) {
    status = SM_STATUS_SUCCESS;
  }
  SMFreeMem(pem);
  X509_free(cert);
  EVP_PKEY_free(key);
  return status;
}

s32 SMQXHSAClientCertGenerateAndDispatch(void) {
  static astring probe[] = PKI_PROBE_TEXT;
  s32 status = SM_STATUS_FAILURE;
  astring *message = nullptr;
  astring *password = nullptr;
  astring *pem = nullptr;
  s32 pemLen = 0;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  PKI_Providers providers = {nullptr, nullptr};

  // Does the controller take a certificate at all?
  s32 probeStatus = SMQXHSAClientCertDispatch(probe, static_cast<u16>(strlen(probe)));
  if (probeStatus == PKI_STATUS_NO_CERT_TRANSFER) {
    SMQXHSADeleteTLSCertificates();
    static astring tlsFalse[] = PKI_TLS_FALSE;
    UpdateConfigToPersistentStore(tlsFalse);
    return SM_STATUS_SUCCESS;
  }
  if (probeStatus != SM_STATUS_SUCCESS) {
    message = static_cast<astring *>(SMAllocMem(PKI_PROBE_MSG_SIZE));
    if (message == nullptr) return SM_STATUS_NO_MEMORY;
    sprintf_s(message, PKI_PROBE_MSG_SIZE, kProbeFailureFormat, probeStatus);
    SMQXHSALogtoOS(message);
  }

  // A new key and its self-signed certificate.
  if (PKI_RSACreateKey(&key) != SM_STATUS_SUCCESS ||
      PKI_x509CreateCertificate(key, &cert) != SM_STATUS_SUCCESS) {
    goto done;
  }
  // The key store password.
  if (PKI_GetKeyStorePassword(&password) != SM_STATUS_SUCCESS) goto done;
  // The key store; the in-memory key and certificate are released whatever happened.
  errno = 0;
  if (!LoadProviders(&providers)) {
    // Without the legacy provider the stored form cannot be made.
    PrintErrno("Failed to Create : %d %s\n", errno);
    goto done;
  }
  status = PKI_PKCS12Create(key, cert, password);
  EVP_PKEY_free(key);
  X509_free(cert);
  key = nullptr;
  cert = nullptr;
  if (status != SM_STATUS_SUCCESS) goto done;
  // Read back: only a key store that reads back is announced.
  status = PKI_ExtractFromPKCS12(password, &key, &cert);
  PKI_ReleasePassword(password);
  password = nullptr;
  if (status != SM_STATUS_SUCCESS) goto done;
  // Send the certificate read back.
  status = ConvertCertificateToBuffer(cert, &pem, &pemLen);
  if (status == SM_STATUS_SUCCESS) {
    status = pemLen <= 0xFFFF ? SMQXHSAClientCertDispatch(pem, static_cast<u16>(pemLen))
                              : SM_STATUS_FAILURE;
  }
  // Recorded only when the controller has it.
  if (status == SM_STATUS_SUCCESS) {
    static astring tlsTrue[] = PKI_TLS_TRUE;
    UpdateConfigToPersistentStore(tlsTrue);
  }

done:
  if (status != SM_STATUS_SUCCESS) {
    DeleteHSACertFile();
    status = SM_STATUS_FAILURE;
  }
  PKI_ReleasePassword(password);
  SMFreeMem(pem);
  X509_free(cert);
  EVP_PKEY_free(key);
  UnloadProviders(&providers);
  SMFreeMem(message);
  return status;
}

}  // extern "C"

int main(int argc, char **argv) {
  // The process holds the private key and the key store password: no core dump of it, and
  // no other process of the same user may read its memory.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  s32 status = QXHSAIntegrityCheck();
  if (status != 0) return status;
  if (argc != 2) return SM_STATUS_FAILURE;
  OPENSSL_init_crypto(
      OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
      nullptr);
  status = SM_STATUS_FAILURE;
  const PKI_CommandRow *pRow = nullptr;
  for (const PKI_CommandRow &row : g_PKICommands) {
    if (strcmp(argv[1], row.pWord) == 0) {
      pRow = &row;
      break;
    }
  }
  if (pRow != nullptr) status = pRow->pHandler();
  fflush(stdout);
  if (pRow != nullptr && pRow->printsResult) status = QXHSACloseOutput(status);
  return QXHSAExitStatus(status);
}
