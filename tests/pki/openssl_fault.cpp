// Preloaded into a run of the provisioning tool: one OpenSSL call fails. QX_OPENSSL_FAULT
// names the call, QX_OPENSSL_FAULT_AT the call's ordinal (1 when unset) among the calls that
// the program's own executable makes; that call returns the call's own failure value without
// running, every other call goes to OpenSSL. OpenSSL calls several of these functions itself
// (BN_new, BN_set_word, BIO_new, ASN1_INTEGER_new, X509_new...); such calls come from inside
// the library, are not counted and never fail, so an ordinal names the same call of the tool
// whatever OpenSSL does inside.
#include <dlfcn.h>
#include <link.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Whether `caller` is code of the program's executable (not of a shared library).
bool FromExecutable(const void *caller) {
  static struct link_map *executable = [] {
    struct link_map *map = nullptr;
    void *self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr || dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
    return map;
  }();
  Dl_info info;
  struct link_map *map = nullptr;
  if (dladdr1(caller, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0) return false;
  return map != nullptr && map == executable;
}

// True when this call of `name`, made from `caller`, is the one to fail; counts only the
// executable's calls of the named function.
bool Fails(const char *name, const void *caller) {
  static long calls = 0;
  const char *fault = getenv("QX_OPENSSL_FAULT");
  if (fault == nullptr || strcmp(fault, name) != 0 || !FromExecutable(caller)) return false;
  const char *at = getenv("QX_OPENSSL_FAULT_AT");
  long nth = at != nullptr ? strtol(at, nullptr, 10) : 1;
  return ++calls == nth;
}

template <typename Fn>
Fn Next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each wrapper: the failure value when this call is the one, else OpenSSL's own function.
// The caller's address is taken here, in the wrapper that the program called.
#define QX_FAULT_POINT(name, failure, ...)                         \
  do {                                                             \
    if (Fails(#name, __builtin_return_address(0))) return failure; \
    return Next<decltype(&name)>(#name)(__VA_ARGS__);              \
  } while (0)

extern "C" {

// The key.
BIGNUM *BN_new(void) { QX_FAULT_POINT(BN_new, nullptr); }

int BN_set_word(BIGNUM *a, BN_ULONG w) { QX_FAULT_POINT(BN_set_word, 0, a, w); }

EVP_PKEY_CTX *EVP_PKEY_CTX_new_from_name(OSSL_LIB_CTX *libctx, const char *name,
                                         const char *propquery) {
  QX_FAULT_POINT(EVP_PKEY_CTX_new_from_name, nullptr, libctx, name, propquery);
}

int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx) { QX_FAULT_POINT(EVP_PKEY_keygen_init, 0, ctx); }

int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX *ctx, int bits) {
  QX_FAULT_POINT(EVP_PKEY_CTX_set_rsa_keygen_bits, 0, ctx, bits);
}

int EVP_PKEY_CTX_set1_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, BIGNUM *pubexp) {
  QX_FAULT_POINT(EVP_PKEY_CTX_set1_rsa_keygen_pubexp, 0, ctx, pubexp);
}

int EVP_PKEY_generate(EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey) {
  QX_FAULT_POINT(EVP_PKEY_generate, 0, ctx, ppkey);
}

// The certificate and its serial number.
X509 *X509_new(void) { QX_FAULT_POINT(X509_new, nullptr); }

int X509_set_version(X509 *x, long version) { QX_FAULT_POINT(X509_set_version, 0, x, version); }

ASN1_INTEGER *ASN1_INTEGER_new(void) { QX_FAULT_POINT(ASN1_INTEGER_new, nullptr); }

int BN_rand(BIGNUM *rnd, int bits, int top, int bottom) {
  QX_FAULT_POINT(BN_rand, 0, rnd, bits, top, bottom);
}

ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai) {
  QX_FAULT_POINT(BN_to_ASN1_INTEGER, nullptr, bn, ai);
}

int X509_set_serialNumber(X509 *x, ASN1_INTEGER *serial) {
  QX_FAULT_POINT(X509_set_serialNumber, 0, x, serial);
}

ASN1_TIME *X509_gmtime_adj(ASN1_TIME *s, long adj) {
  QX_FAULT_POINT(X509_gmtime_adj, nullptr, s, adj);
}

int X509_set_pubkey(X509 *x, EVP_PKEY *pkey) { QX_FAULT_POINT(X509_set_pubkey, 0, x, pkey); }

int X509_NAME_add_entry_by_txt(X509_NAME *name, const char *field, int type,
                               const unsigned char *bytes, int len, int loc, int set) {
  QX_FAULT_POINT(X509_NAME_add_entry_by_txt, 0, name, field, type, bytes, len, loc, set);
}

int X509_set_issuer_name(X509 *x, const X509_NAME *name) {
  QX_FAULT_POINT(X509_set_issuer_name, 0, x, name);
}

int X509_sign(X509 *x, EVP_PKEY *pkey, const EVP_MD *md) {
  QX_FAULT_POINT(X509_sign, 0, x, pkey, md);
}

// The key store: created, its MAC set, written, read back and parsed.
PKCS12 *PKCS12_create(const char *pass, const char *name, EVP_PKEY *pkey, X509 *cert,
                      STACK_OF(X509) * ca, int nidKey, int nidCert, int iter, int macIter,
                      int keyType) {
  QX_FAULT_POINT(PKCS12_create, nullptr, pass, name, pkey, cert, ca, nidKey, nidCert, iter, macIter,
                 keyType);
}

int PKCS12_set_mac(PKCS12 *p12, const char *pass, int passlen, unsigned char *salt, int saltlen,
                   int iter, const EVP_MD *md) {
  QX_FAULT_POINT(PKCS12_set_mac, 0, p12, pass, passlen, salt, saltlen, iter, md);
}

int i2d_PKCS12_fp(FILE *fp, const PKCS12 *p12) { QX_FAULT_POINT(i2d_PKCS12_fp, 0, fp, p12); }

PKCS12 *d2i_PKCS12_fp(FILE *fp, PKCS12 **p12) { QX_FAULT_POINT(d2i_PKCS12_fp, nullptr, fp, p12); }

int PKCS12_parse(PKCS12 *p12, const char *pass, EVP_PKEY **pkey, X509 **cert,
                 STACK_OF(X509) * *ca) {
  QX_FAULT_POINT(PKCS12_parse, 0, p12, pass, pkey, cert, ca);
}

// The certificate as PEM text for the controller.
BIO *BIO_new(const BIO_METHOD *type) { QX_FAULT_POINT(BIO_new, nullptr, type); }

int PEM_write_bio_X509(BIO *out, const X509 *x) { QX_FAULT_POINT(PEM_write_bio_X509, 0, out, x); }

int BIO_read(BIO *b, void *data, int dlen) { QX_FAULT_POINT(BIO_read, -1, b, data, dlen); }

}  // extern "C"
