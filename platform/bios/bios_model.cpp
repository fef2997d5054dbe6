// The emulated BIOS: see bios_model.h.
#include "bios_model.h"

#include <ctype.h>
#include <stdio.h>

#include <string>

#include "qxhsa_esxmodule.h"
#include "qxworld.h"

namespace qxbios {

namespace {

using qxw::json;

// Result words of the SMI handler.
constexpr u32 kResDone = 0;
constexpr u32 kResFailed = 0xFFFFFFFFu;       // -1: the feature is not available
constexpr u32 kResUnsupported = 0xFFFFFFFEu;  // -2: unknown class, select or argument

// cbARG1 of select 1.
constexpr u32 kVacStatus = 0;
constexpr u32 kVacRequest = 1;
constexpr u32 kVacCancel = 2;

// Turns a missing or non-object root or "bios" entry into an empty object, so writers can index
// into it directly. The reference points into `state` and must not outlive the update callback
// that was handed it.
json &BiosState(json &state) {
  if (!state.is_object()) state = json::object();
  json &bios = state["bios"];
  if (!bios.is_object()) bios = json::object();
  return bios;
}

// An absent key or a value that is not an integer (a string, a fraction) yields the fallback, so a
// damaged counter restarts instead of raising an error: with "controllerResets": "3" the next
// reset stores 0 + 1 = 1.
long long NumberAt(const json &obj, const char *key, long long fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return fallback;
  return it->get<long long>();
}

// The world's record of a controller reset. False when the state could not be updated (the
// lock not had, a full disk): the reset did not happen in the world, and the BIOS reports it.
bool RecordControllerReset(const char *how, const char *via) {
  bool recorded = qxw::StateUpdate([](json &state) {
    json &bios = BiosState(state);
    bios["controllerResets"] = NumberAt(bios, "controllerResets", 0) + 1;
  });
  // The journal entry follows the state update, so a reset that was not recorded is not journaled
  // either.
  if (recorded) qxw::Journal("bios", "controllerReset", {{"how", how}, {"via", via}}, 0);
  return recorded;
}

// The scripted result decides first. Only 0 touches the world; another value goes to the caller as
// it stands, -1 becoming 0xFFFFFFFF, and no reset is counted.
void SmiHardReset(CallIntfCommandBuffer *pBuf, const char *via) {
  long long result = qxw::AnswerInt("bios.hardReset.result");
  if (result == 0 && !RecordControllerReset("smi", via)) result = kResFailed;
  pBuf->cbRES1 = static_cast<u32>(result);
}

void SmiFullPowerCycle(CallIntfCommandBuffer *pBuf, const char *via) {
  // This text serves the journal alone; an argument outside the three is still journaled, as
  // "unknown".
  const char *action = "unknown";
  if (pBuf->cbARG1 == kVacStatus) action = "status";
  if (pBuf->cbARG1 == kVacRequest) action = "request";
  if (pBuf->cbARG1 == kVacCancel) action = "cancel";
  // Support is tested before the argument, so without the feature even an unknown argument gets
  // -1, in both result words, and not -2.
  if (!AnswerBool("bios.powerCycle.supported")) {
    pBuf->cbRES1 = kResFailed;
    pBuf->cbRES2 = kResFailed;
  } else if (pBuf->cbARG1 != kVacStatus && pBuf->cbARG1 != kVacRequest &&
             pBuf->cbARG1 != kVacCancel) {
    pBuf->cbRES1 = kResUnsupported;
  } else {
    // A scripted integer replaces the result. If it is not 0, the branch below is skipped and a
    // request or cancel leaves the pending flag as it was.
    json forced = qxw::Answer("bios.powerCycle.result");
    u32 res1 = kResDone;
    if (forced.is_number_integer()) res1 = static_cast<u32>(forced.get<long long>());
    bool pending = false;
    if (res1 == kResDone && pBuf->cbARG1 != kVacStatus) {
      bool want = pBuf->cbARG1 == kVacRequest;
      if (!qxw::StateUpdate(
              [want](json &state) { BiosState(state)["fullPowerCyclePending"] = want; }))
        res1 = kResFailed;
    }
    // The flag is read back from the stored state, so a status query sees what earlier calls left
    // there. A missing or non-boolean flag counts as not pending.
    json state = qxw::StateRead();
    auto bios = state.find("bios");
    if (bios != state.end() && bios->is_object()) {
      auto p = bios->find("fullPowerCyclePending");
      pending = p != bios->end() && p->is_boolean() && p->get<bool>();
    }
    pBuf->cbRES1 = res1;
    // Only a status query fills cbRES2. Request and cancel leave there whatever the caller had
    // placed in the buffer.
    if (pBuf->cbARG1 == kVacStatus) {
      json word = qxw::Answer("bios.powerCycle.statusWord");
      pBuf->cbRES2 = word.is_null() ? (pending ? 1 : 0) : static_cast<u32>(word.get<long long>());
    }
  }
  // Journaled last, so that the record carries the final result words. The signed cast shows
  // 0xFFFFFFFE as -2.
  qxw::Journal(
      "bios", "fullPowerCycle",
      {{"action", action}, {"via", via}, {"cbRES1", pBuf->cbRES1}, {"cbRES2", pBuf->cbRES2}},
      static_cast<s32>(pBuf->cbRES1));
}

// Dispatches on class, then select. An unknown one is answered in cbRES1 alone, and without a
// buffer there is nowhere to put an answer.
void SmiHandler(CallIntfCommandBuffer *pBuf, const char *via) {
  if (pBuf == nullptr) return;
  if (pBuf->cbClass != CBCLASS_PLATFORM) {
    pBuf->cbRES1 = kResUnsupported;
  } else if (pBuf->cbSelect == CBSELECT_HARDRESET) {
    SmiHardReset(pBuf, via);
  } else if (pBuf->cbSelect == CBSELECT_VIRTUALAC) {
    SmiFullPowerCycle(pBuf, via);
  } else {
    pBuf->cbRES1 = kResUnsupported;
  }
}

// The reset logic: an index register selected through the index port, registers written
// through the data port. Writing the reset command while the arming register holds the
// reset code resets the controller and disarms the logic.
bool CpldWrite(u16 port, u8 value, const char *via) {
  // A full reset takes four writes: the arming register's number to the index port, the reset code
  // to the data port, the command register's number to the index port, then a value with the reset
  // bit to the data port. The state keeps index and arming between the calls.
  bool locked = AnswerBool("bios.cpld.locked");
  bool reset = false;
  qxw::StateUpdate([&](json &state) {
    json &bios = BiosState(state);
    json &cpld = bios["cpld"];
    if (!cpld.is_object()) cpld = json::object();
    if (port == QXHSA_CPLD_INDEX_PORT) {
      cpld["index"] = value;
      return;
    }
    // The lock stops data writes only; the index has already been stored above.
    if (locked) return;
    long long index = NumberAt(cpld, "index", 0);
    if (index == QXHSA_CPLD_REG_RESET_ARM) {
      // Writing anything but the reset code to this register disarms the logic again.
      cpld["armed"] = value == QXHSA_CPLD_RESET_CODE;
    } else if (index == QXHSA_CPLD_REG_COMMAND && (value & QXHSA_CPLD_CMD_RESET) != 0) {
      auto armed = cpld.find("armed");
      if (armed != cpld.end() && armed->is_boolean() && armed->get<bool>()) {
        // Disarming belongs to the same update as the reset, so a repeated command does nothing
        // until the logic is armed anew.
        reset = true;
        cpld["armed"] = false;
      }
    }
  });
  // Recorded only after the callback has ended, because recording runs a state update of its own.
  return reset && RecordControllerReset("ports", via);
}

}  // namespace

void ReportWrongType(const char *keyPath, const char *expected) {
  qxw::ReportProblem(qxw::PlatformPath("scenario.json") + ": " + keyPath + ": expected " +
                     expected);
}

bool AnswerBool(const char *keyPath) { return qxw::AnswerInt(keyPath) != 0; }

bool HostInfo(MachineData *pData) {
  // The query can fail only here, before `*pData` is cleared, so a failed call leaves the caller's
  // record alone.
  if (!AnswerBool("bios.hostInfo")) return false;
  *pData = MachineData();
  pData->IsVarden = AnswerBool("bios.isVarden") ? 1 : 0;
  pData->MachineID = static_cast<u8>(qxw::AnswerInt("bios.machineId"));
  pData->IsServer = AnswerBool("bios.isServer") ? 1 : 0;
  pData->IsWorkStation = AnswerBool("bios.isWorkStation") ? 1 : 0;
  pData->IsDesktop = AnswerBool("bios.isDesktop") ? 1 : 0;
  pData->IsPortable = AnswerBool("bios.isPortable") ? 1 : 0;
  pData->IsNetPC = AnswerBool("bios.isNetPC") ? 1 : 0;
  return true;
}

bool HostInfoEx(u8 *pMachineID, u16 *pSysIdExt, u32 *pSysPrdCls) {
  // This query has its own switch and can fail while HostInfo succeeds; both take the machine ID
  // from the same key.
  if (!AnswerBool("bios.hostInfoEx")) return false;
  *pMachineID = static_cast<u8>(qxw::AnswerInt("bios.machineId"));
  *pSysIdExt = static_cast<u16>(qxw::AnswerInt("bios.sysIdExt"));
  *pSysPrdCls = static_cast<u32>(qxw::AnswerInt("bios.sysPrdCls"));
  return true;
}

// Accepts pairs of hex digits set apart by blanks: "da 11" gives two bytes, "da11" and "da 1"
// fail. Empty or blank text succeeds with no bytes, so callers check for that themselves.
// `*pBytes` changes on success only.
bool ParseHexBytes(const std::string &text, std::vector<u8> *pBytes) {
  std::vector<u8> bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Both digits are checked before std::stoi sees them; it would throw on text without a number.
    if (i + 1 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i])) ||
        !isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    if (i + 2 < text.size() && text[i + 2] != ' ') return false;
    bytes.push_back(static_cast<u8>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  *pBytes = std::move(bytes);
  return true;
}

namespace {

// Every structure of the scenario: "bios.structures" maps a type number to one structure
// (hex text) or an array of instances; false, "" or absent means none.
bool StructureText(u8 type, u16 instance, std::string *pText) {
  const json &all = qxw::ScenarioValue("bios.structures");
  if (!all.is_object()) return false;
  auto it = all.find(std::to_string(type));
  if (it == all.end()) return false;
  const json *pValue = nullptr;
  // A single string stands for instance 0 only; higher instances need the array form.
  if (it->is_string() && instance == 0) pValue = &*it;
  if (it->is_array() && instance < it->size() && (*it)[instance].is_string())
    pValue = &(*it)[instance];
  if (pValue == nullptr) return false;
  *pText = pValue->get<std::string>();
  return !pText->empty();
}

}  // namespace

bool FindStructure(u8 type, u16 instance, std::vector<u8> *pBytes) {
  std::string text;
  std::vector<u8> bytes;
  // Raw bytes are handed out as they are, so that the callers' own checks can be reached.
  const json &raw = qxw::ScenarioValue("bios.rawStructures." + std::to_string(type));
  // Raw text that is empty or does not parse is passed over without a report, and the checked
  // structure is tried instead.
  if (raw.is_string() && instance == 0 && ParseHexBytes(raw.get<std::string>(), &bytes) &&
      !bytes.empty()) {
    *pBytes = std::move(bytes);
    return true;
  }
  if (!StructureText(type, instance, &text)) return false;
  // Byte 0 must repeat the type and byte 1, the length of the formatted area, must lie between the
  // 4-byte header and the size of the whole. "11 1b ..." is type 17 with 27 formatted bytes, so it
  // needs at least 27 bytes in all.
  if (!ParseHexBytes(text, &bytes) || bytes.size() < 4 || bytes[0] != type || bytes[1] < 4 ||
      bytes[1] > bytes.size()) {
    qxw::ReportProblem("scenario bios.structures." + std::to_string(type) +
                       ": not an SMBIOS structure of that type in hex bytes");
    return false;
  }
  *pBytes = std::move(bytes);
  return true;
}

void TableInfo(SMBIOSEPSTableInfo *pInfo) {
  *pInfo = SMBIOSEPSTableInfo();
  pInfo->SMBIOSPresent = static_cast<booln>(qxw::AnswerInt("bios.smbios.present"));
  // Without SMBIOS the other fields stay at the zeros set above.
  if (pInfo->SMBIOSPresent == 0) return;
  pInfo->Version.MajorVersion = 3;
  pInfo->Version.MinorVersion = 2;
  pInfo->TableStartAddress = 0x000F0000;
  u32 total = 0;
  u16 count = 0;
  u16 maxFormatted = 0;
  u16 maxTotal = 0;
  const json &all = qxw::ScenarioValue("bios.structures");
  if (all.is_object()) {
    for (auto it = all.begin(); it != all.end(); ++it) {
      int type = atoi(it.key().c_str());
      // Anything but an array is one candidate; entries that mean "none" drop out when
      // FindStructure refuses them.
      size_t instances = it->is_array() ? it->size() : 1;
      for (size_t i = 0; i < instances; ++i) {
        std::vector<u8> bytes;
        if (type < 0 || type > 255 ||
            !FindStructure(static_cast<u8>(type), static_cast<u16>(i), &bytes))
          continue;
        ++count;
        total += static_cast<u32>(bytes.size());
        // Byte 1 covers the formatted area, size() the strings too: 27 formatted bytes in a
        // structure of 60 raise the two maxima to 27 and 60.
        if (bytes[1] > maxFormatted) maxFormatted = bytes[1];
        if (bytes.size() > maxTotal) maxTotal = static_cast<u16>(bytes.size());
      }
    }
  }
  pInfo->TableLength = static_cast<u16>(total);
  pInfo->StructCount = count;
  pInfo->MaxStructSize = maxFormatted;
  // A scripted size overrides the computed maximum, so the reported size can differ from what the
  // structures need.
  json scripted = qxw::Answer("bios.smbios.maxStructTotalSize");
  pInfo->MaxStructTotalSize =
      scripted.is_null() ? maxTotal : static_cast<u16>(scripted.get<long long>());
}

bool PortWrite(u16 port, u8 value, CallIntfCommandBuffer *pBuffer, const char *via) {
  long long smiPort = qxw::AnswerInt("bios.smiPort");
  long long smiCode = qxw::AnswerInt("bios.smiCode");
  // The SMI port is compared first and wins if the scenario puts it on a port of the reset logic.
  // A number outside 0 to 65535 matches no port and so switches the SMI off.
  if (port == smiPort) {
    // Another code on this port is ignored and the buffer stays as it was. The handler's outcome
    // is in the buffer's result words, not in the return value.
    if (value == smiCode) SmiHandler(pBuffer, via);
    return false;
  }
  if (port == QXHSA_CPLD_INDEX_PORT || port == QXHSA_CPLD_DATA_PORT)
    return CpldWrite(port, value, via);
  return false;
}

}  // namespace qxbios
