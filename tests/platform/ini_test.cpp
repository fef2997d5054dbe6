// INI files of the support library.
#include <dirent.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include "qxtest_fixture.h"
#include "qxsupapi.h"

namespace qxtest {
namespace {

// Checks typed reads and writes of INI values through SMReadINIPathFileValue and
// SMWriteINIPathFileValue, on a file that SetUp names under the test's root but does not create.
// The fixture's helpers supply type, size and path for well-formed calls; tests that need unusual
// sizes, types or null arguments call the library directly. Results are judged by the returned
// status, by the exact text of the file and, in a few tests, by the journal of calls.
class IniTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(qxw::ScenarioOk());
    ini_ = Path("install/ini/test.ini");
  }
  s32 WriteText(const char *section, const char *key, const char *value) {
    return SMWriteINIPathFileValue(section, key, SM_INI_TYPE_STRING, value,
                                   static_cast<u32>(strlen(value) + 1), ini_.c_str(), 1);
  }
  s32 WriteBool(const char *section, const char *key, booln value) {
    return SMWriteINIPathFileValue(section, key, SM_INI_TYPE_BOOLN, &value, 2, ini_.c_str(), 1);
  }
  // The stack buffer limits a value to 63 characters and its NUL. With a null def the default's
  // size is 0, so a missing key makes the read fail instead of giving a fallback.
  s32 ReadText(const char *section, const char *key, std::string *pOut, const char *def = "dflt") {
    char buf[64];
    u32 size = sizeof buf;
    s32 status =
        SMReadINIPathFileValue(section, key, SM_INI_TYPE_STRING, buf, &size, def,
                               def ? static_cast<u32>(strlen(def) + 1) : 0, ini_.c_str(), 1);
    // size goes in as the buffer's capacity and comes back as the value's length with its NUL, so
    // "TRUE" gives 5 and the string takes 4. On a failure *pOut keeps what it held.
    if (status == 0) *pOut = std::string(buf, size - 1);
    return status;
  }
  std::string ini_;
};

TEST_F(IniTest, TextAndBooleanRoundTrip) {
  ASSERT_EQ(WriteText("Korvo TLS Capability", "TLSCapable", "TRUE"), 0);
  ASSERT_EQ(WriteBool("Triage", "treulaaccepted", 1), 0);
  EXPECT_EQ(qxtest::ReadText(ini_),
            "[Korvo TLS Capability]\nTLSCapable=TRUE\n\n[Triage]\ntreulaaccepted=1\n");
  std::string text;
  EXPECT_EQ(ReadText("Korvo TLS Capability", "TLSCapable", &text), 0);
  EXPECT_EQ(text, "TRUE");
  // Type 4: read capacity 4 with a 32-bit default 0 of size 4; only 16 bits are stored.
  u8 buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  u32 size = 4;
  u32 def = 0;
  ASSERT_EQ(SMReadINIPathFileValue("Triage", "treulaaccepted", SM_INI_TYPE_BOOLN, buf, &size, &def,
                                   4, ini_.c_str(), 1),
            0);
  // The size comes back as the two bytes stored, not the capacity of 4 passed in; the 0xAA fill
  // left in the last two bytes proves the same.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 0xAA);
  EXPECT_EQ(buf[3], 0xAA);
}

TEST_F(IniTest, MissingFileOrKeyReadsTheDefault) {
  std::string text;
  EXPECT_EQ(ReadText("Triage", "nothing", &text, "fallback"), 0);
  EXPECT_EQ(text, "fallback");
  // Creates the file and the section, so the next read misses only the key; the read above had no
  // file at all.
  ASSERT_EQ(WriteText("Triage", "other", "1"), 0);
  EXPECT_EQ(ReadText("Triage", "nothing", &text, "fb2"), 0);
  EXPECT_EQ(text, "fb2");
  // Starts at 7 so that the 0 expected below can only come from the read storing its default.
  booln value = 7;
  u32 size = 4;
  u32 def = 0;
  EXPECT_EQ(SMReadINIPathFileValue("Triage", "treulaaccepted", SM_INI_TYPE_BOOLN, &value, &size,
                                   &def, 4, ini_.c_str(), 1),
            0);
  EXPECT_EQ(value, 0);
  EXPECT_NE(ReadText("Triage", "nothing", &text, nullptr), 0);  // no default to give
  EXPECT_EQ(Journal("SMReadINIPathFileValue").front()["from"], "default");
}

TEST_F(IniTest, BooleanStoresNoMoreThan16Bits) {
  // The low 16 bits are 0x0001 and bit 16 is set as well: k=1 shows the upper half is dropped,
  // where the whole number would print as 65537.
  u32 wide = 0x10001;
  ASSERT_EQ(SMWriteINIPathFileValue("S", "k", SM_INI_TYPE_BOOLN, &wide, 4, ini_.c_str(), 1), 0);
  EXPECT_EQ(qxtest::ReadText(ini_), "[S]\nk=1\n");
  u8 one = 1;
  // One byte cannot supply the 16 bits of a boolean, so the write is refused.
  EXPECT_NE(SMWriteINIPathFileValue("S", "k", SM_INI_TYPE_BOOLN, &one, 1, ini_.c_str(), 1), 0);
}

TEST_F(IniTest, RefusedWritesLeaveTheFileUnchanged) {
  ASSERT_EQ(WriteText("Triage", "user", "admin"), 0);
  std::string before = qxtest::ReadText(ini_);
  // Each row would damage the file or read back differently if written as it stands. The first
  // value would become three lines and open a section [Evil]; the key a=b would give the line
  // a=b=v, whose first equals sign ends the key too early.
  struct Case {
    const char *label;
    const char *section;
    const char *key;
    const char *value;
  } cases[] = {
      {"line feed in value", "Triage", "user", "admin\n[Evil]\nx=1"},
      {"carriage return in value", "Triage", "user", "a\rb"},
      {"line feed in key", "Triage", "us\ner", "v"},
      {"line feed in section", "Tri\nage", "user", "v"},
      {"equals in key", "Triage", "a=b", "v"},
      {"bracket in key", "Triage", "[a", "v"},
      {"bracket in section", "Tri]age", "k", "v"},
      {"comment key", "Triage", ";k", "v"},
      {"blank around value", "Triage", "k", " v"},
      {"blank around key", "Triage", "k ", "v"},
      {"empty key", "Triage", "", "v"},
  };
  for (const Case &c : cases) {
    EXPECT_NE(WriteText(c.section, c.key, c.value), 0) << c.label;
    EXPECT_EQ(qxtest::ReadText(ini_), before) << c.label;
  }
  std::string text;
  EXPECT_EQ(ReadText("Triage", "user", &text), 0);
  EXPECT_EQ(text, "admin");
}

TEST_F(IniTest, KeepsCommentsAndOrderAndMatchesWithoutCase) {
  qxtest::WriteText(
      ini_, "; agent settings\n[Triage]\n  TrEulaAccepted = 0 \n# note\nother=x\n\n[Next]\na=1\n");
  // The entry is found without regard to case and its line is replaced whole: the caller's
  // spelling of the key is used and the indent and blanks go, while the section header keeps its
  // own spelling.
  ASSERT_EQ(WriteBool("triage", "treulaaccepted", 1), 0);
  // A new key goes after the section's last entry, ahead of the blank line before [Next].
  ASSERT_EQ(WriteText("TRIAGE", "new", "v"), 0);
  EXPECT_EQ(
      qxtest::ReadText(ini_),
      "; agent settings\n[Triage]\ntreulaaccepted=1\n# note\nother=x\nnew=v\n\n[Next]\na=1\n");
}

TEST_F(IniTest, UnparseableFileFailsAndIsNeverRewritten) {
  const char *broken = "[Triage]\nthis line has no equals sign\n";
  qxtest::WriteText(ini_, broken);
  std::string text;
  // Unlike a missing file, one that cannot be parsed is an error even though ReadText passes a
  // default.
  EXPECT_NE(ReadText("Triage", "x", &text), 0);
  EXPECT_NE(WriteText("Triage", "x", "1"), 0);
  EXPECT_EQ(qxtest::ReadText(ini_), broken);
}

TEST_F(IniTest, ValueThatDoesNotFitIsAFailureAndTheBufferIsUntouched) {
  // Ten digits and the NUL need 11 bytes, three more than the buffer below offers.
  ASSERT_EQ(WriteText("S", "k", "0123456789"), 0);
  char buf[8];
  memset(buf, 'Z', sizeof buf);
  u32 size = sizeof buf;
  EXPECT_NE(
      SMReadINIPathFileValue("S", "k", SM_INI_TYPE_STRING, buf, &size, "", 1, ini_.c_str(), 1), 0);
  // The size stays at 8 too; the caller is not told the 11 bytes needed.
  EXPECT_EQ(size, sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(8, 'Z'));
}

TEST_F(IniTest, NullArgumentsAndUnknownTypes) {
  char buf[8];
  u32 size = sizeof buf;
  EXPECT_EQ(SMReadINIPathFileValue(nullptr, "k", 1, buf, &size, "", 1, ini_.c_str(), 1),
            SM_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(SMReadINIPathFileValue("S", "k", 1, buf, &size, "", 1, nullptr, 1),
            SM_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(SMWriteINIPathFileValue("S", nullptr, 1, "v", 2, ini_.c_str(), 1),
            SM_STATUS_NULL_ARGUMENT);
  // The strings use type 1 and the booleans type 4; 2 and 3 stand for types the library does not
  // know.
  EXPECT_NE(SMWriteINIPathFileValue("S", "k", 2, "v", 2, ini_.c_str(), 1), 0);
  EXPECT_NE(SMReadINIPathFileValue("S", "k", 3, buf, &size, "", 1, ini_.c_str(), 1), 0);
  EXPECT_FALSE(Exists(ini_));
}

TEST_F(IniTest, InjectedWriteFaultLeavesTheFileAndLaterWritesWork) {
  // failAt counts calls from 1, so only the second write fails, and it returns the scenario's
  // status 5.
  Scenario(R"({"faults": {"SMWriteINIPathFileValue": {"failAt": [2], "status": 5}}})");
  ASSERT_EQ(WriteText("S", "a", "1"), 0);
  EXPECT_EQ(WriteText("S", "b", "2"), 5);
  EXPECT_EQ(WriteText("S", "c", "3"), 0);
  EXPECT_EQ(qxtest::ReadText(ini_), "[S]\na=1\nc=3\n");
}

TEST_F(IniTest, InjectedReadFault) {
  Scenario(R"({"faults": {"SMReadINIPathFileValue": {"fail": true}}})");
  std::string text;
  // A fault without a status of its own returns -1.
  EXPECT_EQ(ReadText("S", "a", &text), -1);
}

TEST_F(IniTest, WriteLeavesNoTemporaryFilesAndKeepsTheMode) {
  ASSERT_EQ(WriteText("S", "a", "1"), 0);
  // Set between two writes, because a write that put a new file in place of the old one could lose
  // the mode.
  chmod(ini_.c_str(), 0600);
  ASSERT_EQ(WriteText("S", "a", "2"), 0);
  struct stat st;
  ASSERT_EQ(stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names = qxtest::ListDir(Path("install/ini"));
  // Proves the listing is not empty; otherwise the loop below could pass without looking at a
  // single name.
  EXPECT_NE(std::find(names.begin(), names.end(), "test.ini"), names.end());
  for (const std::string &name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// Writers in several processes at once: every key arrives.
TEST_F(IniTest, ConcurrentWritersLoseNoKey) {
  constexpr int kProcs = 6;
  constexpr int kEach = 10;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string key = "k" + std::to_string(p) + "_" + std::to_string(i);
        // The comparison binds tighter than +=, so each failed write adds 1. The sum is at most
        // 10, which fits in an exit status.
        failures += WriteText("S", key.c_str(), "v") != 0;
      }
      // Leaves the child at once, without the exit handlers and stream flushes it inherited from
      // the test process.
      _exit(failures);
    }
    pids.push_back(pid);
  }
  // All writers must have ended before the keys are read back, or a key could be missing merely
  // because it was not written yet.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcs; ++p) {
    for (int i = 0; i < kEach; ++i) {
      std::string key = "k" + std::to_string(p) + "_" + std::to_string(i);
      std::string text;
      // The null default matters: with a fallback, a lost key would still read as a success.
      EXPECT_EQ(ReadText("S", key.c_str(), &text, nullptr), 0) << key;
    }
  }
}

TEST_F(IniTest, JournalRecordsTheWrite) {
  ASSERT_EQ(WriteText("Korvo TLS Capability", "TLSCapable", "FALSE"), 0);
  std::vector<json> r = Journal("SMWriteINIPathFileValue");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["lib"], "qxsupt");
  EXPECT_EQ(r[0]["section"], "Korvo TLS Capability");
  EXPECT_EQ(r[0]["key"], "TLSCapable");
  EXPECT_EQ(r[0]["type"], 1);
  EXPECT_EQ(r[0]["value"], "FALSE");
  // Five letters and the terminating NUL.
  EXPECT_EQ(r[0]["size"], 6);
  EXPECT_EQ(r[0]["path"], ini_);
  EXPECT_EQ(r[0]["status"], 0);
}

}  // namespace
}  // namespace qxtest
