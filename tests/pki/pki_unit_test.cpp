// In-process tests of the provisioning tool's module: the two IPMI request builders, the
// store status, the controller mode from a reply, the tool's exported names, and the agent
// crypto library's password scheme.
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkihelper.h"
#include "qxcryptoscheme.h"

namespace {

// The request and its reply share this buffer: the builders put the request bytes in it, and the
// store status is read back from byte 2 of the same array.
const u8 *Buf(const EsmIPMICmdIoctlReq &r) { return r.Parameters.IRREx.ReqRspBuffer; }

// Checks the fields that do not depend on the arguments, so the store and the read test both call
// it. The expected values are plain numbers rather than the header's constants, so a changed
// constant shows up as a failure here. The label names the table row in the failure message.
void ExpectFixedFields(const EsmIPMICmdIoctlReq &r, const std::string &label) {
  EXPECT_EQ(r.ReqType, 11u) << label;
  EXPECT_EQ(r.Parameters.IRREx.RsSA, 0x20) << label;
  EXPECT_EQ(r.Parameters.IRREx.ChannelNum, 0) << label;
  EXPECT_EQ(r.Parameters.IRREx.ReservedAlign[0], 0) << label;
  EXPECT_EQ(r.Parameters.IRREx.ReservedAlign[1], 0) << label;
}

// One call of the store builder and the status it must return. For a row with a nonzero status
// nothing but the status is checked.
struct StoreCase {
  const char *label;
  u16 total;
  u16 offset;
  u16 chunk;
  s32 status;
};

// A chunk must hold 1 to 25 bytes and must end within the total. Chunk 26 of 30 would fit the
// total, so the size limit alone refuses it. Chunk 25 at offset 10 is a valid size but ends at 35,
// past 30. The largest accepted row ends at 0xFFFE + 1 = 0xFFFF, the top of the 16-bit range.
TEST(PkiStoreRequest, FieldsOffsetsAndLengths) {
  const StoreCase cases[] = {
      {"probe: total 4, chunk 4, offset 0", 4, 0, 4, 0},
      {"first of 50: chunk 25 at 0", 50, 0, 25, 0},
      {"second of 50: chunk 25 at 25", 50, 25, 25, 0},
      {"last of 51: chunk 1 at 50", 51, 50, 1, 0},
      {"largest total", 0xFFFF, 0xFFFE, 1, 0},
      {"chunk 0", 10, 0, 0, -1},
      {"chunk 26", 30, 0, 26, -1},
      {"chunk past the total", 30, 10, 25, -1},
  };
  u8 data[64];
  // The bytes run from 0x41 to 0x80, all different and none zero, so a shifted copy, a short copy
  // or one that runs on into the zero tail cannot pass unnoticed.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<u8>(0x41 + i);
  for (const StoreCase &c : cases) {
    EsmIPMICmdIoctlReq r;
    // The record starts as garbage, not zeros, so the checks below hold only if the builder itself
    // clears the reserved fields and the unused end of the buffer.
    memset(&r, 0xEE, sizeof r);
    s32 status = PKIBuildStoreRequest(&r, c.total, c.offset, data, c.chunk);
    ASSERT_EQ(status, c.status) << c.label;
    if (status != 0) continue;
    ExpectFixedFields(r, c.label);
    // The length counts the 10 header bytes and the chunk, so a full chunk of 25 gives 35.
    EXPECT_EQ(r.Parameters.IRREx.ReqPhaseBufLen, 10u + c.chunk) << c.label;
    EXPECT_EQ(r.Parameters.IRREx.RspPhaseBufLen, 7u) << c.label;
    const u8 *b = Buf(r);
    // Total, chunk and offset are 16-bit values with the low byte first. For the row with total
    // 51, chunk 1 and offset 50, bytes 4 to 9 are 33 00 01 00 32 00 in hex. Bytes 2 and 3 are 00
    // 01 here and 01 00 in a read request, which is how the two headers differ at the start.
    const u8 header[10] = {0xC0,
                           0xDB,
                           0x00,
                           0x01,
                           static_cast<u8>(c.total & 0xFF),
                           static_cast<u8>(c.total >> 8),
                           static_cast<u8>(c.chunk),
                           0,
                           static_cast<u8>(c.offset & 0xFF),
                           static_cast<u8>(c.offset >> 8)};
    EXPECT_EQ(0, memcmp(b, header, 10)) << c.label;
    EXPECT_EQ(0, memcmp(b + 10, data, c.chunk)) << c.label;
    // Everything after the chunk up to the end of the buffer must be zero.
    for (size_t k = 10u + c.chunk; k < ESM_IPMI_REQRSP_BUFFER_SIZE; ++k) {
      EXPECT_EQ(b[k], 0) << c.label << " byte " << k;
    }
  }
}

// A null pointer gives 271, distinct from the -1 for a chunk that does not fit, so callers can
// tell the two apart. The record stays uninitialised because only the return value is looked at.
TEST(PkiStoreRequest, NullArguments) {
  EsmIPMICmdIoctlReq r;
  u8 data[4] = {1, 2, 3, 4};
  EXPECT_EQ(PKIBuildStoreRequest(nullptr, 4, 0, data, 4), 271);
  EXPECT_EQ(PKIBuildStoreRequest(&r, 4, 0, nullptr, 4), 271);
}

// A read request carries no total, so bytes 4 and 5 stay zero, and it asks for a fixed 27 bytes.
// The offsets 0, 27 and 54 are successive reads of that size. 0x1234 has two different nonzero
// bytes and must come out as 34 12, which catches a swapped order.
TEST(PkiReadRequest, FieldsForEachOffset) {
  const u16 offsets[] = {0, 27, 54, 0x1234};
  for (u16 offset : offsets) {
    std::string label = "offset " + std::to_string(offset);
    EsmIPMICmdIoctlReq r;
    memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(PKIBuildReadRequest(&r, offset), 0) << label;
    ExpectFixedFields(r, label);
    EXPECT_EQ(r.Parameters.IRREx.ReqPhaseBufLen, 10u) << label;
    // The reply may take 35 bytes, 8 more than the 27 bytes of data asked for.
    EXPECT_EQ(r.Parameters.IRREx.RspPhaseBufLen, 35u) << label;
    const u8 expected[10] = {0xC0,
                             0xDB,
                             0x01,
                             0x00,
                             0,
                             0,
                             27,
                             0,
                             static_cast<u8>(offset & 0xFF),
                             static_cast<u8>(offset >> 8)};
    EXPECT_EQ(0, memcmp(Buf(r), expected, 10)) << label;
  }
  EXPECT_EQ(PKIBuildReadRequest(nullptr, 0), 271);
}

TEST(PkiStoreStatus, CompletionCodes) {
  const struct {
    u8 code;
    u32 rspLen;
    s32 status;
  } cases[] = {{0x00, 7, 0},
               {0xC1, 7, 193},
               {0x03, 7, 193},
               {0xD4, 7, 212},
               {0x01, 7, 1},
               {0xC0, 7, 192},
               {0xFF, 7, 255},
               {0xC1, 3, 193},
               // An answer that holds no completion code is a failure, whatever byte 2 is.
               {0x00, 2, -1},
               {0xC1, 2, -1},
               {0x00, 41, -1}};
  for (const auto &c : cases) {
    EsmIPMICmdIoctlReq r;
    memset(&r, 0, sizeof r);
    r.Parameters.IRREx.ReqRspBuffer[2] = c.code;
    r.Parameters.IRREx.RspPhaseBufLen = c.rspLen;
    EXPECT_EQ(PKIStoreStatus(&r), c.status)
        << "completion code " << static_cast<int>(c.code) << ", " << c.rspLen << " bytes";
  }
}

// A controller reply with a firmware version, and the mode expected from the pair: 0 for AHCI on
// accepted firmware, otherwise -1.
struct ModeCase {
  const char *label;
  const char *reply;  // null: no reply
  u16 major;
  u16 minor;
  s32 mode;
};

// Both the reply and the firmware must qualify. The value is matched by its first characters with
// case respected, so AhciModeX passes, yet a reply that ends without a newline is refused. The
// firmware rule is not a plain "at least 2.70": 2.70 and 4.0 pass while 3.0 and 3.99 do not, so
// major version 3 needs its own treatment.
TEST(PkiControllerMode, FromReplyAndFirmware) {
  const char *ahci = "EmbSata=AhciMode\n";
  const ModeCase cases[] = {
      {"AHCI with newline on 7.10", ahci, 7, 10, 0},
      {"AHCI without newline", "EmbSata=AhciMode", 7, 10, -1},
      {"RAID mode", "EmbSata=RaidMode\n", 7, 10, -1},
      {"lower case value", "EmbSata=ahcimode\n", 7, 10, -1},
      {"longer value still starts AhciMode", "EmbSata=AhciModeX\n", 7, 10, 0},
      {"short value", "EmbSata=Ahci\n", 7, 10, -1},
      {"empty value", "EmbSata=\n", 7, 10, -1},
      {"nothing after the name", "EmbSata=", 7, 10, -1},
      {"no EmbSata", "SataMode=AhciMode\n", 7, 10, -1},
      {"name in another case", "embsata=AhciMode\n", 7, 10, -1},
      {"among other lines", "Other=1\nEmbSata=AhciMode\nMore=2\n", 7, 10, 0},
      {"empty reply", "", 7, 10, -1},
      {"no reply", nullptr, 7, 10, -1},
      {"firmware 2.70", ahci, 2, 70, 0},
      {"firmware 2.69", ahci, 2, 69, -1},
      {"firmware 2.0", ahci, 2, 0, -1},
      {"firmware 3.99", ahci, 3, 99, -1},
      {"firmware 3.0", ahci, 3, 0, -1},
      {"firmware 4.0", ahci, 4, 0, 0},
      {"firmware 1.99", ahci, 1, 99, -1},
      {"firmware 0.0 (unknown)", ahci, 0, 0, -1},
  };
  for (const ModeCase &c : cases) {
    std::vector<char> reply;
    // The function gets a writable copy instead of the string literal. The + 1 keeps the
    // terminating zero, so the empty reply is a one-byte buffer with a valid pointer and stays a
    // different case from the null reply.
    if (c.reply != nullptr) reply.assign(c.reply, c.reply + strlen(c.reply) + 1);
    EXPECT_EQ(PKIControllerModeFromReply(c.reply ? reply.data() : nullptr, c.major, c.minor),
              c.mode)
        << c.label;
  }
}

// Null arguments are answered before any platform call: a null capability value is a missing
// required argument (271), a null log message is logged nowhere (0).
TEST(PkiNullArguments, CapabilityValueAndLogMessage) {
  EXPECT_EQ(UpdateConfigToPersistentStore(nullptr), 271);
  EXPECT_EQ(SMQXHSALogtoOS(nullptr), 0);
}

// Every operation and every bounded routine is in the tool's dynamic symbol table.
TEST(PkiExports, ToolExportsItsOperationsAndTheBoundedRoutines) {
  const char *const names[] = {"SMQXHSAClientCertGenerateAndDispatch",
                               "SMQXHSAClientCertDispatchToKorvo",
                               "SMQXHSAClientCertDispatch",
                               "SMQXHSAServerCertRetrieve",
                               "SMQXHSADeleteTLSCertificates",
                               "SMQXHSALogtoOS",
                               "SMGetControllerMode",
                               "UpdateConfigToPersistentStore",
                               "InitConfigPersistentStore",
                               "ConvertCertificateToBuffer",
                               "ExtractCertificateAndKey",
                               "DeleteHSACertFile",
                               "DeleteHSAServerCertFile",
                               "PKI_RSACreateKey",
                               "PKI_x509CreateCertificate",
                               "rand_serial",
                               "PKI_PKCS12Create",
                               "PKI_ExtractFromPKCS12",
                               "strcpy_s",
                               "wcscpy_s",
                               "strcat_s",
                               "wcscat_s",
                               "strncat_s",
                               "wcsncat_s",
                               "strncpy_s",
                               "wcsncpy_s",
                               "strtok_s",
                               "wcstok_s",
                               "_wcsset_s",
                               "_wcsnset_s",
                               "_ultoa_s",
                               "_ltoa_s",
                               "sprintf_s",
                               "_snprintf_s",
                               "tmpnam_s",
                               "fopen_s",
                               "_sopen_s",
                               "getenv_s",
                               "_dupenv_s",
                               "ctime_s",
                               "asctime_s",
                               "localtime_s",
                               "_get_timezone",
                               "strcmpcase_s",
                               "HSAmemcpy_s",
                               "HSAmemset_s",
                               "strdup_s",
                               "HSAstrNonDigitCheck"};
  // Without --defined-only the list would include names the tool merely imports. The names are not
  // demangled either, so an operation is found only if it is exported with C linkage.
  std::string command = std::string("nm -D --defined-only '") + QX_PKI_TOOL + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    // Each field width in the sscanf below is one less than its array, which leaves room for the
    // terminating zero. Change the two together.
    char address[64], type[8], name[400];
    // A function: defined in the text section, or an indirect function chosen at load time.
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3 &&
        (strcmp(type, "T") == 0 || strcmp(type, "i") == 0)) {
      functions.insert(name);
    }
  }
  // popen succeeds once the shell starts, even if nm is missing or cannot read the tool. The exit
  // status is what tells that the listing is valid.
  ASSERT_EQ(pclose(pipe), 0) << command;
  for (const char *name : names) EXPECT_EQ(functions.count(name), 1u) << name;
}

// The tool's own copy of the bounded routines allocates with malloc: its reference to the
// support library's allocation seam is hidden, so it is never bound to the library's.
TEST(PkiExports, BoundedRoutinesCopyIsNotBoundToTheSupportLibrarysAllocations) {
  // Undefined symbols must stay in this listing, because a reference to the library's function
  // would appear as one.
  std::string command = std::string("nm -D '") + QX_PKI_TOOL + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  // Counting the lines keeps the test from passing on an empty listing, in which the name is
  // naturally absent.
  size_t lines = 0;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    ++lines;
    EXPECT_EQ(strstr(line, "QXHSABoundedAlloc"), nullptr) << line;
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_GT(lines, 0u);
}

// For a refused text the length is -1 and there are no decoded bytes to compare.
struct Base64Case {
  const char *label;
  const char *text;
  long length;          // -1: refused
  const char *decoded;  // when accepted
};

TEST(PkiBase64, StrictDecoding) {
  const Base64Case cases[] = {
      {"empty", "", 0, ""},
      {"one byte", "YQ==", 1, "a"},
      {"two bytes", "YWI=", 2, "ab"},
      {"three bytes", "YWJj", 3, "abc"},
      {"alphabet ends", "+/+/", 3, "\xfb\xff\xbf"},
      {"length not a multiple of 4", "YWJ", -1, nullptr},
      {"missing padding", "YQ", -1, nullptr},
      {"character outside the alphabet", "YW!j", -1, nullptr},
      {"URL-safe alphabet", "-_-_", -1, nullptr},
      {"white space", "YW Jj", -1, nullptr},
      {"line break", "YWJj\n", -1, nullptr},
      {"padding inside", "YQ==YWJj", -1, nullptr},
      {"three padding characters", "Y===", -1, nullptr},
      {"padding first", "=YWJ", -1, nullptr},
      {"unused bits set (one pad)", "YWJ=", -1, nullptr},
      {"unused bits set (two pads)", "YR==", -1, nullptr},
  };
  for (const Base64Case &c : cases) {
    u8 out[64];
    long n = QxCryptoBase64DecodeStrict(c.text, strlen(c.text), out);
    ASSERT_EQ(n, c.length) << c.label;
    // The check must come before the cast: -1 as a size_t would be a huge length, and the expected
    // bytes are null then.
    if (n >= 0) {
      EXPECT_EQ(0, memcmp(out, c.decoded, static_cast<size_t>(n))) << c.label;
    }
  }
}

// Lengths 0 to 40 cover all three remainders by 3, hence zero, one and two padding characters. The
// text length is rounded up to whole groups: 40 bytes give 42 / 3 * 4 = 56 characters.
TEST(PkiBase64, EncodeThenDecodeEveryLength) {
  u8 data[40];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<u8>(i * 37 + 11);
  for (size_t len = 0; len <= sizeof data; ++len) {
    std::string text = QxCryptoBase64Encode(data, len);
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4) << "length " << len;
    u8 out[64];
    ASSERT_EQ(QxCryptoBase64DecodeStrict(text.c_str(), text.size(), out), static_cast<long>(len))
        << "length " << len;
    EXPECT_EQ(0, memcmp(out, data, len)) << "length " << len;
  }
}

// The output is first made as long as the text, which is always enough since four characters give
// at most three bytes, and is then cut to the decoded length. After a false return it still has
// the text's length, so its content must not be used.
bool DecodeSetting(const char *text, std::vector<u8> *pOut) {
  pOut->assign(strlen(text), 0);
  long n = QxCryptoBase64DecodeStrict(text, strlen(text), pOut->data());
  if (n < 0) return false;
  pOut->resize(static_cast<size_t>(n));
  return true;
}

// A vector made independently of this code (PBKDF2 and AES from other implementations):
// the default platform's settings and their password.
TEST(PkiPasswordScheme, KnownAnswer) {
  std::vector<u8> key, encrypted;
  ASSERT_TRUE(DecodeSetting("dD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTU8=", &key));
  ASSERT_TRUE(DecodeSetting("M16hGPp+SvNEvBa6KA1axA==", &encrypted));
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(encrypted.size(), 16u);
  char password[256];
  // With this fill the comparison below succeeds only if the decryption writes the terminating
  // zero itself.
  memset(password, 0x55, sizeof password);
  ASSERT_TRUE(QxCryptoDecryptPassword(key.data(), encrypted.data(), encrypted.size(), password));
  EXPECT_STREQ(password, "Qx4k");
}

// The 15-character password is the longest one accepted; the refusal of 16 is tested further down.
TEST(PkiPasswordScheme, MakeThenDecrypt) {
  const char *const passwords[] = {"a", "Qx4k", " spaces inside ", "~!@#$%^&*()_+{}",
                                   "123456789012345"};
  for (const char *pw : passwords) {
    std::string encodeKey, encryptPass;
    ASSERT_TRUE(QxCryptoMakePasswordSettings(pw, &encodeKey, &encryptPass)) << pw;
    // The settings are Base64 text: a 32-byte key takes 44 characters and 16 encrypted bytes take
    // 24, whatever the password's length.
    EXPECT_EQ(encodeKey.size(), 44u) << pw;
    EXPECT_EQ(encryptPass.size(), 24u) << pw;
    std::vector<u8> key, encrypted;
    ASSERT_TRUE(DecodeSetting(encodeKey.c_str(), &key)) << pw;
    ASSERT_TRUE(DecodeSetting(encryptPass.c_str(), &encrypted)) << pw;
    char out[256] = {0};
    ASSERT_TRUE(QxCryptoDecryptPassword(key.data(), encrypted.data(), encrypted.size(), out)) << pw;
    EXPECT_STREQ(out, pw);
  }
}

// Both settings must change from call to call, so equal passwords cannot be recognised from their
// stored values, and no test may expect a fixed result from making them.
TEST(PkiPasswordScheme, TwoSettingsForOnePasswordDiffer) {
  std::string k1, p1, k2, p2;
  ASSERT_TRUE(QxCryptoMakePasswordSettings("Qx4k", &k1, &p1));
  ASSERT_TRUE(QxCryptoMakePasswordSettings("Qx4k", &k2, &p2));
  EXPECT_NE(k1, k2);
  EXPECT_NE(p1, p2);
}

// An accepted password has 1 to 15 printable ASCII characters. On refusal both output strings must
// keep their old content, which is why they start with a marker text.
TEST(PkiPasswordScheme, RefusedPasswords) {
  const struct {
    const char *label;
    std::string password;
  } cases[] = {{"empty", ""},
               {"16 characters", "1234567890123456"},
               {"control character", "ab\tc"},
               {"not ASCII", "p\xc3\xa4ss"}};
  for (const auto &c : cases) {
    std::string k = "unchanged", p = "unchanged";
    EXPECT_FALSE(QxCryptoMakePasswordSettings(c.password, &k, &p)) << c.label;
    EXPECT_EQ(k, "unchanged") << c.label;
    EXPECT_EQ(p, "unchanged") << c.label;
  }
}

// One buffer serves all the failing calls, so the last check covers every one of them. A single
// changed bit in the key or in the encrypted block must be enough to fail. The inputs are fixed,
// so the outcome is the same on each run.
TEST(PkiPasswordScheme, WrongKeyOrLengthFails) {
  std::vector<u8> key, encrypted;
  ASSERT_TRUE(DecodeSetting("dD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTU8=", &key));
  ASSERT_TRUE(DecodeSetting("M16hGPp+SvNEvBa6KA1axA==", &encrypted));
  std::vector<u8> otherKey = key;
  otherKey[0] ^= 0x01;
  char out[256];
  memset(out, 0x55, sizeof out);
  EXPECT_FALSE(QxCryptoDecryptPassword(otherKey.data(), encrypted.data(), 16, out)) << "wrong key";
  std::vector<u8> tampered = encrypted;
  tampered[15] ^= 0x80;
  EXPECT_FALSE(QxCryptoDecryptPassword(key.data(), tampered.data(), 16, out)) << "tampered";
  // 272 is 17 whole blocks of 16, so it is refused for its size and not for its alignment, unlike
  // 15. It is also more than the 256-byte output could hold.
  u8 big[272] = {0};
  EXPECT_FALSE(QxCryptoDecryptPassword(key.data(), encrypted.data(), 0, out)) << "length 0";
  EXPECT_FALSE(QxCryptoDecryptPassword(key.data(), encrypted.data(), 15, out)) << "length 15";
  EXPECT_FALSE(QxCryptoDecryptPassword(key.data(), big, sizeof big, out)) << "length 272";
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x55) << "output untouched";
}

}  // namespace
