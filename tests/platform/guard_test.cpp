// The guard of every emulated call: the scenario's delay and fault apply to a call of each
// platform library, and no exception (out of memory included) leaves an exported call.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hsacrypto.h"
#include "qxtest_fixture.h"
#include "qxhbasapi.h"
#include "qxhipmapi.h"
#include "qxsupapi.h"
#include "vmkmgmtapi.h"

namespace qxtest {
namespace {

class GuardTest : public ModelControllerTest {};

// One call of each library, run twice: the first is delayed and failed with status 7 (where
// the call returns a status), the second goes through. The record of the first names the
// delay that was applied.
TEST_F(GuardTest, DelayAndFaultApplyToACallOfEachLibrary) {
  struct Case {
    const char *call;
    long long failed;  // the first call's result
    long long passed;  // the second call's result
    long long (*run)(const std::string &dir);
  } cases[] = {
      {"SMMkDirExist", 7, 0,
       [](const std::string &dir) -> long long { return SMMkDirExist((dir + "/made").c_str()); }},
      {"QXHIPMIsBMCPresent", 0, 1,
       [](const std::string &) -> long long { return QXHIPMIsBMCPresent(); }},
      {"QXHBASHostInfo", 0, 1,
       [](const std::string &) -> long long {
         MachineData data;
         return QXHBASHostInfo(&data);
       }},
      {"HsaBase64Decode", 7, 0,
       [](const std::string &) -> long long {
         u8 *pOut = nullptr;
         size_t n = 0;
         s32 status = HsaBase64Decode("QUJD", &pOut, &n);
         free(pOut);
         return status;
       }},
      {"vmk_MgmtUserInit", 7, VMK_NOT_FOUND,
       [](const std::string &) -> long long {
         vmk_MgmtApiSignature signature = {};
         vmk_MgmtUserHandle handle = nullptr;
         return vmk_MgmtUserInit(&signature, 0, &handle);
       }},
  };
  for (const Case &c : cases) {
    Scenario(std::string(R"({"faults": {")") + c.call +
             R"(": {"failAt": 1, "status": 7, "delay": [0.001, 0]}}})");
    EXPECT_EQ(c.run(dir_), c.failed) << c.call;
    EXPECT_EQ(c.run(dir_), c.passed) << c.call;
    std::vector<json> records = Journal(c.call);
    ASSERT_EQ(records.size(), 2u) << c.call;
    EXPECT_EQ(records[0]["delay"], 0.001) << c.call;
    EXPECT_EQ(records[0]["status"], c.failed) << c.call;
    EXPECT_FALSE(records[1].contains("delay")) << c.call;
    EXPECT_EQ(records[1]["status"], c.passed) << c.call;
    ASSERT_EQ(truncate(Path("journal.jsonl").c_str(), 0), 0);
  }
}

// Out of memory inside a call: the call returns its documented failure and the process goes
// on; nothing is thrown past the C boundary. The child's address space is limited to a little
// more than it uses, and the scenario asks for a 16 MB reply text.
TEST_F(GuardTest, OutOfMemoryIsTheCallsFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address space limit and the address sanitizer's shadow memory do not mix";
#else
  // Blocks this large always take address space of their own and give it back when freed,
  // so no free heap left by this test's own copies can serve the call inside the limit.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::string big(16 << 20, 'x');
  Scenario(R"({"controller": {"ctlcfg": {"status": 0, "reply": ")" + big + R"("}}})");
  ASSERT_TRUE(qxw::ScenarioOk());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    malloc_trim(0);  // the freed heap of the scenario's parse goes back first
    long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr || fscanf(f, "%ld", &pages) != 1) _exit(3);
    fclose(f);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2 << 20);
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
    astring *pReply = nullptr;
    s32 status = -2;
    try {
      status = QXHIPMCtlcfgPassthru("ctlcfg get BIOS.SataSettings.EmbSata", &pReply);
    } catch (...) {
      _exit(5);  // an exception crossed the C boundary
    }
    _exit(status == SM_STATUS_FAILURE && pReply == nullptr ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<json> records = Journal("QXHIPMCtlcfgPassthru");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["exception"], "out of memory");
  EXPECT_EQ(records[0]["status"], -1);
#endif
}

}  // namespace
}  // namespace qxtest
