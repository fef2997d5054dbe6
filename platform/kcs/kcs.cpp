// The BMC command library: IPMI exchanges with the emulated controller and controller
// configuration command texts.
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "controller_model.h"
#include "device_transport.h"
#include "qxcall.h"
#include "qxhipmapi.h"
#include "qxsupapi.h"
#include "qxworld.h"

namespace {

constexpr const char *kLib = "qxhsakcs";
// Request and response share one buffer of this size in the caller's record. The local arrays
// below use the same size, so the whole-buffer copy at the end of an exchange stays in bounds.
constexpr u32 kBufferSize = ESM_IPMI_REQRSP_BUFFER_SIZE;
// Status of a configuration command the controller does not accept.
constexpr s32 kCtlcfgRejected = 2;

// A value that is not a boolean, including an absent one, counts as present, so a scenario has to
// say false to take the controller away. This concerns the model only; the device transport never
// asks it.
bool ControllerPresent() {
  qxw::json present = qxw::PeekAnswer("controller.present");
  return present.is_boolean() ? present.get<bool>() : true;
}

// One exchange; `faulted` tells whether the call's fault fails it. On success the response
// is in the record (`pRsp`), else the record is untouched.
bool Exchange(bool faulted, EsmIPMICmdIoctlReq *pReq, EsmIPMICmdIoctlReq *pRsp,
              qxw::json *pRecord) {
  const IPMIReqRspEx &in = pReq->Parameters.IRREx;
  u32 reqLen = in.ReqPhaseBufLen;
  u32 expected = in.RspPhaseBufLen;
  (*pRecord)["reqType"] = pReq->ReqType;
  (*pRecord)["reqLen"] = reqLen;
  (*pRecord)["rspLen"] = expected;
  // Every field of the record as the caller passed it, the whole buffer included.
  u64 ioctlReserved = pReq->IOCTLData.Reserved;
  (*pRecord)["ioctlReserved"] = ioctlReserved;
  (*pRecord)["ioctlStatus"] = static_cast<s32>(pReq->IOCTLData.Status);
  (*pRecord)["recordStatus"] = static_cast<s32>(pReq->Status);
  (*pRecord)["rsSA"] = in.RsSA;
  (*pRecord)["channelNum"] = in.ChannelNum;
  (*pRecord)["reservedAlign"] = KcsHexBytes(in.ReservedAlign, sizeof in.ReservedAlign);
  (*pRecord)["buffer"] = KcsHexBytes(in.ReqRspBuffer, kBufferSize);
  if (pReq->ReqType != ESM_IPMI_REQTYPE_IRREX) {
    (*pRecord)["refused"] = "not the IRREx form";
    return false;
  }
  if (reqLen > kBufferSize) {
    // Never read past the 40-byte buffer: nothing is sent.
    (*pRecord)["refused"] = "request length beyond the 40-byte buffer";
    return false;
  }
  if (reqLen < 2) {
    (*pRecord)["refused"] = "request without network function and command";
    return false;
  }
  u8 request[kBufferSize];
  memcpy(request, in.ReqRspBuffer, reqLen);
  (*pRecord)["request"] = KcsHexBytes(request, reqLen);
  bool usable = true;
  bool device = KcsDeviceSelected(&usable);
  // The transport that answers ("device" also when "auto" chose it), or the unknown one named.
  if (device)
    (*pRecord)["transport"] =
        usable ? qxw::json("device") : qxw::ScenarioValue("controller.transport");
  if (!device && !ControllerPresent()) {
    (*pRecord)["refused"] = "no controller";
    return false;
  }
  if (faulted) {
    (*pRecord)["refused"] = "fault";
    return false;
  }
  if (!usable) {
    (*pRecord)["refused"] = "unknown controller.transport";
    return false;
  }
  u8 response[KCS_ANSWER_MAX] = {0};
  response[0] = static_cast<u8>(request[0] | 0x04);  // the response network function
  response[1] = request[1];
  u32 produced = 0;
  bool answered =
      device ? KcsDeviceExchange(request, reqLen, response, &produced, sizeof response, pRecord)
             : KcsModelExchange(request, reqLen, response, &produced, sizeof response);
  if (!answered || produced < 3 || produced > sizeof response) {
    if (!pRecord->contains("refused")) (*pRecord)["refused"] = "no response";
    return false;
  }
  // The answer as far as the buffer holds it (zeros after it); the length counts what the
  // caller expected and the buffer holds. The controller acted on the request, so an answer
  // longer than either is cut, never refused.
  u32 present = produced < expected ? produced : expected;
  if (present > kBufferSize) present = kBufferSize;
  if (pRsp != pReq) *pRsp = *pReq;
  IPMIReqRspEx &out = pRsp->Parameters.IRREx;
  memcpy(out.ReqRspBuffer, response, kBufferSize);
  out.RspPhaseBufLen = present;
  pRsp->Status = 0;
  pRsp->IOCTLData.Status = 0;
  (*pRecord)["response"] = KcsHexBytes(response, produced);
  (*pRecord)["completionCode"] = response[2];
  (*pRecord)["rspLenOut"] = present;
  return true;
}

// One request of the library's own over the device transport; the answer from pRsp[0]
// (KCS_ANSWER_MAX bytes), its length in (*pRecord)["rspLenOut"]. The record gets the exchange's fields.
bool DeviceExchange(std::initializer_list<u8> bytes, u8 *pRsp, qxw::json *pRecord) {
  u8 request[kBufferSize] = {0};
  u32 reqLen = 0;
  for (u8 b : bytes) request[reqLen++] = b;
  (*pRecord)["request"] = KcsHexBytes(request, reqLen);
  pRsp[0] = static_cast<u8>(request[0] | 0x04);
  pRsp[1] = request[1];
  u32 produced = 0;
  if (!KcsDeviceExchange(request, reqLen, pRsp, &produced, KCS_ANSWER_MAX, pRecord) ||
      produced < 3) {
    if (!pRecord->contains("refused")) (*pRecord)["refused"] = "no response";
    return false;
  }
  (*pRecord)["response"] = KcsHexBytes(pRsp, produced);
  (*pRecord)["completionCode"] = pRsp[2];
  (*pRecord)["rspLenOut"] = produced;
  return true;
}

// "A.B.c" gives "c", and a name without a dot is returned whole.
std::string LastComponent(const std::string &name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Case is ignored. Comparing the sizes first keeps a mere prefix from matching.
bool SameText(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Runs of separators yield no empty words. There is no quoting, so a value containing a blank
// splits in two, and the set command then has five words and is refused.
std::vector<std::string> Words(const char *text) {
  std::vector<std::string> words;
  std::string word;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Runs a configuration command on the world's controller: "ctlcfg get <attribute or group>"
// answers "<name>=<value>\n" lines (the last part of each attribute name); "ctlcfg set
// <attribute> <value>" changes a known attribute. Other texts are refused.
s32 RunCtlcfg(const char *pCommand, std::string *pReply) {
  std::vector<std::string> words = Words(pCommand);
  if (words.size() < 3 || words[0] != "ctlcfg") {
    *pReply = "ERROR: invalid command.\n";
    return kCtlcfgRejected;
  }
  // The words "ctlcfg", "get" and "set" must match in lower case, while attribute and group names
  // are compared without regard to case.
  const std::string &name = words[2];
  if (words[1] == "get" && words.size() == 3) {
    qxw::json attributes = qxw::ControllerAttributes();
    std::string reply;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
      const std::string &attr = it.key();
      // The size test comes first so that attr[name.size()] is a valid index. The dot test keeps
      // groups apart: "A.B" takes in "A.B.c" but not "A.BC.d", which has a C at index 3.
      bool inGroup = attr.size() > name.size() && attr[name.size()] == '.' &&
                     SameText(attr.substr(0, name.size()), name);
      if (SameText(attr, name) || inGroup)
        reply += LastComponent(attr) + "=" + it->get<std::string>() + "\n";
    }
    // Each match adds at least "=" and a line end, so an empty reply means that nothing matched,
    // even when attribute values are empty.
    if (reply.empty()) {
      *pReply = "ERROR: " + name + " is not a valid attribute or group.\n";
      return kCtlcfgRejected;
    }
    *pReply = reply;
    return 0;
  }
  if (words[1] == "set" && words.size() == 4) {
    std::string stored;
    if (!qxw::FindControllerAttribute(name, &stored, nullptr)) {
      *pReply = "ERROR: " + name + " is not a valid attribute.\n";
      return kCtlcfgRejected;
    }
    // The name found by the lookup is used for the change, not the caller's spelling. When the
    // change fails, the reply stays empty and the caller receives an empty text along with the
    // failure status.
    if (!qxw::SetControllerAttribute(stored, words[3])) return SM_STATUS_FAILURE;
    *pReply = "Object value modified successfully\n";
    return 0;
  }
  *pReply = "ERROR: invalid command.\n";
  return kCtlcfgRejected;
}

}  // namespace

extern "C" {

booln QXHIPMIsBMCPresent(void) {
  return qxw::Guarded(kLib, "QXHIPMIsBMCPresent", static_cast<booln>(0),
                      [&](qxw::Call &call) -> booln {
                        booln present = 0;
                        qxw::json record = qxw::json::object();
                        bool usable = true;
                        if (call.Failed()) {
                          present = 0;
                        } else if (KcsDeviceSelected(&usable)) {
                          // Present when the device opens and Get Device ID answers with completion code 0.
                          u8 rsp[KCS_ANSWER_MAX] = {0};
                          if (!usable) {
                            record["refused"] = "unknown controller.transport";
                          } else if (DeviceExchange({0x18, 0x01}, rsp, &record)) {
                            present = rsp[2] == QXHSA_IPMI_CC_OK ? 1 : 0;
                          }
                        } else {
                          qxw::json answer = qxw::Answer("controller.present");
                          present = (answer.is_boolean() ? answer.get<bool>() : true) ? 1 : 0;
                        }
                        call.Args() = record;
                        return present;
                      });
}

booln QXHIPMCommand(EsmIPMICmdIoctlReq *pReq, EsmIPMICmdIoctlReq *pRsp) {
  return qxw::Guarded(kLib, "QXHIPMCommand", static_cast<booln>(0), [&](qxw::Call &call) -> booln {
    booln done = 0;
    qxw::json record = qxw::json::object();
    // With a null record or an unusable scenario nothing is sent, and the journal record stays
    // empty.
    if (pReq != nullptr && pRsp != nullptr && qxw::ScenarioOk()) {
      done = Exchange(call.Failed(), pReq, pRsp, &record) ? 1 : 0;
    }
    call.Args() = record;
    return done;
  });
}

booln QXHIPMCommandRetry(EsmIPMICmdIoctlReq *pReq, EsmIPMICmdIoctlReq *pRsp, u32 attempts) {
  return qxw::Guarded(
      kLib, "QXHIPMCommandRetry", static_cast<booln>(0), [&](qxw::Call &call) -> booln {
        booln done = 0;
        qxw::json record = qxw::json::object();
        u32 made = 0;
        if (pReq != nullptr && pRsp != nullptr && qxw::ScenarioOk()) {
          // Zero attempts count as one.
          u32 limit = attempts == 0 ? 1 : attempts;
          // Each attempt is one exchange, without a pause; a refused record is not retried.
          while (made < limit && done == 0) {
            ++made;
            record = qxw::json::object();
            // The first attempt uses the call's own fault decision and each later one asks anew,
            // so a fault can fail one attempt and spare the next. The record is fresh each time,
            // so the journal shows the last attempt only.
            done = Exchange(made == 1 ? call.Failed() : call.FaultAgain(), pReq, pRsp, &record) ? 1
                                                                                                : 0;
            // Indexing adds a null "refused" when the key is missing, so the record of a
            // successful call carries that key too.
            const qxw::json &why = record["refused"];
            // Only "fault" and "no response" are tried again. With 3 attempts, a fault followed by
            // an answer makes 2, while a "timeout" from the device ends the loop after 1.
            if (done == 0 && why.is_string() && why.get<std::string>() != "fault" &&
                why.get<std::string>() != "no response")
              break;
          }
        }
        record["attempts"] = attempts;
        record["attemptsMade"] = made;
        call.Args() = record;
        return done;
      });
}

s32 QXHIPMGetKorvoFwVersion(u16 *pMajorVersion, u16 *pMinorVersion) {
  return qxw::Guarded(
      kLib, "QXHIPMGetKorvoFwVersion", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
        s32 status = SM_STATUS_FAILURE;
        u16 major = 0;
        u16 minor = 0;
        qxw::json record = qxw::json::object();
        bool usable = true;
        if (pMajorVersion == nullptr || pMinorVersion == nullptr) {
          status = SM_STATUS_NULL_ARGUMENT;
        } else if (call.Failed()) {
          status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
        } else if (KcsDeviceSelected(&usable)) {
          // The firmware request over the device: completion code, major, minor.
          u8 rsp[KCS_ANSWER_MAX] = {0};
          if (!usable) {
            record["refused"] = "unknown controller.transport";
          } else if (DeviceExchange({QXHSA_IPMI_NETFN_OEM_LUN0, 0xBF, 0x01}, rsp, &record) &&
                     rsp[2] == QXHSA_IPMI_CC_OK && record["rspLenOut"].get<u32>() >= 5) {
            major = rsp[3];
            minor = rsp[4];
            *pMajorVersion = major;
            *pMinorVersion = minor;
            status = SM_STATUS_SUCCESS;
          }
        } else if (!ControllerPresent()) {
          status = SM_STATUS_FAILURE;
        } else if (KcsModelFwVersionNumbers(&major, &minor)) {
          *pMajorVersion = major;
          *pMinorVersion = minor;
          status = SM_STATUS_SUCCESS;
        }
        record["major"] = status == 0 ? qxw::json(major) : qxw::json();
        record["minor"] = status == 0 ? qxw::json(minor) : qxw::json();
        call.Args() = record;
        return status;
      });
}

s32 QXHIPMCtlcfgPassthru(const astring *pCommand, astring **ppResponse) {
  return qxw::Guarded(kLib, "QXHIPMCtlcfgPassthru", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    std::string reply;
    bool haveReply = false;
    if (pCommand == nullptr || pCommand[0] == '\0' || ppResponse == nullptr) {
      status = SM_STATUS_NULL_ARGUMENT;
    } else if (call.Failed()) {
      status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
    } else if (!ControllerPresent()) {
      status = SM_STATUS_FAILURE;
    } else {
      // A scripted answer of the scenario ("controller.ctlcfg": a status, or {"status", "reply"},
      // one per call) comes first; status 0 without a reply lets the controller answer.
      qxw::json scripted = qxw::Answer("controller.ctlcfg");
      // A scripted value that is neither an integer nor an object leaves this at 0 without a
      // reply, so the controller answers.
      long long scriptedStatus = 0;
      const qxw::json *pScriptedReply = nullptr;
      if (scripted.is_number_integer() || scripted.is_number_unsigned()) {
        scriptedStatus = scripted.get<long long>();
      } else if (scripted.is_object()) {
        auto s = scripted.find("status");
        if (s != scripted.end() && (s->is_number_integer() || s->is_number_unsigned()))
          scriptedStatus = s->get<long long>();
        auto r = scripted.find("reply");
        if (r != scripted.end()) pScriptedReply = &*r;
      }
      // The mere presence of "reply" decides, and the command is then not run. A reply that is not
      // text, such as null, returns the scripted status and leaves *ppResponse unwritten.
      if (pScriptedReply != nullptr) {
        status = static_cast<s32>(scriptedStatus);
        if (pScriptedReply->is_string()) {
          reply = pScriptedReply->get<std::string>();
          haveReply = true;
        }
      } else if (scriptedStatus != 0) {
        // A bare 3 or {"status": 3} returns 3 without running the command and without a text.
        status = static_cast<s32>(scriptedStatus);
      } else {
        status = RunCtlcfg(pCommand, &reply);
        haveReply = true;
      }
      if (haveReply) {
        // The text comes from SMAllocMem and passes to the caller; the extra byte holds the
        // terminating zero.
        astring *pText = static_cast<astring *>(SMAllocMem(static_cast<u32>(reply.size() + 1)));
        if (pText == nullptr) {
          status = SM_STATUS_NO_MEMORY;
          haveReply = false;
        } else {
          memcpy(pText, reply.c_str(), reply.size() + 1);
          *ppResponse = pText;
        }
      }
    }
    // A null reply means that no text was handed over, while "" means an empty one was.
    call.Args() = {{"command", pCommand ? qxw::json(std::string(pCommand)) : qxw::json()},
                   {"reply", haveReply ? qxw::json(reply) : qxw::json()}};
    return status;
  });
}

}  // extern "C"
