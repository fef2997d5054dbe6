// SHA-256 of the integrity check, through each implementation: the portable one always, the
// one on the SHA extensions where this processor has them, and the one picked at run time.
#include "qxhsasha256.h"

#include <openssl/evp.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string Hex(const u8 *p, size_t len) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    // The high nibble comes first and the letters are lower case, so byte 0xBA gives "ba", the
    // form of the digest literals the results are compared with.
    s += hex[p[i] >> 4];
    s += hex[p[i] & 0xF];
  }
  return s;
}

// Digest of data fed in pieces of the given sizes (turned round until the data is used up;
// empty: all at once).
std::string Ours(QXHSASha256Impl impl, const u8 *data, size_t len,
                 const std::vector<size_t> &pieces = {}) {
  QXHSASha256Ctx ctx;
  // A refused start comes back as text that no 64-digit digest can equal, so the caller's
  // comparison fails and shows the reason.
  if (QXHSASha256InitImpl(&ctx, impl) != SM_STATUS_SUCCESS) return "init failed";
  size_t done = 0;
  // The loop runs on the bytes done, not on the pieces. With len 0 it makes no update call, so the
  // empty message goes straight from init to final. A non-empty `pieces` needs at least one size
  // above zero, or `done` would stop advancing.
  for (size_t i = 0; done < len; ++i) {
    size_t n = pieces.empty() ? len : pieces[i % pieces.size()];
    if (n > len - done) n = len - done;
    QXHSASha256Update(&ctx, data + done, n);
    done += n;
  }
  u8 md[QXHSA_SHA256_DIGEST_LEN];
  QXHSASha256Final(&ctx, md);
  return Hex(md, sizeof md);
}

std::string Ours(QXHSASha256Impl impl, const std::string &s) {
  return Ours(impl, reinterpret_cast<const u8 *>(s.data()), s.size());
}

std::string Reference(const u8 *data, size_t len) {
  u8 md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  // This text differs from the one Ours() returns on failure, so two failures cannot compare equal
  // and pass.
  if (EVP_Digest(data, len, md, &mdLen, EVP_sha256(), nullptr) != 1) return "reference failed";
  return Hex(md, mdLen);
}

// Bytes of a fixed pseudo-random sequence.
std::vector<u8> Bytes(size_t len, u32 seed) {
  std::vector<u8> v(len);
  // A zero state would stay zero through the shifts and XORs below, so the lowest bit is forced
  // on. Seeds 300 and 301 therefore give the same bytes.
  u32 x = seed | 1;
  for (size_t i = 0; i < len; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<u8>(x >> 24);
  }
  return v;
}

const char *ImplName(QXHSASha256Impl impl) {
  switch (impl) {
    case QXHSA_SHA256_IMPL_AUTO:
      return "auto";
    case QXHSA_SHA256_IMPL_PORTABLE:
      return "portable";
    case QXHSA_SHA256_IMPL_SHANI:
      return "shani";
    case QXHSA_SHA256_IMPL_MAX:
      break;
  }
  return "?";
}

class Sha256 : public ::testing::TestWithParam<QXHSASha256Impl> {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so an implementation that is not
    // available is reported as skipped and not as failed.
    if (!QXHSASha256ImplAvailable(GetParam()))
      GTEST_SKIP() << ImplName(GetParam()) << ": this processor has no SHA extensions";
  }
};

struct Vector {
  const char *label;
  std::string message;
  const char *digest;
};

TEST_P(Sha256, PublishedExamples) {
  // The lengths matter as much as the text. The 448-bit message has 56 bytes, and with 1 marker
  // byte and 8 length bytes it needs 65, so the padding spills into a second block. The 896-bit
  // one has 112 bytes and needs 121, which fits in two blocks.
  const Vector vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896-bit message",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector &v : vectors)
    EXPECT_EQ(Ours(GetParam(), v.message), v.digest) << ImplName(GetParam()) << ", " << v.label;
}

TEST_P(Sha256, OneMillionAInPieces) {
  const std::string a(1000000, 'a');
  const u8 *p = reinterpret_cast<const u8 *>(a.data());
  // One round of these sizes is 70832 bytes, and the sizes 1, 63, 64 and 65 lie around the 64-byte
  // block. After 14 rounds 8352 bytes remain; the next six pieces take 5289, and the 65536 piece
  // is cut to the last 3063.
  EXPECT_EQ(Ours(GetParam(), p, a.size(), {1, 63, 64, 65, 1000, 4096, 65536, 7}),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
      << ImplName(GetParam());
}

// Every length across the padding's one- and two-block cases, from an odd address so that
// no load may rely on alignment.
TEST_P(Sha256, LengthsZeroTo300MatchOpenSsl) {
  // The extra byte makes room for the shifted start: 301 bytes follow `data`, so the longest
  // length, 300, stays inside the buffer.
  std::vector<u8> buf = Bytes(301 + 1, 300);
  const u8 *data = buf.data() + 1;
  for (size_t len = 0; len <= 300; ++len)
    EXPECT_EQ(Ours(GetParam(), data, len), Reference(data, len))
        << ImplName(GetParam()) << ", length " << len;
}

struct Large {
  size_t len;
  std::vector<size_t> pieces;
};

TEST_P(Sha256, LargeMessagesMatchOpenSsl) {
  // The sizes 1, 3 and 60 add up to 64, so a block is filled by three updates. The tails of 55 and
  // 119 bytes (64 + 55) leave exactly 9 bytes in the last block for the padding.
  const Large cases[] = {
      {4095, {}},
      {4096, {}},
      {65535, {}},
      {65536, {}},
      {65537, {1, 3, 60}},
      {600 * 1024 + 17, {65536}},
      {1048576, {}},
      {1048576 + 55, {5000, 1, 64}},
      {3 * 1048576 + 119, {65536, 63}},
  };
  for (const Large &c : cases) {
    std::vector<u8> data = Bytes(c.len, static_cast<u32>(c.len));
    EXPECT_EQ(Ours(GetParam(), data.data(), data.size(), c.pieces),
              Reference(data.data(), data.size()))
        << ImplName(GetParam()) << ", length " << c.len << " in " << c.pieces.size()
        << " piece sizes";
  }
}

INSTANTIATE_TEST_SUITE_P(Impl, Sha256,
                         ::testing::Values(QXHSA_SHA256_IMPL_PORTABLE, QXHSA_SHA256_IMPL_SHANI,
                                           QXHSA_SHA256_IMPL_AUTO),
                         [](const ::testing::TestParamInfo<QXHSASha256Impl> &info) {
                           // The test framework accepts only unique names of letters, digits and
                           // underscores here, so ImplName() needs a proper name for each value
                           // listed above; its "?" would be rejected.
                           return std::string(ImplName(info.param));
                         });

TEST(Sha256Impl, AvailabilityFollowsTheProcessor) {
  EXPECT_TRUE(QXHSASha256ImplAvailable(QXHSA_SHA256_IMPL_AUTO));
  EXPECT_TRUE(QXHSASha256ImplAvailable(QXHSA_SHA256_IMPL_PORTABLE));
#if defined(__x86_64__)
  // The processor is asked directly, apart from the library's own check, and both features must be
  // present for the expected answer to be true.
  bool hasSha = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#else
  bool hasSha = false;
#endif
  EXPECT_EQ(QXHSASha256ImplAvailable(QXHSA_SHA256_IMPL_SHANI) != FALSE, hasSha);
  EXPECT_FALSE(QXHSASha256ImplAvailable(QXHSA_SHA256_IMPL_MAX));
}

TEST(Sha256Impl, RefusedInitLeavesTheContext) {
  EXPECT_EQ(QXHSASha256InitImpl(nullptr, QXHSA_SHA256_IMPL_PORTABLE), SM_STATUS_NULL_ARGUMENT);
  // Only values of the enumeration's range: another value in it is undefined behaviour.
  const QXHSASha256Impl refused[] = {QXHSA_SHA256_IMPL_MAX};
  for (QXHSASha256Impl impl : refused) {
    QXHSASha256Ctx ctx;
    // The known fill makes a write by the refused init visible: the count below covers each byte
    // of the context, including any padding between its fields.
    memset(&ctx, 0x5A, sizeof ctx);
    EXPECT_EQ(QXHSASha256InitImpl(&ctx, impl), SM_STATUS_FAILURE) << "impl " << impl;
    const u8 *p = reinterpret_cast<const u8 *>(&ctx);
    size_t changed = 0;
    for (size_t i = 0; i < sizeof ctx; ++i) changed += p[i] != 0x5A;
    EXPECT_EQ(changed, 0u) << "impl " << impl;
  }
}

TEST(Sha256Impl, ContextCanBeStartedAgain) {
  QXHSASha256Ctx ctx;
  QXHSASha256Init(&ctx);
  // These 15 bytes do not fill a block, so the second init has to drop both the buffered bytes and
  // the old state for the digest of "abc" to come out.
  QXHSASha256Update(&ctx, "some other text", 15);
  u8 md[QXHSA_SHA256_DIGEST_LEN];
  QXHSASha256Final(&ctx, md);
  QXHSASha256Init(&ctx);
  QXHSASha256Update(&ctx, "ab", 2);
  // A null pointer with length 0 has to be a no-op, even while "ab" is waiting in the context.
  QXHSASha256Update(&ctx, nullptr, 0);
  QXHSASha256Update(&ctx, "c", 1);
  QXHSASha256Final(&ctx, md);
  EXPECT_EQ(Hex(md, sizeof md), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
