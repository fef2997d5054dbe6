// SHA-256 of a file as the integrity check computes it (QXHSAFileSha256Hex), on in-memory
// files: the published example vectors, lengths on both sides of the check's 64 KiB read
// blocks against OpenSSL's digest, the start at the file's offset, and a read that fails.
#include "qxhsaintegrity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string Hex(const unsigned char *p, size_t len) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s += hex[p[i] >> 4];
    s += hex[p[i] & 0xF];
  }
  return s;
}

// An in-memory file holding data, its offset at `offset`; -1 when it cannot be made.
int MemFile(const std::string &data, off_t offset = 0) {
  int fd = memfd_create("sha256-test", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, offset, SEEK_SET) != offset) {
    close(fd);
    return -1;
  }
  return fd;
}

// The digest of what is left of the file from `offset`, or a text telling what failed.
std::string FileDigest(const std::string &data, off_t offset = 0) {
  int fd = MemFile(data, offset);
  if (fd < 0) return "no in-memory file";
  char hex[QXHSA_SHA256_HEX_LEN + 1];
  s32 rc = QXHSAFileSha256Hex(fd, hex);
  close(fd);
  if (rc != SM_STATUS_SUCCESS) return "digest failed";
  return std::string(hex);
}

std::string Reference(const std::string &data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(data.data(), data.size(), md, &mdLen, EVP_sha256(), nullptr) != 1)
    return "reference failed";
  return Hex(md, mdLen);
}

// Bytes of a fixed pseudo-random sequence.
std::string Bytes(size_t len, uint32_t seed) {
  std::string v(len, '\0');
  uint32_t x = seed | 1;
  for (size_t i = 0; i < len; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<char>(x >> 24);
  }
  return v;
}

TEST(FileSha256, PublishedExamples) {
  const struct {
    const char *label;
    std::string message;
    const char *digest;
  } vectors[] = {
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
  for (const auto &v : vectors) EXPECT_EQ(FileDigest(v.message), v.digest) << v.label;
}

// The padding's one- and two-block cases, and the ends of the 64 KiB read blocks.
TEST(FileSha256, LengthsMatchOpenSsl) {
  const size_t lengths[] = {1,
                            55,
                            56,
                            63,
                            64,
                            65,
                            119,
                            120,
                            65535,
                            65536,
                            65537,
                            2 * 65536,
                            2 * 65536 + 1,
                            600 * 1024 + 17,
                            3 * 1048576 + 119};
  for (size_t len : lengths) {
    const std::string data = Bytes(len, static_cast<uint32_t>(len));
    EXPECT_EQ(FileDigest(data), Reference(data)) << "length " << len;
  }
}

// The digest covers what is left from the file's offset, as a descriptor is handed over.
TEST(FileSha256, StartsAtTheFilesOffset) {
  EXPECT_EQ(FileDigest("xyzabc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(FileDigest("abc", 3),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileSha256, FailedReadIsRefused) {
  const struct {
    const char *label;
    int fd;
  } cases[] = {
      {"write-only descriptor", open("/dev/null", O_WRONLY | O_CLOEXEC)},
      {"closed descriptor", -1},
  };
  for (const auto &c : cases) {
    char hex[QXHSA_SHA256_HEX_LEN + 1];
    EXPECT_EQ(QXHSAFileSha256Hex(c.fd, hex), SM_STATUS_FAILURE) << c.label;
    if (c.fd >= 0) close(c.fd);
  }
}

}  // namespace
