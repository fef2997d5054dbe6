/* Basic types and shared statuses of the agent headers. */
#ifndef QXDETYPES_H
#define QXDETYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint16_t booln; /* 0 false, non-zero true; some flags carry small codes */
typedef char astring;
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
#ifndef __STDC_LIB_EXT1__
typedef int32_t errno_t;
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Statuses shared by every operation of the tools and the support library. */
#define SM_STATUS_SUCCESS 0
#define SM_STATUS_FAILURE (-1)
#define SM_STATUS_NULL_ARGUMENT 271 /* a required argument was null or empty */
#define SM_STATUS_NO_MEMORY 272     /* 0x110: memory could not be allocated */

#endif
