// Lookups in the tools' fixed tables, which are arrays indexed by an enumeration whose last
// member is the count.
#ifndef QXHSATABLE_H
#define QXHSATABLE_H

#include "qxdetypes.h"

// Row `index` of a table of `count` texts, or NULL for an index outside 0..count-1.
static inline const astring *QXHSATableText(const astring *const *pTable, s32 count, s32 index) {
  return index >= 0 && index < count ? pTable[index] : NULL;
}

#endif
