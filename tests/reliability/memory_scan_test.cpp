// The proxy password in the running collection tool: held while the connectivity test is
// under way, and found nowhere in the process's memory once the test is over (the run
// record's copy, the request block and the prompt's line all wiped). The tool is held inside
// a platform call by the delay fault while every readable mapping of the process is searched
// through /proc/<pid>/mem (for the key store, also for the two settings the password is
// decrypted from); SIGKILL then ends the run (an interrupt would be taken only once
// the held call returns).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_files.h"
#include "qxtest_trc_texts.h"
#include "reliability_common.h"

namespace {

using qxh::json;

const char kTrc[] = "Invoke-TriageCollection";
const std::string kPrompt = qxtest::trc::Text(TRC_PASSWD_PROMPT_MSG, "proxyuser");
const std::string kPassword = "Zq7-unlikely-Proxy-Secret-0x5f";

// The process of `tool` in this sandbox (its executable and its platform directory).
pid_t FindTool(const qxh::Sandbox &s, const std::string &tool) {
  char want[PATH_MAX];
  if (realpath((qxh::BinDir() + "/" + tool).c_str(), want) == nullptr) return -1;
  const std::string env = "QXHSA_PLATFORM_DIR=" + s.PlatformDir();
  pid_t found = -1;
  for (const std::string &name : qxtest::ListDir("/proc")) {
    char *end = nullptr;
    long pid = strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0') continue;
    std::string base = "/proc/" + name;
    char exe[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    exe[n] = '\0';
    if (std::string(exe) != want) continue;
    std::string all = qxtest::ReadText(base + "/environ");
    std::string entry;
    std::istringstream parts(all);
    while (std::getline(parts, entry, '\0'))
      if (entry == env) found = static_cast<pid_t>(pid);
  }
  return found;
}

// How many times `needle` occurs in the readable memory of the process.
int CountInMemory(pid_t pid, const std::string &needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  int count = 0;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {0};
    if (sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos)
      continue;
    // The sanitizer runtime's shadow and reserved ranges are terabytes of untouched memory;
    // the tool's own data is far below this size.
    if (to - from > (1ULL << 30)) continue;
    // In pieces that overlap by the needle's length, so an occurrence across two is seen.
    const size_t piece = 1 << 20;
    std::string bytes;
    for (unsigned long long at = from; at < to; at += piece) {
      size_t want =
          static_cast<size_t>(std::min<unsigned long long>(piece + needle.size(), to - at));
      bytes.assign(want, '\0');
      ssize_t got = pread(mem, bytes.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      bytes.resize(static_cast<size_t>(got));
      for (size_t pos = bytes.find(needle); pos != std::string::npos && pos < piece;
           pos = bytes.find(needle, pos + 1))
        ++count;
    }
  }
  close(mem);
  return count;
}

// Waits (real time, bounded) until the journal satisfies `ready`.
bool WaitForJournal(const qxh::Sandbox &s,
                    const std::function<bool(const std::vector<json> &)> &ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (ready(s.Journal())) return true;
    timespec ts{0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

size_t CountRecords(const std::vector<json> &journal, const std::string &call,
                    long long size = -1) {
  size_t n = 0;
  for (const json &r : journal)
    if (r.value("call", "") == call && (size < 0 || r.value("size", -1LL) == size)) ++n;
  return n;
}

// Runs an upload through a proxy with a password, held by `delayFault` at the moment that
// `held` recognises in the journal; gives the password's occurrences in the tool's memory.
int OccurrencesWhileHeld(const std::string &delayFault,
                         const std::function<bool(const std::vector<json> &)> &held) {
  qxh::Sandbox s(R"({"faults": )" + delayFault + "}");
  qxh::RunOptions opts;
  opts.args = {"-u", "-p", "192.0.2.7:3128", "-i", "proxyuser"};
  opts.fastClock = false;  // the delay is real time; nothing else in this path waits
  qxh::PtyRun run(s, kTrc, opts);
  EXPECT_TRUE(run.WaitFor(kPrompt)) << run.Screen();
  run.Send(kPassword + "\n");
  EXPECT_TRUE(WaitForJournal(s, held)) << "the run did not reach the held call";
  pid_t pid = FindTool(s, kTrc);
  EXPECT_GT(pid, 0) << "the tool's process";
  int found = pid > 0 ? CountInMemory(pid, kPassword) : -1;
  if (pid > 0) kill(pid, SIGKILL);
  qxh::RunResult r = run.Wait();
  EXPECT_EQ(r.termSignal, SIGKILL) << r.out;
  // The agent did receive the password, in the connectivity test.
  bool received = false;
  for (const json &rec : s.JournalCalls("SMHOSMIExportTRCUploadReqResInf")) {
    const json &req = rec.value("request", json::object());
    if (req.value("reqResType", -1) == 0)
      received = req.value("proxy", json::object()).value("hasPassword", false);
  }
  EXPECT_EQ(received, found == 0) << "held before the test, the agent has not had it yet";
  return found;
}

bool UnderValgrind() {
  const char *valgrind = getenv("QXHSA_VALGRIND");
  return valgrind != nullptr && valgrind[0] != '\0' && strcmp(valgrind, "0") != 0;
}

TEST(Secrets, ProxyPasswordIsGoneFromTheToolOnceTheConnectivityTestIsOver) {
  // Under valgrind the process's memory is the instrumentation's, with copies of its own.
  if (UnderValgrind()) GTEST_SKIP() << "the memory of a run under valgrind is not the tool's alone";
  // Control: held in the connectivity test's exchange (the second upload-interface call),
  // the password is in the run record and in the request block, and the scan finds it.
  int during =
      OccurrencesWhileHeld(R"({"SMHOSMIExportTRCUploadReqResInf": {"delay": [0, 600, 0]}})",
                           [](const std::vector<json> &j) {
                             return CountRecords(j, "SMHOSMIExportTRCUploadReqResInf") == 1 &&
                                    CountRecords(j, "SMAllocMem", 417) == 2;
                           });
  EXPECT_GE(during, 2) << "the scan sees the run record's and the request's copies";
  // Held in the collection's start request, after the test: no copy anywhere.
  int after = OccurrencesWhileHeld(
      R"({"SMHOSMIExportTRDownloadRequest": {"delay": [600, 0]}})",
      [](const std::vector<json> &j) { return CountRecords(j, "SMAllocMem", 256) == 1; });
  EXPECT_EQ(after, 0) << "the password outlived the connectivity test";
  printf(
      "[ figures  ] proxy password in the tool's memory: %d copies during the connectivity "
      "test, %d after it\n",
      during, after);
}

// The values of pEncodeKey and pEncryptPass in the sandbox's key store settings.
std::vector<std::string> KeyStoreSettings(const qxh::Sandbox &s) {
  std::vector<std::string> values;
  std::ifstream in(s.PlatformDir() + "/install/ini/qxhsapki.ini");
  std::string line;
  while (std::getline(in, line)) {
    for (const std::string key : {"pEncodeKey=", "pEncryptPass="})
      if (line.rfind(key, 0) == 0 && line.size() > key.size())
        values.push_back(line.substr(key.size()));
  }
  return values;
}

TEST(Secrets, KeyStorePasswordIsGoneFromTheToolBeforeTheCertificateIsSent) {
  if (UnderValgrind()) GTEST_SKIP() << "the memory of a run under valgrind is not the tool's alone";
  const std::string password = "Kq9!wZ3-pPk#7Lm";
  qxh::Sandbox s;
  std::string hsa = s.HostPath("/etc/cim/varden/sysmgmt/HSA");
  for (size_t pos = hsa.find('/', 1); pos != std::string::npos; pos = hsa.find('/', pos + 1))
    mkdir(hsa.substr(0, pos).c_str(), 0755);
  mkdir(hsa.c_str(), 0755);
  qxh::RunOptions provision;
  provision.args = {"provision-password"};
  provision.stdinData = password + "\n";
  ASSERT_EQ(s.Run("hsaplatform", provision).exitStatus, 0);
  // Held in the allocation of the certificate's PEM text, the first one after the key store
  // was read back with the password.
  s.SetScenario(R"({"faults": {"SMAllocMem": {"delay": [0, 0, 0, 600, 0]}}})");
  qxh::RunOptions opts;
  opts.args = {"-install"};
  opts.fastClock = false;
  pid_t run = s.Start("Invoke-HSAPKIHelper", opts);
  ASSERT_GT(run, 0);
  // Past the password's release: the block the decryption filled is back (the password is
  // the third allocation of the run), the PEM text's allocation not yet made.
  bool held = WaitForJournal(s, [](const std::vector<json> &j) {
    std::string block;
    size_t allocs = 0;
    for (const json &r : j) {
      std::string call = r.value("call", "");
      if (call == "SMAllocMem" && ++allocs == 3) block = r.value("block", "");
      if (call == "SMFreeMem" && !block.empty() && r.value("block", "") == block) return true;
    }
    return false;
  });
  EXPECT_TRUE(held);
  pid_t pid = FindTool(s, "Invoke-HSAPKIHelper");
  EXPECT_EQ(pid, run);
  int found = pid > 0 ? CountInMemory(pid, password) : -1;
  // Nor the two settings it was decrypted from (read from an owner-only INI file).
  std::vector<std::string> settings = KeyStoreSettings(s);
  ASSERT_EQ(settings.size(), 2u);
  int settingCopies = 0;
  for (const std::string &setting : settings)
    settingCopies += pid > 0 ? CountInMemory(pid, setting) : 1;
  kill(run, SIGKILL);
  s.Wait(run);
  EXPECT_EQ(found, 0) << "the key store password outlived the key store's read back";
  EXPECT_EQ(settingCopies, 0) << "the settings outlived the password's decryption";
  // The text searched for is the key store's password: a whole run makes a store it opens.
  s.SetScenario(R"({"faults": {"SMAllocMem": {"delay": [0]}}})");
  ASSERT_EQ(s.Run("Invoke-HSAPKIHelper", opts).exitStatus, 0);
  std::optional<std::string> der = s.ReadFile("/etc/cim/varden/sysmgmt/HSA/rceclient.p12");
  ASSERT_TRUE(der.has_value());
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der->data());
  PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(p12, nullptr);
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_EQ(PKCS12_parse(p12, password.c_str(), &key, &cert, nullptr), 1);
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
  printf(
      "[ figures  ] key store password in the tool's memory before the certificate is sent: "
      "%d copies; of its two settings: %d copies\n",
      found, settingCopies);
}

}  // namespace
