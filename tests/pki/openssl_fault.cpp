// Preloaded into a run of the provisioning tool: one OpenSSL call fails. QX_OPENSSL_FAULT
// names the call, QX_OPENSSL_FAULT_AT the call's ordinal in the process (1 when unset); that
// call returns the call's own failure value without running, every other call goes to OpenSSL.
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

namespace {

// True when this call of `name` is the one to fail; counts only calls of the named function.
bool Fails(const char *name) {
  static long calls = 0;
  const char *fault = getenv("QX_OPENSSL_FAULT");
  if (fault == nullptr || strcmp(fault, name) != 0) return false;
  const char *at = getenv("QX_OPENSSL_FAULT_AT");
  long nth = at != nullptr ? strtol(at, nullptr, 10) : 1;
  return ++calls == nth;
}

template <typename Fn>
Fn Next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int EVP_PKEY_generate(EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey) {
  if (Fails("EVP_PKEY_generate")) return 0;
  return Next<int (*)(EVP_PKEY_CTX *, EVP_PKEY **)>("EVP_PKEY_generate")(ctx, ppkey);
}

ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai) {
  if (Fails("BN_to_ASN1_INTEGER")) return nullptr;
  return Next<ASN1_INTEGER *(*)(const BIGNUM *, ASN1_INTEGER *)>("BN_to_ASN1_INTEGER")(bn, ai);
}

X509 *X509_new(void) {
  if (Fails("X509_new")) return nullptr;
  return Next<X509 *(*)(void)>("X509_new")();
}

int X509_sign(X509 *x, EVP_PKEY *pkey, const EVP_MD *md) {
  if (Fails("X509_sign")) return 0;
  return Next<int (*)(X509 *, EVP_PKEY *, const EVP_MD *)>("X509_sign")(x, pkey, md);
}

PKCS12 *PKCS12_create(const char *pass, const char *name, EVP_PKEY *pkey, X509 *cert,
                      STACK_OF(X509) * ca, int nidKey, int nidCert, int iter, int macIter,
                      int keyType) {
  if (Fails("PKCS12_create")) return nullptr;
  using Fn = PKCS12 *(*)(const char *, const char *, EVP_PKEY *, X509 *, STACK_OF(X509) *, int, int,
                         int, int, int);
  return Next<Fn>("PKCS12_create")(pass, name, pkey, cert, ca, nidKey, nidCert, iter, macIter,
                                   keyType);
}

int PKCS12_set_mac(PKCS12 *p12, const char *pass, int passlen, unsigned char *salt, int saltlen,
                   int iter, const EVP_MD *md) {
  if (Fails("PKCS12_set_mac")) return 0;
  using Fn = int (*)(PKCS12 *, const char *, int, unsigned char *, int, int, const EVP_MD *);
  return Next<Fn>("PKCS12_set_mac")(p12, pass, passlen, salt, saltlen, iter, md);
}

}  // extern "C"
