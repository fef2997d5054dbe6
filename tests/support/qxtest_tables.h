// The walk of a table indexed by an enumeration with a MAX member: every index from -1 to
// MAX + 1, so that both out-of-range ends are checked to give the fallback as well as every
// row its entry.
#ifndef QXTEST_TABLES_H
#define QXTEST_TABLES_H

#include <string>

#include <gtest/gtest.h>

namespace qxtest {

// Calls `check(i, inTable)` for i = -1 .. max + 1, under a trace naming `what` and i;
// inTable is true for the rows 0 .. max - 1.
template <typename Check>
void WalkTable(const std::string &what, int max, Check check) {
  for (int i = -1; i <= max + 1; i++) {
    SCOPED_TRACE(what + " " + std::to_string(i));
    check(i, i >= 0 && i < max);
  }
}

// Walks a table of texts through its lookup (a text or null for an index): every row gives
// its text of `expected`, the indexes outside give null.
template <typename Lookup>
void ExpectTextTable(const std::string &what, int max, Lookup lookup, const char *const *expected) {
  WalkTable(what, max, [&](int i, bool inTable) {
    const char *pText = lookup(i);
    if (!inTable) {
      EXPECT_EQ(pText, nullptr);
      return;
    }
    ASSERT_NE(pText, nullptr);
    EXPECT_STREQ(pText, expected[i]);
  });
}

}  // namespace qxtest

#endif
