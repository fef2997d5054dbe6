// Collection tool, agent upload interface: record layouts, request builders and the
// interpretation of every response type, in-process. Events are read back from the journal
// of the emulated support library, in a platform directory of this test process.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TriageCollection.h"
#include "qxsupapi.h"
#include "qxtest_files.h"
#include "qxtest_platform.h"
#include "qxtest_trc_texts.h"
#include "triageCommon.h"
#include "triageCommonResponse.h"

namespace {

using json = nlohmann::json;

// ---- The test process's platform directory ----

std::string g_platformDir;

// Runs once around the whole test program. The journal is therefore shared by all tests here and
// keeps growing, so a test looks only at records past a count it took itself.
class PlatformEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = std::make_unique<qxtest::ScratchPlatform>("trc-protocol-test");
    // A fatal failure in a global SetUp makes GoogleTest skip the tests, so none of them runs with
    // g_platformDir still empty.
    ASSERT_TRUE(scratch_->Ok()) << "mkdtemp";
    g_platformDir = scratch_->Dir();
  }
  void TearDown() override { scratch_.reset(); }

 private:
  std::unique_ptr<qxtest::ScratchPlatform> scratch_;
};

// The initializer runs during static initialization, before main starts the tests, and that is
// what registers the environment. GoogleTest takes ownership of the object and deletes it, so
// nothing here may delete g_env.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new PlatformEnv);

// Reads the whole file again on each call, so the result is a snapshot. Its size() serves as the
// `from` mark for JournalSince and EventsSince.
std::vector<json> JournalRecords() { return qxtest::ReadJournal(g_platformDir + "/journal.jsonl"); }

// Records of the given calls written since `from` records.
std::vector<json> JournalSince(size_t from, const std::vector<std::string> &calls) {
  // Matches come out in journal order, not in the order of `calls`. A record without a "call" key
  // counts as "", and a name listed twice in `calls` would return its records twice.
  std::vector<json> all = JournalRecords();
  std::vector<json> out;
  for (size_t i = from; i < all.size(); i++) {
    for (const std::string &c : calls) {
      if (all[i].value("call", "") == c) out.push_back(all[i]);
    }
  }
  return out;
}

// The event identifiers written since `from`, one entry per log: "OS:SRV137", "LC:SRV137".
std::vector<std::string> EventsSince(size_t from) {
  std::vector<std::string> events;
  // Both logs are read in one pass, so their entries stay interleaved as written. Tests compare
  // the whole vector, which makes the order of events part of what is checked. The r["call"]
  // lookup on a const object needs the key to exist, and the filter has ensured that.
  for (const json &r : JournalSince(from, {"SMAppendToOSSysLog", "SMHOSMIExportLogLCL"})) {
    std::string log = r["call"] == "SMAppendToOSSysLog" ? "OS:" : "LC:";
    events.push_back(log + r.value("messageID", ""));
  }
  return events;
}

using qxtest::trc::Line;

// ---- Layouts ----

TEST(TrcRecordLayout, SizesAndOffsets) {
  // The numbers depend on each other. The 8-byte header plus the 409-byte body union gives 417,
  // and the fixed part of the upload request is the member that fills the union. The connectivity
  // response is 4 + 1 + 2 = 7 bytes with its 16-bit code at odd offset 5, so the structures must
  // stay packed; default alignment would move the code to 6.
  struct Case {
    const char *label;
    size_t actual;
    size_t expected;
  } cases[] = {
      {"payload", sizeof(OSADMIN2HSAReqResPayload), 417},
      {"body union", sizeof(TRCOSAdminBody), 409},
      {"proxy record", sizeof(TR_ProxyInfo), 399},
      {"conn test request", sizeof(TR_OSADMIN_TRC_CONNTEST_REQUEST), 401},
      {"upload request fixed part", sizeof(TR_OSADMIN_TRC_UPLOAD_REQUEST), 409},
      {"conn test response", sizeof(TR_OSADMIN_TRC_CONNTEST_RESPONSE), 7},
      {"conn test status response", sizeof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE), 9},
      {"upload response", sizeof(TR_OSADMIN_TRC_UPLOAD_RESPONSE), 4},
      {"upload status response", sizeof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE), 9},
      {"registration response", sizeof(TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE), 2},
      {"ReqResType", offsetof(OSADMIN2HSAReqResPayload, ReqResType), 4},
      {"ResponseCode", offsetof(OSADMIN2HSAReqResPayload, ResponseCode), 6},
      {"body", offsetof(OSADMIN2HSAReqResPayload, TRCOSAdminBody), 8},
      {"proxy port in record",
       offsetof(OSADMIN2HSAReqResPayload, TRCOSAdminBody.connTestReq.trProxyInfo.portNum), 397},
      {"proxy password in record",
       offsetof(OSADMIN2HSAReqResPayload, TRCOSAdminBody.connTestReq.trProxyInfo.proxyPassword),
       332},
      {"upload id", offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, uploadTransactionId), 401},
      {"upload path len", offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, uploadFilePathLen), 405},
      {"upload path offset", offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, offsetUploadFilePath), 407},
      {"upload data", offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, data), 409},
      {"status retry", offsetof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE, retryStatus), 7},
      {"upload retry", offsetof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE, retryUploadStatus), 7},
      {"sub", offsetof(TR_OSADMIN_TRC_CONNTEST_RESPONSE, ResponseSubsystemType), 4},
      {"code", offsetof(TR_OSADMIN_TRC_CONNTEST_RESPONSE, ResponseSubsystemCode), 5},
  };
  // EXPECT instead of ASSERT lets one run list every size or offset that moved, each with its
  // label.
  for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

// The later tests lean on this rule: the interpretation table uses the bare numbers 255 to 259,
// and the agent test computes the expected answer type as request type + 255. Registration, for
// example, is request 4 and response 259.
TEST(TrcRecordLayout, ResponseTypesAreRequestPlus255) {
  EXPECT_EQ(TRC_CONN_TEST_RES, TRC_CONN_TEST_REQ + 255);
  EXPECT_EQ(TRC_CONN_TEST_STATUS_RES, TRC_CONN_TEST_STATUS_REQ + 255);
  EXPECT_EQ(TRC_UPLOAD_RES, TRC_UPLOAD_REQ + 255);
  EXPECT_EQ(TRC_UPLOAD_STATUS_RES, TRC_UPLOAD_STATUS_REQ + 255);
  EXPECT_EQ(TRC_TR_REGISTRATION_STATUS_RES, TRC_TR_REGISTRATION_STATUS_REQ + 255);
  // The upload status cases below use such codes as plain numbers, so a renumbered constant has to
  // be noticed here.
  EXPECT_EQ(TR_FRS_STATUS_FILE_UPLOAD_FAILED, 104);
  EXPECT_EQ(TR_FRS_STATUS_NOT_AVAILABLE, 100);
}

// ---- Builders ----

// A run record with a proxy and a collection path, as the command line and the fetch leave it.
struct ConfigFixture {
  // cfg.pTRCDownloadPath points into this object's own path array. A copied ConfigFixture would
  // still point at the original's array, so use each fixture in place and keep it alive as long as
  // its cfg.
  TRC_Upload_Config cfg;
  char path[TRC_PATH_BUFFER_SIZE];
  ConfigFixture() {
    memset(&cfg, 0, sizeof cfg);
    memset(path, 0, sizeof path);
    strcpy(path, "/var/tmp/x/c.zip");
    cfg.pTRCDownloadPath = path;
    // The length leaves out the terminating null: "/var/tmp/x/c.zip" gives 16. The builder adds
    // one for the terminator, so requests carry 17.
    cfg.trcDownloadPathLen = static_cast<u32>(strlen(path));
    cfg.proxyOptAvail = TRUE;
    strcpy(cfg.proxyInfo.proxyIP, "10.0.0.1");
    strcpy(cfg.proxyInfo.proxyUserName, "bob");
    strcpy(cfg.proxyInfo.proxyPassword, "s3cret");
    cfg.proxyInfo.portNum = 8080;
    // Two different non-zero identifiers, so a request that picked up the wrong one, or one where
    // zero is expected, is recognized by its value.
    cfg.connTransactionId = 0x11223344;
    cfg.uploadTransactionId = 0x55667788;
  }
};

// Takes the two steps in the order the interface needs: ask for the size, then fill a buffer of
// just that size. If sizing fails the result is empty; if building fails the buffer still comes
// back, so callers must check the status before reading bytes.
std::vector<u8> Build(const TRC_Upload_Config &cfg, u32 type, s32 *pStatus) {
  u32 size = 0;
  *pStatus = TRCUploadRequestSize(&cfg, type, &size);
  if (*pStatus != 0) return {};
  // Filling with 0xAA first makes each byte the builder fails to write show up as non-zero. With a
  // zeroed buffer the ZeroFrom checks would pass even if the builder never cleared the record.
  std::vector<u8> buf(size, 0xAA);
  *pStatus = TRCBuildUploadRequest(&cfg, type,
                                   reinterpret_cast<OSADMIN2HSAReqResPayload *>(buf.data()), size);
  return buf;
}

// Where the fields of a whole record lie, by name (the layout test above pins the numbers).
#define TRC_AT(field) offsetof(OSADMIN2HSAReqResPayload, field)
// These offsets count from the start of the whole record, header included, while several rows of
// the layout test count from the start of a body structure. The upload data is at 409 in its
// structure, which makes it 8 + 409 = 417 here.
constexpr size_t kAtSize = TRC_AT(ReqResSize);
constexpr size_t kAtType = TRC_AT(ReqResType);
constexpr size_t kAtCode = TRC_AT(ResponseCode);
constexpr size_t kAtBody = TRC_AT(TRCOSAdminBody);
constexpr size_t kAtProxyFlag = TRC_AT(TRCOSAdminBody.connTestReq.isProxyInfoAvail);
constexpr size_t kAtProxy = TRC_AT(TRCOSAdminBody.connTestReq.trProxyInfo);
constexpr size_t kAtProxyIp = TRC_AT(TRCOSAdminBody.connTestReq.trProxyInfo.proxyIP);
constexpr size_t kAtProxyUser = TRC_AT(TRCOSAdminBody.connTestReq.trProxyInfo.proxyUserName);
constexpr size_t kAtProxyPassword = TRC_AT(TRCOSAdminBody.connTestReq.trProxyInfo.proxyPassword);
constexpr size_t kAtProxyPort = TRC_AT(TRCOSAdminBody.connTestReq.trProxyInfo.portNum);
// First byte behind the proxy record of a connectivity request. That body uses 401 of the union's
// 409 bytes, so a rest remains that the builder has to clear.
constexpr size_t kAtProxyEnd = kAtProxy + sizeof(TR_ProxyInfo);
constexpr size_t kAtUploadProxyFlag = TRC_AT(TRCOSAdminBody.uploadReq.isProxyInfoAvail);
constexpr size_t kAtUploadProxy = TRC_AT(TRCOSAdminBody.uploadReq.trProxyInfo);
constexpr size_t kAtUploadId = TRC_AT(TRCOSAdminBody.uploadReq.uploadTransactionId);
constexpr size_t kAtUploadPathLen = TRC_AT(TRCOSAdminBody.uploadReq.uploadFilePathLen);
constexpr size_t kAtUploadPathOffset = TRC_AT(TRCOSAdminBody.uploadReq.offsetUploadFilePath);
constexpr size_t kAtUploadData = TRC_AT(TRCOSAdminBody.uploadReq.data);
// Named through the connectivity status body, but also used for the upload status and registration
// requests, whose single 32-bit value lies at the same place in the union.
constexpr size_t kAtBodyId = TRC_AT(TRCOSAdminBody.connTestStatusReq.connTestTransactionId);
#undef TRC_AT

// memcpy is needed because packed fields may lie at unaligned offsets, such as the proxy port at
// 397. The value is read in host byte order and the offset is not checked, so assert the buffer
// size before calling this.
u32 U32At(const std::vector<u8> &b, size_t off) {
  u32 v;
  memcpy(&v, b.data() + off, 4);
  return v;
}
u16 U16At(const std::vector<u8> &b, size_t off) {
  u16 v;
  memcpy(&v, b.data() + off, 2);
  return v;
}
// An offset at or past the end returns true without looking at a byte, so the result means
// something only once the buffer size has been asserted.
bool ZeroFrom(const std::vector<u8> &b, size_t off) {
  for (size_t i = off; i < b.size(); i++) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The fixture has a proxy and an upload identifier set, yet both must be zero in this request: the
// proxy goes out with the connectivity test, and the identifier arrives with the answer.
TEST(TrcRequestBuilder, UploadRequestCarriesThePathAndNoProxy) {
  ConfigFixture f;
  s32 status = -99;
  std::vector<u8> b = Build(f.cfg, TRC_UPLOAD_REQ, &status);
  ASSERT_EQ(status, 0);
  // 417 bytes of fixed record plus 16 path characters and the terminating null make 434.
  ASSERT_EQ(b.size(), 434u);
  EXPECT_EQ(U32At(b, kAtSize), 434u);
  EXPECT_EQ(U16At(b, kAtType), TRC_UPLOAD_REQ);
  EXPECT_EQ(U16At(b, kAtCode), 0);
  EXPECT_EQ(U16At(b, kAtUploadProxyFlag), 0) << "isProxyInfoAvail";
  for (size_t i = kAtUploadProxy; i < kAtUploadProxy + sizeof(TR_ProxyInfo); i++)
    ASSERT_EQ(b[i], 0) << "proxy byte " << i;
  EXPECT_EQ(U32At(b, kAtUploadId), 0u) << "uploadTransactionId";
  EXPECT_EQ(U16At(b, kAtUploadPathLen), 17) << "uploadFilePathLen";
  // The path offset counts from the start of the data area, not from the start of the record, so a
  // path placed first has offset 0.
  EXPECT_EQ(U16At(b, kAtUploadPathOffset), 0) << "offsetUploadFilePath";
  // The explicit length 17 keeps the terminating null in both strings, so the comparison covers it
  // too. Built from a bare pointer, the string would stop before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + kAtUploadData), 17),
            std::string("/var/tmp/x/c.zip\0", 17));
}

TEST(TrcRequestBuilder, ConnectivityTestWithAndWithoutProxy) {
  ConfigFixture f;
  s32 status = -99;
  std::vector<u8> b = Build(f.cfg, TRC_CONN_TEST_REQ, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(b.size(), 417u);
  EXPECT_EQ(U32At(b, kAtSize), 417u);
  EXPECT_EQ(U16At(b, kAtType), TRC_CONN_TEST_REQ);
  EXPECT_EQ(U16At(b, kAtProxyFlag), 1) << "isProxyInfoAvail";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + kAtProxyIp)), "10.0.0.1");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + kAtProxyUser)), "bob");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + kAtProxyPassword)), "s3cret");
  EXPECT_EQ(U32At(b, kAtProxyPort), 8080u);
  EXPECT_TRUE(ZeroFrom(b, kAtProxyEnd)) << "after the proxy record";

  // The address, user and password stay in the configuration and only the option is switched off.
  // This shows that the flag alone decides, and that leftover proxy data does not get into the
  // record.
  f.cfg.proxyOptAvail = FALSE;
  b = Build(f.cfg, TRC_CONN_TEST_REQ, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(U16At(b, kAtProxyFlag), 0) << "isProxyInfoAvail";
  EXPECT_TRUE(ZeroFrom(b, kAtBody)) << "no proxy data without --proxy";
}

TEST(TrcRequestBuilder, StatusAndRegistrationRequests) {
  ConfigFixture f;
  // The registration request expects 0 although the configuration holds both identifiers, so the
  // builder must choose by type and not copy whichever identifier is set.
  struct Case {
    const char *label;
    u32 type;
    u32 id;
  } cases[] = {
      {"conn test status", TRC_CONN_TEST_STATUS_REQ, 0x11223344},
      {"upload status", TRC_UPLOAD_STATUS_REQ, 0x55667788},
      {"registration", TRC_TR_REGISTRATION_STATUS_REQ, 0},
  };
  for (const Case &c : cases) {
    // -99 is not an expected result of any call here, so a status that was never assigned cannot
    // pass for success.
    s32 status = -99;
    std::vector<u8> b = Build(f.cfg, c.type, &status);
    ASSERT_EQ(status, 0) << c.label;
    ASSERT_EQ(b.size(), 417u) << c.label;
    EXPECT_EQ(U32At(b, kAtSize), 417u) << c.label;
    EXPECT_EQ(U16At(b, kAtType), c.type) << c.label;
    EXPECT_EQ(U16At(b, kAtCode), 0) << c.label;
    // Each of these bodies is one 32-bit identifier (or placeholder), nothing after it.
    EXPECT_EQ(U32At(b, kAtBodyId), c.id) << c.label;
    EXPECT_TRUE(ZeroFrom(b, kAtBodyId + sizeof(u32))) << c.label;
  }
}

// Two refusal values are kept apart: 271 for a missing pointer, and -1 for arguments that are
// present but unusable, such as an unknown type, a wrong size or a bad path.
TEST(TrcRequestBuilder, Refusals) {
  ConfigFixture f;
  u32 size = 0;
  EXPECT_EQ(TRCUploadRequestSize(nullptr, 0, &size), 271);
  EXPECT_EQ(TRCUploadRequestSize(&f.cfg, 0, nullptr), 271);
  EXPECT_EQ(TRCUploadRequestSize(&f.cfg, 5, &size), -1) << "unknown type";
  EXPECT_EQ(TRCUploadRequestSize(&f.cfg, 255, &size), -1) << "a response type";

  // The buffer is larger than any size passed below, so the size argument is the only thing that
  // can cause the refusal.
  std::vector<u8> buf(1024);
  auto *pRec = reinterpret_cast<OSADMIN2HSAReqResPayload *>(buf.data());
  EXPECT_EQ(TRCBuildUploadRequest(&f.cfg, 0, nullptr, 417), 271);
  EXPECT_EQ(TRCBuildUploadRequest(&f.cfg, 0, pRec, 416), -1) << "size mismatch";
  // 417 is right for the other request types, but an upload also needs room for its path: with the
  // fixture's path the builder expects 434.
  EXPECT_EQ(TRCBuildUploadRequest(&f.cfg, 2, pRec, 417), -1) << "upload size mismatch";

  // The limits for the path length: 0 is refused; 17 is refused because the 17th counted byte of
  // the 16-character text is a null; 256 is the longest accepted and gives 417 + 256 + 1 = 674;
  // 257 is refused.
  struct PathCase {
    const char *label;
    u32 len;
    bool nullPath;
    s32 expected;
    u32 size;
  } cases[] = {
      {"empty path", 0, false, -1, 0},          {"length beyond the text", 17, false, -1, 0},
      {"null path", 16, true, -1, 0},           {"buffer-long path", 256, false, 0, 674},
      {"beyond the buffer", 257, false, -1, 0},
  };
  for (const PathCase &c : cases) {
    char path[TRC_PATH_BUFFER_SIZE];
    // For the long cases the whole array is filled and holds no terminator, so the accepted length
    // can only come from trcDownloadPathLen and not from a search for the null.
    if (c.len >= 256) {
      memset(path, 'a', sizeof path);
      path[0] = '/';
    } else {
      memset(path, 0, sizeof path);
      strcpy(path, "/var/tmp/x/c.zip");
    }
    // Working on a copy of the configuration means each case changes only the path and its length,
    // with nothing carried over from the case before.
    TRC_Upload_Config cfg = f.cfg;
    cfg.pTRCDownloadPath = c.nullPath ? nullptr : path;
    cfg.trcDownloadPathLen = c.len;
    size = 0;
    EXPECT_EQ(TRCUploadRequestSize(&cfg, TRC_UPLOAD_REQ, &size), c.expected) << c.label;
    if (c.expected == 0) {
      EXPECT_EQ(size, c.size) << c.label;
    }
  }
}

// ---- Interpretation ----

struct ResponseCase {
  const char *label;
  u16 type;
  u32 transactionId;
  u8 sub;
  u16 code;
  u16 retryOrRegistered;  // retry flag, or isSystemRegistered for 259
  u32 size;               // record size handed over (0: the full 417)
  s32 expectedStatus;
  std::string expectedOut;  // exact standard output
  std::vector<std::string> expectedEvents;
  booln expectConnCompleted;
  booln expectUploadCompleted;
};

// The buffer has the full 417 bytes even when c.size is smaller. Only the stated size shrinks, so
// a cut-short case tests the length check without any read beyond the allocation.
std::vector<u8> Response(const ResponseCase &c) {
  std::vector<u8> b(TRC_PAYLOAD_RECORD_SIZE, 0);
  auto *p = reinterpret_cast<OSADMIN2HSAReqResPayload *>(b.data());
  // The size field gets the same value the test passes as the size argument, so a short record is
  // consistent in itself and is refused for its length alone.
  p->ReqResSize = c.size != 0 ? c.size : TRC_PAYLOAD_RECORD_SIZE;
  p->ReqResType = c.type;
  TRCOSAdminBody &body = p->TRCOSAdminBody;
  switch (c.type) {
    case TRC_CONN_TEST_RES:
      // The braces fill the members by position: identifier, subsystem, code, and for the status
      // responses the retry flag. Reordering members in the structure would silently change what
      // the cases mean.
      body.connTestRes = {c.transactionId, c.sub, c.code};
      break;
    case TRC_CONN_TEST_STATUS_RES:
      body.connTestStatusRes = {c.transactionId, c.sub, c.code, c.retryOrRegistered};
      break;
    case TRC_UPLOAD_RES:
      body.uploadRes.uploadTransactionId = c.transactionId;
      break;
    case TRC_UPLOAD_STATUS_RES:
      body.uploadStatusRes = {c.transactionId, c.sub, c.code, c.retryOrRegistered};
      break;
    case TRC_TR_REGISTRATION_STATUS_RES:
      body.registrationStatusRes.isSystemRegistered = c.retryOrRegistered;
      break;
    default:
      // Types that are not responses get a non-zero pattern in the body. Code that read it anyway
      // would store a conspicuous value and fail the checks for unchanged fields.
      memset(body.data, 0x5A, sizeof body.data);
      break;
  }
  return b;
}

// Expected when subsystem 128 reports code 2 in a status response (256 or 258), together with
// status 14. The same pair in a 255 response gives the internal error text and -1 instead.
const std::string kMismatch = Line(TRC_HSA_SERVICE_STOPPED, "Invoke-TriageCollection");
const std::string kUploadFail = Line(TRC_UPLOAD_FAIL);
// Three events, each written to the OS log first and then to the LC log. This set belongs to
// subsystem 1 with code 100, 102 or 104.
const std::vector<std::string> kScanFailed = {"OS:SRV138", "LC:SRV138", "OS:SRV115",
                                              "LC:SRV115", "OS:SRV090", "LC:SRV090"};
// Differs from kScanFailed only in the first event, SRV139 instead of SRV138. It covers the
// remaining upload failures: server codes 103 and 11, and any code from subsystem 0 or 2.
const std::vector<std::string> kNotReachable = {"OS:SRV139", "LC:SRV139", "OS:SRV115",
                                                "LC:SRV115", "OS:SRV090", "LC:SRV090"};

TEST(TrcResponseInterpretation, EveryResponseType) {
  // The short sizes sit at the edge of header plus body. A 255 response needs 8 + 7 = 15 bytes, so
  // 15 passes and 14 fails. The status responses need 8 + 9 = 17 and fail at 16, 257 needs 12 and
  // fails at 11, and 259 needs 10 and fails at 9. A size of 7 does not even hold the header.
  const ResponseCase cases[] = {
      // 255 connectivity test
      {"255 id stored", 255, 77, 0, 0, 0, 0, 0, "", {}, 0, 0},
      {"255 zero id, upload in progress",
       255,
       0,
       128,
       3,
       0,
       0,
       -1,
       Line(TRC_UPLOAD_IN_PROGRESS),
       {},
       0,
       0},
      {"255 zero id, other code", 255, 0, 0, 0, 0, 0, -1, Line(TRC_INTERNAL_ERROR), {}, 0, 0},
      {"255 zero id, interface code 2",
       255,
       0,
       128,
       2,
       0,
       0,
       -1,
       Line(TRC_INTERNAL_ERROR),
       {},
       0,
       0},
      {"255 body exactly present", 255, 78, 0, 0, 0, 15, 0, "", {}, 0, 0},
      {"255 record cut short", 255, 79, 0, 0, 0, 14, -1, "", {}, 0, 0},
      // 256 connectivity test status
      {"256 mismatch beats retry", 256, 1, 128, 2, 1, 0, 14, kMismatch.c_str(), {}, 0, 0},
      {"256 retry whatever the codes", 256, 1, 0, 101, 1, 0, 0, "", {}, 0, 0},
      {"256 connected", 256, 1, 0, 100, 0, 0, 0, "", {}, 1, 0},
      {"256 proxy authorization failed",
       256,
       1,
       0,
       103,
       0,
       0,
       -1,
       Line(TRC_HOST_PROXY_AUTH_FAILURE),
       {"OS:SRV059", "LC:SRV059"},
       1,
       0},
      {"256 no connection",
       256,
       1,
       0,
       101,
       0,
       0,
       -1,
       Line(TRC_NO_HOSTOS_CONNECTION_FOUND),
       {"OS:SRV105", "LC:SRV105"},
       1,
       0},
      {"256 other code space", 256, 1, 1, 10, 0, 0, -1, "", {}, 1, 0},
      {"256 record cut short", 256, 1, 0, 100, 0, 16, -1, "", {}, 0, 0},
      // 257 upload
      {"257 id stored", 257, 4242, 0, 0, 0, 0, 0, "", {}, 0, 0},
      {"257 zero id", 257, 0, 0, 0, 0, 0, -1, "", {}, 0, 0},
      {"257 record cut short", 257, 4243, 0, 0, 0, 11, -1, "", {}, 0, 0},
      // 258 upload status
      {"258 mismatch", 258, 1, 128, 2, 0, 0, 14, kMismatch.c_str(), {}, 0, 0},
      {"258 retry", 258, 1, 1, 103, 1, 0, 0, "", {}, 0, 0},
      {"258 accepted",
       258,
       1,
       1,
       10,
       0,
       0,
       0,
       Line(TRC_UPLOAD_SUCCESS, "c.zip"),
       {"OS:SRV137", "LC:SRV137", "OS:SRV093", "LC:SRV093", "OS:SRV088", "LC:SRV088"},
       0,
       1},
      {"258 scan: not available", 258, 1, 1, 100, 0, 0, -1, kUploadFail.c_str(), kScanFailed, 0, 1},
      {"258 scan: infected", 258, 1, 1, 102, 0, 0, -1, kUploadFail.c_str(), kScanFailed, 0, 1},
      {"258 scan: upload failed", 258, 1, 1, 104, 0, 0, -1, kUploadFail.c_str(), kScanFailed, 0, 1},
      {"258 retrieval in progress", 258, 1, 1, 103, 0, 0, -1, kUploadFail.c_str(), kNotReachable, 0,
       1},
      {"258 other server code", 258, 1, 1, 11, 0, 0, -1, kUploadFail.c_str(), kNotReachable, 0, 1},
      {"258 agent code", 258, 1, 0, 101, 0, 0, -1, kUploadFail.c_str(), kNotReachable, 0, 1},
      {"258 other code space", 258, 1, 2, 10, 0, 0, -1, kUploadFail.c_str(), kNotReachable, 0, 1},
      {"258 record cut short", 258, 1, 1, 10, 0, 16, -1, "", {}, 0, 0},
      // 259 registration
      {"259 not ready stored", 259, 0, 0, 0, 2, 0, 0, "", {}, 0, 0},
      {"259 registered stored", 259, 0, 0, 0, 1, 10, 0, "", {}, 0, 0},
      {"259 record cut short", 259, 0, 0, 0, 1, 9, -1, "", {}, 0, 0},
      // other types
      {"other type changes nothing", 300, 0, 0, 0, 0, 0, 0, "", {}, 0, 0},
      {"request type as response", 2, 0, 0, 0, 0, 0, 0, "", {}, 0, 0},
      {"shorter than a header", 300, 0, 0, 0, 0, 7, -1, "", {}, 0, 0},
  };
  for (const ResponseCase &c : cases) {
    // A new fixture per case starts with both completion flags at zero, so a flag set by one
    // response cannot satisfy the next.
    ConfigFixture f;
    f.cfg.connTransactionId = 0;
    f.cfg.uploadTransactionId = 0;
    // 9 occurs in no response of the table, so finding it afterwards proves that the registration
    // state was not touched.
    f.cfg.isSystemRegistered = 9;
    f.cfg.pApplicationName = const_cast<astring *>(TRC_TOOL_NAME);
    f.cfg.pUploadOpStr = const_cast<astring *>(TRC_UPLOAD_OP_NAME);
    std::vector<u8> rec = Response(c);
    u32 size = c.size != 0 ? c.size : TRC_PAYLOAD_RECORD_SIZE;
    // Taken just before the call, so that only events of this case are compared.
    size_t from = JournalRecords().size();
    // The captured text is compared in full, so nothing else may print before it is collected.
    // That is why the checks come after the capture has ended.
    testing::internal::CaptureStdout();
    s32 status = TRCInterpretUploadResponseRecord(
        &f.cfg, reinterpret_cast<const OSADMIN2HSAReqResPayload *>(rec.data()), size);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.expectedStatus) << c.label;
    EXPECT_EQ(out, c.expectedOut) << c.label;
    EXPECT_EQ(EventsSince(from), c.expectedEvents) << c.label;
    // Completed means that a final answer arrived, not that it was good: a failed proxy login
    // (256, code 103) sets the flag too. A retry, an interface mismatch or a cut-short record
    // leaves it at zero, so polling is not taken as finished.
    EXPECT_EQ(f.cfg.isConnectionCompleted, c.expectConnCompleted) << c.label;
    EXPECT_EQ(f.cfg.isUploadCompleted, c.expectUploadCompleted) << c.label;

    // What the record leaves in the run record.
    bool ok = c.expectedStatus == 0;
    // A value is stored only by its own response type and only on success. The cut-short 255
    // record with identifier 79, for example, must leave 0 behind.
    u32 expectConnId = (c.type == 255 && ok) ? c.transactionId : 0;
    u32 expectUploadId = (c.type == 257 && ok) ? c.transactionId : 0;
    booln expectRegistered = (c.type == 259 && ok) ? c.retryOrRegistered : 9;
    EXPECT_EQ(f.cfg.connTransactionId, expectConnId) << c.label;
    EXPECT_EQ(f.cfg.uploadTransactionId, expectUploadId) << c.label;
    EXPECT_EQ(f.cfg.isSystemRegistered, expectRegistered) << c.label;
  }
}

TEST(TrcResponseInterpretation, EventArgumentsNameTheFileAndTheOperation) {
  ConfigFixture f;
  f.cfg.pUploadOpStr = const_cast<astring *>(TRC_UPLOAD_OP_NAME);
  // Response() reads only the type, identifier, codes, retry flag and size. The expected values in
  // this row are fillers and are not compared in this test.
  ResponseCase ok = {"accepted", 258, 1, 1, 10, 0, 0, 0, "", {}, 0, 1};
  std::vector<u8> rec = Response(ok);
  size_t from = JournalRecords().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRCInterpretUploadStatusResponse(
                &f.cfg, reinterpret_cast<const OSADMIN2HSAReqResPayload *>(rec.data()), 417),
            0);
  (void)testing::internal::GetCapturedStdout();
  std::vector<json> lc = JournalSince(from, {"SMHOSMIExportLogLCL"});
  ASSERT_EQ(lc.size(), 3u);
  // The event carries only the last component of /var/tmp/x/c.zip. The first two events name the
  // file and the third the operation.
  EXPECT_EQ(lc[0]["arguments"], json::array({"c.zip"}));
  EXPECT_EQ(lc[1]["arguments"], json::array({"c.zip"}));
  EXPECT_EQ(lc[2]["arguments"], json::array({"Upload to Varden"}));
  std::vector<json> os = JournalSince(from, {"SMAppendToOSSysLog"});
  ASSERT_EQ(os.size(), 3u);
  EXPECT_EQ(os[0]["message"], qxtest::trc::EventText(TRC_MSG_SRV137, {"c.zip"}));
  EXPECT_EQ(os[2]["message"], qxtest::trc::EventText(TRC_MSG_SRV088, {"Upload to Varden"}));

  // A failure names the file in its first event and the operation in the last one.
  ResponseCase bad = {"infected", 258, 1, 1, 102, 0, 0, -1, "", {}, 0, 1};
  rec = Response(bad);
  // The fixture is used a second time, so the flag set by the accepted upload is cleared to give
  // the failure the same starting state.
  f.cfg.isUploadCompleted = FALSE;
  // The mark must be taken again; otherwise the three events of the accepted upload would be
  // counted as well.
  from = JournalRecords().size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(TRCInterpretUploadStatusResponse(
                &f.cfg, reinterpret_cast<const OSADMIN2HSAReqResPayload *>(rec.data()), 417),
            -1);
  (void)testing::internal::GetCapturedStdout();
  lc = JournalSince(from, {"SMHOSMIExportLogLCL"});
  ASSERT_EQ(lc.size(), 3u);
  EXPECT_EQ(lc[0]["arguments"], json::array({"c.zip"}));
  // The middle event of a failure has no arguments, so the count is checked instead of a list.
  EXPECT_EQ(lc[1]["argumentCount"], 0);
  EXPECT_EQ(lc[2]["arguments"], json::array({"Upload to Varden"}));
}

TEST(TrcResponseInterpretation, NullArguments) {
  ConfigFixture f;
  // A record of full length, so the null pointer is the only reason for refusal. Each specific
  // interpreter is tried with one of its two pointers null.
  std::vector<u8> rec(417, 0);
  auto *p = reinterpret_cast<const OSADMIN2HSAReqResPayload *>(rec.data());
  EXPECT_EQ(TRCInterpretUploadResponseRecord(nullptr, p, 417), 271);
  EXPECT_EQ(TRCInterpretUploadResponseRecord(&f.cfg, nullptr, 417), 271);
  EXPECT_EQ(TRCInterpretConnTestResponse(nullptr, p, 417), 271);
  EXPECT_EQ(TRCInterpretConnTestStatusResponse(&f.cfg, nullptr, 417), 271);
  EXPECT_EQ(TRCInterpretUploadResponse(nullptr, p, 417), 271);
  EXPECT_EQ(TRCInterpretUploadStatusResponse(&f.cfg, nullptr, 417), 271);
  EXPECT_EQ(TRCInterpretRegistrationStatusResponse(nullptr, p, 417), 271);
}

// ---- Exchange against the default agent ----

TEST(TrcExchange, RegistrationQueryAgainstTheDefaultAgent) {
  ConfigFixture f;
  f.cfg.isSystemRegistered = 9;
  size_t from = JournalRecords().size();
  EXPECT_EQ(TRCUploadSendToHSATRFPI(&f.cfg, TRC_TR_REGISTRATION_STATUS_REQ), 0);
  EXPECT_EQ(f.cfg.isSystemRegistered, TR_REGISTERED);
  std::vector<json> calls = JournalSince(from, {"SMHOSMIExportTRCUploadReqResInf", "SMHOSMIFree"});
  // Exactly one exchange and one release. A second exchange or a response that is not released
  // would change the count.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["destination"], 7);
  EXPECT_EQ(calls[0]["interfaceCode"], 266);
  EXPECT_EQ(calls[0]["requestSize"], 417);
  EXPECT_EQ(calls[0]["request"]["reqResType"], 4);
  EXPECT_EQ(calls[0]["response"]["reqResType"], 259);
  EXPECT_EQ(calls[1]["call"], "SMHOSMIFree") << "the response goes back to the library";
  // The block that is freed has to be the one the exchange returned, so the two journal records
  // are compared with each other.
  EXPECT_EQ(calls[1]["block"], calls[0]["response"]["block"]);
  EXPECT_EQ(calls[1]["ours"], true);
}

TEST(TrcExchange, ProxyPasswordNeverReachesTheJournal) {
  ConfigFixture f;
  size_t from = JournalRecords().size();
  EXPECT_EQ(TRCUploadSendToHSATRFPI(&f.cfg, TRC_CONN_TEST_REQ), 0);
  // The identifier from the answer has replaced the fixture's 0x11223344, so the response was
  // interpreted and not just received.
  EXPECT_EQ(f.cfg.connTransactionId, 4097u);
  std::vector<json> calls = JournalSince(from, {"SMHOSMIExportTRCUploadReqResInf"});
  ASSERT_EQ(calls.size(), 1u);
  const json &proxy = calls[0]["request"]["proxy"];
  EXPECT_EQ(calls[0]["request"]["isProxyInfoAvail"], 1);
  EXPECT_EQ(proxy["proxyIP"], "10.0.0.1");
  EXPECT_EQ(proxy["proxyUserName"], "bob");
  EXPECT_EQ(proxy["portNum"], 8080);
  EXPECT_EQ(proxy["hasPassword"], true);
  // The journal may say that a password was present, but not even its length.
  EXPECT_FALSE(proxy.contains("passwordLength"));
  // Searches the raw text instead of parsed fields, so the password would be found under any key
  // and in records of earlier tests too.
  std::string all = qxtest::ReadText(g_platformDir + "/journal.jsonl");
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

// The agent checks what it receives: a record whose size fields disagree is answered
// "request payload invalid" with a zero identifier.
TEST(TrcAgentModel, MalformedRequestsAnsweredPayloadInvalid) {
  ConfigFixture f;
  struct Case {
    const char *label;
    u32 type;
    int corrupt;  // 0 ReqResSize off by one, 1 path length beyond the record, 2 no terminator
  } cases[] = {
      {"conn test size field", TRC_CONN_TEST_REQ, 0},
      {"upload size field", TRC_UPLOAD_REQ, 0},
      {"upload path length", TRC_UPLOAD_REQ, 1},
      {"upload path terminator", TRC_UPLOAD_REQ, 2},
  };
  for (const Case &c : cases) {
    s32 status = -99;
    // Each case starts from a valid request and then damages one thing, so the refusal can be
    // traced to that field.
    std::vector<u8> b = Build(f.cfg, c.type, &status);
    ASSERT_EQ(status, 0) << c.label;
    auto *pReq = reinterpret_cast<OSADMIN2HSAReqResPayload *>(b.data());
    // The field then says 418 while the call still passes 417 bytes.
    if (c.corrupt == 0) pReq->ReqResSize += 1;
    // The length grows from 17 to 18 in a record of 434 bytes, so the path would end one byte past
    // the record.
    if (c.corrupt == 1) pReq->TRCOSAdminBody.uploadReq.uploadFilePathLen += 1;
    // The last byte of an upload request is the path's terminating null, so overwriting it leaves
    // the path without an end inside the record.
    if (c.corrupt == 2) b.back() = 'x';
    void *pRes = nullptr;
    u32 resSize = 0;
    size_t from = JournalRecords().size();
    // Calls the library directly, past the tool's own checks. The call itself returns 0 even for a
    // malformed request; the refusal is found only in the answer's body.
    ASSERT_EQ(SMHOSMIExportTRCUploadReqResInf(7, 266, b.data(), static_cast<u32>(b.size()), &pRes,
                                              &resSize),
              0)
        << c.label;
    ASSERT_NE(pRes, nullptr) << c.label;
    auto *pAnswer = static_cast<const OSADMIN2HSAReqResPayload *>(pRes);
    EXPECT_EQ(resSize, 417u) << c.label;
    EXPECT_EQ(pAnswer->ReqResType, c.type + 255) << c.label;
    if (c.type == TRC_CONN_TEST_REQ) {
      EXPECT_EQ(pAnswer->TRCOSAdminBody.connTestRes.connTestTransactionId, 0u) << c.label;
      EXPECT_EQ(pAnswer->TRCOSAdminBody.connTestRes.ResponseSubsystemType, TR_HSA_RESPONSE)
          << c.label;
      EXPECT_EQ(static_cast<u16>(pAnswer->TRCOSAdminBody.connTestRes.ResponseSubsystemCode),
                TR_HSA_REQUEST_PAYLOAD_INVALID)
          << c.label;
    } else {
      // An upload response has only its 4-byte identifier and no code, so zero is the one sign of
      // refusal it can give.
      EXPECT_EQ(pAnswer->TRCOSAdminBody.uploadRes.uploadTransactionId, 0u) << c.label;
    }
    // The answer belongs to the caller and is released here, after the last read through pAnswer,
    // which points into the same block.
    SMHOSMIFree(pRes);
    std::vector<json> calls = JournalSince(from, {"SMHOSMIExportTRCUploadReqResInf"});
    ASSERT_EQ(calls.size(), 1u) << c.label;
    EXPECT_TRUE(calls[0]["request"].contains("problem")) << c.label;
  }
}

TEST(TrcExchange, RefusedBeforeAnyCall) {
  ConfigFixture f;
  size_t from = JournalRecords().size();
  EXPECT_EQ(TRCUploadSendToHSATRFPI(nullptr, 0), 271);
  EXPECT_EQ(TRCUploadSendToHSATRFPI(&f.cfg, 5), -1);
  // A zero path length fails when the request is sized, so an upload without a collection path
  // never gets as far as the library.
  f.cfg.trcDownloadPathLen = 0;
  EXPECT_EQ(TRCUploadSendToHSATRFPI(&f.cfg, TRC_UPLOAD_REQ), -1);
  // The return values alone would not show that nothing was sent; the missing journal record does.
  // The two null checks below come after this point and are judged by their result only.
  EXPECT_TRUE(JournalSince(from, {"SMHOSMIExportTRCUploadReqResInf"}).empty());
  EXPECT_EQ(TRCConnectionTestProcess(nullptr), 271);
  EXPECT_EQ(TRCUploadProcess(nullptr), 271);
}

}  // namespace
