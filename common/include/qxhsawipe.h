// The one way the tools wipe a secret (a password, a key, a record that held one) before its
// memory is released or reused.
#ifndef QXHSAWIPE_H
#define QXHSAWIPE_H

#include <stddef.h>
#include <string.h>

// Overwrites n bytes at p with zeros by a store the compiler cannot drop as dead
// (explicit_bzero). A null p is left alone.
static inline void QXHSAWipe(void *p, size_t n) {
  if (p != NULL && n != 0) explicit_bzero(p, n);
}

#endif
