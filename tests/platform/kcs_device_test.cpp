// The device transport of the BMC command library against a fake IPMI device: a FIFO the
// library opens as its device node, with the two IPMI ioctls answered by this test binary
// (its ioctl comes before the C library's for the library's calls). Every other descriptor's
// ioctl goes to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "esmiocts.h"
#include "kcs_test_util.h"
#include "qxtest_fixture.h"
#include "qxhipmapi.h"
#include "qxsupapi.h"

namespace {

// One message the fake device hands out; `sameId` answers the last request's id, else
// another one.
struct FakeMessage {
  int recvType = IPMI_RESPONSE_RECV_TYPE;
  bool sameId = true;
  std::vector<u8> data;  // completion code and data
};

struct FakeDevice {
  ino_t inode = 0;
  int sends = 0;
  struct ipmi_system_interface_addr address {};
  long msgId = 0;
  u8 netfn = 0;
  u8 cmd = 0;
  std::vector<u8> requestData;
  std::deque<FakeMessage> onSend;   // queued when a request is sent
  std::deque<int> sendErrors;       // errno of the next sends (0: accepted)
  std::deque<int> receiveErrors;    // errno of the next receives before a message is read
  std::deque<FakeMessage> pending;  // readable now
};
FakeDevice g_Fake;

bool IsFake(int fd) {
  struct stat st;
  return g_Fake.inode != 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
         st.st_ino == g_Fake.inode;
}

int FakeSend(int fd, const struct ipmi_req *pReq) {
  if (!g_Fake.sendErrors.empty()) {
    int err = g_Fake.sendErrors.front();
    g_Fake.sendErrors.pop_front();
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  ++g_Fake.sends;
  memcpy(&g_Fake.address, pReq->addr, sizeof g_Fake.address);
  g_Fake.msgId = pReq->msgid;
  g_Fake.netfn = pReq->msg.netfn;
  g_Fake.cmd = pReq->msg.cmd;
  g_Fake.requestData.assign(pReq->msg.data, pReq->msg.data + pReq->msg.data_len);
  for (const FakeMessage &m : g_Fake.onSend) {
    g_Fake.pending.push_back(m);
    char one = 1;
    if (write(fd, &one, 1) != 1) return -1;  // readable while a message waits
  }
  g_Fake.onSend.clear();
  return 0;
}

int FakeReceive(int fd, struct ipmi_recv *pRecv) {
  if (!g_Fake.receiveErrors.empty()) {
    errno = g_Fake.receiveErrors.front();
    g_Fake.receiveErrors.pop_front();
    return -1;
  }
  char one;
  if (g_Fake.pending.empty() || read(fd, &one, 1) != 1) {
    errno = EAGAIN;
    return -1;
  }
  FakeMessage m = g_Fake.pending.front();
  g_Fake.pending.pop_front();
  pRecv->recv_type = m.recvType;
  pRecv->msgid = m.sameId ? g_Fake.msgId : g_Fake.msgId + 1000;
  pRecv->msg.netfn = static_cast<unsigned char>(g_Fake.netfn | 1);
  pRecv->msg.cmd = g_Fake.cmd;
  size_t n = m.data.size() < pRecv->msg.data_len ? m.data.size() : pRecv->msg.data_len;
  if (n != 0) memcpy(pRecv->msg.data, m.data.data(), n);
  bool cut = n < m.data.size();
  pRecv->msg.data_len = static_cast<unsigned short>(cut ? m.data.size() : n);
  if (cut) {
    errno = EMSGSIZE;
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list ap;
  va_start(ap, request);
  void *pArg = va_arg(ap, void *);
  va_end(ap);
  if (IsFake(fd) && request == IPMICTL_SEND_COMMAND)
    return FakeSend(fd, static_cast<struct ipmi_req *>(pArg));
  if (IsFake(fd) && request == IPMICTL_RECEIVE_MSG_TRUNC)
    return FakeReceive(fd, static_cast<struct ipmi_recv *>(pArg));
  typedef int (*IoctlFn)(int, unsigned long, ...);
  static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, pArg);
}

namespace qxtest {
namespace {

// The data of a Get Device ID answer (completion code on) naming this manufacturer.
std::vector<u8> KorvoDeviceId(u32 manufacturer) {
  return {0x00,
          0x20,
          0x81,
          0x07,
          0x10,
          0x02,
          0xbf,
          static_cast<u8>(manufacturer & 0xff),
          static_cast<u8>(manufacturer >> 8 & 0xff),
          static_cast<u8>(manufacturer >> 16 & 0x0f),
          0x00,
          0x0b,
          0x00,
          0x0a,
          0x00,
          0x00};
}

class KcsDeviceTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_Fake = FakeDevice();
    node_ = root_ + "/ipmi0";
    ASSERT_EQ(mkfifo(node_.c_str(), 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(node_.c_str(), &st), 0);
    g_Fake.inode = st.st_ino;
    Scenario(R"({"controller": {"transport": "device", "device": ")" + node_ +
             R"(", "timeoutMs": 50}})");
  }
  void TearDown() override {
    g_Fake = FakeDevice();
    PlatformTest::TearDown();
  }
  // The exchange did not complete: 0, the record as it was, the journal's reason.
  void ExpectRefused(std::vector<u8> bytes, const std::string &why,
                     const std::string &transport = "device") {
    EsmIPMICmdIoctlReq r = Request(bytes, 40);
    EsmIPMICmdIoctlReq before = r;
    EXPECT_EQ(QXHIPMCommand(&r, &r), 0);
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    json rec = Journal("QXHIPMCommand").back();
    EXPECT_EQ(rec["transport"], transport);
    EXPECT_EQ(rec.value("refused", ""), why) << rec.dump();
  }
  int OpenDescriptorsOfNode() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      if (IsFake(fd)) ++count;
    }
    return count;
  }
  std::string node_;
};

TEST_F(KcsDeviceTest, AnswerIsWrittenAsTheModelWritesIt) {
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00, 0x20, 0x01, 0x02, 0x51}}};
  EsmIPMICmdIoctlReq r = Request({0x19, 0x01, 0xaa}, 4);  // LUN 1, one data byte
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(g_Fake.address.addr_type, IPMI_SYSTEM_INTERFACE_ADDR_TYPE);
  EXPECT_EQ(g_Fake.address.channel, IPMI_BMC_CHANNEL);
  EXPECT_EQ(g_Fake.address.lun, 1);
  EXPECT_EQ(g_Fake.netfn, 0x06);
  EXPECT_EQ(g_Fake.cmd, 0x01);
  EXPECT_EQ(g_Fake.requestData, (std::vector<u8>{0xaa}));
  // Network function | 4 with the LUN, command, completion code, data; the length is what
  // the caller expected, the whole answer lies in the buffer and zeros follow it.
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1d, 0x01, 0x00, 0x20}));
  const u8 *b = r.Parameters.IRREx.ReqRspBuffer;
  EXPECT_EQ(std::vector<u8>(b, b + 9),
            (std::vector<u8>{0x1d, 0x01, 0x00, 0x20, 0x01, 0x02, 0x51, 0x00, 0x00}));
  json rec = Journal("QXHIPMCommand").back();
  EXPECT_EQ(rec["device"], node_);
  EXPECT_EQ(rec["response"], "1d 01 00 20 01 02 51");
  EXPECT_EQ(rec["msgId"], g_Fake.msgId);
  EXPECT_EQ(rec["status"], 1);

  // A second exchange: a new message id, the same descriptor, not inherited by programs.
  long firstId = g_Fake.msgId;
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0xc1}}};
  r = Request({0x18, 0x42}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x42, 0xc1}));
  EXPECT_NE(g_Fake.msgId, firstId);
  EXPECT_EQ(OpenDescriptorsOfNode(), 1);
  for (int fd = 0; fd < 1024; ++fd) {
    if (IsFake(fd)) {
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
  }
}

TEST_F(KcsDeviceTest, StrayMessagesAndInterruptionsAreSkipped) {
  g_Fake.sendErrors = {EINTR, EAGAIN, 0};
  g_Fake.receiveErrors = {EINTR, EAGAIN};
  g_Fake.onSend = {{IPMI_ASYNC_EVENT_RECV_TYPE, true, {0x01, 0x02}},
                   {IPMI_RESPONSE_RECV_TYPE, false, {0x00, 0x99}},
                   {IPMI_CMD_RECV_TYPE, true, {0x00}},
                   {IPMI_RESPONSE_RECV_TYPE, true, {0x00, 0x07, 0x0a}}};
  EsmIPMICmdIoctlReq r = Request({0x18, 0x04}, 5);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x04, 0x00, 0x07, 0x0a}));
  EXPECT_EQ(g_Fake.sends, 1);
}

// As the model does (kcs_test.cpp): an answer the record cannot hold whole is cut to it.
TEST_F(KcsDeviceTest, AnswersAreCutToTheCallersRecord) {
  for (const AnswerCutCase &c : AnswerCutCases()) {
    g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, AnswerCutData(c.dataLen)}};
    ExpectAnswerCut(c, [&] { return Journal("QXHIPMCommand").back(); });
  }
}

TEST_F(KcsDeviceTest, IncompleteExchangesLeaveTheRecordAndSayWhy) {
  // Longer than any IPMI message the kernel carries.
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, std::vector<u8>(IPMI_MAX_MSG_LENGTH + 1, 0)}};
  ExpectRefused({0x18, 0x01}, "answer longer than the caller's buffer");
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {}}};
  ExpectRefused({0x18, 0x01}, "answer without a completion code");
  // A controller that never answers: the time-out (50 ms here).
  ExpectRefused({0x18, 0x01}, "timeout");
  // Only the answer to another request: the time-out as well.
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, false, {0x00}}};
  ExpectRefused({0x18, 0x01}, "timeout");
  g_Fake.sendErrors = {EIO};
  ExpectRefused({0x18, 0x01}, std::string("send: ") + strerror(EIO));
  g_Fake.receiveErrors = {EBADF};
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00}}};
  ExpectRefused({0x18, 0x01}, std::string("receive: ") + strerror(EBADF));
}

TEST_F(KcsDeviceTest, NodesThatAreNoDevice) {
  struct Case {
    const char *pScenario;
    std::string why;
  } cases[] = {
      {R"({"controller": {"device": "/nonexistent/ipmi0"}})",
       std::string("open: ") + strerror(ENOENT)},
      {R"({"controller": {"device": "/dev/null"}})", std::string("send: ") + strerror(ENOTTY)},
  };
  for (const Case &c : cases) {
    Scenario(c.pScenario);
    ExpectRefused({0x18, 0x01}, c.why);
    EXPECT_EQ(QXHIPMIsBMCPresent(), 0);
    EXPECT_EQ(Journal("QXHIPMIsBMCPresent").back().value("refused", ""), c.why);
  }
}

TEST_F(KcsDeviceTest, FaultsComeBeforeTheDevice) {
  Scenario(R"({"faults": {"QXHIPMCommand": true, "QXHIPMIsBMCPresent": true}})");
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00}}};
  ExpectRefused({0x18, 0x01}, "fault");
  EXPECT_EQ(QXHIPMIsBMCPresent(), 0);
  EXPECT_EQ(g_Fake.sends, 0);
}

// "auto" (the default): the device when its node exists, the controller model otherwise.
TEST_F(KcsDeviceTest, AutomaticTransportTakesTheDeviceWhenItsNodeExists) {
  Scenario(R"({"controller": {"transport": "auto"}})");
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00, 0x99}}};
  EsmIPMICmdIoctlReq r = Request({0x18, 0x04}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x04, 0x00, 0x99}));
  EXPECT_EQ(g_Fake.sends, 1);
  EXPECT_EQ(Journal("QXHIPMCommand").back()["transport"], "device");
  Scenario(R"({"controller": {"device": "/nonexistent/ipmi0"}})");
  r = Request({0x18, 0x01}, 3);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x01, 0x00}));  // the model's answer
  EXPECT_EQ(g_Fake.sends, 1);
  EXPECT_FALSE(Journal("QXHIPMCommand").back().contains("transport"));
}

TEST_F(KcsDeviceTest, UnknownTransportIsRefused) {
  Scenario(R"({"controller": {"transport": "serial"}})");
  ExpectRefused({0x18, 0x01}, "unknown controller.transport", "serial");
  EXPECT_EQ(g_Fake.sends, 0);
}

TEST_F(KcsDeviceTest, PresenceAndFirmwareVersionAskTheDevice) {
  Scenario(R"({"controller": {"present": false, "fwVersion": {"major": 1, "minor": 2}}})");
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00, 0x20, 0x01}}};
  EXPECT_EQ(QXHIPMIsBMCPresent(), 1);
  EXPECT_EQ(g_Fake.netfn, 0x06);
  EXPECT_EQ(g_Fake.cmd, 0x01);
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0xc0}}};
  EXPECT_EQ(QXHIPMIsBMCPresent(), 0);

  u16 major = 0;
  u16 minor = 0;
  // The OEM request follows the controller's Get Device ID naming the Korvo controller's maker.
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, KorvoDeviceId(48879)},
                   {IPMI_RESPONSE_RECV_TYPE, true, {0x00, 0x07, 0x0a}}};
  EXPECT_EQ(QXHIPMGetKorvoFwVersion(&major, &minor), 0);
  EXPECT_EQ(g_Fake.netfn, 0x30);
  EXPECT_EQ(g_Fake.cmd, 0xbf);
  EXPECT_EQ(g_Fake.requestData, (std::vector<u8>{0x01}));
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 10);
  json rec = Journal("QXHIPMGetKorvoFwVersion").back();
  EXPECT_EQ(rec["transport"], "device");
  EXPECT_EQ(rec["major"], 7);

  // No OEM command (0xC1), or a short answer: a failure, the numbers untouched.
  for (std::vector<u8> answer : {std::vector<u8>{0xc1}, std::vector<u8>{0x00, 0x07}}) {
    major = 0;
    minor = 0;
    g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, answer}};
    EXPECT_EQ(QXHIPMGetKorvoFwVersion(&major, &minor), SM_STATUS_FAILURE);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
  }
}

// Requests of the OEM network function reach only a controller whose Get Device ID names the
// Korvo controller's maker; any other is answered 0xC1 by the library, never sent.
TEST_F(KcsDeviceTest, OemRequestsGoOnlyToAKorvoController) {
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, KorvoDeviceId(0x157)}};
  for (int i = 0; i < 2; ++i) {
    EsmIPMICmdIoctlReq r = Request({0xc0, 0xdb, 0x00, 0x01}, 40);
    ASSERT_EQ(QXHIPMCommand(&r, &r), 1) << i;
    EXPECT_EQ(Response(r), (std::vector<u8>{0xc4, 0xdb, 0xc1})) << i;
    json rec = Journal("QXHIPMCommand").back();
    EXPECT_EQ(rec["withheld"], "OEM request to a controller of another maker") << i;
    EXPECT_EQ(rec["controllerManufacturerId"], 0x157) << i;
    EXPECT_EQ(rec["korvoManufacturerId"], 48879) << i;
  }
  u16 major = 0;
  u16 minor = 0;
  EXPECT_EQ(QXHIPMGetKorvoFwVersion(&major, &minor), SM_STATUS_FAILURE);
  // Get Device ID was asked once, and nothing of the OEM network function was sent.
  EXPECT_EQ(g_Fake.sends, 1);
  EXPECT_EQ(g_Fake.netfn, 0x06);
  // Other requests go as before; a scenario naming that maker lets OEM requests through.
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00}}};
  EsmIPMICmdIoctlReq r = Request({0x18, 0x04}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(g_Fake.sends, 2);
  Scenario(R"({"controller": {"korvoManufacturerId": 343}})");
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0x00, 0x07, 0x0a}}};
  EXPECT_EQ(QXHIPMGetKorvoFwVersion(&major, &minor), 0);
  EXPECT_EQ(g_Fake.sends, 3);
  EXPECT_EQ(g_Fake.netfn, 0x30);
}

TEST_F(KcsDeviceTest, OemRequestsWithoutTheControllersMaker) {
  // A Get Device ID that does not complete fails the exchange; one without a manufacturer
  // withholds the request.
  ExpectRefused({0xc0, 0xbf, 0x01}, "Get Device ID before an OEM request: timeout");
  g_Fake.onSend = {{IPMI_RESPONSE_RECV_TYPE, true, {0xc1}}};
  EsmIPMICmdIoctlReq r = Request({0xc0, 0xbf, 0x01}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0xc4, 0xbf, 0xc1}));
  EXPECT_EQ(Journal("QXHIPMCommand").back()["withheld"],
            "OEM request to a controller whose Get Device ID names no maker");
  EXPECT_EQ(g_Fake.sends, 2);
  EXPECT_EQ(g_Fake.netfn, 0x06);
}

}  // namespace
}  // namespace qxtest
