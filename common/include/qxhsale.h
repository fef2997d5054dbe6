// Little-endian fields of the records that cross a library boundary (IPMI payloads, SMBIOS
// structures), read and written byte by byte whatever the host's order and alignment.
#ifndef QXHSALE_H
#define QXHSALE_H

#include "qxdetypes.h"

static inline u16 QXHSAGetLe16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

static inline u32 QXHSAGetLe32(const u8 *p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static inline void QXHSAPutLe16(u8 *p, u16 v) {
  p[0] = (u8)(v & 0xFF);
  p[1] = (u8)(v >> 8);
}

#endif
