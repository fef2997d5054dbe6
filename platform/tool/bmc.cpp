// hsaplatform bmc: the controller model as an external controller of a virtual machine, in
// the serial "VM" protocol of QEMU's ipmi-bmc-extern device.
//
//   hsaplatform bmc unix:PATH | tcp:PORT
//
// The protocol: a message is its bytes, then 0xA0; a command (to or from the machine) its
// bytes, then 0xA1. 0xA0, 0xA1 and 0xAA inside are sent as 0xAA and the byte with bit 4 set.
// A request from the machine is a sequence byte, network function/LUN, command, data and a
// checksum that makes the sum of all its bytes zero; the answer is the same sequence byte,
// the response network function/LUN, command, completion code, data and its own checksum.
// Commands from the machine (protocol version, capabilities, reset) need no answer.
//
// Each request is answered by the controller model (controller_model.h) on this platform
// directory: scripted responses, every built-in handler, the same state file. One peer is
// served at a time; the listener waits until it leaves. Runs in the foreground, one journal
// record per exchange (lib "hsaplatform", call "bmc"); SIGTERM or SIGINT ends it cleanly.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "controller_model.h"
#include "esmiocts.h"
#include "qxworld.h"

namespace {

constexpr u8 kMsgChar = 0xA0;
constexpr u8 kCmdChar = 0xA1;
constexpr u8 kEscapeChar = 0xAA;
// The largest message the machine's side sends (QEMU's IPMI message size and its two
// framing bytes); anything longer is dropped whole.
constexpr size_t kMaxMessage = 302;
constexpr u32 kBufferSize = ESM_IPMI_REQRSP_BUFFER_SIZE;

int BmcFail(const std::string &line) {
  printf("hsaplatform: %s\n", line.c_str());
  fflush(stdout);
  return 1;
}

// The bytes of one frame as sent: escaped, then the end character.
void AddEscaped(std::vector<u8> *pOut, u8 ch) {
  if (ch == kMsgChar || ch == kCmdChar || ch == kEscapeChar) {
    pOut->push_back(kEscapeChar);
    ch = static_cast<u8>(ch | 0x10);
  }
  pOut->push_back(ch);
}

// Writes all of `bytes`, waiting while the peer's buffer is full. False when the peer is gone.
bool SendAll(int fd, const std::vector<u8> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      if (poll(&pfd, 1, 1000) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One request frame from the peer (escapes removed, end character not included): answered
// by the model, one journal record. False when the answer could not be sent.
bool Answer(int fd, const std::vector<u8> &frame) {
  qxw::json record = qxw::json::object();
  record["frame"] = KcsHexBytes(frame.data(), static_cast<u32>(frame.size()));
  // Sequence byte, network function/LUN, command and checksum at least.
  if (frame.size() < 4) {
    record["refused"] = "message too short";
    qxw::Journal("hsaplatform", "bmc", record, 0);
    return true;
  }
  u8 sum = 0;
  for (u8 b : frame) sum = static_cast<u8>(sum + b);
  if (sum != 0) {
    record["refused"] = "checksum";
    qxw::Journal("hsaplatform", "bmc", record, 0);
    return true;
  }
  u8 seq = frame[0];
  const u8 *pReq = frame.data() + 1;
  u32 reqLen = static_cast<u32>(frame.size() - 2);
  record.erase("frame");
  record["seq"] = seq;
  record["request"] = KcsHexBytes(pReq, reqLen);
  u8 response[kBufferSize] = {0};
  response[0] = static_cast<u8>(pReq[0] | 0x04);
  response[1] = pReq[1];
  u32 produced = 0;
  if (reqLen > kBufferSize) {
    // Longer than the library's record: the model never sees such a request.
    response[2] = QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
    produced = 3;
  } else if (!KcsModelExchange(pReq, reqLen, response, &produced, kBufferSize) || produced < 3 ||
             produced > kBufferSize) {
    // A controller that does not answer: the machine's side times out on its own.
    record["refused"] = "no response";
    qxw::Journal("hsaplatform", "bmc", record, 0);
    return true;
  }
  std::vector<u8> out;
  u8 check = seq;
  AddEscaped(&out, seq);
  for (u32 i = 0; i < produced; ++i) {
    AddEscaped(&out, response[i]);
    check = static_cast<u8>(check + response[i]);
  }
  AddEscaped(&out, static_cast<u8>(-check));
  out.push_back(kMsgChar);
  record["response"] = KcsHexBytes(response, produced);
  record["completionCode"] = response[2];
  bool sent = SendAll(fd, out);
  if (!sent) record["refused"] = "the peer is gone";
  qxw::Journal("hsaplatform", "bmc", record, sent ? 1 : 0);
  return sent;
}

// The framing state of one peer.
struct BmcPeer {
  std::vector<u8> frame;
  bool escape = false;
  bool tooLong = false;
};

void JournalDropped(const char *pWhy, size_t bytes) {
  qxw::Journal("hsaplatform", "bmc", {{"refused", pWhy}, {"bytes", bytes}}, 0);
}

// Takes the bytes read from the peer. False when the peer must be dropped.
bool Feed(int fd, BmcPeer *pPeer, const u8 *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    u8 ch = p[i];
    if (ch == kMsgChar || ch == kCmdChar) {
      bool broken = pPeer->escape;
      if (pPeer->tooLong) {
        JournalDropped("message longer than the protocol allows", pPeer->frame.size());
      } else if (broken) {
        JournalDropped("escape character before the end of a message", pPeer->frame.size());
      } else if (ch == kMsgChar && !Answer(fd, pPeer->frame)) {
        return false;
      }
      pPeer->frame.clear();
      pPeer->escape = false;
      pPeer->tooLong = false;
      continue;
    }
    if (ch == kEscapeChar) {
      pPeer->escape = true;
      continue;
    }
    if (pPeer->escape) {
      ch = static_cast<u8>(ch & ~0x10);
      pPeer->escape = false;
    }
    if (pPeer->tooLong) continue;
    if (pPeer->frame.size() >= kMaxMessage) {
      pPeer->tooLong = true;
      continue;
    }
    pPeer->frame.push_back(ch);
  }
  return true;
}

// The listening socket for "unix:PATH" or "tcp:PORT" (loopback only). -1 after printing why.
int Listen(const std::string &where, std::string *pUnixPath) {
  int fd = -1;
  if (where.compare(0, 5, "unix:") == 0) {
    std::string path = where.substr(5);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
      BmcFail("bmc: a socket path of 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes");
      return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the owner may connect: whoever reaches the socket drives the controller. An
    // existing file is never removed or reused.
    mode_t old = umask(0077);
    int rc = fd < 0 ? -1 : bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    int err = errno;
    umask(old);
    if (rc != 0) {
      if (fd >= 0) close(fd);
      BmcFail("bmc: " + path + ": " + strerror(err));
      return -1;
    }
    *pUnixPath = path;
  } else if (where.compare(0, 4, "tcp:") == 0) {
    std::string port = where.substr(4);
    char *pEnd = nullptr;
    unsigned long number = strtoul(port.c_str(), &pEnd, 10);
    if (port.empty() || *pEnd != '\0' || number == 0 || number > 65535) {
      BmcFail("bmc: a TCP port from 1 to 65535");
      return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u16>(number));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
      int err = errno;
      if (fd >= 0) close(fd);
      BmcFail("bmc: 127.0.0.1:" + port + ": " + strerror(err));
      return -1;
    }
  } else {
    BmcFail("bmc: unix:PATH or tcp:PORT");
    return -1;
  }
  if (listen(fd, 4) != 0) {
    int err = errno;
    close(fd);
    BmcFail(std::string("bmc: listen: ") + strerror(err));
    return -1;
  }
  return fd;
}

}  // namespace

int HsaPlatformBmc(int argc, char **argv) {
  if (argc != 1) return BmcFail("bmc takes one place to listen on: unix:PATH or tcp:PORT");
  if (!qxw::ScenarioOk()) return BmcFail(qxw::ScenarioError());
  const qxw::json &transport = qxw::ScenarioValue("controller.transport");
  if (!transport.is_null() && transport != "model") {
    return BmcFail("bmc serves the controller model; this platform's controller.transport is " +
                   transport.dump());
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  int sigFd = signalfd(-1, &stops, SFD_CLOEXEC);
  if (sigFd < 0) return BmcFail(std::string("bmc: signalfd: ") + strerror(errno));
  std::string unixPath;
  int listenFd = Listen(argv[0], &unixPath);
  if (listenFd < 0) {
    close(sigFd);
    return 1;
  }
  struct stat bound;
  bool haveBound = !unixPath.empty() && lstat(unixPath.c_str(), &bound) == 0;
  printf("Serving the controller model on %s\n", argv[0]);
  fflush(stdout);

  int peerFd = -1;
  BmcPeer peer;
  bool running = true;
  while (running) {
    struct pollfd fds[2] = {{sigFd, POLLIN, 0}, {peerFd >= 0 ? peerFd : listenFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      running = false;
      continue;
    }
    if (fds[1].revents == 0) continue;
    if (peerFd < 0) {
      peerFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      peer = BmcPeer();
      continue;
    }
    u8 buf[512];
    ssize_t n = recv(peerFd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || !Feed(peerFd, &peer, buf, static_cast<size_t>(n))) {
      if (n <= 0 && (!peer.frame.empty() || peer.escape))
        JournalDropped("the peer left in the middle of a message", peer.frame.size());
      close(peerFd);
      peerFd = -1;
    }
  }
  if (peerFd >= 0) close(peerFd);
  close(listenFd);
  close(sigFd);
  // The socket is removed when it is still the one this process made.
  struct stat now;
  if (haveBound && lstat(unixPath.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
      now.st_ino == bound.st_ino && now.st_dev == bound.st_dev) {
    unlink(unixPath.c_str());
  }
  printf("Stopped.\n");
  fflush(stdout);
  return 0;
}
