// hsaplatform provision-password: makes the key store password settings of the agent
// (pEncodeKey, pEncryptPass in install/ini/qxhsapki.ini, section "Client Key Store") for a
// password read from standard input, so that Invoke-HSAPKIHelper protects its key store with
// that password. The file is replaced whole and is readable by its owner only.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <openssl/crypto.h>

#include "hsaplatform_tool.h"
#include "qxcryptoscheme.h"
#include "qxworld.h"
#include "qxworldio.h"

namespace {

constexpr char kSettingsFile[] = "install/ini/qxhsapki.ini";
constexpr char kSection[] = "Client Key Store";

void Wipe(std::string *pText) {
  if (!pText->empty()) OPENSSL_cleanse(&(*pText)[0], pText->size());
  pText->clear();
}

// One line of standard input without its line end; with echo off on a terminal.
bool ReadPassword(std::string *pPassword) {
  bool tty = isatty(STDIN_FILENO) == 1;
  struct termios saved;
  bool echoOff = false;
  if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    printf("Key store password: ");
    fflush(stdout);
  }
  std::string line;
  bool got = false;
  char ch;
  while (read(STDIN_FILENO, &ch, 1) == 1) {
    got = true;
    if (ch == '\n') break;
    line += ch;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (echoOff) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    printf("\n");
  }
  ch = 0;
  if (got) {
    *pPassword = line;
  }
  Wipe(&line);
  return got;
}

int Fail(const std::string &line) { return HsaPlatformFail(line); }

}  // namespace

int HsaPlatformProvisionPassword(int argc, char **argv) {
  (void)argv;
  if (argc != 0)
    return Fail("provision-password takes no arguments; it reads the password from standard input");
  std::string error;
  const std::string &dir = qxw::PlatformDir();
  if (!qxw::InitPlatformDir(dir, &error)) return Fail(error);
  std::string password;
  if (!ReadPassword(&password)) return Fail("no password on standard input");
  std::string encodeKey;
  std::string encryptPass;
  bool made = QxCryptoMakePasswordSettings(password, &encodeKey, &encryptPass);
  Wipe(&password);
  if (!made) {
    return Fail("the password must be 1 to " + std::to_string(QX_CRYPTO_PASSWORD_MAX) +
                " printable ASCII characters");
  }
  std::string content = std::string("[") + kSection + "]\npEncodeKey=" + encodeKey +
                        "\npEncryptPass=" + encryptPass + "\n";
  Wipe(&encodeKey);
  Wipe(&encryptPass);
  // A new owner-only file renamed over the old one: never a moment readable by others.
  std::string path = qxw::PlatformPath(kSettingsFile);
  std::string tmp = path + ".new." + std::to_string(getpid());
  unlink(tmp.c_str());
  bool written = qxw::WriteWholeFile(tmp, content, 0600, true);
  Wipe(&content);
  if (!written) return Fail(tmp + ": cannot write: " + strerror(errno));
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(path + ": cannot replace: " + strerror(err));
  }
  printf("Key store password settings written: %s\n", path.c_str());
  return 0;
}
