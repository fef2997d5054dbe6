// Invoke-HSAPKIHelper as a process on the emulated platform: the command line, -delete,
// -getControllerMode, -install (the key store inspected through OpenSSL, the transfer seen by
// the controller) under every scripted controller answer, and every failure path; and the
// certificate exchange operations that no command reaches, through pki-exchange-probe.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "qxharness.h"
#include "qxtest_files.h"
#include "qxtest_oslog.h"

namespace {

constexpr char kTool[] = "Invoke-HSAPKIHelper";
// These are paths as the tool sees them. sb.ReadFile and sb.WriteFile take them as they stand, but
// a direct system call such as stat, mkdir or symlink needs sb.HostPath around them, or it would
// touch the real machine's file system.
constexpr char kHsaDir[] = "/etc/cim/varden/sysmgmt/HSA";
constexpr char kKeyStore[] = "/etc/cim/varden/sysmgmt/HSA/rceclient.p12";
constexpr char kServerCert[] = "/etc/cim/varden/sysmgmt/HSA/rceserver.crt";
constexpr char kDefaultPassword[] = "Qx4k";  // of the default platform's settings
// The probe has the layout that StoreRequestHex builds: total 4 (04 00), chunk length 4 (04 00),
// offset 0 (00 00), then four data bytes. It is itself a complete one-chunk store, so tests that
// count requests must expect it ahead of the real certificate.
constexpr char kProbeRequest[] = "c0 db 00 01 04 00 04 00 00 00 74 65 73 74";
// This is a printf format, not the final text. The probe's status is filled in for %d before the
// comparison with the logged message, so it must keep exactly one integer conversion.
constexpr char kProbeFailureText[] =
    "Unable to send the client certificate to Korvo. The task failed with status %d. The "
    "failure can be for one of the following reasons: 1) IPMI command failure, 2) Error in "
    "certificate generation.";

// The clock of a run. A certificate of about 45 chunks takes some real milliseconds per
// chunk on the emulated controller, which the harness's thousandfold clock would turn into
// more than the 60-second limit; runs without scripted delays use the real clock, runs with
// them a clock forty times faster, which keeps the real time of a loaded machine's chunk
// exchanges to a few seconds of tool time, well inside the limits the cases test.
enum RunClock { CLOCK_REAL, CLOCK_SPED };
// libfaketime syntax: no offset from the real time, then a rate of 40. A wait of 61 s on this
// clock takes about 1.5 real seconds (61 / 40).
constexpr char kSpedClock[] = "+0 x40";

// Builds the options shared by the tool and the probe program. FAKETIME is set after the caller's
// map has been moved in, because the move replaces the whole map and would drop a value set
// earlier; for a sped-up run it also overrides any FAKETIME the caller passed.
qxh::RunOptions Options(std::vector<std::string> args, RunClock clock,
                        std::map<std::string, std::string> env = {}) {
  qxh::RunOptions opts;
  opts.args = std::move(args);
  opts.env = std::move(env);
  opts.fastClock = clock == CLOCK_SPED;
  if (clock == CLOCK_SPED) opts.env["FAKETIME"] = kSpedClock;
  return opts;
}

// The environment comes before the clock in the parameter list, so a test that needs just another
// clock passes {} for the environment.
qxh::RunResult RunTool(qxh::Sandbox &sb, std::vector<std::string> args,
                       std::map<std::string, std::string> env = {}, RunClock clock = CLOCK_REAL) {
  return sb.Run(kTool, Options(std::move(args), clock, std::move(env)));
}

// Runs the helper program that calls the exchange operations directly. The tests read an
// operation's result from its standard output, where it appears as a decimal number on a line of
// its own, not from the exit status.
qxh::RunResult RunProbe(qxh::Sandbox &sb, std::vector<std::string> args,
                        RunClock clock = CLOCK_REAL) {
  return sb.Run(QX_PKI_PROBE, Options(std::move(args), clock));
}

// Makes the directory and its missing parents. The search starts after the leading slash, so
// "/a/b" gives "/a" and then, when find returns npos and substr takes the whole string, "/a/b".
// The result of mkdir is ignored because an existing parent is the normal case; a real failure
// shows up later, when the test uses the directory.
void MakeDirs(const std::string &path) {
  std::string dir;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    dir = path.substr(0, pos);
    if (!dir.empty()) mkdir(dir.c_str(), 0755);
  }
}

// A fresh sandbox has no key store directory, so a test calls this first unless the missing
// directory is what it tests.
void MakeHsaDir(qxh::Sandbox &sb) { MakeDirs(sb.HostPath(kHsaDir)); }

// The result already lies on the host: tests hand it to stat without HostPath, unlike the key
// store paths above.
std::string IniPath(qxh::Sandbox &sb, const char *name) {
  return sb.PlatformDir() + "/install/ini/" + name;
}

// Returns no value when the file does not exist, which differs from an empty file.
// NoInstallDirectoryStillProvisions relies on that difference to show that nothing was written.
std::optional<std::string> AgentIni(qxh::Sandbox &sb) {
  return sb.ReadFile(IniPath(sb, "qxhsady64.ini"));
}

bool Exists(qxh::Sandbox &sb, const char *toolPath) {
  return qxtest::Exists(sb.HostPath(toolPath));
}

// Gives lower-case pairs with single blanks between them and none at the end, since the result is
// compared as text with the journal's requests. The buffer of 4 holds a blank, two digits and the
// terminating zero.
std::string Hex(const std::string &bytes) {
  std::string text;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast to unsigned char, a byte such as 0xC0 would be sign-extended where char is
    // signed and would print as more than two digits.
    snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(bytes[i]));
    text += buf;
  }
  return text;
}

// Builds the expected request for one chunk: four fixed bytes, then total, chunk length and offset
// as 16-bit little-endian numbers, then the data. For the second chunk of a 51-byte certificate
// (total 51, offset 25, 25 bytes) the numbers are 33 00, 19 00 and 19 00. The high byte of the
// chunk length is a constant zero, so a chunk must stay below 256 bytes; total and offset must fit
// in 16 bits.
std::string StoreRequestHex(size_t total, size_t offset, const std::string &chunk) {
  std::string head;
  head += '\xc0';
  head += '\xdb';
  // Zero bytes are appended as single characters, because a string literal would end at its first
  // zero and add nothing.
  head += '\x00';
  head += '\x01';
  head += static_cast<char>(total & 0xFF);
  head += static_cast<char>(total >> 8);
  head += static_cast<char>(chunk.size());
  head += '\x00';
  head += static_cast<char>(offset & 0xFF);
  head += static_cast<char>(offset >> 8);
  return Hex(head + chunk);
}

// The request bytes of every certificate exchange the tool made, in order.
std::vector<std::string> CertRequests(qxh::Sandbox &sb, const char *call = "QXHIPMCommandRetry") {
  // Stores are journaled under QXHIPMCommandRetry, the default here, and reads of the server
  // certificate under QXHIPMCommand. A test of the read path must name that call, or it would look
  // at an empty list.
  std::vector<std::string> requests;
  for (const qxh::json &r : sb.JournalCalls(call)) requests.push_back(r.value("request", ""));
  return requests;
}

// The requests that a store of `cert` is made of.
std::vector<std::string> ExpectedStore(const std::string &cert) {
  std::vector<std::string> requests;
  // A certificate of 51 bytes gives chunks of 25, 25 and 1 at offsets 0, 25 and 50, as substr
  // stops at the end of the text. One of 50 bytes gives two chunks and no empty third one; an
  // empty certificate gives no request.
  for (size_t off = 0; off < cert.size(); off += 25) {
    requests.push_back(StoreRequestHex(cert.size(), off, cert.substr(off, 25)));
  }
  return requests;
}

// The letters repeat after 26 bytes, while stores use chunks of 25 and reads chunks of 27.
// Neighbouring chunks therefore start with different letters (offset 0 with a, 25 with z, 27 with
// b), so swapped or repeated chunks change the text.
std::string Pattern(size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// ---------------------------------------------------------------- key store inspection

// The legacy provider (for the 40-bit RC2 certificate safe) and the default one, loaded once
// for the test process and kept (held here, so that a leak check at the end finds them).
bool LoadProviders() {
  // Loading a provider explicitly stops OpenSSL from loading the default one by itself. Both are
  // therefore loaded here; with the legacy provider alone, the ordinary algorithms the checks use
  // would be missing.
  static OSSL_PROVIDER *const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER *const standard = OSSL_PROVIDER_load(nullptr, "default");
  return legacy != nullptr && standard != nullptr;
}

// Reads the iteration count out of the parameters of a password-based encryption algorithm. It
// returns -1 when the parameters are not a sequence or do not decode, which no expected count
// equals, so the caller's comparison fails and no null pointer is followed.
int PbeIterations(const X509_ALGOR *alg) {
  const ASN1_OBJECT *oid = nullptr;
  int ptype = 0;
  const void *pval = nullptr;
  X509_ALGOR_get0(&oid, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE) return -1;
  ASN1_TYPE *param = ASN1_TYPE_new();
  // ASN1_TYPE_set1 copies the value. The parameter from X509_ALGOR_get0 still belongs to the
  // algorithm, so freeing param below leaves the key store's own data intact.
  ASN1_TYPE_set1(param, ptype, pval);
  PBEPARAM *pbe =
      static_cast<PBEPARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), param));
  long iter = pbe ? ASN1_INTEGER_get(pbe->iter) : -1;
  PBEPARAM_free(pbe);
  ASN1_TYPE_free(param);
  return static_cast<int>(iter);
}

// The object identifier is borrowed from the algorithm and must not be freed.
int AlgNid(const X509_ALGOR *alg) {
  const ASN1_OBJECT *oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  return OBJ_obj2nid(oid);
}

// Returns the raw bytes of the attribute, or an empty string when it is absent or not an octet
// string. An empty result cannot equal a 20-byte SHA-1 digest, so a missing identifier fails the
// comparison in InspectKeyStore.
std::string LocalKeyId(const PKCS12_SAFEBAG *bag) {
  const ASN1_TYPE *t = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (t == nullptr || t->type != V_ASN1_OCTET_STRING) return "";
  return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(t->value.octet_string)),
                     ASN1_STRING_length(t->value.octet_string));
}

// PKCS12_get_friendlyname allocates its result, or returns null when the bag has no name. The text
// is copied before the buffer is released, and OPENSSL_free accepts null.
std::string FriendlyName(PKCS12_SAFEBAG *bag) {
  char *name = PKCS12_get_friendlyname(bag);
  std::string text = name ? name : "";
  OPENSSL_free(name);
  return text;
}

// Returns the 20 raw digest bytes, not hex, to match the form in which the local key identifier is
// stored in the bags.
std::string CertSha1(X509 *cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha1(), md, &len);
  return std::string(reinterpret_cast<char *>(md), len);
}

std::string Pem(X509 *cert) {
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char *data = nullptr;
  // The pointer refers to memory inside the BIO and the data has no terminating zero. The string
  // must be built from the length, and before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(len));
  BIO_free(bio);
  return text;
}

// Returns the entry's text and puts its type in *pNid. When there is no entry at that index *pNid
// is left alone, so the caller sets it beforehand.
std::string EntryText(X509_NAME *name, int index, int *pNid) {
  X509_NAME_ENTRY *e = X509_NAME_get_entry(name, index);
  if (e == nullptr) return "";
  *pNid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
  ASN1_STRING *s = X509_NAME_ENTRY_get_data(e);
  return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)),
                     ASN1_STRING_length(s));
}

// Converts to seconds since 1970 in UTC; timegm is used because mktime would apply the local time
// zone. A time that cannot be read becomes 0, which falls outside the range CheckCertificate
// accepts for the start.
time_t AsnTime(const ASN1_TIME *t) {
  struct tm tm;
  if (ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

// Reads the key store back and checks its stored form; returns the certificate and the key.
void InspectKeyStore(const std::string &der, X509 **ppCert, EVP_PKEY **ppKey) {
  // ASSERT macros return from the function they stand in, which therefore has to be void, and the
  // results leave through pointers set at the very end. Callers start with null pointers and check
  // the certificate after the call, since a failed ASSERT here ends this function but not the
  // test. On success the caller owns and frees both objects.
  ASSERT_TRUE(LoadProviders());
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(p12, nullptr) << "not a PKCS#12 key store";

  // MAC: SHA-1, one iteration (the iterations field absent), verifies with the password.
  const ASN1_OCTET_STRING *mac = nullptr, *salt = nullptr;
  const X509_ALGOR *macAlg = nullptr;
  const ASN1_INTEGER *macIter = nullptr;
  PKCS12_get0_mac(&mac, &macAlg, &salt, &macIter, p12);
  ASSERT_NE(macAlg, nullptr) << "no MAC";
  EXPECT_EQ(AlgNid(macAlg), NID_sha1) << "MAC digest";
  // The format leaves out the iteration count when it has its default of 1, and OpenSSL then hands
  // back a null pointer. Null is thus the expected result here, and a field holding any number
  // fails the check.
  EXPECT_EQ(macIter, nullptr) << "MAC iterations field present";
  EXPECT_EQ(PKCS12_verify_mac(p12, kDefaultPassword, -1), 1) << "MAC with the password";
  // The second password differs from the right one just in the case of its last letter, so this
  // also shows that case matters. The length -1 tells OpenSSL to measure the string itself.
  EXPECT_EQ(PKCS12_verify_mac(p12, "Qx4K", -1), 0) << "MAC with another password";

  STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
  ASSERT_NE(safes, nullptr);
  ASSERT_EQ(sk_PKCS7_num(safes), 2) << "one safe for the certificate, one for the key";
  X509 *bagCert = nullptr;
  std::string certBagKeyId, keyBagKeyId, certBagName, keyBagName;
  int keyBags = 0, certBags = 0;
  for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
    PKCS7 *p7 = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
    int type = OBJ_obj2nid(p7->type);
    // The type of the safe decides how it is opened: the certificate's is encrypted as a whole and
    // needs the password, the key's is plain because the key bag inside carries its own
    // encryption. The bag checks below confirm that neither bag sits in the other kind of safe.
    if (type == NID_pkcs7_encrypted) {
      const X509_ALGOR *alg = p7->d.encrypted->enc_data->algorithm;
      EXPECT_EQ(AlgNid(alg), NID_pbe_WithSHA1And40BitRC2_CBC) << "certificate safe algorithm";
      EXPECT_EQ(PbeIterations(alg), 2048) << "certificate safe iterations";
      // This decryption uses 40-bit RC2, which the legacy provider supplies; without LoadProviders
      // it would return null and stop at the check after the branch.
      bags = PKCS12_unpack_p7encdata(p7, kDefaultPassword, -1);
    } else {
      EXPECT_EQ(type, NID_pkcs7_data) << "key safe";
      bags = PKCS12_unpack_p7data(p7);
    }
    ASSERT_NE(bags, nullptr) << "safe " << i;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, j);
      int nid = PKCS12_SAFEBAG_get_nid(bag);
      if (nid == NID_pkcs8ShroudedKeyBag) {
        ++keyBags;
        EXPECT_EQ(type, NID_pkcs7_data) << "key bag in the plain safe";
        const X509_ALGOR *alg = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        EXPECT_EQ(AlgNid(alg), NID_pbe_WithSHA1And3_Key_TripleDES_CBC) << "key bag algorithm";
        EXPECT_EQ(PbeIterations(alg), 2048) << "key bag iterations";
        keyBagKeyId = LocalKeyId(bag);
        keyBagName = FriendlyName(bag);
      } else if (nid == NID_certBag) {
        ++certBags;
        EXPECT_EQ(type, NID_pkcs7_encrypted) << "certificate bag in the encrypted safe";
        // This call returns a certificate of its own, independent of the bag, so it outlives the
        // freeing of the bags and is released separately further down.
        bagCert = PKCS12_SAFEBAG_get1_cert(bag);
        certBagKeyId = LocalKeyId(bag);
        certBagName = FriendlyName(bag);
      } else {
        ADD_FAILURE() << "unexpected bag " << nid;
      }
    }
    // The identifiers and names were copied into strings above, so nothing points into the bags
    // any more.
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  EXPECT_EQ(keyBags, 1);
  EXPECT_EQ(certBags, 1);
  ASSERT_NE(bagCert, nullptr);
  // Both bags must carry the certificate's SHA-1 digest as local key identifier. This is what ties
  // the key to its certificate when a reader of the store looks for the matching pair.
  std::string sha1 = CertSha1(bagCert);
  EXPECT_EQ(certBagKeyId, sha1) << "local key id of the certificate bag";
  EXPECT_EQ(keyBagKeyId, sha1) << "local key id of the key bag";
  EXPECT_EQ(certBagName, "hsaclient");
  EXPECT_EQ(keyBagName, "hsaclient");
  X509_free(bagCert);

  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  // After the check of the stored form, the store is opened the way an ordinary client would do
  // it. The certificate and key handed to the caller come from this call, not from the bags walked
  // above.
  ASSERT_EQ(PKCS12_parse(p12, kDefaultPassword, &key, &cert, nullptr), 1)
      << "parse with the password";
  PKCS12_free(p12);
  *ppCert = cert;
  *ppKey = key;
}

// Checks the contents of the generated certificate and its key. The arguments before and after are
// times taken around the run; they bracket the moment of creation, which the test cannot know
// exactly.
void CheckCertificate(X509 *cert, EVP_PKEY *key, time_t before, time_t after) {
  // The version is stored counting from zero, so 2 stands for version 3.
  EXPECT_EQ(X509_get_version(cert), 2) << "version 3";
  BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  // A bit count of exactly 64 means that the highest of the 64 bits is set. A serial drawn without
  // forcing that bit would be shorter in about half of the runs, and this check would fail now and
  // then.
  EXPECT_EQ(BN_num_bits(serial), 64) << "64-bit serial with the top bit set";
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);

  X509_NAME *subject = X509_get_subject_name(cert);
  ASSERT_EQ(X509_NAME_entry_count(subject), 3);
  const struct {
    int nid;
    const char *text;
  } entries[] = {{NID_countryName, "US"},
                 {NID_organizationName, "Varden Inc."},
                 {NID_commonName, "HSA-Client"}};
  for (int i = 0; i < 3; ++i) {
    int nid = 0;
    EXPECT_EQ(EntryText(subject, i, &nid), entries[i].text) << "subject entry " << i;
    EXPECT_EQ(nid, entries[i].nid) << "subject entry " << i;
  }
  // X509_NAME_cmp returns 0 for equal names. Subject and issuer being the same goes with the
  // self-signature check below.
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert)), 0) << "issuer is the subject";
  EXPECT_EQ(X509_get_ext_count(cert), 0) << "no extensions";

  time_t notBefore = AsnTime(X509_get0_notBefore(cert));
  time_t notAfter = AsnTime(X509_get0_notAfter(cert));
  // Validity starts one day (86400 s) before the run. A run between 1000000 and 1000005 may thus
  // give a start from 913599 to 913606, including one second of slack on both sides.
  EXPECT_GE(notBefore, before - 86400 - 1);
  EXPECT_LE(notBefore, after - 86400 + 1);
  // The end lies 315360000 s, or 3650 days, after the run, so the whole span is that plus the one
  // day before it. The extra second allowed covers the clock ticking over between the setting of
  // the two ends.
  EXPECT_GE(notAfter - notBefore, 86400 + 315360000);
  EXPECT_LE(notAfter - notBefore, 86400 + 315360000 + 1);

  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1) << "self-signature";
  EXPECT_EQ(X509_check_private_key(cert, key), 1) << "key of the certificate";
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  BIGNUM *e = nullptr;
  // The call allocates e because it is passed in as null, so it has to be freed here.
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &e), 1);
  EXPECT_TRUE(BN_is_word(e, 65537));
  BN_free(e);
  // The whole key checked: both factors prime, the exponents and the coefficient consistent.
  EVP_PKEY_CTX *check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(EVP_PKEY_check(check), 1) << "key validation";
  EVP_PKEY_CTX_free(check);
}

// BN_bn2hex allocates the text, which is copied before it is released. The result serves for
// comparing two serials, not for display.
std::string SerialHex(X509 *cert) {
  BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char *hex = BN_bn2hex(bn);
  std::string text = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  return text;
}

// With a null pointer on entry, i2d_PUBKEY allocates the buffer itself and returns its length.
// Comparing this encoding compares the complete public keys.
std::string PublicKeyDer(X509 *cert) {
  unsigned char *der = nullptr;
  int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  std::string bytes(reinterpret_cast<char *>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return bytes;
}

// Returns what the emulated controller holds as client certificate after a completed transfer. A
// missing or non-string entry gives an empty string, so tests can compare with "" to show that
// nothing was stored.
std::string ClientCertOfController(qxh::Sandbox &sb) {
  qxh::json state = sb.State();
  const qxh::json &cert = state["controller"]["clientCert"];
  return cert.is_string() ? cert.get<std::string>() : std::string();
}

// ---------------------------------------------------------------- command line

TEST(PkiCommandLine, AnythingButOneKnownWordIsRefusedSilently) {
  // The cases cover no argument, two arguments, wrong case, a missing dash, a trailing blank and
  // an empty word. They show that the match is exact and that even two known words together are
  // refused.
  const std::vector<std::vector<std::string>> cases = {
      {},          {"-install", "-delete"}, {"-delete", "-delete"}, {"-Install"}, {"install"},
      {"-DELETE"}, {"-getcontrollermode"},  {"-install "},          {""},         {"-h"},
  };
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  // The old key store acts as a marker: a refused command line that still reached -install or
  // -delete would replace or remove it.
  sb.WriteFile(kKeyStore, "old key store", 0600);
  for (const auto &args : cases) {
    std::string label = "args:";
    for (const auto &a : args) label += " [" + a + "]";
    qxh::RunResult r = RunTool(sb, args);
    EXPECT_EQ(r.exitStatus, 255) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, "") << label;
  }
  // One sandbox serves all the cases, so a single look at the journal and the file after the loop
  // covers every run.
  EXPECT_TRUE(sb.Journal().empty()) << "no platform call for a refused command line";
  EXPECT_EQ(sb.ReadFile(kKeyStore).value_or(""), "old key store");
}

// ---------------------------------------------------------------- -delete

TEST(PkiDelete, NeitherFileExists) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  qxh::RunResult r = RunTool(sb, {"-delete"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Unlike the test above, the directory itself is missing here. Deleting is still a success, as
// there is nothing left to remove.
TEST(PkiDelete, NoDirectoryAtAll) {
  qxh::Sandbox sb;
  qxh::RunResult r = RunTool(sb, {"-delete"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
}

TEST(PkiDelete, RemovesBothFilesAndKeepsTheCapability) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  sb.WriteFile(kKeyStore, "key store", 0600);
  sb.WriteFile(kServerCert, "server certificate", 0644);
  const std::string ini = "[Korvo TLS Capability]\nTLSCapable=TRUE\n";
  sb.WriteFile(IniPath(sb, "qxhsady64.ini"), ini, 0644);
  qxh::RunResult r = RunTool(sb, {"-delete"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists(sb, kKeyStore));
  EXPECT_FALSE(Exists(sb, kServerCert));
  EXPECT_EQ(AgentIni(sb).value_or(""), ini);
  // The unchanged file alone would not reveal a rewrite with the same value, so the journal is
  // checked for a write as well.
  EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty());
}

// ---------------------------------------------------------------- -getControllerMode

TEST(PkiControllerMode, Table) {
  // The printed number and the exit status differ because a process passes on just the low 8 bits
  // of its status: 300 becomes 44 (300 - 256), -3 becomes 253 and -1 becomes 255. The firmware
  // rows fix the borders: 2.70 and 4.0 are accepted, 2.69 and 3.50 are not. The two replies that
  // differ in their last newline show that it belongs to the match.
  const struct {
    const char *label;
    const char *scenario;
    const char *out;
    int exitStatus;
  } cases[] = {
      {"default platform: AHCI", "", "0\n", 0},
      {"RAID mode", R"({"controller":{"attributes":{"BIOS.SataSettings.EmbSata":"RaidMode"}}})",
       "-1\n", 255},
      {"firmware 2.70", R"({"controller":{"fwVersion":{"major":2,"minor":70}}})", "0\n", 0},
      {"firmware 2.69", R"({"controller":{"fwVersion":{"major":2,"minor":69}}})", "-1\n", 255},
      {"firmware 3.50", R"({"controller":{"fwVersion":{"major":3,"minor":50}}})", "-1\n", 255},
      {"firmware 4.0", R"({"controller":{"fwVersion":{"major":4,"minor":0}}})", "0\n", 0},
      {"reply with the final newline",
       R"({"controller":{"ctlcfg":{"status":0,"reply":"EmbSata=AhciMode\n"}}})", "0\n", 0},
      {"reply without the final newline",
       R"({"controller":{"ctlcfg":{"status":0,"reply":"EmbSata=AhciMode"}}})", "-1\n", 255},
      {"reply without EmbSata",
       R"({"controller":{"ctlcfg":{"status":0,"reply":"SataMode=AhciMode\n"}}})", "-1\n", 255},
      {"passthrough fails with 5", R"({"controller":{"ctlcfg":5}})", "5\n", 5},
      {"passthrough fails with 300", R"({"controller":{"ctlcfg":300}})", "300\n", 44},
      {"passthrough fails with -3", R"({"controller":{"ctlcfg":-3}})", "-3\n", 253},
      {"no controller", R"({"controller":{"present":false}})", "-1\n", 255},
  };
  for (const auto &c : cases) {
    qxh::Sandbox sb(c.scenario);
    qxh::RunResult r = RunTool(sb, {"-getControllerMode"});
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    std::vector<qxh::json> calls = sb.JournalCalls("QXHIPMCtlcfgPassthru");
    // The query is made once in every row, including those refused for their firmware and the one
    // without a controller. An early return added ahead of the query would change that.
    ASSERT_EQ(calls.size(), 1u) << c.label;
    // The blank at the end belongs to the command as it is sent.
    EXPECT_EQ(calls[0].value("command", ""), "ctlcfg get BIOS.SataSettings.EmbSata ") << c.label;
  }
}

// ---------------------------------------------------------------- -install

TEST(PkiInstall, DefaultPlatformMakesTheKeyStoreAndSendsItsCertificate) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  // The times are taken directly around the run, which uses the real clock. On the sped-up clock
  // the tool's time would run ahead of the test's and the validity check would not hold.
  time_t before = time(nullptr);
  qxh::RunResult r = RunTool(sb, {"-install"});
  time_t after = time(nullptr);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  struct stat st;
  ASSERT_EQ(stat(sb.HostPath(kKeyStore).c_str(), &st), 0);
  // The mask 07777 keeps the permission bits along with set-user, set-group and sticky, so a stray
  // special bit would fail the check too.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "key store owner-only";
  std::optional<std::string> der = sb.ReadFile(kKeyStore);
  ASSERT_TRUE(der.has_value());
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
  InspectKeyStore(*der, &cert, &key);
  ASSERT_NE(cert, nullptr);
  CheckCertificate(cert, key, before, after);

  // The probe, then the certificate read back, in PEM, chunk by chunk.
  std::string pem = Pem(cert);
  // The expected list is built from the certificate found in the key store, not from what was
  // sent. Equality therefore proves that the controller received the stored certificate, whole, in
  // order and with no other store request.
  std::vector<std::string> expected = {kProbeRequest};
  for (const std::string &req : ExpectedStore(pem)) expected.push_back(req);
  EXPECT_EQ(CertRequests(sb), expected);
  for (const qxh::json &rec : sb.JournalCalls("QXHIPMCommandRetry")) {
    EXPECT_EQ(rec.value("attempts", 0), 180);
    EXPECT_EQ(rec.value("rspLen", 0), 7 /* as expected */);
  }
  // The probe also went through the store operation, so this confirms that the real certificate
  // replaced whatever the probe left behind.
  EXPECT_EQ(ClientCertOfController(sb), pem);
  EXPECT_NE(AgentIni(sb).value_or("").find("[Korvo TLS Capability]\nTLSCapable=TRUE\n"),
            std::string::npos);
  EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty());
  EXPECT_FALSE(Exists(sb, kServerCert));
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(PkiInstall, ReplacesAnOldKeyStoreWithAnOwnerOnlyOne) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  // The old file is readable by all on purpose: writing into it in place would keep its 0644 mode,
  // and the mode check below would fail.
  sb.WriteFile(kKeyStore, "old, readable by all", 0644);
  qxh::RunResult r = RunTool(sb, {"-install"});
  ASSERT_EQ(r.exitStatus, 0);
  struct stat st;
  ASSERT_EQ(stat(sb.HostPath(kKeyStore).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(sb.ReadFile(kKeyStore).value_or(""), "old, readable by all");
}

// A symbolic link at the key store path is removed, never written through: the key store is
// a new owner-only file and the link's target keeps its content.
TEST(PkiInstall, SymbolicLinkAtTheKeyStorePathIsNotFollowed) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  const std::string target = std::string(kHsaDir) + "/elsewhere";
  sb.WriteFile(target, "another file", 0644);
  // The link target is a bare name, resolved relative to the link's own directory. It therefore
  // means the same file on the host and for the tool, and needs no path translation.
  ASSERT_EQ(symlink("elsewhere", sb.HostPath(kKeyStore).c_str()), 0) << strerror(errno);
  qxh::RunResult r = RunTool(sb, {"-install"});
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  struct stat st;
  // lstat looks at the entry itself. With stat, a link that was still there would pass as the
  // regular file it points to.
  ASSERT_EQ(lstat(sb.HostPath(kKeyStore).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file, not the link";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(sb.ReadFile(target).value_or(""), "another file");
}

// A directory at the key store path cannot be replaced by the new store: the run fails with
// the rename's error, the directory keeps its content, no temporary is left beside it and
// no certificate reaches the controller.
TEST(PkiInstall, DirectoryAtTheKeyStorePathFailsWithItsError) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  ASSERT_EQ(mkdir(sb.HostPath(kKeyStore).c_str(), 0755), 0) << strerror(errno);
  const std::string inside = std::string(kKeyStore) + "/kept";
  sb.WriteFile(inside, "kept", 0644);
  qxh::RunResult r = RunTool(sb, {"-install"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "Failed to Open: 21 Is a directory\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.ReadFile(inside).value_or(""), "kept");
  // The directory standing in for the key store is the sole entry allowed. A temporary file that
  // was written but not cleaned up after the failed rename would appear here.
  EXPECT_EQ(qxtest::ListDir(sb.HostPath(kHsaDir)), std::vector<std::string>{"rceclient.p12"})
      << "no temporary left";
  // The store must be in place before the certificate is sent, so a failure at this point leaves
  // the probe as the one request made.
  EXPECT_EQ(CertRequests(sb), std::vector<std::string>{kProbeRequest});
}

TEST(PkiInstall, TwoRunsGiveDifferentKeysAndSerials) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  std::vector<std::pair<std::string, std::string>> seen;
  // Both runs share a sandbox, so the second also replaces the store of the first. Comparing
  // serials and keys separately shows that neither is fixed or derived from data that stays the
  // same between runs.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunTool(sb, {"-install"}).exitStatus, 0) << "run " << run;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    InspectKeyStore(sb.ReadFile(kKeyStore).value_or(""), &cert, &key);
    ASSERT_NE(cert, nullptr);
    seen.emplace_back(SerialHex(cert), PublicKeyDer(cert));
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EXPECT_NE(seen[0].first, seen[1].first) << "serials";
  EXPECT_NE(seen[0].second, seen[1].second) << "keys";
}

TEST(PkiInstall, ProvisionedPasswordProtectsTheKeyStore) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  qxh::RunOptions opts;
  opts.args = {"provision-password"};
  // The password goes in through standard input, followed by the newline that ends the line. The
  // MAC check further down shows that the newline does not become part of the password.
  opts.stdinData = "N3w!pw\n";
  opts.env = {{"QXHSA_PLATFORM_DIR", sb.PlatformDir()}};
  qxh::RunResult p = sb.Run("hsaplatform", opts);
  ASSERT_EQ(p.exitStatus, 0) << p.out;
  EXPECT_EQ(p.out.find("N3w!pw"), std::string::npos) << "password shown";
  struct stat st;
  ASSERT_EQ(stat(IniPath(sb, "qxhsapki.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(RunTool(sb, {"-install"}).exitStatus, 0);
  std::string der = sb.ReadFile(kKeyStore).value_or("");
  const unsigned char *q = reinterpret_cast<const unsigned char *>(der.data());
  ASSERT_TRUE(LoadProviders());
  PKCS12 *p12 = d2i_PKCS12(nullptr, &q, static_cast<long>(der.size()));
  ASSERT_NE(p12, nullptr);
  // Both checks are needed: the new password opens the store, and the default one no longer does,
  // so the tool really reads the settings file and has no fallback to a fixed password.
  EXPECT_EQ(PKCS12_verify_mac(p12, "N3w!pw", -1), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12, kDefaultPassword, -1), 0);
  PKCS12_free(p12);
  // Neither the password nor the settings are in the journal.
  std::string settings = sb.ReadFile(IniPath(sb, "qxhsapki.ini")).value_or("");
  std::vector<std::string> values;
  // Cuts the stored value of both keys out of the settings file, from behind the equals sign to
  // the end of the line. Requiring the key first matters, because a value that was never found
  // could not be searched for in the journal.
  for (const char *key : {"pEncodeKey=", "pEncryptPass="}) {
    size_t at = settings.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    at += strlen(key);
    values.push_back(settings.substr(at, settings.find('\n', at) - at));
  }
  for (const qxh::json &rec : sb.Journal()) {
    std::string line = rec.dump();
    EXPECT_EQ(line.find("N3w!pw"), std::string::npos) << line;
    for (const std::string &value : values) EXPECT_EQ(line.find(value), std::string::npos) << line;
  }
}

// The settings are read from the owner-only file, and what was read is journaled as withheld.
TEST(PkiInstall, PasswordSettingsAreNotJournaled) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  ASSERT_EQ(RunTool(sb, {"-install"}).exitStatus, 0);
  std::vector<qxh::json> reads = sb.JournalCalls("SMReadINIPathFileValue");
  std::vector<std::string> keys;
  for (const qxh::json &rec : reads) {
    keys.push_back(rec.value("key", ""));
    EXPECT_EQ(rec.value("section", ""), "Client Key Store") << rec.dump();
    EXPECT_EQ(rec.value("path", ""), IniPath(sb, "qxhsapki.ini")) << rec.dump();
    // The journal entry keeps the path, section and key of the read but a placeholder for the
    // value. The status of 0 next to it shows that the read worked, so the placeholder does not
    // stand for a missing setting.
    EXPECT_EQ(rec.value("value", ""), "(withheld)") << rec.dump();
    EXPECT_EQ(rec.value("status", -1), 0) << rec.dump();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"pEncodeKey", "pEncryptPass"}));
  for (const qxh::json &rec : sb.Journal()) {
    std::string line = rec.dump();
    // Searching for the beginning of a value, not all of it, also finds a copy that was cut short.
    EXPECT_EQ(line.find("dD2f8YIzFxlWQry"), std::string::npos) << line;
    EXPECT_EQ(line.find("M16hGPp"), std::string::npos) << line;
  }
}

// The encrypted password goes to the decryption with its decoded length, whatever it is; a
// key of another length than 32 bytes never does (the decryption reads 32 key bytes).
TEST(PkiInstall, DecryptionTakesTheEncryptedPasswordWithItsLength) {
  // The lengths follow from base64, where 4 characters carry 3 bytes and one padding sign takes
  // one byte away. So 44 characters with one sign give 32 bytes, 20 without padding give 15, and
  // 44 without padding give 33, one byte more than the key may have.
  const struct {
    const char *label;
    const char *encodeKey;
    const char *encryptPass;
    int decryptCalls;
    long long encryptedLength;
  } cases[] = {
      {"encrypted password of 32 bytes", "dD6m8APiJuyMOco+Ohcakbse49CPM5aRFFmyaAIpVF3=",
       "M16hGPp+SvNEvBa6KA1axDNeoRj6fkrzRLwWuigNWsQ=", 1, 32},
      {"encrypted password of 15 bytes",
       "dD6m8APiJuyMOco+Ohcakbse49CPM5aRFFmyaAIpVF3=", "M16hGPp+SvNEvBa6KA1a", 1, 15},
      {"key of 33 bytes", "dD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTU8A",
       "M16hGPp+SvNEvBa6KA1axA==", 0, 0},
  };
  for (const auto &c : cases) {
    qxh::Sandbox sb;
    MakeHsaDir(sb);
    sb.WriteFile(kKeyStore, "old key store", 0600);
    sb.WriteFile(IniPath(sb, "qxhsapki.ini"),
                 std::string("[Client Key Store]\npEncodeKey=") + c.encodeKey +
                     "\npEncryptPass=" + c.encryptPass + "\n",
                 0600);
    qxh::RunResult r = RunTool(sb, {"-install"});
    EXPECT_EQ(r.exitStatus, 255) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    // The old store is gone even though no new one could be made, the same outcome that
    // ExpectFailureRemovesTheKeyStore demands of other failures.
    EXPECT_FALSE(Exists(sb, kKeyStore)) << c.label;
    std::vector<qxh::json> calls = sb.JournalCalls("HsaLXPBKDF2PasswordDecrypt");
    ASSERT_EQ(static_cast<int>(calls.size()), c.decryptCalls) << c.label;
    if (c.decryptCalls == 1) {
      EXPECT_EQ(calls[0].value("encryptedLength", 0LL), c.encryptedLength) << c.label;
      // The decryption rejects both encrypted passwords with status 2. The point of these rows is
      // that it was asked at all and was given the decoded length unchanged.
      EXPECT_EQ(calls[0].value("status", 0), 2) << c.label;
    }
  }
}

TEST(PkiProvisionPassword, RefusesPasswordsTheSettingsCannotHold) {
  const struct {
    const char *label;
    const char *input;
  } cases[] = {{"16 characters", "1234567890123456\n"},
               {"empty line", "\n"},
               {"nothing", ""},
               {"a tab", "ab\tcd\n"}};
  for (const auto &c : cases) {
    qxh::Sandbox sb;
    // The settings are read before the attempt, so the comparison at the end shows that a refused
    // password leaves the earlier one in force.
    std::string before = sb.ReadFile(IniPath(sb, "qxhsapki.ini")).value_or("");
    qxh::RunOptions opts;
    opts.args = {"provision-password"};
    opts.stdinData = c.input;
    qxh::RunResult r = sb.Run("hsaplatform", opts);
    EXPECT_EQ(r.exitStatus, 1) << c.label;
    // rfind with position 0 can match just at the start, which makes this a test for the prefix;
    // the wording after it stays open.
    EXPECT_EQ(r.err.rfind("hsaplatform: ", 0), 0u) << c.label << ": " << r.err;
    EXPECT_EQ(sb.ReadFile(IniPath(sb, "qxhsapki.ini")).value_or(""), before) << c.label;
  }
}

// Without root the settings file cannot be read: the run fails cleanly and makes no key store.
TEST(PkiInstall, UnprivilegedRunFails) {
  qxh::Sandbox sb;
  MakeHsaDir(sb);
  qxh::RunOptions opts = Options({"-install"}, CLOCK_REAL);
  // Just the user differs from an ordinary install; the command line and the clock are the same.
  opts.asUser = true;
  qxh::RunResult r = sb.Run(kTool, opts);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  // (Standard error holds the platform's own report that the controller's state, owned by
  // root, cannot be written by this user.)
  EXPECT_FALSE(Exists(sb, kKeyStore));
}

TEST(PkiInstall, ProbeAnsweredNoCertificateTransfer) {
  // Completion codes 193 (0xC1) and 3 are both taken to mean that the controller has no
  // certificate transfer. That is no error: the run exits with 0, but removes both files and
  // records the capability as FALSE.
  for (const char *code : {"193", "3"}) {
    std::string label = std::string("probe completion code ") + code;
    qxh::Sandbox sb(std::string(R"({"controller":{"certTransfer":{"storeCompletion":)") + code +
                    "}}}");
    MakeHsaDir(sb);
    sb.WriteFile(kKeyStore, "old key store", 0600);
    sb.WriteFile(kServerCert, "old server certificate", 0644);
    qxh::RunResult r = RunTool(sb, {"-install"});
    EXPECT_EQ(r.exitStatus, 0) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_FALSE(Exists(sb, kKeyStore)) << label;
    EXPECT_FALSE(Exists(sb, kServerCert)) << label;
    EXPECT_NE(AgentIni(sb).value_or("").find("TLSCapable=FALSE\n"), std::string::npos) << label;
    // The probe's answer settles the matter, so no chunk of a certificate may follow it.
    EXPECT_EQ(CertRequests(sb), std::vector<std::string>{kProbeRequest}) << label;
    EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty()) << label;
  }
}

TEST(PkiInstall, ProbeFailingOtherwiseIsLoggedAndTheRunGoesOn) {
  // Lists in a scenario are used up in the order of the requests: the first entry answers the
  // probe, the next the first chunk of the certificate. A failed probe with any of these results
  // is logged, but the certificate is still made and sent.
  const struct {
    const char *label;
    const char *scenario;
    int probeStatus;
    RunClock clock;
  } cases[] = {
      {"probe answered 0xD4", R"({"controller":{"certTransfer":{"storeCompletion":[212,0]}}})", 212,
       CLOCK_REAL},
      {"probe acknowledged after 61 s", R"({"controller":{"certTransfer":{"storeDelay":[61,0]}}})",
       2, CLOCK_SPED},
  };
  for (const auto &c : cases) {
    qxh::Sandbox sb(c.scenario);
    MakeHsaDir(sb);
    qxh::RunResult r = RunTool(sb, {"-install"}, {}, c.clock);
    EXPECT_EQ(r.exitStatus, 0) << c.label << ": " << r.out;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_TRUE(Exists(sb, kKeyStore)) << c.label;
    EXPECT_FALSE(ClientCertOfController(sb).empty()) << c.label;
    EXPECT_NE(AgentIni(sb).value_or("").find("TLSCapable=TRUE\n"), std::string::npos) << c.label;
    std::vector<qxh::json> logs = sb.JournalCalls("SMAppendToOSSysLog");
    ASSERT_EQ(logs.size(), 1u) << c.label;
    char text[512];
    // The number in the message is the result of the exchange: the completion code 212 (0xD4) in
    // the first row, and 2, the result for going over the time limit, in the second.
    snprintf(text, sizeof text, kProbeFailureText, c.probeStatus);
    qxtest::ExpectOsLog(logs[0], {2, 4, qxtest::kOsLogInfo, qxtest::kOsLogSource, text, "HSA0051"},
                        c.label);
  }
}

TEST(PkiInstall, MessageBufferNotAllocated) {
  // The failing probe is needed to reach the fault: its message buffer is the first allocation of
  // the run. With a successful probe, allocation number 1 would be a different one.
  qxh::Sandbox sb(R"({"controller":{"certTransfer":{"storeCompletion":[212,0]}},
                      "faults":{"SMAllocMem":{"failAt":1}}})");
  MakeHsaDir(sb);
  sb.WriteFile(kKeyStore, "old key store", 0600);
  const std::string ini = "[Korvo TLS Capability]\nTLSCapable=KEEP\n";
  sb.WriteFile(IniPath(sb, "qxhsady64.ini"), ini, 0644);
  qxh::RunResult r = RunTool(sb, {"-install"});
  EXPECT_EQ(r.exitStatus, 16);
  EXPECT_EQ(r.out, "");
  // This failure ends the run with its own status, before the key store or the capability is
  // touched. It is the exception to the rule, tested further down, that a failure removes the key
  // store.
  EXPECT_EQ(sb.ReadFile(kKeyStore).value_or(""), "old key store");
  EXPECT_EQ(AgentIni(sb).value_or(""), ini);
  EXPECT_TRUE(sb.JournalCalls("SMAppendToOSSysLog").empty());
}

// The install directory cannot be found: the capability is not written, the run keeps its
// own result.
TEST(PkiInstall, NoInstallDirectoryStillProvisions) {
  qxh::Sandbox sb(R"({"faults":{"SMGetPathByProductIDandType":{"failAt":[2]}}})");
  MakeHsaDir(sb);
  qxh::RunResult r = RunTool(sb, {"-install"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(Exists(sb, kKeyStore));
  EXPECT_FALSE(AgentIni(sb).has_value());
  EXPECT_TRUE(sb.JournalCalls("SMWriteINIPathFileValue").empty());
}

// The environment of a run whose `at`th call of `function` by the tool itself fails.
std::map<std::string, std::string> OpenSslFault(const char *function, int at = 1) {
  // Preloads the fault library and tells it which function to fail and at which call, counted from
  // 1. BN_new with 1 hits the public exponent and with 2 the serial number, so another BN_new call
  // in the tool would shift the cases that use it.
  return {{"LD_PRELOAD", QX_OPENSSL_FAULT_LIB},
          {"QX_OPENSSL_FAULT", function},
          {"QX_OPENSSL_FAULT_AT", std::to_string(at)}};
}

// One row of the two failure tables below. The fields are filled by position, so a new field in
// the middle would shift the values of the rows.
struct FailureCase {
  const char *label;
  const char *scenario;
  const char *pkiIni;  // replaces the password settings file when set
  std::map<std::string, std::string> env;
  // False leaves out the key store directory together with the old files in it; the check of the
  // server certificate is then skipped, as there is none.
  bool makeDir;
  // The exact standard output, with "" for a failure that must print nothing.
  const char *out;
};

// Runs "-install" in `sb` (a sandbox of the case's scenario) and checks the outcome of a
// failure: exit 255, the case's output, no key store (an old one removed), the server
// certificate and the TLS capability as they were.
void ExpectFailureRemovesTheKeyStore(qxh::Sandbox *sb, const FailureCase &c) {
  // KEEP is a value the tool never writes in these tests, where it records TRUE or FALSE. Any
  // update of the capability would therefore be visible.
  const std::string ini = "[Korvo TLS Capability]\nTLSCapable=KEEP\n";
  if (c.makeDir) {
    MakeHsaDir(*sb);
    sb->WriteFile(kKeyStore, "old key store", 0600);
    sb->WriteFile(kServerCert, "server certificate", 0644);
  }
  sb->WriteFile(IniPath(*sb, "qxhsady64.ini"), ini, 0644);
  // The settings are replaced with the owner-only mode 0600, the mode that provisioning gives the
  // file.
  if (c.pkiIni != nullptr) sb->WriteFile(IniPath(*sb, "qxhsapki.ini"), c.pkiIni, 0600);
  // The clock is chosen from the scenario's text: a case that scripts a delay must contain
  // storeDelay to get the fast clock, or it would wait in real time. In the other direction, many
  // chunks on the fast clock could run into the limit without any scripted delay.
  RunClock clock = strstr(c.scenario, "storeDelay") != nullptr ? CLOCK_SPED : CLOCK_REAL;
  qxh::RunResult r = RunTool(*sb, {"-install"}, c.env, clock);
  EXPECT_EQ(r.exitStatus, 255) << c.label;
  EXPECT_EQ(r.out, c.out) << c.label;
  EXPECT_EQ(r.err, "") << c.label;
  EXPECT_FALSE(Exists(*sb, kKeyStore)) << c.label;
  if (c.makeDir) {
    EXPECT_EQ(sb->ReadFile(kServerCert).value_or(""), "server certificate") << c.label;
  }
  EXPECT_EQ(AgentIni(*sb).value_or(""), ini) << c.label;
}

TEST(PkiInstall, EveryFailureRemovesTheKeyStoreAndKeepsTheCapability) {
  // In the scripted lists the first entry belongs to the probe, so [0,0,212] accepts the probe and
  // the first chunk and fails the second. A null stands for an exchange that does not complete.
  // The failAt numbers count the calls within a run and move when the tool gains or loses an
  // earlier allocation or decoding.
  const FailureCase cases[] = {
      {"certificate send fails on the second chunk",
       R"({"controller":{"certTransfer":{"storeCompletion":[0,0,212]}}})",
       nullptr,
       {},
       true,
       ""},
      {"certificate send answered 0xC1",
       R"({"controller":{"certTransfer":{"storeCompletion":[0,193]}}})",
       nullptr,
       {},
       true,
       ""},
      {"certificate send takes more than 60 s",
       R"({"controller":{"certTransfer":{"storeDelay":[0,0,61]}}})",
       nullptr,
       {},
       true,
       ""},
      {"certificate exchange does not complete",
       R"({"controller":{"certTransfer":{"storeCompletion":[0,0,null]}}})",
       nullptr,
       {},
       true,
       ""},
      {"key store directory missing",
       "",
       nullptr,
       {},
       false,
       "Failed to Open: 2 No such file or directory\n"},
      {"legacy provider missing",
       "",
       nullptr,
       {{"OPENSSL_MODULES", "/nonexistent"}},
       true,
       "Failed to Create : 2 No such file or directory\n"},
      {"pEncodeKey not base64",
       "",
       "[Client Key Store]\npEncodeKey=not*base64\npEncryptPass=M16hGPp+SvNEvBa6KA1axA==\n",
       {},
       true,
       ""},
      {"pEncryptPass not base64",
       "",
       "[Client Key "
       "Store]\npEncodeKey=dD6m8APiJuyMOco+Ohcakbse49CPM5aRFFmyaAIpVF3=\npEncryptPass=M16hGPp+"
       "SvNEvBa6KA1axA=\n",
       {},
       true,
       ""},
      {"key of another installation",
       "",
       "[Client Key "
       "Store]\npEncodeKey=eD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTU8=\npEncryptPass=M16hGPp+"
       "SvNEvBa6KA1axA==\n",
       {},
       true,
       ""},
      {"key of 31 bytes",
       "",
       "[Client Key "
       "Store]\npEncodeKey=dD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTQ==\npEncryptPass=M16hGPp+"
       "SvNEvBa6KA1axA==\n",
       {},
       true,
       ""},
      {"no settings", "", "[Client Key Store]\n", {}, true, ""},
      {"settings file unreadable as INI", "", "not an ini file\n", {}, true, ""},
      {"decryption fails",
       R"({"faults":{"HsaLXPBKDF2PasswordDecrypt":true}})",
       nullptr,
       {},
       true,
       ""},
      {"decoding fails", R"({"faults":{"HsaBase64Decode":{"failAt":2}}})", nullptr, {}, true, ""},
      {"password buffer not allocated",
       R"({"faults":{"SMAllocMem":{"failAt":3}}})",
       nullptr,
       {},
       true,
       ""},
      {"PEM buffer not allocated",
       R"({"faults":{"SMAllocMem":{"failAt":4}}})",
       nullptr,
       {},
       true,
       ""},
  };
  for (const FailureCase &c : cases) {
    // Every case gets a fresh sandbox, since call counters, old files and settings must not carry
    // over from the case before.
    qxh::Sandbox sb(c.scenario);
    ExpectFailureRemovesTheKeyStore(&sb, c);
  }
}

// One OpenSSL call of the tool fails, through the fault library preloaded into the run; the
// certificate never reaches the controller (only the probe was sent).
TEST(PkiInstall, EveryOpenSslFailureRemovesTheKeyStoreAndKeepsTheCapability) {
  // An injected fault does not set errno, which is why the two PKCS#12 creation cases print "0
  // Success" where the missing provider above printed error 2. Functions called more than once
  // need the call number: X509_gmtime_adj sets the start of validity with call 1 and the end with
  // call 2.
  const FailureCase cases[] = {
      {"exponent not allocated", "", nullptr, OpenSslFault("BN_new", 1), true, ""},
      {"key context not created", "", nullptr, OpenSslFault("EVP_PKEY_CTX_new_from_name"), true,
       ""},
      {"exponent not set", "", nullptr, OpenSslFault("BN_set_word"), true, ""},
      {"key generation not initialised", "", nullptr, OpenSslFault("EVP_PKEY_keygen_init"), true,
       ""},
      {"key size not set", "", nullptr, OpenSslFault("EVP_PKEY_CTX_set_rsa_keygen_bits"), true, ""},
      {"exponent not passed", "", nullptr, OpenSslFault("EVP_PKEY_CTX_set1_rsa_keygen_pubexp"),
       true, ""},
      {"key generation fails", "", nullptr, OpenSslFault("EVP_PKEY_generate"), true, ""},
      // The probe waits 61 s on the sped-up clock (logged, the run goes on), then the key
      // fails: the fault library and libfaketime preloaded together.
      {"probe acknowledged after 61 s, then key generation fails",
       R"({"controller":{"certTransfer":{"storeDelay":[61,0]}}})", nullptr,
       OpenSslFault("EVP_PKEY_generate"), true, ""},
      {"certificate not allocated", "", nullptr, OpenSslFault("X509_new"), true, ""},
      {"version not set", "", nullptr, OpenSslFault("X509_set_version"), true, ""},
      {"serial number not allocated", "", nullptr, OpenSslFault("BN_new", 2), true, ""},
      {"serial integer not allocated", "", nullptr, OpenSslFault("ASN1_INTEGER_new"), true, ""},
      {"serial number not drawn", "", nullptr, OpenSslFault("BN_rand"), true, ""},
      {"serial number not converted", "", nullptr, OpenSslFault("BN_to_ASN1_INTEGER"), true, ""},
      {"serial number not set", "", nullptr, OpenSslFault("X509_set_serialNumber"), true, ""},
      {"start of validity not set", "", nullptr, OpenSslFault("X509_gmtime_adj", 1), true, ""},
      {"end of validity not set", "", nullptr, OpenSslFault("X509_gmtime_adj", 2), true, ""},
      {"public key not set", "", nullptr, OpenSslFault("X509_set_pubkey"), true, ""},
      {"subject country not added", "", nullptr, OpenSslFault("X509_NAME_add_entry_by_txt", 1),
       true, ""},
      {"subject common name not added", "", nullptr, OpenSslFault("X509_NAME_add_entry_by_txt", 3),
       true, ""},
      {"issuer not set", "", nullptr, OpenSslFault("X509_set_issuer_name"), true, ""},
      {"certificate signing fails", "", nullptr, OpenSslFault("X509_sign"), true, ""},
      {"PKCS#12 creation fails", "", nullptr, OpenSslFault("PKCS12_create"), true,
       "Failed to Create : 0 Success\n"},
      {"PKCS#12 MAC not set", "", nullptr, OpenSslFault("PKCS12_set_mac"), true,
       "Failed to Create : 0 Success\n"},
      {"key store not written", "", nullptr, OpenSslFault("i2d_PKCS12_fp"), true, ""},
      {"key store not read back", "", nullptr, OpenSslFault("d2i_PKCS12_fp"), true, ""},
      {"key store read back not parsed", "", nullptr, OpenSslFault("PKCS12_parse"), true, ""},
      {"PEM stream not created", "", nullptr, OpenSslFault("BIO_new"), true, ""},
      {"certificate not written as PEM", "", nullptr, OpenSslFault("PEM_write_bio_X509"), true, ""},
      {"PEM text not read", "", nullptr, OpenSslFault("BIO_read"), true, ""},
  };
  for (const FailureCase &c : cases) {
    qxh::Sandbox sb(c.scenario);
    ExpectFailureRemovesTheKeyStore(&sb, c);
    // This cannot be asked of the other failure table, where some cases fail in the middle of
    // sending. Here the failures come before the first chunk, so the probe stands alone.
    EXPECT_EQ(CertRequests(sb), std::vector<std::string>{kProbeRequest}) << c.label;
  }
}

// ---------------------------------------------------------------- the exchange itself

TEST(PkiStore, ChunksOffsetsAndLengths) {
  // The lengths sit around the chunk size of 25: below it, exactly one chunk, one byte more, two
  // full chunks and one byte more again. The 1000 bytes make 40 chunks and need the high byte of
  // total (e8 03) and of the offset.
  for (size_t len : {1u, 4u, 25u, 26u, 50u, 51u, 1000u}) {
    std::string label = "certificate of " + std::to_string(len) + " bytes";
    qxh::Sandbox sb;
    qxh::RunResult r = RunProbe(sb, {"store", std::to_string(len)});
    EXPECT_EQ(r.out, "0\n") << label;
    std::string cert = Pattern(len);
    EXPECT_EQ(CertRequests(sb), ExpectedStore(cert)) << label;
    for (const qxh::json &rec : sb.JournalCalls("QXHIPMCommandRetry")) {
      size_t reqLen = rec.value("reqLen", 0u);
      // The header takes 10 bytes and a chunk 1 to 25, which gives 11 to 35 bytes. A request of 10
      // would be an empty chunk, such as a loop running once too often after a full last chunk
      // would send.
      EXPECT_GE(reqLen, 11u) << label;
      EXPECT_LE(reqLen, 35u) << label;
    }
    EXPECT_EQ(ClientCertOfController(sb), cert) << label;
  }
}

TEST(PkiStore, NothingToSend) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"store", "0"}, {"store-null"}}) {
    qxh::Sandbox sb;
    qxh::RunResult r = RunProbe(sb, args);
    // A length of zero and a missing certificate are refused alike with 271, before the controller
    // is asked anything.
    EXPECT_EQ(r.out, "271\n") << args[0];
    EXPECT_TRUE(CertRequests(sb).empty()) << args[0];
  }
}

TEST(PkiStore, ScriptedAnswers) {
  // Code 0x03 is reported as 193, the same as 0xC1, while other codes come back unchanged and an
  // incomplete exchange gives -1. The 60-second limit applies to the whole transfer: two chunks of
  // 25 s pass with 50 s, three fail with 75 s. Time is checked after the answer, so a late last
  // chunk fails although everything was sent.
  const struct {
    const char *label;
    const char *scenario;
    size_t len;
    const char *out;
    size_t requests;
  } cases[] = {
      {"0x03 on the first chunk", R"({"storeCompletion":3})", 4, "193\n", 1},
      {"0xC1 on the first chunk", R"({"storeCompletion":193})", 4, "193\n", 1},
      {"0xD4 on the first chunk", R"({"storeCompletion":212})", 51, "212\n", 1},
      {"0xD4 on the second chunk", R"({"storeCompletion":[0,212]})", 51, "212\n", 2},
      {"0xFF on the last chunk", R"({"storeCompletion":[0,0,255]})", 51, "255\n", 3},
      {"exchange does not complete", R"({"storeCompletion":[0,null]})", 51, "-1\n", 2},
      {"25 s per chunk: 50 s after two chunks", R"({"storeDelay":25})", 50, "0\n", 2},
      {"25 s per chunk: 75 s after three", R"({"storeDelay":25})", 75, "2\n", 3},
      {"last chunk acknowledged after 61 s", R"({"storeDelay":[0,61]})", 50, "2\n", 2},
      {"first of three chunks after 61 s", R"({"storeDelay":[61,0]})", 75, "2\n", 1},
  };
  for (const auto &c : cases) {
    // The table holds just the inner object, which is wrapped here into the full scenario for the
    // controller.
    qxh::Sandbox sb(std::string(R"({"controller":{"certTransfer":)") + c.scenario + "}}");
    RunClock clock = strstr(c.scenario, "storeDelay") != nullptr ? CLOCK_SPED : CLOCK_REAL;
    qxh::RunResult r = RunProbe(sb, {"store", std::to_string(c.len)}, clock);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(CertRequests(sb).size(), c.requests) << c.label;
  }
}

// The controller checks the order and lengths of what it is sent.
std::vector<std::string> Words(const std::string &text) {
  // Splits at blanks and drops empty pieces, so repeated or trailing blanks do not yield empty
  // arguments for the probe program.
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

TEST(PkiStore, ControllerChecksOrderAndLengths) {
  // Requests: total 3 in chunks "ab" (offset 0) and "c" (offset 2).
  const std::string first = "c0 db 00 01 03 00 02 00 00 00 61 62";
  // Read by fields: total 3 (03 00), length 1 (01 00), offset 2 (02 00), then one byte. The offset
  // continues where the first request ended, which is what the controller checks.
  const std::string second = "c0 db 00 01 03 00 01 00 02 00 63";
  // The output has one result per request. A wrong order, total or operation gives 204 and a
  // length that does not fit gives 199. Sending the same chunk again is accepted and does not
  // count twice, so a repeated request does no harm to the transfer. The chunk of 26 (1a) keeps
  // within its total of 48 (30) and fails by its size alone.
  const struct {
    const char *label;
    std::vector<std::string> requests;
    std::string out;
    const char *stored;  // the controller's client certificate afterwards, or null for none
  } cases[] = {
      {"in order", {first, second}, "0\n0\n", "abc"},
      {"second chunk first", {second}, "204\n", nullptr},
      {"same chunk twice", {first, first, second}, "0\n0\n0\n", "abc"},
      {"a gap", {first, "c0 db 00 01 03 00 01 00 01 00 63"}, "0\n204\n", nullptr},
      {"another total", {first, "c0 db 00 01 04 00 01 00 02 00 63"}, "0\n204\n", nullptr},
      {"past the total", {"c0 db 00 01 03 00 04 00 00 00 61 62 63 64"}, "204\n", nullptr},
      {"length field not the data", {"c0 db 00 01 03 00 03 00 00 00 61 62"}, "199\n", nullptr},
      {"chunk of 26", {"c0 db 00 01 30 00 1a 00 00 00 " + Hex(Pattern(26))}, "199\n", nullptr},
      {"byte 3 not 01", {"c0 db 00 02 03 00 02 00 00 00 61 62"}, "204\n", nullptr},
      {"unknown operation", {"c0 db 05 00"}, "204\n", nullptr},
      {"no operation", {"c0 db"}, "199\n", nullptr},
  };
  for (const auto &c : cases) {
    qxh::Sandbox sb;
    // The probe program takes one argument per byte and a lone comma between requests, so a single
    // process sends the whole sequence.
    std::vector<std::string> args = {"raw"};
    for (size_t i = 0; i < c.requests.size(); ++i) {
      if (i > 0) args.push_back(",");
      for (const std::string &w : Words(c.requests[i])) args.push_back(w);
    }
    qxh::RunResult r = RunProbe(sb, args);
    EXPECT_EQ(r.out, c.out) << c.label;
    if (c.stored != nullptr) {
      EXPECT_EQ(ClientCertOfController(sb), c.stored) << c.label;
    } else {
      EXPECT_EQ(ClientCertOfController(sb), "") << c.label;
    }
  }
}

// A transfer left incomplete by one process is continued by the next.
TEST(PkiStore, TransferContinuesInAnotherProcess) {
  qxh::Sandbox sb;
  qxh::RunResult first =
      RunProbe(sb, {"raw", "c0", "db", "00", "01", "03", "00", "02", "00", "00", "00", "61", "62"});
  EXPECT_EQ(first.out, "0\n");
  // The progress is kept in the controller's state, not in the process, and this is what allows
  // the second run to go on at offset 2. The certificate itself stays empty until the last byte
  // has arrived.
  EXPECT_EQ(sb.State()["controller"]["certTransfer"].value("received", 0), 2);
  EXPECT_EQ(ClientCertOfController(sb), "");
  qxh::RunResult second =
      RunProbe(sb, {"raw", "c0", "db", "00", "01", "03", "00", "01", "00", "02", "00", "63"});
  EXPECT_EQ(second.out, "0\n");
  EXPECT_EQ(ClientCertOfController(sb), "abc");
  // A finished transfer leaves no progress behind, so the next store starts from offset 0.
  EXPECT_TRUE(sb.State()["controller"]["certTransfer"].is_null());
}

TEST(PkiRetrieve, ChunksOfTheServerCertificate) {
  // Reads ask for 27 bytes at a time, and a chunk shorter than that ends the loop. With 54 bytes
  // the second chunk is still full, so a third read at offset 54 is needed to learn that nothing
  // follows; with 26 bytes the first read is already the last.
  const struct {
    const char *label;
    size_t len;
    std::vector<size_t> offsets;
  } cases[] = {
      {"54 bytes", 54, {0, 27, 54}},
      {"55 bytes", 55, {0, 27, 54}},
      {"26 bytes", 26, {0}},
      {"27 bytes", 27, {0, 27}},
      {"none", 0, {0}},
  };
  for (const auto &c : cases) {
    std::string cert = Pattern(c.len);
    qxh::json scenario = {{"controller", {{"serverCert", cert}}}};
    qxh::Sandbox sb(scenario.dump());
    qxh::RunResult r = RunProbe(sb, {"retrieve", "/tmp/server.crt"});
    EXPECT_EQ(r.out, "0\n") << c.label;
    // The fallback text separates a missing file from an empty one. When the controller has no
    // certificate, the file must exist and be empty.
    EXPECT_EQ(sb.ReadFile("/tmp/server.crt").value_or("(none)"), cert) << c.label;
    std::vector<std::string> requests = CertRequests(sb, "QXHIPMCommand");
    std::vector<std::string> expected;
    for (size_t off : c.offsets) {
      std::string req = "\xc0\xdb\x01";
      // The length 5 is given because the literal begins with zero bytes, where a plain conversion
      // would stop. The byte 1b is the 27 bytes asked for; the offset follows, low byte first.
      req += std::string("\x00\x00\x00\x1b\x00", 5);
      req += static_cast<char>(off & 0xFF);
      req += static_cast<char>(off >> 8);
      expected.push_back(Hex(req));
    }
    EXPECT_EQ(requests, expected) << c.label;
    struct stat st;
    ASSERT_EQ(stat(sb.HostPath("/tmp/server.crt").c_str(), &st), 0) << c.label;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.label;
  }
}

TEST(PkiRetrieve, FailuresKeepWhatWasRead) {
  // The certificate has 60 bytes, so the first read returns a full chunk of 27 and the second one
  // fails. A chunk of 28 is refused because it is longer than what was asked for, and none of it
  // is written.
  const struct {
    const char *label;
    const char *certTransfer;
    const char *out;
    size_t kept;
  } cases[] = {
      {"a 28-byte chunk", R"({"readLength":[27,28]})", "-1\n", 27},
      {"completion code 0xD5 on the second read", R"({"readCompletion":[0,213]})", "213\n", 27},
      {"exchange does not complete", R"({"readCompletion":[0,null]})", "-1\n", 27},
      {"completion code on the first read", R"({"readCompletion":193})", "193\n", 0},
  };
  for (const auto &c : cases) {
    qxh::json scenario = {
        {"controller",
         {{"serverCert", Pattern(60)}, {"certTransfer", qxh::json::parse(c.certTransfer)}}}};
    qxh::Sandbox sb(scenario.dump());
    // The old file is longer than any kept part, so leftovers behind the new data would show that
    // it was not emptied on opening. The row that keeps 0 bytes shows that the old content is lost
    // even when the first read fails.
    sb.WriteFile("/tmp/server.crt", "an older and longer server certificate file", 0644);
    qxh::RunResult r = RunProbe(sb, {"retrieve", "/tmp/server.crt"});
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(sb.ReadFile("/tmp/server.crt").value_or("(none)"), Pattern(60).substr(0, c.kept))
        << c.label;
  }
}

// A chunk is read only from the bytes an answer holds: one too short for its length field,
// or for the chunk it announces, fails the read instead of ending or padding the file.
TEST(PkiRetrieve, AnswersShorterThanTheirFieldsFail) {
  // In these answers the chunk length sits in the fourth and fifth byte, low byte first, with the
  // data behind it. "00 00 00 05" lacks the high byte of the length, and the next row announces 5
  // bytes but carries 2. The last row is complete, and since 2 is less than 27 it also ends the
  // read.
  const struct {
    const char *label;
    const char *answer;  // from the completion code on
    const char *out;
  } cases[] = {
      {"completion code only", "00", "-1\n"},
      {"length field cut", "00 00 00 05", "-1\n"},
      {"chunk of 5 with 2 bytes", "00 00 00 05 00 61 62", "-1\n"},
      {"chunk of 2 with 2 bytes", "00 00 00 02 00 61 62", "0\n"},
  };
  for (const auto &c : cases) {
    // The scenario scripts a raw answer for requests that begin with these three bytes, the start
    // of a read request. The controller's own handling, which would give well-formed answers, is
    // thereby bypassed.
    qxh::json scenario = {{"controller", {{"ipmi", {{"c0 db 01", c.answer}}}}}};
    qxh::Sandbox sb(scenario.dump());
    qxh::RunResult r = RunProbe(sb, {"retrieve", "/tmp/server.crt"});
    EXPECT_EQ(r.out, c.out) << c.label;
    // A failed read leaves an empty file, not a missing one: the file is opened before the first
    // exchange.
    EXPECT_EQ(sb.ReadFile("/tmp/server.crt").value_or("(none)"),
              std::string(c.out) == "0\n" ? "ab" : "")
        << c.label;
  }
}

TEST(PkiRetrieve, FileCannotBeOpened) {
  qxh::Sandbox sb;
  qxh::RunResult r = RunProbe(sb, {"retrieve", "/tmp/no/such/dir/server.crt"});
  EXPECT_EQ(r.out, "-1\n");
  // The order of steps matters: the file is opened first, so a path that cannot be written costs
  // no exchange with the controller.
  EXPECT_TRUE(CertRequests(sb, "QXHIPMCommand").empty());
}

// A symbolic link at the certificate's path is not written through: nothing is asked of the
// controller and the link's target keeps its content.
TEST(PkiRetrieve, SymbolicLinkIsNotFollowed) {
  // The controller does have a certificate to give, so the empty list of requests below comes from
  // the link and not from a lack of data.
  qxh::json scenario = {{"controller", {{"serverCert", Pattern(30)}}}};
  qxh::Sandbox sb(scenario.dump());
  sb.WriteFile("/tmp/elsewhere", "another file", 0644);
  ASSERT_EQ(symlink("elsewhere", sb.HostPath("/tmp/server.crt").c_str()), 0) << strerror(errno);
  qxh::RunResult r = RunProbe(sb, {"retrieve", "/tmp/server.crt"});
  EXPECT_EQ(r.out, "-1\n");
  EXPECT_TRUE(CertRequests(sb, "QXHIPMCommand").empty());
  EXPECT_EQ(sb.ReadFile("/tmp/elsewhere").value_or(""), "another file");
}

}  // namespace
