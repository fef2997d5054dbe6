// Fuzz target: the collection tool's command line and proxy checks. The input is up to
// eight arguments; they go through the option parser and the combination and proxy checks
// as in the tool. Properties: no crash, no leak; a proxy accepted is "ip:port" with a
// non-empty IP of at most 256 characters without ':' and a port 1..65535 written without
// leading zeros in at most 6 digits, stored exactly so; a user name accepted is at most 64
// characters and stored exactly. Directory arguments have their '/' removed, so that the
// directories the parser makes are in the target's private work directory.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TriageCollection.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"

namespace {

// The reference rule of the proxy text.
bool ProxyAcceptable(const std::string &proxy, std::string *pIp, unsigned long *pPort) {
  size_t colon = proxy.find(':');
  if (colon == std::string::npos || proxy.find(':', colon + 1) != std::string::npos) return false;
  std::string ip = proxy.substr(0, colon);
  std::string port = proxy.substr(colon + 1);
  if (ip.empty() || ip.size() > TR_PROXY_IP_MAX_LENGTH) return false;
  if (port.empty() || port.size() > TR_PROXY_PORT_MAX_LENGTH || port[0] == '0') return false;
  if (port.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = strtoul(port.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *pIp = ip;
  *pPort = value;
  return true;
}

void Release(TRC_Upload_Config *pConfig) {
  if (pConfig->pFilePath != nullptr) {
    std::string dir = pConfig->pFilePath;
    if (dir != "." && dir != ".." && !dir.empty()) rmdir(dir.c_str());
  }
  free(pConfig->pFilePath);
  free(pConfig->pProxy);
  free(pConfig->pCreds);
  QXHSAWipe(pConfig, sizeof *pConfig);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  std::vector<std::string> args{"Invoke-TriageCollection"};
  size_t count = 1 + in.Byte() % 9;
  for (size_t i = 0; i < count && !in.Empty(); ++i) {
    std::string a = in.Text(600);
    std::string kept;
    for (char c : a)
      if (c != '/') kept += c;
    args.push_back(kept);
  }
  if (args.size() < 2) return 0;
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  TRC_Upload_Config config;
  memset(&config, 0, sizeof config);
  s32 status = TRCProcessOption(static_cast<int>(args.size()), argv.data(), &config);
  if (status == 0) {
    s32 valid = TRCValidateCLIInput(&config);
    bool combination =
        !(config.filePathOptAvail &&
          (config.uploadOptAvail || config.proxyOptAvail || config.credsOptAvail)) &&
        !((config.proxyOptAvail || config.credsOptAvail) && !config.uploadOptAvail) &&
        !(config.credsOptAvail && !config.proxyOptAvail);
    if (!combination) QXFUZZ_CHECK(valid == TRC_INVALID_COMMAND_COMBO_USAGE, "combination refused");
    if (combination && config.proxyOptAvail) {
      std::string ip;
      unsigned long port = 0;
      bool acceptable = ProxyAcceptable(config.pProxy, &ip, &port);
      if (!acceptable) QXFUZZ_CHECK(valid != 0, "bad proxy refused");
      if (acceptable) {
        QXFUZZ_CHECK(strnlen(config.proxyInfo.proxyIP, sizeof config.proxyInfo.proxyIP) <
                             sizeof config.proxyInfo.proxyIP &&
                         ip == config.proxyInfo.proxyIP && config.proxyInfo.portNum == port,
                     "accepted proxy stored");
      }
      if (acceptable && config.credsOptAvail) {
        bool userOk = strlen(config.pCreds) <= TR_PROXY_USERNAME_MAX_LENGTH;
        QXFUZZ_CHECK((valid == 0) == userOk, "user name length rule");
        if (userOk)
          QXFUZZ_CHECK(strcmp(config.proxyInfo.proxyUserName, config.pCreds) == 0,
                       "user name stored");
      } else if (acceptable) {
        QXFUZZ_CHECK(valid == 0, "accepted proxy without user name");
      }
    }
    if (combination && !config.proxyOptAvail) QXFUZZ_CHECK(valid == 0, "nothing to check");
  }
  // The checks once more on texts of their own, as the library would get them.
  std::string proxy = in.Text(300);
  TR_ProxyInfo info;
  memset(&info, 0, sizeof info);
  std::string ip;
  unsigned long port = 0;
  s32 p = TRCProxyIPFormatValidation(proxy.c_str(), &info);
  QXFUZZ_CHECK((p == 0) == ProxyAcceptable(proxy, &ip, &port), "proxy rule");
  u32 portOnly = 0;
  std::string portText = in.Text(10);
  s32 q = TRCProxyPortValidation(portText.c_str(), &portOnly);
  QXFUZZ_CHECK((q == 0) == ProxyAcceptable("x:" + portText, &ip, &port), "port rule");
  std::string password = in.Text(80);
  s32 s = TRCStorePasswd(password.c_str(), password.size(), &info);
  QXFUZZ_CHECK((s == 0) == (password.size() <= TR_PROXY_PASSWORD_MAX_LENGTH),
               "password length rule");
  if (s == 0) QXFUZZ_CHECK(password == info.proxyPassword, "password stored");
  QXHSAWipe(&info, sizeof info);
  Release(&config);
  return 0;
}
