// A property a target checks: a violation prints the case and aborts, which the fuzzer (and
// the corpus replay) reports as a crash with the input that caused it.
#ifndef QXFUZZ_CHECK_H
#define QXFUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define QXFUZZ_CHECK(cond, what)                                                               \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      fprintf(stderr, "%s:%d: property violated: %s (%s)\n", __FILE__, __LINE__, #cond, what); \
      abort();                                                                                 \
    }                                                                                          \
  } while (0)

#endif
