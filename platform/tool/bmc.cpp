// hsaplatform bmc: the controller model as an external controller of a virtual machine, in
// the serial "VM" protocol of QEMU's ipmi-bmc-extern device.
//
//   hsaplatform bmc unix:PATH
//
// The protocol: a message is its bytes, then 0xA0; a command (to or from the machine) its
// bytes, then 0xA1. 0xA0, 0xA1 and 0xAA inside are sent as 0xAA and the byte with bit 4 set.
// A request from the machine is a sequence byte, network function/LUN, command, data and a
// checksum that makes the sum of all its bytes zero; the answer is the same sequence byte,
// the response network function/LUN, command, completion code, data and its own checksum.
// Commands from the machine (protocol version, capabilities, reset) need no answer.
//
// Each request is answered by the controller model (controller_model.h) on this platform
// directory: scripted responses, every built-in handler, the same state file. Whoever
// reaches the socket drives the controller, so it is an owner-only Unix socket and a peer of
// another user is refused (QEMU connects with -chardev socket,path=). One peer is served at
// a time; a peer that stays quiet gives its place to one that waits. Runs in the foreground,
// one journal record per exchange (lib "hsaplatform", call "bmc"); SIGTERM or SIGINT ends it
// in every wait, the write to a peer that does not read included.
#include <errno.h>
#include <fcntl.h>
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
#include "hsaplatform_tool.h"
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
// A peer silent this long gives its place to a waiting one, is dropped in the middle of a
// message, and one that reads nothing for this long is dropped.
constexpr long long kPeerQuietMs = 30 * 1000;
// The pause after accepting a peer failed (no memory, no descriptor anywhere).
constexpr long long kAcceptPauseMs = 1000;

int BmcFail(const std::string &line) { return HsaPlatformFail(line); }

// The bytes of one frame as sent: escaped, then the end character.
void AddEscaped(std::vector<u8> *pOut, u8 ch) {
  if (ch == kMsgChar || ch == kCmdChar || ch == kEscapeChar) {
    pOut->push_back(kEscapeChar);
    ch = static_cast<u8>(ch | 0x10);
  }
  pOut->push_back(ch);
}

// The one peer being served, its framing state and when it was last heard from.
struct BmcPeer {
  int fd = -1;
  std::vector<u8> frame;
  bool escape = false;
  bool tooLong = false;
  long long heardMs = 0;
};

// Writes all of `bytes`, waiting while the peer's buffer is full, but never past a stop
// signal or kPeerQuietMs without progress. Null when sent, else why not.
const char *SendAll(int fd, int sigFd, const std::vector<u8> &bytes) {
  size_t done = 0;
  long long progressMs = KcsNowMs();
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      progressMs = KcsNowMs();
      continue;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
      return "the peer is gone";
    long long left = progressMs + kPeerQuietMs - KcsNowMs();
    if (left <= 0) return "the peer does not read";
    struct pollfd fds[2] = {{sigFd, POLLIN, 0}, {fd, POLLOUT, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return "the peer is gone";
    if (fds[0].revents != 0) return "stopped";
  }
  return nullptr;
}

// One request frame from the peer (escapes removed, end character not included): answered
// by the model, one journal record. False when the answer could not be sent.
bool Answer(int fd, int sigFd, const std::vector<u8> &frame) {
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
  u8 response[KCS_ANSWER_MAX] = {0};
  response[0] = static_cast<u8>(pReq[0] | 0x04);
  response[1] = pReq[1];
  u32 produced = 0;
  if (reqLen > kBufferSize) {
    // Longer than the library's record: the model never sees such a request.
    response[2] = QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
    produced = 3;
  } else if (!KcsModelExchange(pReq, reqLen, response, &produced, sizeof response) ||
             produced < 3 || produced > sizeof response) {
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
  const char *pNotSent = SendAll(fd, sigFd, out);
  if (pNotSent != nullptr) record["refused"] = pNotSent;
  qxw::Journal("hsaplatform", "bmc", record, pNotSent == nullptr ? 1 : 0);
  return pNotSent == nullptr;
}

void JournalDropped(const char *pWhy, size_t bytes) {
  qxw::Journal("hsaplatform", "bmc", {{"refused", pWhy}, {"bytes", bytes}}, 0);
}

// Takes the bytes read from the peer. False when the peer must be dropped.
bool Feed(BmcPeer *pPeer, int sigFd, const u8 *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    u8 ch = p[i];
    if (ch == kMsgChar || ch == kCmdChar) {
      bool broken = pPeer->escape;
      if (pPeer->tooLong) {
        JournalDropped("message longer than the protocol allows", pPeer->frame.size());
      } else if (broken) {
        JournalDropped("escape character before the end of a message", pPeer->frame.size());
      } else if (ch == kMsgChar && !Answer(pPeer->fd, sigFd, pPeer->frame)) {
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

bool MidMessage(const BmcPeer &peer) { return !peer.frame.empty() || peer.escape || peer.tooLong; }

void DropPeer(BmcPeer *pPeer, const char *pWhy) {
  if (pWhy != nullptr) JournalDropped(pWhy, pPeer->frame.size());
  close(pPeer->fd);
  *pPeer = BmcPeer();
}

// The listening Unix socket at PATH, owner-only. -1 after printing why.
int Listen(const std::string &path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    BmcFail("bmc: a socket path of 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes");
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only the owner may connect: whoever reaches the socket drives the controller. An
  // existing file is never removed or reused.
  mode_t old = umask(0077);
  int rc = fd < 0 ? -1 : bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
  int err = errno;
  umask(old);
  if (rc == 0 && listen(fd, 4) != 0) {
    rc = -1;
    err = errno;
  }
  if (rc != 0) {
    if (fd >= 0) close(fd);
    BmcFail("bmc: " + path + ": " + strerror(err));
    return -1;
  }
  return fd;
}

// Takes the next waiting connection as the peer. A peer of another user is refused (the
// socket's mode already keeps them out; this holds even where the mode does not). Without a
// free descriptor the spare one is given up for a moment, so the connection can be taken
// off the queue and closed: otherwise it would stay there and wake every wait at once.
// False when accepting failed in a way that calls for a pause.
bool AcceptPeer(int listenFd, int *pSpareFd, BmcPeer *pPeer) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) return true;
    if ((err == EMFILE || err == ENFILE) && *pSpareFd >= 0) {
      close(*pSpareFd);
      int refused = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (refused >= 0) close(refused);
      *pSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (refused >= 0) {
        qxw::Journal("hsaplatform", "bmc",
                     {{"refused", "no descriptor free for the peer"}, {"error", strerror(err)}}, 0);
        return true;
      }
    }
    qxw::Journal("hsaplatform", "bmc", {{"refused", std::string("accept: ") + strerror(err)}}, 0);
    return false;
  }
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    qxw::json uid = len == sizeof cred ? qxw::json(cred.uid) : qxw::json();
    qxw::Journal("hsaplatform", "bmc", {{"refused", "a peer of another user"}, {"peerUid", uid}},
                 0);
    close(fd);
    return true;
  }
  pPeer->fd = fd;
  pPeer->heardMs = KcsNowMs();
  return true;
}

}  // namespace

int HsaPlatformBmc(int argc, char **argv) {
  if (argc != 1 || strncmp(argv[0], "unix:", 5) != 0)
    return BmcFail("bmc takes the Unix socket to listen on: unix:PATH");
  if (!qxw::ScenarioOk()) return BmcFail(qxw::ScenarioError());
  const qxw::json &transport = qxw::ScenarioValue("controller.transport");
  if (transport == "device") {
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
  int spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::string unixPath = argv[0] + 5;
  int listenFd = spareFd < 0 ? -1 : Listen(unixPath);
  if (listenFd < 0) {
    if (spareFd < 0) BmcFail(std::string("bmc: /dev/null: ") + strerror(errno));
    if (spareFd >= 0) close(spareFd);
    close(sigFd);
    return 1;
  }
  struct stat bound;
  bool haveBound = lstat(unixPath.c_str(), &bound) == 0;
  // The first record opens the journal, so it holds its descriptor before any peer comes.
  qxw::Journal("hsaplatform", "bmc", {{"listening", argv[0]}, {"uid", geteuid()}}, 1);
  printf("Serving the controller model on %s\n", argv[0]);
  fflush(stdout);

  BmcPeer peer;
  long long pauseUntilMs = 0;
  for (;;) {
    long long now = KcsNowMs();
    // While a peer is served the queue is watched only once the peer has been quiet for
    // kPeerQuietMs: a quiet peer then gives its place to a waiting one.
    bool quiet = peer.fd >= 0 && now - peer.heardMs >= kPeerQuietMs;
    if (quiet && MidMessage(peer)) {
      DropPeer(&peer, "the peer stopped in the middle of a message");
      continue;
    }
    bool watchQueue = now >= pauseUntilMs && (peer.fd < 0 || quiet);
    int timeout = -1;
    if (peer.fd >= 0 && !quiet) timeout = static_cast<int>(peer.heardMs + kPeerQuietMs - now);
    if (now < pauseUntilMs) timeout = static_cast<int>(pauseUntilMs - now);
    struct pollfd fds[3] = {
        {sigFd, POLLIN, 0}, {watchQueue ? listenFd : -1, POLLIN, 0}, {peer.fd, POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[2].revents != 0) {
      u8 buf[512];
      ssize_t n = recv(peer.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        DropPeer(&peer, MidMessage(peer) ? "the peer left in the middle of a message" : nullptr);
        continue;
      }
      peer.heardMs = KcsNowMs();
      if (!Feed(&peer, sigFd, buf, static_cast<size_t>(n))) DropPeer(&peer, nullptr);
      continue;
    }
    if (fds[1].revents != 0) {
      if (peer.fd >= 0) DropPeer(&peer, "the peer was quiet while another waited");
      if (!AcceptPeer(listenFd, &spareFd, &peer)) pauseUntilMs = KcsNowMs() + kAcceptPauseMs;
    }
  }
  if (peer.fd >= 0) close(peer.fd);
  close(listenFd);
  if (spareFd >= 0) close(spareFd);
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
