/* The allocation seam of the bounded routines (qxisocppsecurecompat.cpp).
 *
 * strdup_s and _dupenv_s take their memory from QXHSABoundedAlloc when the shared library
 * or executable that carries the module defines it, and from malloc otherwise: the module
 * refers to it weakly and needs nothing beyond the C library. The symbol is hidden, so only a
 * definition inside the same link unit counts; a copy of the module in another unit (the
 * provisioning tool's own, a unit test's) never reaches a library's definition.
 * libqxsupt.so.4 defines it (platform/supt/memory.cpp), which lets a scenario make those
 * allocations fail. */
#ifndef QXISOCPPSECURECOMPATALLOC_H
#define QXISOCPPSECURECOMPATALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* size bytes from malloc (released with free), or null when none are to be had. pRoutine is
 * the routine's name ("strdup_s", "_dupenv_s"), a literal; pVarName is the variable that
 * _dupenv_s copies, null for strdup_s. */
__attribute__((visibility("hidden"))) void *QXHSABoundedAlloc(const char *pRoutine,
                                                              const char *pVarName, size_t size);

#ifdef __cplusplus
}
#endif

#endif
