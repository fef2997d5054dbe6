// The controller's certificate transfer (network function 0x30, command 0xDB).
//
// Store (data byte 0x00, then 0x01, total length, chunk length, offset, chunk bytes; numbers
// 16-bit little-endian): the chunks of one certificate arrive in order of increasing offset,
// each naming the same total. A chunk at offset 0 starts a new transfer; the complete
// certificate replaces "controller.clientCert" of the state. A chunk out of order, naming
// another total, running past the total, or whose length does not match the request answers
// 0xCC (invalid data) or 0xC7 (request data length invalid) and changes nothing.
// The transfer in progress is the controller's working memory: it is held in the process
// while the chunks come, and a transfer still incomplete when the process ends is kept in
// the state under "controller.certTransfer" ({"total", "received", "data"}), where the next
// chunk, from another process, finds it. So the state is written once per transfer, not once
// per chunk.
//
// Read (data byte 0x01, 0x00, 0, wanted length, offset): answers the completion code, the
// total length (2 bytes), the chunk length (2 bytes) and up to 27 bytes of the server
// certificate from that offset. The certificate is "controller.serverCert" of the state, else
// of the scenario; none is an empty certificate (length 0 at offset 0).
//
// Certificates are bytes; the state and the scenario hold them as text in which each byte is
// the code point of the same number (so PEM text reads as itself).
//
// Scenario keys: controller.certTransfer.storeCompletion, storeDelay, readCompletion and
// readLength, as the schema gives them (`hsaplatform keys controller`).
#include <errno.h>
#include <signal.h>
#include <time.h>

#include <string>

#include "controller_model.h"
#include "qxhsale.h"
#include "qxworld.h"

namespace {

constexpr u8 kOpStore = 0x00;
constexpr u8 kOpRead = 0x01;
constexpr u32 kStoreHeader = 10;
constexpr u32 kStoreChunkMax = 25;
constexpr u32 kReadRequestLen = 10;
constexpr u32 kReadChunkMax = 27;
constexpr u32 kReadHeader = 7;  // netfn, command, completion code, total, chunk length
constexpr u32 kCodeOnlyLen = 3;

// Bytes <-> text whose code points are the byte values (UTF-8 encoded).
std::string BytesToText(const std::string &bytes) {
  std::string text;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

bool TextToBytes(const std::string &text, std::string *pBytes) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      bytes +=
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      ++i;
    } else {
      return false;  // a code point above 255 is not a byte
    }
  }
  *pBytes = std::move(bytes);
  return true;
}

// The scripted completion code of this request: false when the exchange is not to complete.
bool ScriptedCode(const char *pKey, u8 *pCode) {
  *pCode = QXHSA_IPMI_CC_OK;
  if (qxw::ScenarioValue(pKey).is_null()) return true;
  qxw::json scripted = qxw::Answer(pKey);
  if (scripted.is_null()) return false;
  if ((!scripted.is_number_integer() && !scripted.is_number_unsigned()) ||
      scripted.get<long long>() < 0 || scripted.get<long long>() > 0xFF) {
    *pCode = QXHSA_IPMI_CC_UNSPECIFIED;
  } else {
    *pCode = static_cast<u8>(scripted.get<long long>());
  }
  return true;
}

void Delay(const char *pKey) {
  if (qxw::ScenarioValue(pKey).is_null()) return;
  qxw::json element = qxw::Answer(pKey);
  if (!element.is_number()) return;
  double seconds = element.get<double>();
  if (!(seconds > 0)) return;
  // In steps of at most 0.1 s, ending early when a stop signal waits blocked: a process
  // that takes SIGTERM and SIGINT in its own loop (hsaplatform bmc) stops within a step.
  while (seconds > 0) {
    sigset_t pending;
    if (sigpending(&pending) == 0 &&
        (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1))
      return;
    double step = seconds < 0.1 ? seconds : 0.1;
    struct timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = static_cast<long>(step * 1e9);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    seconds -= step;
  }
}

// The transfer in progress.
struct Transfer {
  bool active = false;   // a transfer is in progress
  bool pending = false;  // not yet in the state
  u32 total = 0;
  std::string data;
};

bool SaveTransfer(const Transfer &t) {
  return qxw::StateUpdate([&](qxw::json &state) {
    qxw::json &controller = state["controller"];
    if (!controller.is_object()) controller = qxw::json::object();
    if (t.active) {
      controller["certTransfer"] = {
          {"total", t.total}, {"received", t.data.size()}, {"data", BytesToText(t.data)}};
    } else {
      controller.erase("certTransfer");
    }
  });
}

// Keeps an incomplete transfer in the state when the process ends.
struct TransferHolder {
  Transfer t;
  ~TransferHolder() {
    try {
      if (t.pending) SaveTransfer(t);
    } catch (...) {
    }
  }
};

Transfer &Current() {
  static TransferHolder holder;
  return holder.t;
}

// The transfer that a chunk at a non-zero offset continues: the one of this process, else
// the one an earlier process left in the state.
bool FindTransfer(Transfer *pOut) {
  Transfer &t = Current();
  if (t.active) {
    *pOut = t;
    return true;
  }
  qxw::json state = qxw::StateRead();
  if (!state.is_object() || !state["controller"].is_object()) return false;
  const qxw::json &saved = state["controller"]["certTransfer"];
  if (!saved.is_object() || !saved.value("total", qxw::json()).is_number_unsigned() ||
      !saved.value("data", qxw::json()).is_string()) {
    return false;
  }
  Transfer found;
  if (!TextToBytes(saved["data"].get<std::string>(), &found.data)) return false;
  found.active = true;
  found.total = saved["total"].get<u32>();
  *pOut = found;
  return true;
}

// Checks one store chunk and keeps it. Returns the completion code.
u8 StoreChunk(const u8 *pReq, u32 reqLen) {
  if (reqLen < kStoreHeader + 1) return QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
  u32 total = QXHSAGetLe16(pReq + 4);
  u32 chunk = QXHSAGetLe16(pReq + 6);
  u32 offset = QXHSAGetLe16(pReq + 8);
  if (chunk == 0 || chunk > kStoreChunkMax || reqLen != kStoreHeader + chunk) {
    return QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
  }
  if (pReq[3] != 0x01 || total == 0 || offset + chunk > total) return QXHSA_IPMI_CC_INVALID_DATA;
  Transfer next;
  if (offset != 0) {
    // The next chunk of the transfer in progress, and only that.
    if (!FindTransfer(&next) || next.total != total || next.data.size() != offset) {
      return QXHSA_IPMI_CC_INVALID_DATA;
    }
  }
  next.active = true;
  next.total = total;
  next.data.append(reinterpret_cast<const char *>(pReq + kStoreHeader), chunk);
  Transfer &current = Current();
  if (next.data.size() < total) {
    next.pending = true;
    current = next;
    return QXHSA_IPMI_CC_OK;
  }
  bool stored = qxw::StateUpdate([&](qxw::json &state) {
    qxw::json &controller = state["controller"];
    if (!controller.is_object()) controller = qxw::json::object();
    controller["clientCert"] = BytesToText(next.data);
    controller.erase("certTransfer");
  });
  current = Transfer();
  return stored ? QXHSA_IPMI_CC_OK : QXHSA_IPMI_CC_UNSPECIFIED;
}

// The server certificate's bytes: the state's, else the scenario's, else none.
std::string ServerCert() {
  std::string bytes;
  qxw::json state = qxw::StateRead();
  const qxw::json *pText = nullptr;
  if (state.is_object() && state["controller"].is_object() &&
      state["controller"]["serverCert"].is_string()) {
    pText = &state["controller"]["serverCert"];
  }
  const qxw::json &scenario = qxw::ScenarioValue("controller.serverCert");
  if (pText == nullptr && scenario.is_string()) pText = &scenario;
  if (pText != nullptr && !TextToBytes(pText->get<std::string>(), &bytes)) bytes.clear();
  return bytes;
}

bool ReadChunk(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap) {
  u8 code = QXHSA_IPMI_CC_OK;
  if (!ScriptedCode("controller.certTransfer.readCompletion", &code)) return false;
  if (code == QXHSA_IPMI_CC_OK && reqLen != kReadRequestLen)
    code = QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
  std::string cert;
  u32 offset = 0;
  if (code == QXHSA_IPMI_CC_OK) {
    cert = ServerCert();
    offset = QXHSAGetLe16(pReq + 8);
    if (offset > cert.size()) code = QXHSA_IPMI_CC_INVALID_DATA;
  }
  pRsp[2] = code;
  if (code != QXHSA_IPMI_CC_OK) {
    *pRspLen = kCodeOnlyLen;
    return true;
  }
  u32 wanted = QXHSAGetLe16(pReq + 6);
  if (wanted > kReadChunkMax) wanted = kReadChunkMax;
  u32 length = static_cast<u32>(cert.size()) - offset;
  if (length > wanted) length = wanted;
  if (!qxw::ScenarioValue("controller.certTransfer.readLength").is_null()) {
    qxw::json announced = qxw::Answer("controller.certTransfer.readLength");
    if (announced.is_number_unsigned() && announced.get<u32>() <= rspCap - kReadHeader) {
      length = announced.get<u32>();
    }
  }
  QXHSAPutLe16(pRsp + 3, static_cast<u16>(cert.size()));
  QXHSAPutLe16(pRsp + 5, static_cast<u16>(length));
  for (u32 i = 0; i < length; ++i) {
    pRsp[kReadHeader + i] = offset + i < cert.size() ? static_cast<u8>(cert[offset + i]) : 0;
  }
  *pRspLen = kReadHeader + length;
  return true;
}

bool Store(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen) {
  u8 code = QXHSA_IPMI_CC_OK;
  bool complete = ScriptedCode("controller.certTransfer.storeCompletion", &code);
  Delay("controller.certTransfer.storeDelay");
  if (!complete) return false;
  if (code == QXHSA_IPMI_CC_OK) code = StoreChunk(pReq, reqLen);
  pRsp[2] = code;
  *pRspLen = kCodeOnlyLen;
  return true;
}

}  // namespace

bool KcsModelCertTransfer(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap) {
  if (pReq == nullptr || pRsp == nullptr || pRspLen == nullptr ||
      rspCap < kReadHeader + kReadChunkMax) {
    return false;
  }
  if (reqLen < 3) {
    pRsp[2] = QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
    *pRspLen = kCodeOnlyLen;
    return true;
  }
  if (pReq[2] == kOpStore) return Store(pReq, reqLen, pRsp, pRspLen);
  if (pReq[2] == kOpRead) return ReadChunk(pReq, reqLen, pRsp, pRspLen, rspCap);
  pRsp[2] = QXHSA_IPMI_CC_INVALID_DATA;
  *pRspLen = kCodeOnlyLen;
  return true;
}
