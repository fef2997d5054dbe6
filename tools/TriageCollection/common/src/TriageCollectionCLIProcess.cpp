// Command line of Invoke-TriageCollection: options, their checks, the usage text, and the
// proxy password prompt with terminal echo off.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "LinuxTRCollection.h"
#include "TriageCollection.h"
#include "qxsupapi.h"

// Turns the argument vector into a filled TRC_Upload_Config and stops at the first refusal.
// TRCProcessOption looks up each parsed option in one table and calls its handler, which sets a
// flag and copies the argument, if there is one. TRCValidateCLIInput must run after that, because
// it judges the flags together and splits the copied proxy text and user name into proxyInfo.
// TRCGetPasswd fills the last field of proxyInfo from standard input, with terminal echo off while
// it reads. The argument copies stay in the record until the run's clean-up frees them.
#define TRC_SHORT_OPTIONS ":hf:up:i:"
#define TRC_DIR_CREATE_MODE 0755

static const astring *const g_TRCHelpLines[] = {
    "Usage: " TRC_TOOL_NAME " [options]",
    "\n     " TRC_TOOL_NAME,
    "            Download Triage Collection to the default location.",
    " options:",
    "      [--help/-h] ",
    "            To display the help content.",
    "      [--filepath/-f] <Destination directory>",
    "            Use this option to download Triage Collection to the user specified directory. "
    "This option can not be used with any other options.",
    "      [--upload/-u] ",
    "            Use this option for uploading Triage Collection to Varden Triage server. This "
    "option does not save the collection locally.",
    "            Upload option requires host operating system internet connectivity. Proxy "
    "details can be provided using proxy and username options.",
    "      [--proxy/-p] <proxyip:port>",
    "            Optional parameter used with upload option. Use this option to enter proxy "
    "server IP and port number.",
    "      [--id/-i] <username>",
    "            Optional parameter used with upload option. Use this option to enter proxy "
    "username as parameter and password at the Command Line Interface (CLI).",
};

void DisplayTRCollectionHelp(void) {
  fputs("\n", stdout);
  for (const astring *pLine : g_TRCHelpLines) {
    fputs(pLine, stdout);
    fputs("\n", stdout);
  }
  fputs("\n", stdout);
  fflush(stdout);
}

// Copies an option argument, up to its first TRC_OPTION_ARG_MAX_LENGTH characters, into a
// new allocation (released with free). 0, or 1 after message 1.
static s32 TRCCopyOptionArg(const astring *pArg, astring **ppCopy) {
  size_t len = strnlen(pArg, TRC_OPTION_ARG_MAX_LENGTH);
  astring *pCopy = static_cast<astring *>(malloc(len + 1));
  if (pCopy == nullptr) {
    TRCPutsConsoleMsg(TRC_INTERNAL_ERROR);
    return TRC_INTERNAL_ERROR;
  }
  memcpy(pCopy, pArg, len);
  pCopy[len] = '\0';
  *ppCopy = pCopy;
  return SM_STATUS_SUCCESS;
}

static s32 TRCRefuseUsage(void) {
  TRCPutsConsoleMsg(TRC_INVALID_COMMAND_USAGE);
  return TRC_INVALID_COMMAND_USAGE;
}

static s32 TRCOptHelp(const astring *pArg, TRC_Upload_Config *pConfig) {
  (void)pArg;
  (void)pConfig;
  DisplayTRCollectionHelp();
  // A status other than 0 is what ends the option loop and keeps main from starting a collection
  // after the help text.
  return SM_STATUS_FAILURE;
}

static s32 TRCOptFilePath(const astring *pArg, TRC_Upload_Config *pConfig) {
  // A repeated option is refused before the copy, so the first allocation in pFilePath is not
  // overwritten and lost.
  if (pConfig->filePathOptAvail) return TRCRefuseUsage();
  pConfig->filePathOptAvail = TRUE;
  s32 status = TRCCopyOptionArg(pArg, &pConfig->pFilePath);
  if (status != SM_STATUS_SUCCESS) return status;
  // The directory is made here, before the combination checks. No shell sees the name. The
  // tool makes it itself, relative to each parent's descriptor and never through another
  // user's symbolic link (the support library's mkdir -p follows any link).
  if (CreateDirectory(pConfig->pFilePath, TRC_DIR_CREATE_MODE) != 0) {
    fputs("Unable to create directory ", stdout);
    fputs(pConfig->pFilePath, stdout);
    fputs("\n", stdout);
    fflush(stdout);
    return SM_STATUS_FAILURE;
  }
  return SM_STATUS_SUCCESS;
}

static s32 TRCOptUpload(const astring *pArg, TRC_Upload_Config *pConfig) {
  (void)pArg;
  if (pConfig->uploadOptAvail) return TRCRefuseUsage();
  pConfig->uploadOptAvail = TRUE;
  return SM_STATUS_SUCCESS;
}

// Only records the text. Its format and the need for -u are checked in TRCValidateCLIInput, when
// every option is known, so -p may stand before or after -u.
static s32 TRCOptProxy(const astring *pArg, TRC_Upload_Config *pConfig) {
  if (pConfig->proxyOptAvail) return TRCRefuseUsage();
  pConfig->proxyOptAvail = TRUE;
  return TRCCopyOptionArg(pArg, &pConfig->pProxy);
}

// Takes the user name only; the password is asked for later by TRCGetPasswd and so does not appear
// among the arguments.
static s32 TRCOptCreds(const astring *pArg, TRC_Upload_Config *pConfig) {
  if (pConfig->credsOptAvail) return TRCRefuseUsage();
  pConfig->credsOptAvail = TRUE;
  return TRCCopyOptionArg(pArg, &pConfig->pCreds);
}

// TRC_OPT_MAX sizes the option table and the getopt array. Rows are found by their short letter,
// so their order has no effect on the parse.
typedef enum _TRC_OPTION_ {
  TRC_OPT_HELP = 0,
  TRC_OPT_FILEPATH,
  TRC_OPT_UPLOAD,
  TRC_OPT_PROXY,
  TRC_OPT_ID,
  TRC_OPT_MAX
} TRC_OPTION;

// One row feeds both the parser and the dispatch. A new option needs an enum entry, a row here and
// its letter in TRC_SHORT_OPTIONS, which is kept in step by hand.
typedef struct _TRC_OptionRow_ {
  const astring *pLongName;
  int hasArg;
  int shortName;
  // pArg has a meaning only in rows with required_argument; a result other than 0 ends the parse
  // and becomes the status of TRCProcessOption.
  s32 (*pHandler)(const astring *pArg, TRC_Upload_Config *pConfig);
} TRC_OptionRow;

static const TRC_OptionRow g_TRCOptions[TRC_OPT_MAX] = {
    {"help", no_argument, 'h', TRCOptHelp},
    {"filepath", required_argument, 'f', TRCOptFilePath},
    {"upload", no_argument, 'u', TRCOptUpload},
    {"proxy", required_argument, 'p', TRCOptProxy},
    {"id", required_argument, 'i', TRCOptCreds},
};
static_assert(sizeof(g_TRCOptions) / sizeof(g_TRCOptions[0]) == TRC_OPT_MAX, "one row per option");

// The first argument: "-x" with x not "-", or "--..." (only its first 256 characters count).
static booln TRCFirstArgValid(const astring *pArg) {
  // Examples: "-u" and "--help" pass, while "u", "--" and a lone "-" do not. "-f/tmp" is refused
  // too, because anything longer than two characters must begin with "--"; only argv[1] is held to
  // this.
  size_t len = strnlen(pArg, TRC_FIRST_ARG_EXAMINED);
  if (len <= 1) return FALSE;
  if (len == 2) return (pArg[0] == '-' && pArg[1] != '-') ? TRUE : FALSE;
  return (pArg[0] == '-' && pArg[1] == '-') ? TRUE : FALSE;
}

// Handlers run in command-line order, and what they stored before a refusal stays in pConfig for
// the caller to release.
s32 TRCProcessOption(int argc, char **argv, TRC_Upload_Config *pConfig) {
  if (argv == nullptr || pConfig == nullptr || argc < 2 || argv[1] == nullptr)
    return SM_STATUS_NULL_ARGUMENT;
  if (argc - 1 > TRC_MAX_ARGUMENTS) {
    DisplayTRCollectionHelp();
    return SM_STATUS_FAILURE;
  }
  if (!TRCFirstArgValid(argv[1])) return TRCRefuseUsage();

  struct option longOptions[TRC_OPT_MAX + 1];
  for (s32 i = 0; i < TRC_OPT_MAX; i++) {
    // With a null flag pointer getopt_long returns the row's short letter, so "--proxy" and "-p"
    // both arrive as 'p' and share one lookup.
    longOptions[i] = {g_TRCOptions[i].pLongName, g_TRCOptions[i].hasArg, nullptr,
                      g_TRCOptions[i].shortName};
  }
  // getopt_long finds the end of the array by this all-zero row; without it the search for an
  // unknown name would run past the end.
  longOptions[TRC_OPT_MAX] = {nullptr, 0, nullptr, 0};

  opterr = 0;  // the parser itself never prints
  optind = 0;  // full re-initialisation of the parser
  for (;;) {
    // The leading ':' in the short options makes a missing argument come back as ':' and an
    // unknown option as '?'. Neither is a short letter in the table, so pRow stays null for both.
    int c = getopt_long(argc, argv, TRC_SHORT_OPTIONS, longOptions, nullptr);
    if (c == -1) return SM_STATUS_SUCCESS;
    const TRC_OptionRow *pRow = nullptr;
    for (s32 i = 0; i < TRC_OPT_MAX; i++) {
      if (g_TRCOptions[i].shortName == c) pRow = &g_TRCOptions[i];
    }
    if (pRow == nullptr) return TRCRefuseUsage();  // unknown option or missing argument
    s32 status = pRow->pHandler(optarg, pConfig);
    if (status != SM_STATUS_SUCCESS) return status;
  }
}

booln TRCProxyInfoTokenCountValidation(const astring *pProxy) {
  if (pProxy == nullptr) return FALSE;
  size_t colons = 0;
  for (const astring *p = pProxy; *p != '\0'; p++) {
    if (*p == ':') colons++;
  }
  return (colons == 1) ? TRUE : FALSE;
}

s32 TRCProxyPortValidation(const astring *pPortText, u32 *pPort) {
  if (pPortText == nullptr || pPort == nullptr) return SM_STATUS_NULL_ARGUMENT;
  // Looking one character past the limit is enough to tell a too long text from one of exactly the
  // greatest length.
  size_t len = strnlen(pPortText, TR_PROXY_PORT_MAX_LENGTH + 1);
  if (len == 0 || len > TR_PROXY_PORT_MAX_LENGTH) return TRC_PROXY_WRONG_PORT_FORMAT;
  // strtoul would accept a leading blank or sign, as in "+80", so non-digits have to be refused
  // before the conversion.
  if (HSAstrNonDigitCheck(pPortText, static_cast<u32>(len))) return TRC_PROXY_WRONG_PORT_FORMAT;
  if (pPortText[0] == '0') return TRC_PROXY_WRONG_PORT_FORMAT;
  // strtoul does not clear errno on success; an ERANGE left by an earlier call would make a good
  // port look out of range.
  errno = 0;
  char *pEnd = nullptr;
  unsigned long value = strtoul(pPortText, &pEnd, 10);
  if (errno == ERANGE || pEnd == pPortText || *pEnd != '\0') return TRC_PROXY_WRONG_PORT_FORMAT;
  // 65535 passes and 65536 is refused. The output is written only after this test, so a refused
  // text leaves *pPort unchanged.
  if (value < 1 || value > 65535) return TRC_PROXY_WRONG_PORT_FORMAT;
  *pPort = static_cast<u32>(value);
  return SM_STATUS_SUCCESS;
}

s32 TRCProxyIPFormatValidation(const astring *pProxy, TR_ProxyInfo *pProxyInfo) {
  if (pProxy == nullptr || pProxyInfo == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (!TRCProxyInfoTokenCountValidation(pProxy)) {
    TRCPutsConsoleMsg(TRC_PROXY_IP_NO_COLON_FOUND);
    return TRC_PROXY_IP_NO_COLON_FOUND;
  }
  // The split below overwrites the colon, so it works on a copy and the option text stays whole.
  // pIP and pPort point into this copy and are valid only until it is freed.
  astring *pCopy = strdup_s(pProxy);
  if (pCopy == nullptr) return SM_STATUS_FAILURE;

  s32 status = SM_STATUS_SUCCESS;
  u32 port = 0;
  // The count above proved that there is exactly one colon, so strchr cannot return null here.
  astring *pColon = strchr(pCopy, ':');
  *pColon = '\0';
  const astring *pIP = pCopy;
  const astring *pPort = pColon + 1;
  size_t ipLen = strlen(pIP);
  // The address is checked for length only, and before the port: ":abc" is reported as an empty
  // address, not as a bad port.
  if (ipLen == 0) {
    status = TRC_PROXY_IP_EMPTY_LENGTH;
  } else if (ipLen > TR_PROXY_IP_MAX_LENGTH) {
    status = TRC_PROXY_IP_LENGTH_EXCEEDED;
  } else {
    status = TRCProxyPortValidation(pPort, &port);
  }
  if (status == SM_STATUS_SUCCESS) {
    memset(pProxyInfo->proxyIP, 0, sizeof(pProxyInfo->proxyIP));
    memcpy(pProxyInfo->proxyIP, pIP, ipLen);
    pProxyInfo->portNum = port;
  } else {
    // The status is also the message number. The port check's null-argument status cannot occur
    // here, as both of its pointers are set.
    TRCPutsConsoleMsg(status);
  }
  free(pCopy);
  return status;
}

s32 TRCProxyCredsFormatValidation(const astring *pCreds, TR_ProxyInfo *pProxyInfo) {
  if (pCreds == nullptr || pProxyInfo == nullptr) return SM_STATUS_NULL_ARGUMENT;
  // An empty name is accepted and leaves the field cleared; only a name beyond the limit is
  // refused.
  size_t len = strnlen(pCreds, TR_PROXY_USERNAME_MAX_LENGTH + 1);
  if (len > TR_PROXY_USERNAME_MAX_LENGTH) {
    TRCPutsConsoleMsg(TRC_PROXY_USERNAME_LENGTH_EXCEEDED);
    return TRC_PROXY_USERNAME_LENGTH_EXCEEDED;
  }
  memset(pProxyInfo->proxyUserName, 0, sizeof(pProxyInfo->proxyUserName));
  memcpy(pProxyInfo->proxyUserName, pCreds, len);
  return SM_STATUS_SUCCESS;
}

static s32 TRCRefuseCombination(void) {
  TRCPutsConsoleMsg(TRC_INVALID_COMMAND_COMBO_USAGE);
  return TRC_INVALID_COMMAND_COMBO_USAGE;
}

s32 TRCValidateCLIInput(TRC_Upload_Config *pConfig) {
  if (pConfig == nullptr) return SM_STATUS_NULL_ARGUMENT;
  if (pConfig->filePathOptAvail &&
      (pConfig->uploadOptAvail || pConfig->proxyOptAvail || pConfig->credsOptAvail))
    return TRCRefuseCombination();
  if ((pConfig->proxyOptAvail || pConfig->credsOptAvail) && !pConfig->uploadOptAvail)
    return TRCRefuseCombination();
  if (pConfig->credsOptAvail && !pConfig->proxyOptAvail) return TRCRefuseCombination();
  if (pConfig->proxyOptAvail) {
    s32 status = TRCProxyIPFormatValidation(pConfig->pProxy, &pConfig->proxyInfo);
    if (status != SM_STATUS_SUCCESS) return status;
  }
  if (pConfig->credsOptAvail) {
    s32 status = TRCProxyCredsFormatValidation(pConfig->pCreds, &pConfig->proxyInfo);
    if (status != SM_STATUS_SUCCESS) return status;
  }
  return SM_STATUS_SUCCESS;
}

s32 TRCStorePasswd(const astring *pPasswd, size_t len, TR_ProxyInfo *pProxyInfo) {
  if (pProxyInfo == nullptr || (len > 0 && pPasswd == nullptr)) return SM_STATUS_NULL_ARGUMENT;
  // Checked before the wipe, so a refused password leaves the stored one as it was.
  if (len > TR_PROXY_PASSWORD_MAX_LENGTH) return TRC_PROXY_PASSWD_LENGTH_EXCEEDED;
  // Without the wipe a shorter password would keep the tail of the old one: "abc" over "secret"
  // would read "abcret".
  QXHSAWipe(pProxyInfo->proxyPassword, sizeof(pProxyInfo->proxyPassword));
  if (len > 0) memcpy(pProxyInfo->proxyPassword, pPasswd, len);
  return SM_STATUS_SUCCESS;
}

s32 TRCGetPasswd(const astring *pPromptText, TRC_Upload_Config *pConfig) {
  if (pPromptText == nullptr || pConfig == nullptr) return SM_STATUS_NULL_ARGUMENT;

  // From here on the process holds the proxy password: no core dump of it, and no other
  // process of the same user may read its memory.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Room for one character more than a password may have, to tell a too long one.
  astring line[TR_PROXY_PASSWORD_MAX_LENGTH + 2];
  size_t lineLen = 0;
  struct termios saved;
  FILE *pTerminal = TRCLxOpenTerminal();
  booln termSaved = (TRCLxSaveTermConfig(pTerminal, &saved) == SM_STATUS_SUCCESS) ? TRUE : FALSE;
  if (termSaved) {
    // The settings are saved before the prompt holds the terminal: from then on every
    // signal that ends the run restores them.
    pConfig->oldTermConfig = saved;
    pConfig->pttyHndl = pTerminal;
    TRCHoldPromptSignals(fileno(pTerminal), &pConfig->oldTermConfig);
    TRCLxEchoOff(pTerminal, &pConfig->oldTermConfig);
  }

  fputs(pPromptText, stdout);
  fflush(stdout);
  s32 readStatus = TRCLxReadSecretLine(STDIN_FILENO, line, sizeof(line), &lineLen);
  if (termSaved) {
    TRCLxRestoreTermConfig(pTerminal, &pConfig->oldTermConfig);
    TRCReleasePromptSignals();
  }
  fputs("\n", stdout);
  fflush(stdout);

  s32 status;
  if (readStatus != SM_STATUS_SUCCESS) {
    TRCPutsConsoleMsg(TRC_INTERNAL_ERROR);
    status = TRC_INTERNAL_ERROR;
  } else {
    status = TRCStorePasswd(line, lineLen, &pConfig->proxyInfo);
    if (status == TRC_PROXY_PASSWD_LENGTH_EXCEEDED) TRCPutsConsoleMsg(status);
  }
  QXHSAWipe(line, sizeof(line));

  pConfig->pttyHndl = nullptr;
  TRCLxCloseTerminal(pTerminal);
  return status;
}
