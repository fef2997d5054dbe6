// Fuzz target: the provisioning tool's read of the controller's server certificate over
// IPMI. The input scripts the controller's read responses, one per request (the last one
// repeating); the certificate is read into a file of the target's work directory. Properties:
// no crash; the result and the file are those of a reference reading of the responses: each
// chunk appended in order, a completion code other than 0 ends with that code, a length over
// 27 with -1, a length of 0 or below 27 completes, and a certificate never grows past what
// the 16-bit offset of the request can address.
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "pkihelper.h"
#include "qxtest_files.h"

namespace {

std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%02x ", v);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

using qxtest::ReadText;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  // Responses from the completion code on: completion, 2 bytes of the record, the length
  // (2 bytes) and the chunk. The record keeps what the previous exchange left beyond a
  // short response, so the model only uses responses of the full length.
  std::vector<std::vector<uint8_t>> responses;
  size_t count = 1 + in.Byte() % 6;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> r(5 + PKI_READ_CHUNK_MAX, 0);
    uint8_t kind = in.Byte();
    r[0] = (kind & 0xE0) == 0xE0 ? static_cast<uint8_t>(in.Byte() | 1) : 0;
    u16 len =
        (kind & 0x10) != 0 ? in.U16() : static_cast<u16>(in.Byte() % (PKI_READ_CHUNK_MAX + 1));
    r[3] = static_cast<uint8_t>(len & 0xFF);
    r[4] = static_cast<uint8_t>(len >> 8);
    for (size_t j = 5; j < r.size(); ++j) r[j] = in.Byte();
    responses.push_back(r);
  }
  // The scripted responses answer requests that begin "c0 db 01" (the read of the transfer).
  qxw::json script = qxw::json::array();
  for (const auto &r : responses) script.push_back(Hex(r));
  qxfuzz::SetScenario({{"controller", {{"ipmi", {{"c0 db 01", script}}}}}});
  std::string file = qxfuzz::PlatformFile("work/server.crt");
  s32 status = SMQXHSAServerCertRetrieve(const_cast<astring *>(file.c_str()));

  // The reference reading.
  std::string want;
  s32 model = 0;
  for (size_t i = 0;; ++i) {
    const std::vector<uint8_t> &r = responses[i < responses.size() ? i : responses.size() - 1];
    if (r[0] != 0) {
      model = r[0];
      break;
    }
    u16 len = static_cast<u16>(r[3] | (r[4] << 8));
    if (len == 0) break;
    if (len > PKI_READ_CHUNK_MAX) {
      model = -1;
      break;
    }
    if (want.size() + len > 0xFFFF) {
      model = -1;
      break;
    }
    want.append(reinterpret_cast<const char *>(&r[5]), len);
    if (len < PKI_READ_CHUNK_MAX) break;
  }
  QXFUZZ_CHECK(status == model, "result");
  QXFUZZ_CHECK(ReadText(file) == want, "file content");
  return 0;
}
