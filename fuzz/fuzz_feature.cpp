// Fuzz target: qxhosmicli's feature text ("\"<FQDD>=<state>\""). The parser is checked
// against a reference reading of the same rule; texts that name an FQDD also go through
// EnableDisableFeature to the emulated agent, which must not crash or leak on any name.
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "qxhosmicli.h"

namespace {

// The checks run in a fixed order and the first failure decides the outcome. The length is stored
// once '=' is found, so it is also set for a missing closing quote; the state is stored only on
// success.
QXHOSMI_FEATURE_PARSE Model(const std::string &t, size_t *pFqddLen, s32 *pState) {
  if (t.size() < QXHOSMI_FEATURE_MIN_LENGTH) return QXHOSMI_FEATURE_TOO_SHORT;
  if (t[0] != '"') return QXHOSMI_FEATURE_NO_OPEN_QUOTE;
  // The name starts at index 1, so its length is eq - 1: in "AB=12" with its quotes, '=' is at 3
  // and the length is 2.
  size_t eq = t.find('=', 1);
  if (eq == std::string::npos) return QXHOSMI_FEATURE_NO_EQUALS;
  *pFqddLen = eq - 1;
  // Searching after '=' leaves a quote inside the name as part of it; text behind the closing
  // quote is ignored.
  size_t close = t.find('"', eq + 1);
  if (close == std::string::npos) return QXHOSMI_FEATURE_NO_CLOSE_QUOTE;
  size_t p = eq + 1;
  bool negative = false;
  if (p < close && (t[p] == '-' || t[p] == '+')) negative = t[p++] == '-';
  uint32_t n = 0;
  // Reading stops at the first non-digit, so a state without digits is 0. Unsigned arithmetic
  // wraps on overflow: 4294967297 reads as 1.
  for (; p < close && t[p] >= '0' && t[p] <= '9'; ++p)
    n = n * 10u + static_cast<uint32_t>(t[p] - '0');
  if (negative) n = 0u - n;
  *pState = static_cast<s32>(n);
  return QXHOSMI_FEATURE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  bool send = (in.Byte() & 1) != 0;
  std::string text = in.Text(1024);
  // 99 marks fields the parser did not write, which the checks below rely on.
  QXHOSMI_FeatureText got = {99, 99, 99};
  QXHOSMI_FEATURE_PARSE parsed = QXHOSMIParseFeatureText(text.c_str(), &got);
  size_t fqddLen = 99;
  s32 state = 99;
  QXHOSMI_FEATURE_PARSE model = Model(text, &fqddLen, &state);
  QXFUZZ_CHECK(parsed == model, "parse outcome");
  if (parsed == QXHOSMI_FEATURE_OK || parsed == QXHOSMI_FEATURE_NO_CLOSE_QUOTE) {
    QXFUZZ_CHECK(got.fqddOffset == 1 && got.fqddLength == fqddLen, "FQDD span");
    QXFUZZ_CHECK(got.fqddOffset + got.fqddLength <= text.size(), "FQDD inside the text");
  }
  if (parsed == QXHOSMI_FEATURE_OK) QXFUZZ_CHECK(got.state == state, "state");
  if (parsed == QXHOSMI_FEATURE_NO_CLOSE_QUOTE) QXFUZZ_CHECK(got.state == 99, "state untouched");
  if (parsed != QXHOSMI_FEATURE_OK && parsed != QXHOSMI_FEATURE_NO_CLOSE_QUOTE)
    QXFUZZ_CHECK(got.fqddOffset == 99 && got.fqddLength == 99 && got.state == 99,
                 "record untouched");
  (void)QXHOSMIReadNumber(text.c_str());
  if (send) {
    // An empty scenario keeps an earlier input's settings from affecting this call.
    qxfuzz::SetScenario(qxw::json::object());
    s32 status = EnableDisableFeature(text.c_str());
    if (parsed != QXHOSMI_FEATURE_OK)
      QXFUZZ_CHECK(status == QXHOSMI_STATUS_MALFORMED, "malformed text");
  }
  return 0;
}
