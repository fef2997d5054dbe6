// The BIOS helper's secure-boot, WSMT and WMI route queries as the tools link them: on the
// hosts served they answer -1 without examining anything, and the WMI route writes nothing.
#include <gtest/gtest.h>

#include "qxsmihelper.h"

namespace {

TEST(ResetHostQuery, AnswerMinusOneAndWriteNothing) {
  EXPECT_EQ(GetSecureBootStatus(), -1);
  EXPECT_EQ(checkWSMTstatus(), -1);
  struct Case {
    const char *label;
    u8 featureType;
    u8 reqstType;
    bool withRetVal;
  };
  const Case cases[] = {{"hard reset", 2, 0, false},
                        {"power cycle request", 3, 0, true},
                        {"power cycle cancel", 3, 1, true},
                        {"power cycle status", 3, 2, true}};
  for (const Case &c : cases) {
    s32 retVal = 77;
    char buff[4] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(SMIFetchDataThruwmiInterface(0, buff, c.featureType, c.reqstType,
                                           c.withRetVal ? &retVal : nullptr),
              -1)
        << c.label;
    EXPECT_EQ(retVal, 77) << c.label;
    EXPECT_STREQ(buff, "abc") << c.label;
  }
}

}  // namespace
