// Fuzz target: the tools' reading of controller configuration replies: the SMART feature
// (ChipsetSATASupported) and the AHCI check (EmbSata) of qxhsacfg, the controller mode of the
// provisioning tool, and the SMM Security Mitigation state of the BIOS helper. The input is
// a reply text, the status it comes with and a firmware version; the emulated controller
// answers every configuration command with it. Properties: no crash, no leak, no read
// outside the reply; the value found is checked against a reference reading of the rule.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "pkihelper.h"
#include "qxhsacfgcliUtils.h"
#include "qxsmihelper.h"

namespace {

// The value after `key`: up to the first line end (exclusive) within MAX_LENGTH characters,
// else MAX_LENGTH characters (or what is left) less the last one.
bool ModelValue(const std::string &reply, const std::string &key, std::string *pValue) {
  size_t at = reply.find(key);
  if (at == std::string::npos) return false;
  std::string rest = reply.substr(at + key.size());
  std::string window = rest.substr(0, MAX_LENGTH);
  size_t nl = window.find('\n');
  size_t len = nl != std::string::npos ? nl + 1 : window.size();
  *pValue = rest.substr(0, len > 0 ? len - 1 : 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  uint8_t flags = in.Byte();
  u16 major = in.Byte() % 8;
  u16 minor = in.Byte();
  int passStatus = (flags & 0x3) == 0x3 ? static_cast<int>(in.Byte()) : 0;
  std::string reply = in.Rest();
  if (reply.find('\0') != std::string::npos) reply.resize(reply.find('\0'));

  // The pure reading first, on the reply's own bytes.
  for (const char *key : {QXHSACFG_SMART_KEY, QXHSACFG_SATA_KEY}) {
    const astring *pValue = nullptr;
    u32 len = 0;
    std::string model;
    s32 r = QXHSACFGUtilsReplyValue(reply.c_str(), key, &pValue, &len);
    QXFUZZ_CHECK((r == 0) == ModelValue(reply, key, &model), "key found");
    if (r == 0) {
      QXFUZZ_CHECK(pValue >= reply.c_str() && pValue + len <= reply.c_str() + reply.size(),
                   "value inside the reply");
      QXFUZZ_CHECK(std::string(pValue, len) == model, "value");
    }
  }
  std::string copy = reply;
  s32 mode = PKIControllerModeFromReply(copy.data(), major, minor);
  QXFUZZ_CHECK(mode == PKI_MODE_AHCI || mode == PKI_MODE_OTHER, "mode");

  // Then the full calls, with the reply coming from the controller.
  qxw::json answer = {{"status", passStatus}, {"reply", qxfuzz::Latin1ToUtf8(reply)}};
  if ((flags & 0x4) != 0) answer = passStatus;  // a failure without reply
  qxw::json scenario = {
      {"controller", {{"ctlcfg", answer}, {"fwVersion", {{"major", major}, {"minor", minor}}}}}};
  qxfuzz::SetScenario(scenario);
  booln smart = 7;
  s32 s = QXHSACFGUtilsIsSMARTEnabled(&smart);
  QXFUZZ_CHECK(s == 0 || s == -1, "SMART status");
  if (s == 0) QXFUZZ_CHECK(smart == 0 || smart == 1, "SMART flag");
  astring current[MAX_LENGTH + 1];
  memset(current, 0x5A, sizeof current);
  s32 m = QXISCFGUtilsSMGetControllerMode(current);
  if (m == 0 || m == -1) {
    // Either no text was written, or a terminated one of at most MAX_LENGTH - 1 characters.
    QXFUZZ_CHECK(memchr(current, '\0', sizeof current) != nullptr || current[0] == 0x5A,
                 "mode text");
  }
  (void)SMGetControllerMode();
  (void)GetSmmSecurityMitigationState();
  return 0;
}
