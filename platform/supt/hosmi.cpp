// HOSMI calls to the agent service, answered by the world's agent.
#include <ctype.h>
#include <string.h>

#include "qxcall.h"
#include "qxsupapi.h"
#include "qxworldio.h"
#include "supt_internal.h"

namespace qxsupt {

namespace {

// HosmiStatus turns this mode into success and also assumes it when the scenario gives no whole
// number for the mode, so calls succeed unless something says otherwise.
constexpr s32 kRunningConnected = 35;
// Controller log entries kept in the state (the oldest go first).
constexpr size_t kLcLogKeep = 200;

// Rejects null, text and floating-point values, so 35 counts but 35.0 does not. There is no range
// check here; callers convert the value to s32 themselves.
bool IsWhole(const qxw::json &v) { return v.is_number_integer() || v.is_number_unsigned(); }

// "Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported" names the controller attribute
// "korvo.servicemodule.ChipsetSATASupported": the first word of the device, the subgroup
// without its instance number, then the attribute. False for any other shape.
bool AttributeOfFqdd(const std::string &fqdd, std::string *pName) {
  // Exactly two '#' are required: one or three make the shape unknown and return false.
  size_t hash1 = fqdd.find('#');
  if (hash1 == std::string::npos) return false;
  size_t hash2 = fqdd.find('#', hash1 + 1);
  if (hash2 == std::string::npos || fqdd.find('#', hash2 + 1) != std::string::npos) return false;
  std::string device = fqdd.substr(0, hash1);
  std::string group = fqdd.substr(hash1 + 1, hash2 - hash1 - 1);
  std::string attribute = fqdd.substr(hash2 + 1);
  // Without a dot, find gives npos and substr keeps the whole string, so "Korvo" and
  // "Korvo.Embedded.1" both yield "Korvo".
  size_t dot = device.find('.');
  std::string deviceWord = device.substr(0, dot);
  size_t groupDot = group.rfind('.');
  // The suffix is cut just when digits alone follow the last dot: "ServiceModule.1" loses ".1",
  // while "Service.Module" stays whole. The size test is needed for "ServiceModule.", where the
  // digit search finds nothing to object to although no number is there.
  if (groupDot != std::string::npos &&
      group.find_first_not_of("0123456789", groupDot + 1) == std::string::npos &&
      groupDot + 1 < group.size()) {
    group.resize(groupDot);
  }
  // Checked after the cut, because a group of ".1" becomes empty there. A device that starts with
  // a dot fails here too.
  if (deviceWord.empty() || group.empty() || attribute.empty()) return false;
  for (const std::string *part : {&deviceWord, &group, &attribute}) {
    for (char ch : *part) {
      // Dots pass, so a group or attribute that contains one adds further levels to the joined
      // name. The cast matters because isalnum is undefined for negative char values.
      if (!(isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.')) return false;
    }
  }
  // Device and group are lowercased, but the attribute keeps its case, so two spellings of an
  // attribute name give two different names.
  for (char &ch : deviceWord) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  for (char &ch : group) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  *pName = deviceWord + "." + group + "." + attribute;
  return true;
}

// Values other than 0 and 1 are kept as decimal text, so 2 becomes "2" rather than an error.
std::string StateText(u8 state) {
  if (state == 0) return "Disabled";
  if (state == 1) return "Enabled";
  return std::to_string(state);
}

}  // namespace

// A null pointer becomes JSON null, which keeps it distinct from an empty string in the recorded
// arguments.
qxw::json Text(const char *p) { return p ? qxw::json(std::string(p)) : qxw::json(); }

// Gives the status shared by the export and debug calls below. The first source that applies
// decides: an unusable scenario, an injected fault, a whole number under "agent." plus the key,
// then the running mode. Callers change state only after this returns success.
s32 HosmiStatus(qxw::Call &call, const char *answerKey) {
  if (!qxw::ScenarioOk()) return SM_STATUS_FAILURE;
  if (call.Failed()) return static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
  qxw::json answer = qxw::Answer(std::string("agent.") + answerKey);
  // An explicit answer is returned as it stands and bypasses the running mode, so it can make a
  // call succeed although the agent is in another mode.
  if (IsWhole(answer)) return answer.get<s32>();
  qxw::json mode = qxw::PeekAnswer("agent.runningMode");
  s32 running = IsWhole(mode) ? mode.get<s32>() : kRunningConnected;
  // Another mode number becomes the status itself: mode 40 returns 40, while 35 returns
  // SM_STATUS_SUCCESS.
  return running == kRunningConnected ? SM_STATUS_SUCCESS : running;
}

}  // namespace qxsupt

using qxsupt::kLib;
using qxsupt::Text;

extern "C" {

// Returns the mode number itself, so a caller sees 35 here where HosmiStatus would report success.
// Failures come back through the same return value.
s32 SMHOSMIGetHSARunningMode(void) {
  return qxw::Guarded(kLib, "SMHOSMIGetHSARunningMode", SM_STATUS_FAILURE,
                      [&](qxw::Call &call) -> s32 {
                        s32 mode = SM_STATUS_FAILURE;
                        if (!qxw::ScenarioOk()) {
                          mode = SM_STATUS_FAILURE;
                        } else if (call.Failed()) {
                          mode = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
                        } else {
                          mode = static_cast<s32>(qxw::AnswerInt("agent.runningMode"));
                        }
                        call.Args() = qxw::json::object();
                        return mode;
                      });
}

// The agent's status is settled before the attribute name is parsed, so a malformed name gets the
// agent's error if there is one and SM_STATUS_FAILURE otherwise. The attribute is set only when
// both steps pass.
s32 SMHOSMIExportConfigureFeature(const astring *pAttributeFQDD, u8 state) {
  return qxw::Guarded(
      kLib, "SMHOSMIExportConfigureFeature", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
        s32 status = SM_STATUS_FAILURE;
        std::string name;
        if (pAttributeFQDD == nullptr || pAttributeFQDD[0] == '\0') {
          status = SM_STATUS_NULL_ARGUMENT;
        } else {
          status = qxsupt::HosmiStatus(call, "configureFeature");
          if (status == SM_STATUS_SUCCESS) {
            if (!qxsupt::AttributeOfFqdd(pAttributeFQDD, &name)) {
              status = SM_STATUS_FAILURE;
            } else if (!qxw::SetControllerAttribute(name, qxsupt::StateText(state))) {
              status = SM_STATUS_FAILURE;
            }
          }
        }
        // Filled in after the branches so that refused calls are recorded with their arguments
        // too.
        call.Args() = {{"attributeFQDD", Text(pAttributeFQDD)}, {"state", state}};
        return status;
      });
}

// The text and destination are checked before HosmiStatus, so a refused call does not ask for the
// scenario's "oscStatus" answer.
s32 SMHOSMIExportOSCStatusToKorvo(const astring *pStatus, u8 destination) {
  return qxw::Guarded(kLib, "SMHOSMIExportOSCStatusToKorvo", SM_STATUS_FAILURE,
                      [&](qxw::Call &call) -> s32 {
                        s32 status = SM_STATUS_FAILURE;
                        if (pStatus == nullptr || pStatus[0] == '\0') {
                          status = SM_STATUS_NULL_ARGUMENT;
                        } else if (destination != SM_HOSMI_DEST_AGENT) {
                          status = SM_STATUS_FAILURE;
                        } else {
                          status = qxsupt::HosmiStatus(call, "oscStatus");
                          if (status == SM_STATUS_SUCCESS) {
                            std::string text(pStatus);
                            bool kept = qxw::StateUpdate([&](qxw::json &st) {
                              // Indexing a JSON string or number by key throws, so a "controller"
                              // value that is not an object is replaced first. The status text
                              // then overwrites the previous one; no history is kept.
                              if (!st["controller"].is_object())
                                st["controller"] = qxw::json::object();
                              st["controller"]["oscStatus"] = text;
                            });
                            if (!kept) status = SM_STATUS_FAILURE;
                          }
                        }
                        call.Args() = {{"statusText", Text(pStatus)}, {"destination", destination}};
                        return status;
                      });
}

// Command 260 stores triageDebug as true and 261 stores false; other commands fail before the
// agent's answer is consulted.
s32 SMHOSMIFPIDebugEnable(u16 destination, u16 commandID) {
  return qxw::Guarded(
      kLib, "SMHOSMIFPIDebugEnable", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
        s32 status = SM_STATUS_FAILURE;
        if (destination != SM_HOSMI_DEST_AGENT || (commandID != 260 && commandID != 261)) {
          status = SM_STATUS_FAILURE;
        } else {
          status = qxsupt::HosmiStatus(call, "debugEnable");
          if (status == SM_STATUS_SUCCESS) {
            bool on = commandID == 260;
            bool kept = qxw::StateUpdate([&](qxw::json &st) {
              if (!st["agent"].is_object()) st["agent"] = qxw::json::object();
              st["agent"]["triageDebug"] = on;
            });
            if (!kept) status = SM_STATUS_FAILURE;
          }
        }
        call.Args() = {{"destination", destination}, {"commandID", commandID}};
        return status;
      });
}

// The outcome comes entirely from HosmiStatus: the directory must be non-empty, but it is just
// recorded, and neither it nor the state is written to.
s32 SMHOSMIExportSmartLogCollection(u32 destination, u32 requestCode, const astring *pDirectory) {
  return qxw::Guarded(kLib, "SMHOSMIExportSmartLogCollection", SM_STATUS_FAILURE,
                      [&](qxw::Call &call) -> s32 {
                        s32 status = SM_STATUS_FAILURE;
                        if (pDirectory == nullptr || pDirectory[0] == '\0') {
                          status = SM_STATUS_NULL_ARGUMENT;
                        } else if (destination != 51 || requestCode != 265) {
                          status = SM_STATUS_FAILURE;
                        } else {
                          status = qxsupt::HosmiStatus(call, "smartLogCollection");
                        }
                        call.Args() = {{"destination", destination},
                                       {"requestCode", requestCode},
                                       {"directory", Text(pDirectory)}};
                        return status;
                      });
}

s32 SMHOSMIExportLogLCL(const astring *pMessageID, u32 argumentCount, astring **ppArguments) {
  return qxw::Guarded(kLib, "SMHOSMIExportLogLCL", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    qxw::json args = qxw::json::array();
    // A null array is accepted when the count is 0, since the loop below then never reads it.
    if (pMessageID == nullptr || pMessageID[0] == '\0' ||
        (argumentCount > 0 && ppArguments == nullptr)) {
      status = SM_STATUS_NULL_ARGUMENT;
    } else {
      // Collected before the status is known, so the call record shows the arguments even when the
      // agent refuses. A null element becomes JSON null and keeps its position.
      for (u32 i = 0; i < argumentCount; ++i) args.push_back(Text(ppArguments[i]));
      status = qxsupt::HosmiStatus(call, "exportLogLCL");
      if (status == SM_STATUS_SUCCESS) {
        // The controller log keeps texts escaped and bounded, as the OS log does.
        qxw::json logged = qxw::json::array();
        // The log gets its own copy with shortened texts, while args stays unaltered for the call
        // record. Nulls are copied as they are.
        for (const qxw::json &a : args) {
          logged.push_back(a.is_string()
                               ? qxw::json(qxw::LogText(a.get<std::string>(), qxsupt::kLogTextMax))
                               : a);
        }
        qxw::json entry = {{"messageID", qxw::LogText(pMessageID, qxsupt::kLogIdMax)},
                           {"arguments", logged}};
        bool kept = qxw::StateUpdate([&](qxw::json &st) {
          if (!st["controller"].is_object()) st["controller"] = qxw::json::object();
          qxw::json &log = st["controller"]["lcLog"];
          if (!log.is_array()) log = qxw::json::array();
          // Appending comes first, then trimming from the front: a full log of 200 grows to 201
          // and loses its oldest entry. The loop also shrinks a longer log already present in the
          // state.
          log.push_back(entry);
          while (log.size() > qxsupt::kLcLogKeep) log.erase(log.begin());
        });
        if (!kept) status = SM_STATUS_FAILURE;
      }
    }
    call.Args() = {
        {"messageID", Text(pMessageID)}, {"argumentCount", argumentCount}, {"arguments", args}};
    return status;
  });
}

}  // extern "C"
