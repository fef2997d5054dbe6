/* Bounded string and memory routines. Every routine is exported under its plain name.
 * No constraint handler is called and nothing is printed; unless stated otherwise an
 * error leaves every output untouched. Memory returned by strdup_s and _dupenv_s comes
 * from malloc and is released with free. */
#ifndef QXISOCPPSECURECOMPAT_H
#define QXISOCPPSECURECOMPAT_H

#include <stdio.h>
#include <time.h>
#include <wchar.h>

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Default visibility keeps these symbols exported even from a unit built with -fvisibility=hidden.
   QXHSABoundedAlloc is the reverse case: it is declared hidden, so it binds only inside its own
   link unit. */
#define QXHSA_EXPORT __attribute__((visibility("default")))

/* Test the result before reading strDest: after an error it still holds its earlier content, and
   is not cut to an empty string as C11 Annex K would do. */
QXHSA_EXPORT errno_t strcpy_s(char *strDest, size_t sizeInBytes, const char *strSource);
/* The size counts wchar_t elements, not bytes. For wchar_t buf[16] pass 16; sizeof buf gives 64 on
   Linux, which would overstate the room fourfold. */
QXHSA_EXPORT errno_t wcscpy_s(wchar_t *strDestination, size_t sizeInWords,
                              const wchar_t *strSource);
QXHSA_EXPORT errno_t strcat_s(char *strDestination, size_t sizeInBytes, const char *strSource);
QXHSA_EXPORT errno_t wcscat_s(wchar_t *strDestination, size_t sizeInWords,
                              const wchar_t *strSource);
QXHSA_EXPORT errno_t strncat_s(char *strDestination, size_t sizeInBytes, const char *strSource,
                               size_t count);
QXHSA_EXPORT errno_t wcsncat_s(wchar_t *strDest, size_t sizeInWords, const wchar_t *strSource,
                               size_t count);
QXHSA_EXPORT errno_t strncpy_s(char *strDest, size_t sizeInBytes, const char *strSource,
                               size_t count);
QXHSA_EXPORT errno_t wcsncpy_s(wchar_t *strDest, size_t sizeInWords, const wchar_t *strSource,
                               size_t count);
/* The scan position lives in the caller's *context, not in a static, so keep one context per
   string being split. This is the three-argument form; the one in C11 Annex K takes four. */
QXHSA_EXPORT char *strtok_s(char *strToken, const char *strDelimit, char **context);
QXHSA_EXPORT wchar_t *wcstok_s(wchar_t *strToken, const wchar_t *strDelimit, wchar_t **context);
QXHSA_EXPORT errno_t _wcsset_s(wchar_t *str, size_t sizeInWords, wchar_t c);
QXHSA_EXPORT errno_t _wcsnset_s(wchar_t *str, size_t sizeInWords, wchar_t c, size_t count);
QXHSA_EXPORT errno_t _ultoa_s(unsigned long value, char *str, size_t sizeOfstr, int radix);
QXHSA_EXPORT errno_t _ltoa_s(long value, char *str, size_t sizeOfstr, int radix);
/* Returns an int, not an errno_t: QXHSAFormIniFilePath takes a value below 0 as failure. The
   attribute has the compiler check the arguments from the fourth on against pFormat. */
QXHSA_EXPORT int sprintf_s(char *pBuffer, size_t sizeInBytes, const char *pFormat, ...)
    __attribute__((format(printf, 3, 4)));
QXHSA_EXPORT int _snprintf_s(char *pBuffer, size_t sizeOfBuffer, size_t count, const char *pFormat,
                             ...) __attribute__((format(printf, 4, 5)));
QXHSA_EXPORT errno_t tmpnam_s(char *pBuffer, size_t sizeInBytes);
QXHSA_EXPORT errno_t fopen_s(FILE **ppFile, const char *pFilename, const char *pMode);
QXHSA_EXPORT errno_t _sopen_s(int *pfh, const char *pFilename, int oflag, int shflag, int pmode);
QXHSA_EXPORT errno_t getenv_s(size_t *pReturnValue, char *pBuffer, size_t sizeInBytes,
                              const char *pVarName);
QXHSA_EXPORT errno_t _dupenv_s(char **ppBuffer, size_t *pSizeInBytes, const char *pVarName);
/* Standard ctime text with a four-digit year takes 26 bytes: 24 visible characters, the newline
   and the terminator. */
QXHSA_EXPORT errno_t ctime_s(char *pBuffer, size_t sizeInBytes, const time_t *pTime);
QXHSA_EXPORT errno_t asctime_s(char *pBuffer, size_t sizeInBytes, const struct tm *pTM);
/* The result comes first and the time second, the reverse of localtime_r and of C11's localtime_s. */
QXHSA_EXPORT errno_t localtime_s(struct tm *pTM, const time_t *pTime);
QXHSA_EXPORT errno_t _get_timezone(long *pSeconds);
QXHSA_EXPORT int strcmpcase_s(const astring *pSrc, const astring *pDest, size_t count);
QXHSA_EXPORT errno_t HSAmemcpy_s(void *pDestBuff, size_t sizeOfDestBuff, const void *pSrcBuff,
                                 size_t count);
/* To clear a secret use QXHSAWipe instead, whose store the compiler cannot drop. */
QXHSA_EXPORT errno_t HSAmemset_s(void *pDestBuff, size_t sizeOfDestBuff, int ch, size_t count);
QXHSA_EXPORT astring *strdup_s(const astring *pSrc);
QXHSA_EXPORT booln HSAstrNonDigitCheck(const astring *pSrc, const u32 len);

#ifdef __cplusplus
}
#endif

#endif
