// Event table and the two log writers.
#include <gtest/gtest.h>

#include <string>

#include "TriageCollection.h"
#include "fake_support.h"
#include "qxtest_tables.h"
#include "qxtest_trc_texts.h"

namespace {

using qxtest::trc::EventRow;
using qxtest::trc::kEvents;

using qxtest::WithArgs;

class TrcEventLog : public testing::Test {
 protected:
  // The fakes keep one global state for the whole program; without this, records and failure
  // settings would leak from one test into the next.
  void SetUp() override { trcfake::Reset(); }
};

TEST_F(TrcEventLog, TableRowsAndBothWritersForEveryIndex) {
  qxtest::WalkTable("event", TRC_MSG_SRVMAX, [](s32 i, bool inTable) {
    // SetUp runs once for the whole walk, so the state is cleared again for each index. The checks
    // for exactly one record below rely on it.
    trcfake::Reset();
    // Three arguments are passed whatever the event takes; the writers must use only as many as
    // the table row states.
    s32 os = TRCLogOSMsg(i, "alpha", "beta", "gamma");
    s32 lc = TRCLogLCMsg(i, "alpha", "beta", "gamma");
    if (!inTable) {
      // An index outside the table gives 271 from both writers, and nothing reaches either log.
      EXPECT_EQ(os, 271);
      EXPECT_EQ(lc, 271);
      EXPECT_TRUE(trcfake::S().osLog.empty());
      EXPECT_TRUE(trcfake::S().lcLog.empty());
      return;
    }
    const EventRow &e = kEvents[i];
    const TRC_OS_LC_Config &row = g_TRC_OS_LC_Config[i];
    EXPECT_STREQ(row.pMsgId, e.id);
    EXPECT_STREQ(row.pMsg, e.text);
    EXPECT_EQ(row.noOfMsgArg, e.args);
    EXPECT_EQ(row.HSAseverity, e.osSeverity);
    EXPECT_EQ(row.HSAcategory, 4);
    EXPECT_EQ(row.HSAeventId, e.osEvent);
    EXPECT_EQ(row.Korvoseverity, e.ctlSeverity);
    EXPECT_EQ(row.Korvocategory, e.ctlCategory);
    EXPECT_EQ(row.KorvoeventId, 0u);

    std::vector<std::string> all = {"alpha", "beta", "gamma"};
    // Takes the first e.args values: a row with 2 arguments gives alpha and beta. A row with more
    // than three would run past the end of the list, so such an event needs more sample values
    // here.
    std::vector<std::string> used(all.begin(), all.begin() + e.args);
    EXPECT_EQ(os, 0);
    ASSERT_EQ(trcfake::S().osLog.size(), 1u);
    const trcfake::OsLogRecord &r = trcfake::S().osLog[0];
    EXPECT_EQ(r.severity, e.osSeverity);
    EXPECT_EQ(r.category, 4u);
    EXPECT_EQ(r.eventId, e.osEvent);
    EXPECT_EQ(r.source, "Korvo Service Module");
    EXPECT_EQ(r.messageId, e.id);
    // A text without arguments is compared as it stands, without going through the substitution.
    EXPECT_EQ(r.message, e.args ? WithArgs(e.text, used) : std::string(e.text));
    EXPECT_EQ(r.reserved1, 0u);
    EXPECT_EQ(r.reserved2, 0u);

    EXPECT_EQ(lc, 0);
    ASSERT_EQ(trcfake::S().lcLog.size(), 1u);
    const trcfake::LcLogRecord &l = trcfake::S().lcLog[0];
    EXPECT_EQ(l.messageId, e.id);
    EXPECT_EQ(l.count, e.args);
    // The array is null exactly when the event has no arguments, not an empty array.
    EXPECT_EQ(l.nullArray, e.args == 0);
    EXPECT_EQ(l.args, used);
    EXPECT_EQ(trcfake::S().liveBlocks, 0);
  });
}

TEST_F(TrcEventLog, Srv134NamesUserAndDestination) {
  EXPECT_EQ(TRCLogOSMsg(TRC_MSG_SRV134, "admin", "/tmp/c.zip"), 0);
  ASSERT_EQ(trcfake::S().osLog.size(), 1u);
  EXPECT_EQ(trcfake::S().osLog[0].message,
            qxtest::trc::EventText(TRC_MSG_SRV134, {"admin", "/tmp/c.zip"}));
  EXPECT_EQ(TRCLogLCMsg(TRC_MSG_SRV134, "admin", "/tmp/c.zip"), 0);
  ASSERT_EQ(trcfake::S().lcLog.size(), 1u);
  EXPECT_EQ(trcfake::S().lcLog[0].args, (std::vector<std::string>{"admin", "/tmp/c.zip"}));
}

// The 2000-character path makes the full text longer than the limit. The message must be its first
// 1023 characters, and the call still reports success.
TEST_F(TrcEventLog, LongTextIsCutTo1023Characters) {
  std::string longPath(2000, 'p');
  EXPECT_EQ(TRCLogOSMsg(TRC_MSG_SRV134, "admin", longPath.c_str()), 0);
  ASSERT_EQ(trcfake::S().osLog.size(), 1u);
  std::string full = WithArgs(kEvents[TRC_MSG_SRV134].text, {"admin", longPath});
  EXPECT_EQ(trcfake::S().osLog[0].message, full.substr(0, 1023));
}

TEST_F(TrcEventLog, ArgumentsAreDataNotFormats) {
  EXPECT_EQ(TRCLogOSMsg(TRC_MSG_SRV133, "%s%s%n"), 0);
  ASSERT_EQ(trcfake::S().osLog.size(), 1u);
  EXPECT_EQ(trcfake::S().osLog[0].message, qxtest::trc::EventText(TRC_MSG_SRV133, {"%s%s%n"}));
}

TEST_F(TrcEventLog, EmptyArgumentIsCarried) {
  // An empty argument leaves the rest of the text.
  EXPECT_EQ(TRCLogOSMsg(TRC_MSG_SRV002, ""), 0);
  // The two spaces are right: they stood on either side of the argument that is now empty.
  EXPECT_EQ(trcfake::S().osLog.at(0).message, "The Triage  operation is started.");
}

// Any refusal by a log library comes back as -1, whether the library said 5 or -2. An argument
// array that cannot be allocated is told apart as 272.
TEST_F(TrcEventLog, LibraryRefusalsAreMinusOne) {
  struct Case {
    const char *label;
    s32 osStatus, lcStatus;
    int failAllocAt;
    s32 expectOs, expectLc;
  } cases[] = {
      {"os log refused", 5, 0, 0, -1, 0},
      {"controller log refused", 0, -2, 0, 0, -1},
      {"argument array not allocated", 0, 0, 1, 0, 272},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    trcfake::Reset();
    trcfake::S().osLogStatus = c.osStatus;
    trcfake::S().lcLogStatus = c.lcStatus;
    trcfake::S().failAllocAt = c.failAllocAt;
    // The controller log goes first on purpose: the injected failure hits the first allocation
    // after Reset, which must be its argument array. Each writer is judged alone, so a failure in
    // one must not show in the other.
    EXPECT_EQ(TRCLogLCMsg(TRC_MSG_SRV133, "root"), c.expectLc);
    EXPECT_EQ(TRCLogOSMsg(TRC_MSG_SRV133, "root"), c.expectOs);
    EXPECT_EQ(trcfake::S().liveBlocks, 0);
  }
}

TEST_F(TrcEventLog, NoArgumentEventSendsNullArrayWithoutAllocating) {
  trcfake::S().failAllocAt = 1;  // any allocation would fail the call
  EXPECT_EQ(TRCLogLCMsg(TRC_MSG_SRV059), 0);
  ASSERT_EQ(trcfake::S().lcLog.size(), 1u);
  EXPECT_TRUE(trcfake::S().lcLog[0].nullArray);
  EXPECT_EQ(trcfake::S().lcLog[0].count, 0u);
}

}  // namespace
