// The device transport: one IPMI exchange through the kernel's IPMI device. A request goes
// out with IPMICTL_SEND_COMMAND to the system interface (the BMC channel, the LUN from the
// request's first byte) under a message id of this process; the answer is awaited with poll
// within the time-out and read with IPMICTL_RECEIVE_MSG_TRUNC. Answers to other ids, events
// and commands from elsewhere are read and dropped.
#include "device_transport.h"

#include "controller_model.h"
#include "esmiocts.h"
#include "qxhsaipmi.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr long long kDefaultTimeoutMs = 5000;
constexpr const char *kDefaultNodes[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};

// The process's one descriptor of the device, closed at exit.
struct KcsDevice {
  int fd = -1;
  std::string path;
  long msgId = 0;
  bool makerKnown = false;  // Get Device ID was asked on this descriptor
  bool haveMaker = false;   // and named a manufacturer
  u32 maker = 0;
  ~KcsDevice() {
    if (fd >= 0) close(fd);
  }
};
KcsDevice g_KcsDevice;

std::string ErrnoText(const char *pWhat, int err) {
  return std::string(pWhat) + ": " + strerror(err);
}

}  // namespace

bool KcsDevicePath(std::string *pPath) {
  const qxw::json &named = qxw::ScenarioValue("controller.device");
  if (named.is_string() && !named.get<std::string>().empty()) {
    *pPath = named.get<std::string>();
    return true;
  }
  if (!named.is_null()) {
    qxw::ReportProblem(qxw::PlatformPath("scenario.json") +
                       ": controller.device: a device node is a path text");
    return false;
  }
  for (const char *pNode : kDefaultNodes) {
    struct stat st;
    if (stat(pNode, &st) == 0) {
      *pPath = pNode;
      return true;
    }
  }
  pPath->clear();
  return true;
}

bool KcsDeviceNodeExists(std::string *pPath) {
  struct stat st;
  return KcsDevicePath(pPath) && !pPath->empty() && stat(pPath->c_str(), &st) == 0;
}

namespace {

bool TimeoutMs(long long *pMs) {
  const qxw::json &value = qxw::ScenarioValue("controller.timeoutMs");
  if (value.is_null()) {
    *pMs = kDefaultTimeoutMs;
    return true;
  }
  if ((value.is_number_integer() || value.is_number_unsigned()) && value.get<long long>() > 0 &&
      value.get<long long>() <= 3600 * 1000) {
    *pMs = value.get<long long>();
    return true;
  }
  qxw::ReportProblem(qxw::PlatformPath("scenario.json") +
                     ": controller.timeoutMs: milliseconds from 1 to 3600000");
  return false;
}

// The open descriptor of `path`, opened on first use. -1 with errno set when it cannot be had.
int DeviceFd(const std::string &path) {
  if (g_KcsDevice.fd >= 0 && g_KcsDevice.path == path) return g_KcsDevice.fd;
  if (g_KcsDevice.fd >= 0) {
    close(g_KcsDevice.fd);
    g_KcsDevice.fd = -1;
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  g_KcsDevice.fd = fd;
  g_KcsDevice.path = path;
  g_KcsDevice.makerKnown = false;
  return fd;
}

bool Fail(qxw::json *pRecord, const std::string &why) {
  (*pRecord)["refused"] = why;
  return false;
}

}  // namespace

bool KcsDeviceSelected(bool *pUsable) {
  *pUsable = true;
  const qxw::json &transport = qxw::ScenarioValue("controller.transport");
  std::string name = transport.is_string() ? transport.get<std::string>() : "";
  if (transport.is_null() || name == "auto") {
    // The host's controller when it has one.
    std::string path;
    return KcsDeviceNodeExists(&path);
  }
  if (name == "model") return false;
  if (name == "device") return true;
  qxw::ReportProblem(qxw::PlatformPath("scenario.json") +
                     ": controller.transport: \"auto\", \"model\" or \"device\"");
  *pUsable = false;
  return true;
}

namespace {

// One request and its answer over the open device, as KcsDeviceExchange describes.
bool RoundTrip(int fd, long long timeoutMs, const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen,
               u32 rspCap, qxw::json *pRecord) {
  long long deadline = KcsNowMs() + timeoutMs;
  struct ipmi_system_interface_addr address;
  memset(&address, 0, sizeof address);
  address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  address.channel = IPMI_BMC_CHANNEL;
  address.lun = static_cast<unsigned char>(pReq[0] & 0x03);
  u8 requestData[ESM_IPMI_REQRSP_BUFFER_SIZE];
  memcpy(requestData, pReq + 2, reqLen - 2);
  struct ipmi_req request;
  memset(&request, 0, sizeof request);
  request.addr = reinterpret_cast<unsigned char *>(&address);
  request.addr_len = sizeof address;
  request.msgid = ++g_KcsDevice.msgId;
  request.msg.netfn = static_cast<unsigned char>(pReq[0] >> 2);
  request.msg.cmd = pReq[1];
  request.msg.data = requestData;
  request.msg.data_len = static_cast<unsigned short>(reqLen - 2);
  (*pRecord)["msgId"] = request.msgid;
  while (ioctl(fd, IPMICTL_SEND_COMMAND, &request) < 0) {
    int err = errno;
    if (err != EINTR && err != EAGAIN) return Fail(pRecord, ErrnoText("send", err));
    if (KcsNowMs() >= deadline) return Fail(pRecord, "timeout");
    if (err == EAGAIN) poll(nullptr, 0, 1);  // the driver's queue is full: a moment's pause
  }

  // Completion code and data go from pRsp[2]. The answer is received whole (the kernel's
  // largest message), so that the caller can cut it to what its record holds.
  u32 dataCap = rspCap - 2;
  if (dataCap > IPMI_MAX_MSG_LENGTH) dataCap = IPMI_MAX_MSG_LENGTH;
  for (;;) {
    long long left = deadline - KcsNowMs();
    if (left <= 0) return Fail(pRecord, "timeout");
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(pRecord, ErrnoText("poll", errno));
    }
    if (ready == 0) return Fail(pRecord, "timeout");
    if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (pfd.revents & POLLIN) == 0) {
      return Fail(pRecord, "receive: the device reports an error");
    }
    struct ipmi_addr from;
    u8 data[IPMI_MAX_MSG_LENGTH];
    struct ipmi_recv answer;
    memset(&answer, 0, sizeof answer);
    answer.addr = reinterpret_cast<unsigned char *>(&from);
    answer.addr_len = sizeof from;
    answer.msg.data = data;
    answer.msg.data_len = static_cast<unsigned short>(dataCap);
    bool truncated = false;
    if (ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &answer) < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      if (err != EMSGSIZE) return Fail(pRecord, ErrnoText("receive", err));
      truncated = true;  // the message was cut to the buffer
    }
    if (answer.recv_type != IPMI_RESPONSE_RECV_TYPE || answer.msgid != request.msgid) {
      continue;  // an event, a command, or the answer to another request
    }
    if (truncated || answer.msg.data_len > dataCap)
      return Fail(pRecord, "answer longer than the caller's buffer");
    if (answer.msg.data_len == 0) return Fail(pRecord, "answer without a completion code");
    pRsp[0] = static_cast<u8>(answer.msg.netfn << 2 | (pReq[0] & 0x03));
    pRsp[1] = answer.msg.cmd;
    memcpy(pRsp + 2, data, answer.msg.data_len);
    *pRspLen = 2u + answer.msg.data_len;
    return true;
  }
}

// Whether OEM requests may go to the device's controller: its Get Device ID (asked once per
// descriptor) names the Korvo controller's maker. False, with the reason in
// (*pRecord)["withheld"], for any other controller; false with (*pRecord)["refused"] when Get
// Device ID did not complete (*pFailed set).
bool KorvoController(int fd, long long timeoutMs, qxw::json *pRecord, bool *pFailed) {
  *pFailed = false;
  if (!g_KcsDevice.makerKnown) {
    static const u8 kGetDeviceId[] = {0x18, 0x01};
    u8 rsp[KCS_ANSWER_MAX] = {0};
    u32 len = 0;
    qxw::json asked = qxw::json::object();
    if (!RoundTrip(fd, timeoutMs, kGetDeviceId, sizeof kGetDeviceId, rsp, &len, sizeof rsp,
                   &asked)) {
      *pFailed = true;
      return Fail(pRecord, "Get Device ID before an OEM request: " +
                               asked.value("refused", std::string("no answer")));
    }
    g_KcsDevice.makerKnown = true;
    g_KcsDevice.haveMaker = KcsDeviceIdManufacturer(rsp, len, &g_KcsDevice.maker);
  }
  u32 korvo = 0;
  if (!KcsKorvoManufacturer(&korvo)) {
    (*pRecord)["withheld"] = "controller.korvoManufacturerId is not a manufacturer number";
    return false;
  }
  (*pRecord)["korvoManufacturerId"] = korvo;
  (*pRecord)["controllerManufacturerId"] =
      g_KcsDevice.haveMaker ? qxw::json(g_KcsDevice.maker) : qxw::json();
  if (g_KcsDevice.haveMaker && g_KcsDevice.maker == korvo) return true;
  (*pRecord)["withheld"] = g_KcsDevice.haveMaker
                               ? "OEM request to a controller of another maker"
                               : "OEM request to a controller whose Get Device ID names no maker";
  return false;
}

}  // namespace

bool KcsDeviceIdManufacturer(const u8 *pRsp, u32 len, u32 *pMaker) {
  // Completion code 0 and the manufacturer's three bytes (20 bits) at [9..11].
  if (len < 12 || pRsp[2] != QXHSA_IPMI_CC_OK) return false;
  *pMaker = static_cast<u32>(pRsp[9] | pRsp[10] << 8 | (pRsp[11] & 0x0F) << 16);
  return true;
}

bool KcsKorvoManufacturer(u32 *pId) {
  const qxw::json &named = qxw::ScenarioValue("controller.korvoManufacturerId");
  const qxw::json &id =
      named.is_null() ? qxw::ScenarioValue("controller.deviceId.manufacturerId") : named;
  if ((!id.is_number_integer() && !id.is_number_unsigned()) || id.get<long long>() < 0 ||
      id.get<long long>() > 0xFFFFF) {
    qxw::ReportProblem(qxw::PlatformPath("scenario.json") +
                       ": controller.korvoManufacturerId: a manufacturer number of 20 bits");
    return false;
  }
  *pId = static_cast<u32>(id.get<long long>());
  return true;
}

bool KcsDeviceExchange(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap,
                       qxw::json *pRecord) {
  (*pRecord)["transport"] = "device";
  std::string path;
  long long timeoutMs = 0;
  if (!KcsDevicePath(&path)) return Fail(pRecord, "controller.device is not a path");
  (*pRecord)["device"] = path.empty() ? qxw::json() : qxw::json(path);
  if (!TimeoutMs(&timeoutMs)) return Fail(pRecord, "controller.timeoutMs is not a time-out");
  if (path.empty()) return Fail(pRecord, ErrnoText("open", ENOENT) + " (no IPMI device node)");
  int fd = DeviceFd(path);
  if (fd < 0) return Fail(pRecord, ErrnoText("open", errno));
  // The same numbers of the OEM network function may mean anything to another maker's
  // controller: it never sees them, and the answer is the one a controller without the
  // command gives.
  bool failed = false;
  if ((pReq[0] >> 2) == QXHSA_IPMI_NETFN_OEM && !KorvoController(fd, timeoutMs, pRecord, &failed)) {
    if (failed) return false;
    pRsp[2] = QXHSA_IPMI_CC_INVALID_COMMAND;
    *pRspLen = 3;
    return true;
  }
  return RoundTrip(fd, timeoutMs, pReq, reqLen, pRsp, pRspLen, rspCap, pRecord);
}
