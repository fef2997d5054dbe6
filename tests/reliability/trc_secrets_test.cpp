// The collection tool's proxy password, in process: it is stored zero-filled in the run
// record, carried by the connectivity-test request alone, and the request block that carried
// it is wiped before it goes back to the support library, on every way out of the exchange;
// from the prompt on, the process cannot be dumped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TriageCollection.h"
#include "free_watch.h"
#include "qxtest_fixture.h"
#include "qxtest_trc_texts.h"
#include "qxsupapi.h"
#include "qxworld.h"
#include "triageCommon.h"

namespace {

using json = nlohmann::json;

const char kPassword[] = "S3cret-Proxy!";
const std::string kPasswordBytes(kPassword);

using qxtest::Platform;

// A run record holding a proxy with a password, as the command line and the prompt leave it.
void FillConfig(TRC_Upload_Config *pConfig, char *pPath) {
  memset(pConfig, 0, sizeof *pConfig);
  pConfig->uploadOptAvail = TRUE;
  pConfig->proxyOptAvail = TRUE;
  pConfig->credsOptAvail = TRUE;
  strcpy(pConfig->proxyInfo.proxyIP, "192.0.2.7");
  strcpy(pConfig->proxyInfo.proxyUserName, "proxyuser");
  strcpy(pConfig->proxyInfo.proxyPassword, kPassword);
  pConfig->proxyInfo.portNum = 3128;
  pConfig->pTRCDownloadPath = pPath;
  pConfig->trcDownloadPathLen = static_cast<u32>(strlen(pPath));
  pConfig->connTransactionId = 4097;
  pConfig->uploadTransactionId = 8193;
}

bool Holds(const void *p, size_t n, const std::string &needle) {
  std::string hay(static_cast<const char *>(p), n);
  return hay.find(needle) != std::string::npos;
}

TEST(TrcSecrets, StoredPasswordReplacesTheWholeField) {
  TR_ProxyInfo info;
  memset(&info, 'X', sizeof info);
  ASSERT_EQ(TRCStorePasswd(kPassword, strlen(kPassword), &info), 0);
  EXPECT_EQ(std::string(info.proxyPassword), kPasswordBytes);
  std::string rest(info.proxyPassword + strlen(kPassword),
                   sizeof info.proxyPassword - strlen(kPassword));
  EXPECT_TRUE(qxrel::AllZero(rest)) << "an older, longer password is not left after the new one";
  // A shorter one after a longer one: nothing of the longer one stays.
  ASSERT_EQ(TRCStorePasswd("ab", 2, &info), 0);
  EXPECT_FALSE(Holds(info.proxyPassword, sizeof info.proxyPassword, kPasswordBytes.substr(2)));
  EXPECT_EQ(std::string(info.proxyPassword), "ab");
}

TEST(TrcSecrets, OnlyTheConnectivityTestRequestCarriesThePassword) {
  char path[] = "/tmp/TSR_Collection.zip";
  TRC_Upload_Config config;
  FillConfig(&config, path);
  struct Case {
    u32 type;
    bool carries;
  } cases[] = {{TRC_CONN_TEST_REQ, true},
               {TRC_CONN_TEST_STATUS_REQ, false},
               {TRC_UPLOAD_REQ, false},
               {TRC_UPLOAD_STATUS_REQ, false},
               {TRC_TR_REGISTRATION_STATUS_REQ, false}};
  for (const Case &c : cases) {
    u32 size = 0;
    ASSERT_EQ(TRCUploadRequestSize(&config, c.type, &size), 0) << "type " << c.type;
    std::vector<char> buf(size, '\x5a');
    ASSERT_EQ(TRCBuildUploadRequest(&config, c.type,
                                    reinterpret_cast<OSADMIN2HSAReqResPayload *>(buf.data()), size),
              0)
        << "type " << c.type;
    EXPECT_EQ(Holds(buf.data(), buf.size(), kPasswordBytes), c.carries) << "type " << c.type;
  }
}

TEST(TrcSecrets, ConnectivityTestRequestIsWipedBeforeItIsFreedOnEveryPath) {
  struct Case {
    const char *label;
    const char *scenario;
    s32 status;
    bool sent;  // the agent received the request (and the password in it)
  } cases[] = {
      {"test accepted", "", 0, true},
      {"test refused by the agent (transaction 0)",
       R"({"agent": {"upload": {"connTest": {"transactionId": 0, "sub": 0, "code": 1}}}})", -1,
       true},
      {"no response record", R"({"agent": {"upload": {"connTest": {"noResponse": true}}}})", -1,
       true},
      {"exchange refused by the library",
       R"({"faults": {"SMHOSMIExportTRCUploadReqResInf": {"fail": true, "status": 33}}})", 33,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Platform platform(c.scenario);
    char path[] = "/tmp/TSR_Collection.zip";
    TRC_Upload_Config config;
    FillConfig(&config, path);
    qxrel::ForgetFreed();
    EXPECT_EQ(TRCUploadSendToHSATRFPI(&config, TRC_CONN_TEST_REQ), c.status);
    std::vector<qxrel::FreedBlock> freed = qxrel::FreedBlocks();
    ASSERT_EQ(freed.size(), 1u) << "the request is the one block the exchange takes and frees";
    EXPECT_EQ(freed[0].content.size(), 417u);
    EXPECT_TRUE(qxrel::AllZero(freed[0].content)) << "the request is wiped before it is freed";
    if (c.sent) {
      std::vector<json> sent = platform.Journal("SMHOSMIExportTRCUploadReqResInf");
      ASSERT_EQ(sent.size(), 1u);
      const json &proxy = sent[0]["request"]["proxy"];
      EXPECT_EQ(proxy.value("hasPassword", false), true) << sent[0].dump();
    }
    QXHSAWipe(&config.proxyInfo, sizeof config.proxyInfo);
  }
}

TEST(TrcSecrets, StatusRequestsAreReleasedTooWithoutThePassword) {
  // Every request block of the upload interface goes back wiped, whatever it held.
  Platform platform("");
  char path[] = "/tmp/TSR_Collection.zip";
  TRC_Upload_Config config;
  FillConfig(&config, path);
  for (u32 type :
       {TRC_CONN_TEST_STATUS_REQ, TRC_UPLOAD_STATUS_REQ, TRC_TR_REGISTRATION_STATUS_REQ}) {
    qxrel::ForgetFreed();
    (void)TRCUploadSendToHSATRFPI(&config, type);
    // The request is the one block of its size; the others are event argument arrays.
    int requests = 0;
    for (const qxrel::FreedBlock &b : qxrel::FreedBlocks()) {
      if (b.content.size() != 417) continue;
      ++requests;
      EXPECT_TRUE(qxrel::AllZero(b.content)) << "type " << type;
    }
    EXPECT_EQ(requests, 1) << "type " << type;
  }
  QXHSAWipe(&config.proxyInfo, sizeof config.proxyInfo);
}

TEST(TrcSecrets, SecureZeroClearsEveryByte) {
  char buf[65];
  memset(buf, 'p', sizeof buf);
  QXHSAWipe(buf, sizeof buf);
  EXPECT_TRUE(qxrel::AllZero(std::string(buf, sizeof buf)));
  QXHSAWipe(nullptr, 10);  // a null block is left alone
}

TEST(TrcSecrets, ProcessIsNotDumpableOnceThePasswordIsAskedFor) {
  // In a child: the prompt reads its line from a pipe on standard input.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) _exit(2);
    if (write(fds[1], "pw-1\n", 5) != 5) _exit(2);
    close(fds[1]);
    int before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    TRC_Upload_Config config;
    memset(&config, 0, sizeof config);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
    s32 status = TRCGetPasswd(qxtest::trc::Text(TRC_PASSWD_PROMPT_MSG, "u").c_str(), &config);
    int after = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    QXHSAWipe(&config, sizeof config);
    _exit(status == 0 && before == 1 && after == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "dumpable before the prompt, not after it";
}

}  // namespace
