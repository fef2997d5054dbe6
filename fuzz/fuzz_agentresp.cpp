// Fuzz target: the collection tool's interpretation of the agent's upload-interface
// responses. The input is the response record as the library would hand it over (its size
// is the input's, in a buffer of exactly that size, so that a read past it is caught) and
// the run record's transaction numbers. Properties: no crash, no read outside the record;
// each type's result is one the interface allows; a record of another type, or one too short
// for its type's body, leaves the run record as it was.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "TriageCollection.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"

namespace {

// Smallest record that holds each response type's body.
u32 BodyEnd(u16 type) {
  switch (type) {
    case TRC_CONN_TEST_RES:
      return TRC_PAYLOAD_HEADER_SIZE + sizeof(TR_OSADMIN_TRC_CONNTEST_RESPONSE);
    case TRC_CONN_TEST_STATUS_RES:
      return TRC_PAYLOAD_HEADER_SIZE + sizeof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE);
    case TRC_UPLOAD_RES:
      return TRC_PAYLOAD_HEADER_SIZE + sizeof(TR_OSADMIN_TRC_UPLOAD_RESPONSE);
    case TRC_UPLOAD_STATUS_RES:
      return TRC_PAYLOAD_HEADER_SIZE + sizeof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE);
    case TRC_TR_REGISTRATION_STATUS_RES:
      return TRC_PAYLOAD_HEADER_SIZE + sizeof(TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE);
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  TRC_Upload_Config config;
  memset(&config, 0, sizeof config);
  config.connTransactionId = in.Byte() < 128 ? in.U32() : in.Byte();
  config.uploadTransactionId = in.Byte() < 128 ? in.U32() : in.Byte();
  config.pApplicationName = const_cast<astring *>(TRC_TOOL_NAME);
  u8 mode = in.Byte();
  std::string body = in.Rest();
  if (body.size() < 8 && (mode & 1) != 0) {
    // Mostly responses of the known types, with the header filled in.
    u16 type = static_cast<u16>(TRC_CONN_TEST_RES + mode % 6);
    body.resize(TRC_PAYLOAD_RECORD_SIZE, '\0');
    memcpy(&body[4], &type, sizeof type);
  }
  std::vector<u8> record(body.begin(), body.end());
  if (record.empty()) return 0;
  u32 responseSize = static_cast<u32>(record.size());
  if ((mode & 0x80) != 0) responseSize = static_cast<u32>(in.Upto(record.size()));
  // A buffer of exactly the record's size.
  u8 *buf = static_cast<u8 *>(malloc(record.size()));
  QXFUZZ_CHECK(buf != nullptr, "buffer");
  memcpy(buf, record.data(), record.size());
  const OSADMIN2HSAReqResPayload *pResponse =
      reinterpret_cast<const OSADMIN2HSAReqResPayload *>(buf);

  TRC_Upload_Config before = config;
  u16 type = 0;
  if (responseSize >= TRC_PAYLOAD_HEADER_SIZE) memcpy(&type, buf + 4, sizeof type);
  s32 status = TRCInterpretUploadResponseRecord(&config, pResponse, responseSize);
  u32 end = BodyEnd(type);
  if (responseSize < TRC_PAYLOAD_HEADER_SIZE || (end != 0 && responseSize < end)) {
    QXFUZZ_CHECK(status == -1, "short record refused");
    QXFUZZ_CHECK(memcmp(&before, &config, sizeof config) == 0, "short record changes nothing");
  } else if (end == 0) {
    QXFUZZ_CHECK(status == 0, "other types pass");
    QXFUZZ_CHECK(memcmp(&before, &config, sizeof config) == 0, "other types change nothing");
  } else {
    bool allowed = status == 0 || status == -1 || status == TRC_STATUS_TRANSACTION_MISMATCH;
    QXFUZZ_CHECK(allowed, "result of the interface");
  }
  QXHSAWipe(&config, sizeof config);
  free(buf);
  return 0;
}
