// Fuzz target: the bounded string and memory routines against a plain reference model of
// their contract. Each input picks a routine, a destination buffer (its exact size, so that
// a write past it is caught by the address checker), its old content and the arguments; the
// routine's result and the whole destination afterwards must equal the model's.
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "qxisocppsecurecompat.h"

namespace {

using Bytes = std::vector<char>;

// Destinations hold at most 96 bytes while count reaches 98 and sources may be longer still, so
// both the fitting and the refused cases occur.
constexpr size_t kMaxSize = 96;

// A destination of exactly `size` bytes with old content from the input; mostly terminated
// somewhere, as the routines' callers guarantee for strings.
Bytes Destination(qxfuzz::Input &in, size_t size) {
  Bytes d(size);
  for (char &c : d) c = static_cast<char>(in.Byte());
  // The guard keeps size - 1 from wrapping for an empty buffer. Random bytes before this position
  // may also be zero, so the string can end earlier.
  if (size > 0) d[in.Upto(size - 1)] = '\0';
  return d;
}

// ---- the reference model, straight from the contract ----

errno_t ModelStrcpy(Bytes &d, bool nullDest, const char *src) {
  // Null arguments are judged before the size, so a null destination of size 0 gives EINVAL, not
  // ERANGE.
  if (nullDest || src == nullptr) return EINVAL;
  if (d.empty()) return ERANGE;
  size_t n = strlen(src);
  // The terminator needs room too: 5 bytes take "abcd" but refuse "abcde", and a refusal leaves
  // the destination as it was.
  if (d.size() < n + 1) return ERANGE;
  memcpy(d.data(), src, n + 1);
  return 0;
}

errno_t ModelStrcat(Bytes &d, const char *src) {
  if (d.empty()) return ERANGE;
  // The bounded length equals the full size when no terminator is found, and the room check then
  // refuses the append.
  size_t dl = strnlen(d.data(), d.size());
  size_t n = strlen(src);
  if (d.size() < dl + n + 1) return ERANGE;
  memcpy(d.data() + dl, src, n + 1);
  return 0;
}

errno_t ModelStrncat(Bytes &d, const char *src, size_t count) {
  if (d.empty()) return ERANGE;
  size_t dl = strnlen(d.data(), d.size());
  // The room check uses count, not the real source length. With 10 bytes holding 3 characters, a
  // count of 7 needs 11 and is refused even if the source is "a".
  if (d.size() < count + dl + 1) return ERANGE;
  size_t n = strnlen(src, count);
  memcpy(d.data() + dl, src, n);
  d[dl + n] = '\0';
  return 0;
}

errno_t ModelStrncpy(Bytes &d, const char *src, size_t count) {
  if (d.empty() || count >= d.size()) return EINVAL;
  size_t n = strnlen(src, count);
  memcpy(d.data(), src, n);
  // Pads with zeros up to count and no further. Copying "abcdef" with count 3 writes "abc" and
  // leaves the fourth byte with its old content, so no terminator is added.
  for (size_t i = n; i < count; ++i) d[i] = '\0';
  return 0;
}

std::string Digits(unsigned long long v, unsigned base) {
  std::string s;
  // The body runs at least once so that 0 gives "0". Digits come out lowest first and go in at the
  // front: 26 in base 16 yields a, then 1, giving "1a".
  do {
    s.insert(s.begin(), "0123456789abcdef"[v % base]);
    v /= base;
  } while (v != 0);
  return s;
}

unsigned Base(int radix) {
  // Any other radix, including zero and negative ones, counts as decimal.
  return radix == 2 || radix == 8 || radix == 16 ? static_cast<unsigned>(radix) : 10;
}

errno_t ModelNumber(Bytes &d, const std::string &text) {
  // An empty destination is EINVAL here, while a text that does not fit is ERANGE and writes
  // nothing.
  if (d.empty()) return EINVAL;
  if (text.size() + 1 > d.size()) return ERANGE;
  memcpy(d.data(), text.c_str(), text.size() + 1);
  return 0;
}

std::string UltoaText(unsigned long value, int radix) {
  // Only the low 32 bits are converted: 0x100000005 gives "5".
  return Digits(static_cast<uint32_t>(value), Base(radix));
}

std::string LtoaText(long value, int radix) {
  uint32_t low = static_cast<uint32_t>(value);
  // The sign appears in decimal only: low bits of 0xFFFFFFFF give "-1" in base 10 but "ffffffff"
  // in base 16.
  if (Base(radix) != 10) return Digits(low, Base(radix));
  int32_t v = static_cast<int32_t>(low);
  // Negated in 64 bits, because -2147483648 has no positive counterpart in 32.
  if (v < 0) return "-" + Digits(static_cast<uint64_t>(-static_cast<int64_t>(v)), 10);
  return Digits(static_cast<uint64_t>(v), 10);
}

int ModelSprintf(Bytes &d, const std::string &text) {
  if (d.empty()) return -1;
  if (text.size() + 1 > d.size()) {
    // Formatted with the size as the bound, then emptied.
    memcpy(d.data(), text.data(), d.size() - 1);
    d[d.size() - 1] = '\0';
    // Only the first byte is cleared, so the cut text stays behind it. "hello" into 4 bytes leaves
    // zero, e, l, zero, and the whole-buffer comparison expects exactly that.
    d[0] = '\0';
    return -1;
  }
  memcpy(d.data(), text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int ModelSnprintf(Bytes &d, size_t count, const std::string &text) {
  if (d.empty()) return -1;
  // Here count includes the terminator: "hello" with count 4 in 8 bytes stores "hel".
  size_t bound = count < d.size() ? count : d.size();
  // A zero bound writes nothing, and the test keeps bound - 1 from wrapping.
  if (bound > 0) {
    size_t n = text.size() < bound - 1 ? text.size() : bound - 1;
    memcpy(d.data(), text.data(), n);
    d[n] = '\0';
  }
  // The full text length is returned even when the stored text was cut.
  return static_cast<int>(text.size());
}

errno_t ModelMemcpy(Bytes &d, const Bytes &src, size_t count) {
  // A count of zero is refused here, whereas ModelMemset accepts it.
  if (d.empty() || count == 0 || count > d.size()) return ERANGE;
  memcpy(d.data(), src.data(), count);
  return 0;
}

// The top bit of size_t, set in any size that would be negative as a signed number.
constexpr size_t kTop = static_cast<size_t>(1) << (sizeof(size_t) * 8 - 1);

errno_t ModelMemset(Bytes &d, size_t size, int ch, size_t count) {
  if ((size & kTop) != 0 || (count & kTop) != 0 || count > size) return EINVAL;
  for (size_t i = 0; i < count && i < size; ++i) d[i] = static_cast<char>(ch);
  return 0;
}

booln ModelNonDigit(const Bytes &s, u32 len) {
  // Zero length reports no non-digit. Within len, a zero byte counts as a non-digit, since the
  // scan does not stop at terminators.
  if (len == 0) return 0;
  for (u32 i = 0; i < len; ++i)
    if (s[i] < '0' || s[i] > '9') return 1;
  return 0;
}

// Comparison routines promise only the sign of their result, so magnitudes are not compared.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void Same(const Bytes &got, const Bytes &want, const char *what) {
  // Vector equality also covers the bytes after the terminator, so a stray write inside the buffer
  // is noticed.
  QXFUZZ_CHECK(got == want, what);
}

// Wide strings: the same rules counted in wide characters.
std::vector<wchar_t> WideFrom(const std::string &s) {
  std::vector<wchar_t> w;
  // Zero bytes become 1, so the only terminator is the one appended and size() - 1 is the string's
  // true length.
  for (unsigned char c : s) w.push_back(static_cast<wchar_t>(c == 0 ? 1 : c));
  w.push_back(L'\0');
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  unsigned routine = in.Byte() % 16;
  size_t destSize = in.Upto(kMaxSize);
  Bytes dest = Destination(in, destSize);
  // Both buffers start equal: the routine under test changes dest, the model changes want, and the
  // two must match afterwards.
  Bytes want = dest;
  size_t count = in.Upto(kMaxSize + 2);
  std::string src = in.Text(kMaxSize * 2);
  char *pDest = dest.empty() ? nullptr : dest.data();
  switch (routine) {
    case 0: {
      // strcpy_s, also with a null destination or source.
      unsigned nulls = in.Byte() % 4;
      // An empty buffer is passed as null, so the model must be told so and answer EINVAL. Of the
      // four draws, 1 nulls the destination, 2 the source, and 0 and 3 neither.
      bool nullDest = nulls == 1 || dest.empty();
      const char *pSrc = nulls == 2 ? nullptr : src.c_str();
      errno_t got = strcpy_s(nullDest ? nullptr : pDest, dest.size(), pSrc);
      QXFUZZ_CHECK(got == ModelStrcpy(want, nullDest, pSrc), "strcpy_s result");
      Same(dest, want, "strcpy_s destination");
      break;
    }
    case 1: {
      if (dest.empty()) break;
      errno_t got = strcat_s(pDest, dest.size(), src.c_str());
      QXFUZZ_CHECK(got == ModelStrcat(want, src.c_str()), "strcat_s result");
      Same(dest, want, "strcat_s destination");
      break;
    }
    case 2: {
      if (dest.empty()) break;
      errno_t got = strncat_s(pDest, dest.size(), src.c_str(), count);
      QXFUZZ_CHECK(got == ModelStrncat(want, src.c_str(), count), "strncat_s result");
      Same(dest, want, "strncat_s destination");
      break;
    }
    case 3: {
      if (dest.empty()) break;
      errno_t got = strncpy_s(pDest, dest.size(), src.c_str(), count);
      QXFUZZ_CHECK(got == ModelStrncpy(want, src.c_str(), count), "strncpy_s result");
      Same(dest, want, "strncpy_s destination");
      break;
    }
    case 4:
    case 5: {
      if (dest.empty()) break;
      unsigned long value = in.U32() | (static_cast<unsigned long>(in.U32()) << 32);
      // The signed byte gives radixes from -128 to 127, so most draws exercise the fall back to
      // decimal.
      int radix = static_cast<int>(static_cast<int8_t>(in.Byte()));
      errno_t got;
      errno_t model;
      if (routine == 4) {
        got = _ultoa_s(value, pDest, dest.size(), radix);
        model = ModelNumber(want, UltoaText(value, radix));
      } else {
        got = _ltoa_s(static_cast<long>(value), pDest, dest.size(), radix);
        model = ModelNumber(want, LtoaText(static_cast<long>(value), radix));
      }
      QXFUZZ_CHECK(got == model, "number conversion result");
      Same(dest, want, "number conversion destination");
      break;
    }
    case 6: {
      if (dest.empty()) break;
      // The source goes in as an argument, so percent signs in it are plain text.
      int got = sprintf_s(pDest, dest.size(), "%s", src.c_str());
      QXFUZZ_CHECK(got == ModelSprintf(want, src), "sprintf_s result");
      Same(dest, want, "sprintf_s destination");
      break;
    }
    case 7: {
      if (dest.empty()) break;
      int got = _snprintf_s(pDest, dest.size(), count, "%s", src.c_str());
      QXFUZZ_CHECK(got == ModelSnprintf(want, count, src), "_snprintf_s result");
      Same(dest, want, "_snprintf_s destination");
      break;
    }
    case 8: {
      if (dest.empty()) break;
      // Holds exactly count bytes, so reading past them can be caught; one byte is kept for count
      // 0 to give a valid pointer.
      Bytes from(count > 0 ? count : 1);
      for (char &c : from) c = static_cast<char>(in.Byte());
      errno_t got = HSAmemcpy_s(pDest, dest.size(), from.data(), count);
      QXFUZZ_CHECK(got == ModelMemcpy(want, from, count), "HSAmemcpy_s result");
      Same(dest, want, "HSAmemcpy_s destination");
      break;
    }
    case 9: {
      if (dest.empty()) break;
      // The size given may claim less than the buffer, or a negative value.
      size_t claimed = in.Byte() == 0xFF ? (kTop | dest.size()) : in.Upto(dest.size());
      // A count with the top bit set must be refused before any write. Otherwise the claimed size
      // never exceeds the real buffer, so an accepted fill stays inside it.
      size_t n = in.Byte() == 0xFF ? (kTop | count) : count;
      int ch = static_cast<int>(in.U32());
      errno_t got = HSAmemset_s(pDest, claimed, ch, n);
      QXFUZZ_CHECK(got == ModelMemset(want, claimed, ch, n), "HSAmemset_s result");
      Same(dest, want, "HSAmemset_s destination");
      break;
    }
    case 10: {
      if (dest.empty()) break;
      u32 len = static_cast<u32>(in.Upto(dest.size()));
      QXFUZZ_CHECK(HSAstrNonDigitCheck(pDest, len) == ModelNonDigit(dest, len),
                   "HSAstrNonDigitCheck");
      break;
    }
    case 11: {
      astring *copy = strdup_s(src.c_str());
      QXFUZZ_CHECK(copy != nullptr && strcmp(copy, src.c_str()) == 0, "strdup_s copy");
      // The copy belongs to the caller and is released with free.
      free(copy);
      QXFUZZ_CHECK(strdup_s(nullptr) == nullptr, "strdup_s of null");
      break;
    }
    case 12: {
      std::string other = in.Text(kMaxSize);
      int got = strcmpcase_s(src.c_str(), other.c_str(), count);
      QXFUZZ_CHECK(Sign(got) == Sign(strncasecmp(src.c_str(), other.c_str(), count)),
                   "strcmpcase_s");
      break;
    }
    case 13: {
      // strtok_s gives the tokens of the re-entrant tokenizer.
      std::string delim = in.Text(8);
      // Tokenizers write terminators into their input, so each one needs its own copy.
      std::string a = src;
      std::string b = src;
      char *ctxA = nullptr;
      char *ctxB = nullptr;
      char *ta = strtok_s(a.data(), delim.c_str(), &ctxA);
      char *tb = strtok_r(b.data(), delim.c_str(), &ctxB);
      for (;;) {
        QXFUZZ_CHECK((ta == nullptr) == (tb == nullptr), "strtok_s token count");
        if (ta == nullptr) break;
        // Offsets are compared as well as text, since equal tokens could come from different
        // places in the string.
        QXFUZZ_CHECK(ta - a.data() == tb - b.data() && strcmp(ta, tb) == 0, "strtok_s token");
        ta = strtok_s(nullptr, delim.c_str(), &ctxA);
        tb = strtok_r(nullptr, delim.c_str(), &ctxB);
      }
      break;
    }
    case 14: {
      // wcscpy_s and wcsncat_s on wide buffers of exactly the size given.
      size_t words = destSize / 4;
      // Fewer than 4 destination bytes give no wide character, and words - 1 below would wrap.
      if (words == 0) break;
      std::vector<wchar_t> wd(words, L'x');
      wd[in.Upto(words - 1)] = L'\0';
      std::vector<wchar_t> ws = WideFrom(src);
      size_t n = ws.size() - 1;
      std::vector<wchar_t> ww = wd;
      errno_t got = wcscpy_s(wd.data(), words, ws.data());
      errno_t model = words < n + 1 ? ERANGE : 0;
      if (model == 0) std::copy(ws.begin(), ws.end(), ww.begin());
      QXFUZZ_CHECK(got == model && wd == ww, "wcscpy_s");
      // Measured after the copy, as the append continues on the same buffer: it is n if the copy
      // succeeded, otherwise the position of the old terminator.
      size_t dl = wcsnlen(wd.data(), words);
      got = wcsncat_s(wd.data(), words, ws.data(), count);
      // As in ModelStrncat, count decides the room needed, even when the source is shorter.
      model = words < count + dl + 1 ? ERANGE : 0;
      if (model == 0) {
        size_t k = n < count ? n : count;
        std::copy(ws.begin(), ws.begin() + static_cast<long>(k),
                  ww.begin() + static_cast<long>(dl));
        ww[dl + k] = L'\0';
      }
      QXFUZZ_CHECK(got == model && wd == ww, "wcsncat_s");
      break;
    }
    default: {
      // _wcsnset_s fills exactly count characters; more than the size is refused.
      size_t words = destSize / 4;
      if (words == 0) break;
      std::vector<wchar_t> wd(words, L'y');
      std::vector<wchar_t> ww = wd;
      wchar_t c = static_cast<wchar_t>(in.Byte());
      errno_t got = _wcsnset_s(wd.data(), words, c, count);
      // A count equal to the size is accepted and fills every element, leaving no terminator.
      errno_t model = count > words ? EINVAL : 0;
      if (model == 0)
        for (size_t i = 0; i < count; ++i) ww[i] = c;
      QXFUZZ_CHECK(got == model && wd == ww, "_wcsnset_s");
      break;
    }
  }
  return 0;
}
