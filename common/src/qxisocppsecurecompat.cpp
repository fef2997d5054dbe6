// Bounded string, memory, formatting, environment, file and time routines.
//
// Every routine validates its arguments first (null pointers, then sizes) and writes
// nothing before all checks have passed, unless its comment says otherwise. No handler is
// called and nothing is printed. The module depends on the C library only, so that it can
// be linked into a shared library and into a tool that exports its routines by name; the one
// allocation seam it refers to (qxisocppsecurecompatalloc.h) is optional.
#include "qxisocppsecurecompat.h"
#include "qxisocppsecurecompatalloc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

// Weak: a link unit that does not define the seam leaves it null.
extern "C" void *QXHSABoundedAlloc(const char *pRoutine, const char *pVarName, size_t size)
    __attribute__((weak));

namespace {

// The memory of strdup_s and _dupenv_s: through the seam where this link unit has one.
void *BoundedAlloc(const char *pRoutine, const char *pVarName, size_t size) {
  if (QXHSABoundedAlloc != nullptr) return QXHSABoundedAlloc(pRoutine, pVarName, size);
  return malloc(size);
}

// Scratch size of the number conversions: 32 binary digits, a sign and a terminator fit.
constexpr size_t kNumberScratchLen = 64;

// Scratch size of the time-to-text conversions. The platform's conversion writes 26 bytes
// for years 1000..9999 but more for other years; the scratch takes the longest text it
// can produce (five decimal fields of up to 20 characters and the names).
constexpr size_t kTimeScratchLen = 256;

// Smallest buffer that a time-to-text conversion accepts (the text and its terminator).
constexpr size_t kTimeTextMinLen = 26;

// Sizes and counts of HSAmemset_s with this bit set are taken as negative values.
constexpr size_t kSizeTopBit = static_cast<size_t>(1) << (sizeof(size_t) * 8 - 1);

// Writes the digits of value in the given base (2, 8, 10 or 16) at pOut, most significant
// first, without leading zeros ("0" for zero), and a terminator. Returns the digit count.
size_t FormatU32Digits(u32 value, u32 base, char *pOut) {
  static const char kDigits[] = "0123456789abcdef";
  char reversed[kNumberScratchLen];
  size_t len = 0;
  do {
    reversed[len++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  for (size_t i = 0; i < len; i++) pOut[i] = reversed[len - 1 - i];
  pOut[len] = '\0';
  return len;
}

u32 RadixBase(int radix) {
  if (radix == 2 || radix == 8 || radix == 16) return static_cast<u32>(radix);
  return 10;
}

// Copies a converted number out of its scratch after the size check. 0, or 34 when the
// text and its terminator do not fit (the destination keeps its content).
errno_t CopyNumberText(const char *pScratch, size_t len, char *pStr, size_t sizeOfstr) {
  if (len + 1 > sizeOfstr) return ERANGE;
  memcpy(pStr, pScratch, len + 1);
  return 0;
}

// Common first steps of the time-to-text routines: buffer null or size 0 is 22 with
// nothing written; otherwise the buffer is emptied and the size must hold the text.
errno_t StartTimeText(char *pBuffer, size_t sizeInBytes) {
  if (pBuffer == nullptr || sizeInBytes == 0) return EINVAL;
  pBuffer[0] = '\0';
  if (sizeInBytes < kTimeTextMinLen) return EINVAL;
  return 0;
}

// Copies a converted time text into the caller's buffer; -1 when the conversion failed or
// its text (a year outside 1000..9999) does not fit. The buffer stays empty on failure.
errno_t FinishTimeText(const char *pText, char *pBuffer, size_t sizeInBytes) {
  if (pText == nullptr) return -1;
  size_t len = strnlen(pText, kTimeScratchLen);
  if (len >= sizeInBytes || len >= kTimeScratchLen) return -1;
  memcpy(pBuffer, pText, len + 1);
  return 0;
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" {

errno_t strcpy_s(char *strDest, size_t sizeInBytes, const char *strSource) {
  if (strDest == nullptr || strSource == nullptr) return EINVAL;
  if (sizeInBytes == 0) return ERANGE;
  size_t len = strnlen(strSource, sizeInBytes);
  if (len >= sizeInBytes) return ERANGE;
  memcpy(strDest, strSource, len + 1);
  return 0;
}

errno_t wcscpy_s(wchar_t *strDestination, size_t sizeInWords, const wchar_t *strSource) {
  if (strDestination == nullptr || strSource == nullptr) return EINVAL;
  if (sizeInWords == 0) return ERANGE;
  size_t len = wcsnlen(strSource, sizeInWords);
  if (len >= sizeInWords) return ERANGE;
  wmemcpy(strDestination, strSource, len + 1);
  return 0;
}

errno_t strcat_s(char *strDestination, size_t sizeInBytes, const char *strSource) {
  if (strDestination == nullptr || strSource == nullptr) return EINVAL;
  if (sizeInBytes == 0) return ERANGE;
  // Bounded lengths: their sum reaches the size exactly when the true sum does.
  size_t destLen = strnlen(strDestination, sizeInBytes);
  if (destLen >= sizeInBytes) return ERANGE;
  size_t srcLen = strnlen(strSource, sizeInBytes - destLen);
  if (srcLen >= sizeInBytes - destLen) return ERANGE;
  memcpy(strDestination + destLen, strSource, srcLen + 1);
  return 0;
}

errno_t wcscat_s(wchar_t *strDestination, size_t sizeInWords, const wchar_t *strSource) {
  if (strDestination == nullptr || strSource == nullptr) return EINVAL;
  if (sizeInWords == 0) return ERANGE;
  size_t destLen = wcsnlen(strDestination, sizeInWords);
  if (destLen >= sizeInWords) return ERANGE;
  size_t srcLen = wcsnlen(strSource, sizeInWords - destLen);
  if (srcLen >= sizeInWords - destLen) return ERANGE;
  wmemcpy(strDestination + destLen, strSource, srcLen + 1);
  return 0;
}

// The whole count is charged against the room left, even when the source is shorter.
errno_t strncat_s(char *strDestination, size_t sizeInBytes, const char *strSource, size_t count) {
  if (strDestination == nullptr || strSource == nullptr) return EINVAL;
  if (sizeInBytes == 0) return ERANGE;
  size_t destLen = strnlen(strDestination, sizeInBytes);
  if (destLen >= sizeInBytes || count >= sizeInBytes - destLen) return ERANGE;
  size_t srcLen = strnlen(strSource, count);
  memcpy(strDestination + destLen, strSource, srcLen);
  strDestination[destLen + srcLen] = '\0';
  return 0;
}

errno_t wcsncat_s(wchar_t *strDest, size_t sizeInWords, const wchar_t *strSource, size_t count) {
  if (strDest == nullptr || strSource == nullptr || sizeInWords == 0) return EINVAL;
  size_t destLen = wcsnlen(strDest, sizeInWords);
  if (destLen >= sizeInWords || count >= sizeInWords - destLen) return ERANGE;
  size_t srcLen = wcsnlen(strSource, count);
  wmemcpy(strDest + destLen, strSource, srcLen);
  strDest[destLen + srcLen] = L'\0';
  return 0;
}

// Plain bounded copy: zero fill up to count, or exactly count characters and no
// terminator when the source is that long.
errno_t strncpy_s(char *strDest, size_t sizeInBytes, const char *strSource, size_t count) {
  if (strDest == nullptr || strSource == nullptr || sizeInBytes == 0 || count >= sizeInBytes) {
    return EINVAL;
  }
  size_t srcLen = strnlen(strSource, count);
  memcpy(strDest, strSource, srcLen);
  memset(strDest + srcLen, 0, count - srcLen);
  return 0;
}

errno_t wcsncpy_s(wchar_t *strDest, size_t sizeInWords, const wchar_t *strSource, size_t count) {
  if (strDest == nullptr || strSource == nullptr || sizeInWords == 0 || count >= sizeInWords) {
    return EINVAL;
  }
  size_t srcLen = wcsnlen(strSource, count);
  wmemcpy(strDest, strSource, srcLen);
  wmemset(strDest + srcLen, L'\0', count - srcLen);
  return 0;
}

// The re-entrant tokenizer. Arguments with which it cannot go on (no delimiters, no
// context, or a continuation without a saved position) end the walk: null.
char *strtok_s(char *strToken, const char *strDelimit, char **context) {
  if (strDelimit == nullptr || context == nullptr) return nullptr;
  if (strToken == nullptr && *context == nullptr) return nullptr;
  return strtok_r(strToken, strDelimit, context);
}

wchar_t *wcstok_s(wchar_t *strToken, const wchar_t *strDelimit, wchar_t **context) {
  if (strDelimit == nullptr || context == nullptr) return nullptr;
  if (strToken == nullptr && *context == nullptr) return nullptr;
  return wcstok(strToken, strDelimit, context);
}

errno_t _wcsset_s(wchar_t *str, size_t sizeInWords, wchar_t c) {
  if (str == nullptr || sizeInWords == 0) return EINVAL;
  size_t len = wcsnlen(str, sizeInWords);
  wmemset(str, c, len);
  return 0;
}

errno_t _wcsnset_s(wchar_t *str, size_t sizeInWords, wchar_t c, size_t count) {
  if (str == nullptr || sizeInWords == 0 || count > sizeInWords) return EINVAL;
  wmemset(str, c, count);
  return 0;
}

errno_t _ultoa_s(unsigned long value, char *str, size_t sizeOfstr, int radix) {
  if (str == nullptr || sizeOfstr == 0) return EINVAL;
  char scratch[kNumberScratchLen];
  size_t len = FormatU32Digits(static_cast<u32>(value), RadixBase(radix), scratch);
  return CopyNumberText(scratch, len, str, sizeOfstr);
}

// Decimal is signed; binary, octal and hexadecimal show the 32-bit two's-complement pattern.
errno_t _ltoa_s(long value, char *str, size_t sizeOfstr, int radix) {
  if (str == nullptr || sizeOfstr == 0) return EINVAL;
  char scratch[kNumberScratchLen];
  u32 bits = static_cast<u32>(static_cast<unsigned long>(value));
  u32 base = RadixBase(radix);
  size_t len = 0;
  if (base == 10 && (bits & 0x80000000u) != 0) {
    scratch[0] = '-';
    len = 1 + FormatU32Digits(0u - bits, base, scratch + 1);
  } else {
    len = FormatU32Digits(bits, base, scratch);
  }
  return CopyNumberText(scratch, len, str, sizeOfstr);
}

// A text that does not fit, or an encoding error, leaves an empty string and answers -1.
int sprintf_s(char *pBuffer, size_t sizeInBytes, const char *pFormat, ...) {
  if (pBuffer == nullptr || sizeInBytes == 0 || pFormat == nullptr) return -1;
  va_list args;
  va_start(args, pFormat);
  int len = vsnprintf(pBuffer, sizeInBytes, pFormat, args);
  va_end(args);
  if (len < 0 || static_cast<size_t>(len) >= sizeInBytes) {
    pBuffer[0] = '\0';
    return -1;
  }
  return len;
}

// Answers the formatter's own result: the length the whole text needs, also when cut.
int _snprintf_s(char *pBuffer, size_t sizeOfBuffer, size_t count, const char *pFormat, ...) {
  if (pBuffer == nullptr || sizeOfBuffer == 0 || pFormat == nullptr) return -1;
  size_t bound = count < sizeOfBuffer ? count : sizeOfBuffer;
  va_list args;
  va_start(args, pFormat);
  int len = vsnprintf(pBuffer, bound, pFormat, args);
  va_end(args);
  return len;
}

// Fills the buffer with a template of 't's and six 'X's ending in its last byte, and lets
// the platform create the unique file (owner-only) relative to the current directory. The
// file stays on disk; the buffer holds its name. Creation failure: -1, and the buffer
// holds the template again (not a name that was tried and not created).
errno_t tmpnam_s(char *pBuffer, size_t sizeInBytes) {
  static const size_t kUniqueLen = 6;
  if (pBuffer == nullptr || sizeInBytes <= kUniqueLen) return EINVAL;
  size_t prefixLen = sizeInBytes - kUniqueLen - 1;
  memset(pBuffer, 't', prefixLen);
  memset(pBuffer + prefixLen, 'X', kUniqueLen);
  pBuffer[sizeInBytes - 1] = '\0';
  int fd = mkostemp(pBuffer, O_CLOEXEC);
  if (fd < 0) {
    memset(pBuffer + prefixLen, 'X', kUniqueLen);
    return -1;
  }
  close(fd);
  return 0;
}

errno_t fopen_s(FILE **ppFile, const char *pFilename, const char *pMode) {
  if (ppFile == nullptr || pFilename == nullptr || pMode == nullptr) return EINVAL;
  FILE *pFile = fopen(pFilename, pMode);
  if (pFile == nullptr) {
    *ppFile = nullptr;
    return errno;
  }
  *ppFile = pFile;
  return 0;
}

// A created file gets pmode, less the bits of the process's file-creation mask (as every
// file the platform creates). The sharing mode has no meaning here and is ignored.
errno_t _sopen_s(int *pfh, const char *pFilename, int oflag, int shflag, int pmode) {
  (void)shflag;
  if (pfh == nullptr || pFilename == nullptr) return EINVAL;
  int fd = open(pFilename, oflag, static_cast<mode_t>(pmode));
  if (fd < 0) {
    *pfh = -1;
    return errno;
  }
  *pfh = fd;
  return 0;
}

// pReturnValue gets the length + 1 of a set variable (0 when unset), also when the buffer
// is too small (34); a null buffer with size 0 is a size query.
errno_t getenv_s(size_t *pReturnValue, char *pBuffer, size_t sizeInBytes, const char *pVarName) {
  if (pReturnValue == nullptr || pVarName == nullptr) return EINVAL;
  if ((pBuffer == nullptr) != (sizeInBytes == 0)) return EINVAL;
  const char *pValue = getenv(pVarName);
  if (pValue == nullptr) {
    *pReturnValue = 0;
    if (pBuffer != nullptr) pBuffer[0] = '\0';
    return 0;
  }
  size_t needed = strlen(pValue) + 1;
  *pReturnValue = needed;
  if (sizeInBytes == 0) return 0;
  if (sizeInBytes < needed) return ERANGE;
  return strcpy_s(pBuffer, sizeInBytes, pValue);
}

// Outputs are cleared first; on success *ppBuffer is a malloc'ed copy that the caller frees
// with free. On any later failure nothing stays allocated and the outputs stay cleared.
errno_t _dupenv_s(char **ppBuffer, size_t *pSizeInBytes, const char *pVarName) {
  if (ppBuffer == nullptr || pSizeInBytes == nullptr || pVarName == nullptr) return EINVAL;
  *ppBuffer = nullptr;
  *pSizeInBytes = 0;
  size_t size = 0;
  errno_t status = getenv_s(&size, nullptr, 0, pVarName);
  if (status != 0) return status;
  if (size == 0) return EINVAL;
  char *pCopy = static_cast<char *>(BoundedAlloc("_dupenv_s", pVarName, size));
  if (pCopy == nullptr) return ENOMEM;
  size_t filled = 0;
  status = getenv_s(&filled, pCopy, size, pVarName);
  if (status != 0) {
    free(pCopy);
    return status;
  }
  *ppBuffer = pCopy;
  *pSizeInBytes = size;
  return 0;
}

// After the first check the buffer is emptied, so every later failure leaves "".
errno_t ctime_s(char *pBuffer, size_t sizeInBytes, const time_t *pTime) {
  errno_t status = StartTimeText(pBuffer, sizeInBytes);
  if (status != 0) return status;
  if (pTime == nullptr || *pTime < 0) return EINVAL;
  char scratch[kTimeScratchLen];
  return FinishTimeText(ctime_r(pTime, scratch), pBuffer, sizeInBytes);
}

errno_t asctime_s(char *pBuffer, size_t sizeInBytes, const struct tm *pTM) {
  errno_t status = StartTimeText(pBuffer, sizeInBytes);
  if (status != 0) return status;
  if (pTM == nullptr) return EINVAL;
  if (!InRange(pTM->tm_sec, 0, 59) || !InRange(pTM->tm_min, 0, 59) ||
      !InRange(pTM->tm_hour, 0, 23) || !InRange(pTM->tm_mday, 1, 31) ||
      !InRange(pTM->tm_mon, 0, 11) || pTM->tm_year < 0 || !InRange(pTM->tm_wday, 0, 6) ||
      !InRange(pTM->tm_yday, 0, 365)) {
    return EINVAL;
  }
  char scratch[kTimeScratchLen];
  return FinishTimeText(asctime_r(pTM, scratch), pBuffer, sizeInBytes);
}

errno_t localtime_s(struct tm *pTM, const time_t *pTime) {
  if (pTM == nullptr || pTime == nullptr) return EINVAL;
  struct tm converted;
  if (localtime_r(pTime, &converted) == nullptr) return -1;
  *pTM = converted;
  return 0;
}

// Seconds east of UTC of the local time now (daylight saving time included when in force).
errno_t _get_timezone(long *pSeconds) {
  if (pSeconds == nullptr) return EINVAL;
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return -1;
  *pSeconds = local.tm_gmtoff;
  return 0;
}

int strcmpcase_s(const astring *pSrc, const astring *pDest, size_t count) {
  if (pSrc == nullptr || pDest == nullptr) return EINVAL;
  return strncasecmp(pSrc, pDest, count);
}

errno_t HSAmemcpy_s(void *pDestBuff, size_t sizeOfDestBuff, const void *pSrcBuff, size_t count) {
  if (pDestBuff == nullptr || pSrcBuff == nullptr) return EINVAL;
  if (sizeOfDestBuff == 0 || count == 0 || count > sizeOfDestBuff) return ERANGE;
  memcpy(pDestBuff, pSrcBuff, count);
  return 0;
}

// Byte-wise stores through a volatile pointer: the compiler cannot drop them even when the
// buffer is never read again, so this also wipes secrets.
errno_t HSAmemset_s(void *pDestBuff, size_t sizeOfDestBuff, int ch, size_t count) {
  if (pDestBuff == nullptr) return EINVAL;
  if ((sizeOfDestBuff & kSizeTopBit) != 0 || (count & kSizeTopBit) != 0) return EINVAL;
  if (count > sizeOfDestBuff) return EINVAL;
  volatile unsigned char *pByte = static_cast<volatile unsigned char *>(pDestBuff);
  unsigned char value = static_cast<unsigned char>(ch);
  for (size_t i = 0; i < sizeOfDestBuff && i < count; i++) pByte[i] = value;
  return 0;
}

astring *strdup_s(const astring *pSrc) {
  if (pSrc == nullptr) return nullptr;
  size_t size = strlen(pSrc) + 1;
  astring *pCopy = static_cast<astring *>(BoundedAlloc("strdup_s", nullptr, size));
  if (pCopy == nullptr) return nullptr;
  memcpy(pCopy, pSrc, size);
  return pCopy;
}

// 1 at the first of the len characters that is not '0'..'9' (a terminator included).
booln HSAstrNonDigitCheck(const astring *pSrc, const u32 len) {
  if (pSrc == nullptr || len == 0) return FALSE;
  for (u32 i = 0; i < len; i++) {
    if (pSrc[i] < '0' || pSrc[i] > '9') return TRUE;
  }
  return FALSE;
}

}  // extern "C"
