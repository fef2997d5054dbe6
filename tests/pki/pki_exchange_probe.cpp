// Test program: runs one certificate exchange of the provisioning tool's module against the
// platform, for the operations that no command of the tool reaches on its own.
//   pki-exchange-probe store LEN      sends LEN bytes ('a'..'z' repeating); prints the result
//   pki-exchange-probe store-null     sends a null buffer
//   pki-exchange-probe retrieve PATH  reads the server certificate into PATH; prints the result
//   pki-exchange-probe raw XX XX ...  sends the request bytes (hex) with QXHIPMCommand, one
//                                     request per argument group separated by ","; prints the
//                                     completion code of each (-1: not completed or no
//                                     completion code; -2: not 2 to 40 bytes)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pkihelper.h"
#include "qxhipmapi.h"
#include "qxhsaipmi.h"

namespace {

int SendRaw(const std::vector<unsigned> &bytes) {
  EsmIPMICmdIoctlReq record;
  u8 data[ESM_IPMI_REQRSP_BUFFER_SIZE] = {0};
  memset(&record, 0, sizeof record);
  if (bytes.size() < 2 || bytes.size() > ESM_IPMI_REQRSP_BUFFER_SIZE) return -2;
  for (size_t i = 2; i < bytes.size(); ++i) data[i - 2] = static_cast<u8>(bytes[i]);
  if (QXHSAIPMIFillRequest(&record, static_cast<u8>(bytes[0]), static_cast<u8>(bytes[1]), data,
                           static_cast<u32>(bytes.size() - 2), PKI_READ_RSP_LEN) != 0) {
    return -2;
  }
  if (!QXHIPMCommand(&record, &record)) return -1;
  return QXHSAIPMICompletionCode(&record);
}

}  // namespace

int main(int argc, char **argv) {
  s32 status = SM_STATUS_FAILURE;
  if (argc == 3 && strcmp(argv[1], "store") == 0) {
    long len = strtol(argv[2], nullptr, 10);
    if (len < 0 || len > 0xFFFF) return 2;
    std::string cert;
    for (long i = 0; i < len; ++i) cert += static_cast<char>('a' + i % 26);
    cert += '\0';
    status = SMQXHSAClientCertDispatch(&cert[0], static_cast<u16>(len));
  } else if (argc == 2 && strcmp(argv[1], "store-null") == 0) {
    status = SMQXHSAClientCertDispatch(nullptr, 10);
  } else if (argc == 3 && strcmp(argv[1], "retrieve") == 0) {
    status = SMQXHSAServerCertRetrieve(argv[2]);
  } else if (argc >= 3 && strcmp(argv[1], "raw") == 0) {
    std::vector<unsigned> bytes;
    for (int i = 2; i <= argc; ++i) {
      if (i == argc || strcmp(argv[i], ",") == 0) {
        printf("%d\n", SendRaw(bytes));
        bytes.clear();
      } else {
        bytes.push_back(static_cast<unsigned>(strtoul(argv[i], nullptr, 16)));
      }
    }
    return 0;
  } else {
    return 2;
  }
  printf("%d\n", status);
  return 0;
}
