// The emulated controller: scripted responses, Get Device ID, and dispatch to the models of
// the other requests.
#include "controller_model.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "qxworld.h"

namespace {

constexpr u8 kNetFnApp = 0x06;
constexpr u8 kNetFnOem = QXHSA_IPMI_NETFN_OEM;
constexpr u8 kCmdGetDeviceId = 0x01;
constexpr u8 kCmdCertTransfer = 0xDB;
constexpr u8 kCmdFwVersion = 0xBF;

// "c0 bf 01" -> bytes. False for anything but blank-separated hex bytes.
bool ParseHexBytes(const std::string &text, std::vector<u8> *pBytes) {
  // Filled locally so that a bad word leaves the caller's vector alone. Blank text succeeds with
  // no bytes, so callers test for empty themselves.
  std::vector<u8> bytes;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    // "0xbf" becomes "bf". A bare "0x" is too short to be stripped and then fails on its 'x'.
    if (word.size() > 2 && (word.compare(0, 2, "0x") == 0 || word.compare(0, 2, "0X") == 0))
      word = word.substr(2);
    if (word.empty() || word.size() > 2 ||
        word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    bytes.push_back(static_cast<u8>(strtoul(word.c_str(), nullptr, 16)));
    pos = end;
  }
  *pBytes = std::move(bytes);
  return true;
}

// The JSON pointer of a key of controller.ipmi.
std::string IpmiKeyPath(const std::string &key) {
  std::string escaped;
  for (char ch : key) {
    // JSON pointers reserve '~' and '/'. Escaping character by character keeps the '~' of a new
    // "~1" from being escaped again.
    if (ch == '~') {
      escaped += "~0";
    } else if (ch == '/') {
      escaped += "~1";
    } else {
      escaped += ch;
    }
  }
  return "/controller/ipmi/" + escaped;
}

// SCRIPT_NONE lets the built-in handlers run, while SCRIPT_NO_ANSWER ends the exchange without a
// response.
enum ScriptResult { SCRIPT_NONE, SCRIPT_ANSWERED, SCRIPT_NO_ANSWER };

ScriptResult ScriptedResponse(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap) {
  const qxw::json &scripts = qxw::ScenarioValue("controller.ipmi");
  if (!scripts.is_object()) return SCRIPT_NONE;
  std::string bestKey;
  size_t bestLen = 0;
  bool found = false;
  for (auto it = scripts.begin(); it != scripts.end(); ++it) {
    std::vector<u8> key;
    if (!ParseHexBytes(it.key(), &key) || key.empty()) {
      // A malformed key is reported and skipped, so the other scripts still work.
      qxw::ReportProblem(qxw::PlatformPath("scenario.json") + ": controller.ipmi: \"" + it.key() +
                         "\" is not a list of hex bytes");
      continue;
    }
    // A key matches as a prefix of the request. The length test comes first because memcmp must
    // not read past the request.
    if (key.size() > reqLen || memcmp(key.data(), pReq, key.size()) != 0) continue;
    // The longest prefix wins: for request c0 bf 01, "c0 bf" beats "c0". Of two spellings with
    // equal length, the first one visited is kept.
    if (!found || key.size() > bestLen) {
      bestKey = it.key();
      bestLen = key.size();
      found = true;
    }
  }
  if (!found) return SCRIPT_NONE;
  qxw::json answer = qxw::Answer(IpmiKeyPath(bestKey));
  // Null or false scripts a silent controller and is not reported; true falls through to the
  // report below.
  if (answer.is_null() || (answer.is_boolean() && !answer.get<bool>())) return SCRIPT_NO_ANSWER;
  std::vector<u8> bytes;
  if (!answer.is_string() || !ParseHexBytes(answer.get<std::string>(), &bytes) || bytes.empty() ||
      bytes.size() + 2 > rspCap) {
    qxw::ReportProblem(qxw::PlatformPath("scenario.json") + ": controller.ipmi.\"" + bestKey +
                       "\": a response is the completion code and data as hex bytes, at most " +
                       std::to_string(rspCap - 2));
    return SCRIPT_NO_ANSWER;
  }
  // The text "00 01" puts 00 at pRsp[2] and 01 at pRsp[3], for a length of 4.
  memcpy(pRsp + 2, bytes.data(), bytes.size());
  *pRspLen = static_cast<u32>(bytes.size() + 2);
  return SCRIPT_ANSWERED;
}

u8 ScenarioByte(const char *key) { return static_cast<u8>(qxw::AnswerInt(key) & 0xFF); }

// One decimal digit per nibble: 37 becomes 0x37. Hundreds are dropped.
u8 Bcd(unsigned value) { return static_cast<u8>(((value / 10) % 10) << 4 | (value % 10)); }

}  // namespace

long long KcsNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string KcsHexBytes(const u8 *p, u32 n) {
  std::string text;
  char buf[4];
  // Room for a blank, two digits and the NUL.
  for (u32 i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", p[i]);
    text += buf;
  }
  return text;
}

bool KcsModelFwVersionNumbers(u16 *pMajor, u16 *pMinor) {
  // The outputs stay untouched here, and KcsModelGetDeviceId turns the false into no answer.
  if (!qxw::ScenarioOk()) return false;
  long long major = qxw::AnswerInt("controller.fwVersion.major");
  long long minor = qxw::AnswerInt("controller.fwVersion.minor");
  *pMajor = static_cast<u16>(major);
  *pMinor = static_cast<u16>(minor);
  return true;
}

bool KcsModelGetDeviceId(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap) {
  (void)pReq;
  if (reqLen != 2) {
    pRsp[2] = QXHSA_IPMI_CC_REQ_DATA_LEN_INVALID;
    *pRspLen = 3;
    return true;
  }
  constexpr u32 kLen = 18;
  if (rspCap < kLen) return false;
  u16 major = 0;
  u16 minor = 0;
  if (!KcsModelFwVersionNumbers(&major, &minor)) return false;
  long long manufacturer = qxw::AnswerInt("controller.deviceId.manufacturerId");
  long long product = qxw::AnswerInt("controller.deviceId.productId");
  bool providesSdrs = qxw::AnswerInt("controller.deviceId.deviceProvidesSdrs") != 0;
  pRsp[2] = QXHSA_IPMI_CC_OK;
  pRsp[3] = ScenarioByte("controller.deviceId.deviceId");
  pRsp[4] = static_cast<u8>((providesSdrs ? 0x80 : 0x00) |
                            (ScenarioByte("controller.deviceId.deviceRevision") & 0x0F));
  pRsp[5] = static_cast<u8>(major & 0x7F);  // bit 7 clear: the device is available
  pRsp[6] = Bcd(minor % 100);
  pRsp[7] = ScenarioByte("controller.deviceId.ipmiVersion");
  pRsp[8] = ScenarioByte("controller.deviceId.additionalSupport");
  pRsp[9] = static_cast<u8>(manufacturer & 0xFF);
  pRsp[10] = static_cast<u8>((manufacturer >> 8) & 0xFF);
  pRsp[11] = static_cast<u8>((manufacturer >> 16) & 0x0F);
  pRsp[12] = static_cast<u8>(product & 0xFF);
  pRsp[13] = static_cast<u8>((product >> 8) & 0xFF);
  const qxw::json &aux = qxw::ScenarioValue("controller.deviceId.auxFirmware");
  for (size_t i = 0; i < 4; ++i) {
    u8 b = 0;
    if (aux.is_array() && i < aux.size() && aux[i].is_number_integer())
      b = static_cast<u8>(aux[i].get<int>() & 0xFF);
    pRsp[14 + i] = b;
  }
  *pRspLen = kLen;
  return true;
}

namespace {

// The built-in requests: network function, command, the handler that answers them.
typedef struct _KcsModelRoute_ {
  u8 netFn;
  u8 command;
  KcsModelHandler handler;
} KcsModelRoute;

const KcsModelRoute kRoutes[] = {
    {kNetFnApp, kCmdGetDeviceId, KcsModelGetDeviceId},
    {kNetFnOem, kCmdCertTransfer, KcsModelCertTransfer},
    {kNetFnOem, kCmdFwVersion, KcsModelFwVersion},
};

}  // namespace

bool KcsModelExchange(const u8 *pReq, u32 reqLen, u8 *pRsp, u32 *pRspLen, u32 rspCap) {
  switch (ScriptedResponse(pReq, reqLen, pRsp, pRspLen, rspCap)) {
    case SCRIPT_ANSWERED:
      return true;
    case SCRIPT_NO_ANSWER:
      return false;
    case SCRIPT_NONE:
      break;
  }
  u8 netFn = static_cast<u8>(pReq[0] >> 2);
  u8 command = pReq[1];
  for (const KcsModelRoute &route : kRoutes) {
    if (route.netFn == netFn && route.command == command)
      return route.handler(pReq, reqLen, pRsp, pRspLen, rspCap);
  }
  pRsp[2] = QXHSA_IPMI_CC_INVALID_COMMAND;
  *pRspLen = 3;
  return true;
}
