// SHA-256 (FIPS 180-4): the portable compression function and, on x86, the one that runs
// the rounds and the message schedule on the processor's SHA extensions.
#include "qxhsasha256.h"

#include <string.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QXHSA_SHA256_HAVE_SHANI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

alignas(16) const u32 g_QXHSASha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const u32 g_QXHSASha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline u32 Rotr(u32 x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline u32 LoadBe32(const u8 *p) {
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
         (static_cast<u32>(p[2]) << 8) | static_cast<u32>(p[3]);
}

inline void StoreBe32(u8 *p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

inline u32 BigSigma0(u32 x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline u32 BigSigma1(u32 x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline u32 SmallSigma0(u32 x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline u32 SmallSigma1(u32 x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }
inline u32 Ch(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
inline u32 Maj(u32 x, u32 y, u32 z) { return (x & y) | (z & (x | y)); }

// One round, the working variables named by position rather than moved: round i of a
// group of eight passes them turned by i.
#define QXHSA_SHA256_ROUND(a, b, c, d, e, f, g, h, t)                          \
  do {                                                                         \
    u32 t1 = (h) + BigSigma1(e) + Ch(e, f, g) + g_QXHSASha256K[t] + w[(t)&15]; \
    (d) += t1;                                                                 \
    (h) = t1 + BigSigma0(a) + Maj(a, b, c);                                    \
  } while (0)

// The schedule word of round t (16 and above) in the sixteen-word window.
#define QXHSA_SHA256_SCHEDULE(t) \
  (w[(t)&15] += SmallSigma1(w[((t)-2) & 15]) + w[((t)-7) & 15] + SmallSigma0(w[((t)-15) & 15]))

#define QXHSA_SHA256_EIGHT(t)                            \
  do {                                                   \
    QXHSA_SHA256_ROUND(a, b, c, d, e, f, g, h, (t) + 0); \
    QXHSA_SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1); \
    QXHSA_SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2); \
    QXHSA_SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3); \
    QXHSA_SHA256_ROUND(e, f, g, h, a, b, c, d, (t) + 4); \
    QXHSA_SHA256_ROUND(d, e, f, g, h, a, b, c, (t) + 5); \
    QXHSA_SHA256_ROUND(c, d, e, f, g, h, a, b, (t) + 6); \
    QXHSA_SHA256_ROUND(b, c, d, e, f, g, h, a, (t) + 7); \
  } while (0)

void CompressPortable(u32 *pState, const u8 *pBlocks, size_t nBlocks) {
  for (; nBlocks > 0; --nBlocks, pBlocks += QXHSA_SHA256_BLOCK_LEN) {
    u32 w[16];
    for (unsigned i = 0; i < 16; ++i) w[i] = LoadBe32(pBlocks + 4 * i);
    u32 a = pState[0], b = pState[1], c = pState[2], d = pState[3];
    u32 e = pState[4], f = pState[5], g = pState[6], h = pState[7];
    QXHSA_SHA256_EIGHT(0);
    QXHSA_SHA256_EIGHT(8);
    for (unsigned t = 16; t < 64; t += 8) {
      for (unsigned i = 0; i < 8; ++i) QXHSA_SHA256_SCHEDULE(t + i);
      QXHSA_SHA256_EIGHT(t);
    }
    pState[0] += a;
    pState[1] += b;
    pState[2] += c;
    pState[3] += d;
    pState[4] += e;
    pState[5] += f;
    pState[6] += g;
    pState[7] += h;
  }
}

#undef QXHSA_SHA256_EIGHT
#undef QXHSA_SHA256_SCHEDULE
#undef QXHSA_SHA256_ROUND

#ifdef QXHSA_SHA256_HAVE_SHANI
// The SHA extensions keep the state as two registers, ABEF and CDGH (A in the highest
// lane); sha256rnds2 runs two rounds and returns the new ABEF, the old ABEF becoming the
// new CDGH. The message schedule works on groups of four words: group g (g >= 4) is
// msg2(msg1(W[g-4], W[g-3]) + W[g-2..g-1] shifted by one word, W[g-1]).
#define QXHSA_SHANI_ROUNDS(msg, g)                                                           \
  do {                                                                                       \
    __m128i m = _mm_add_epi32(                                                               \
        (msg), _mm_load_si128(reinterpret_cast<const __m128i *>(g_QXHSASha256K + 4 * (g)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);                                             \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(m, 0x0E));                    \
  } while (0)

// Group g of the schedule into w0 (holding group g-4), from w1..w3 (groups g-3..g-1).
#define QXHSA_SHANI_NEXT(w0, w1, w2, w3) \
  (w0) = _mm_sha256msg2_epu32(           \
      _mm_add_epi32(_mm_sha256msg1_epu32((w0), (w1)), _mm_alignr_epi8((w3), (w2), 4)), (w3))

__attribute__((target("sha,sse4.1"))) void CompressShaNi(u32 *pState, const u8 *pBlocks,
                                                         size_t nBlocks) {
  // Each 32-bit word of a block is big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pState));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pState + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; nBlocks > 0; --nBlocks, pBlocks += QXHSA_SHA256_BLOCK_LEN) {
    const __m128i abefStart = abef;
    const __m128i cdghStart = cdgh;
    const __m128i *pIn = reinterpret_cast<const __m128i *>(pBlocks);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(pIn + 0), byteSwap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(pIn + 1), byteSwap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(pIn + 2), byteSwap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(pIn + 3), byteSwap);
    QXHSA_SHANI_ROUNDS(w0, 0);
    QXHSA_SHANI_ROUNDS(w1, 1);
    QXHSA_SHANI_ROUNDS(w2, 2);
    QXHSA_SHANI_ROUNDS(w3, 3);
    for (unsigned g = 4; g < 16; g += 4) {
      QXHSA_SHANI_NEXT(w0, w1, w2, w3);
      QXHSA_SHANI_ROUNDS(w0, g);
      QXHSA_SHANI_NEXT(w1, w2, w3, w0);
      QXHSA_SHANI_ROUNDS(w1, g + 1);
      QXHSA_SHANI_NEXT(w2, w3, w0, w1);
      QXHSA_SHANI_ROUNDS(w2, g + 2);
      QXHSA_SHANI_NEXT(w3, w0, w1, w2);
      QXHSA_SHANI_ROUNDS(w3, g + 3);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
  }

  // Back to A..D and E..H in memory order.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(pState), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(pState + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef QXHSA_SHANI_NEXT
#undef QXHSA_SHANI_ROUNDS
#endif

#ifdef QXHSA_SHA256_HAVE_SHANI
// Whether the processor has the SHA extensions and the SSSE3 and SSE4.1 instructions that
// the compression function uses beside them: 0 not asked yet, 1 absent, 2 present.
int g_QXHSASha256ShaState = 0;

// Asks cpuid directly, once per process: the compiler's own processor test links a
// start-up routine into the tool that runs several cpuid queries at every start, each one a
// costly exit to the hypervisor on a virtual machine.
bool HasShaExtensions() {
  int known = __atomic_load_n(&g_QXHSASha256ShaState, __ATOMIC_RELAXED);
  if (known == 0) {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool has = __get_cpuid_max(0, nullptr) >= 7;
    if (has) {
      __cpuid_count(7, 0, eax, ebx, ecx, edx);
      has = (ebx & bit_SHA) != 0;
    }
    if (has) {
      __cpuid(1, eax, ebx, ecx, edx);
      has = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
    }
    known = has ? 2 : 1;
    __atomic_store_n(&g_QXHSASha256ShaState, known, __ATOMIC_RELAXED);
  }
  return known == 2;
}
#endif

QXHSASha256CompressFn CompressFor(QXHSASha256Impl impl) {
  switch (impl) {
    case QXHSA_SHA256_IMPL_AUTO:
#ifdef QXHSA_SHA256_HAVE_SHANI
      if (HasShaExtensions()) return CompressShaNi;
#endif
      return CompressPortable;
    case QXHSA_SHA256_IMPL_PORTABLE:
      return CompressPortable;
    case QXHSA_SHA256_IMPL_SHANI:
#ifdef QXHSA_SHA256_HAVE_SHANI
      if (HasShaExtensions()) return CompressShaNi;
#endif
      return nullptr;
    case QXHSA_SHA256_IMPL_MAX:
      break;
  }
  return nullptr;
}

}  // namespace

extern "C" booln QXHSASha256ImplAvailable(QXHSASha256Impl impl) {
  return CompressFor(impl) != nullptr ? TRUE : FALSE;
}

extern "C" s32 QXHSASha256InitImpl(QXHSASha256Ctx *pCtx, QXHSASha256Impl impl) {
  if (pCtx == nullptr) return SM_STATUS_NULL_ARGUMENT;
  QXHSASha256CompressFn pCompress = CompressFor(impl);
  if (pCompress == nullptr) return SM_STATUS_FAILURE;
  memcpy(pCtx->state, g_QXHSASha256Initial, sizeof pCtx->state);
  pCtx->totalLen = 0;
  pCtx->pendingLen = 0;
  pCtx->pCompress = pCompress;
  return SM_STATUS_SUCCESS;
}

extern "C" void QXHSASha256Init(QXHSASha256Ctx *pCtx) {
  QXHSASha256InitImpl(pCtx, QXHSA_SHA256_IMPL_AUTO);
}

extern "C" void QXHSASha256Update(QXHSASha256Ctx *pCtx, const void *pData, size_t len) {
  if (len == 0) return;
  const u8 *p = static_cast<const u8 *>(pData);
  pCtx->totalLen += len;
  if (pCtx->pendingLen > 0) {
    size_t take = QXHSA_SHA256_BLOCK_LEN - pCtx->pendingLen;
    if (take > len) take = len;
    memcpy(pCtx->pending + pCtx->pendingLen, p, take);
    pCtx->pendingLen += static_cast<u32>(take);
    p += take;
    len -= take;
    if (pCtx->pendingLen < QXHSA_SHA256_BLOCK_LEN) return;
    pCtx->pCompress(pCtx->state, pCtx->pending, 1);
    pCtx->pendingLen = 0;
  }
  size_t whole = len / QXHSA_SHA256_BLOCK_LEN;
  if (whole > 0) {
    pCtx->pCompress(pCtx->state, p, whole);
    p += whole * QXHSA_SHA256_BLOCK_LEN;
    len -= whole * QXHSA_SHA256_BLOCK_LEN;
  }
  if (len > 0) {
    memcpy(pCtx->pending, p, len);
    pCtx->pendingLen = static_cast<u32>(len);
  }
}

extern "C" void QXHSASha256Final(QXHSASha256Ctx *pCtx, u8 pDigest[QXHSA_SHA256_DIGEST_LEN]) {
  // Padding: one 1 bit, zeros up to 8 bytes short of a block end, the length in bits.
  const u64 bitLen = pCtx->totalLen * 8;
  u8 tail[2 * QXHSA_SHA256_BLOCK_LEN] = {0};
  u32 n = pCtx->pendingLen;
  memcpy(tail, pCtx->pending, n);
  tail[n] = 0x80;
  size_t tailLen =
      n + 1 + 8 <= QXHSA_SHA256_BLOCK_LEN ? QXHSA_SHA256_BLOCK_LEN : 2 * QXHSA_SHA256_BLOCK_LEN;
  for (unsigned i = 0; i < 8; ++i) tail[tailLen - 1 - i] = static_cast<u8>(bitLen >> (8 * i));
  pCtx->pCompress(pCtx->state, tail, tailLen / QXHSA_SHA256_BLOCK_LEN);
  for (unsigned i = 0; i < 8; ++i) StoreBe32(pDigest + 4 * i, pCtx->state[i]);
  memset(pCtx, 0, sizeof *pCtx);
}
