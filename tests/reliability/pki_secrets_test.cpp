// The provisioning tool's key store password, in process: the buffer the agent crypto library
// decrypts it into is wiped before it goes back to the support library, on success and on
// every failure of "-install", and it goes back before the certificate leaves for the
// controller. The tool's module is compiled into this program (its entry point renamed);
// each "-install" case runs in a child process with a private mount namespace whose /etc is
// a tmpfs, so the key store path of the tool is private to the case. The key store itself is
// replaced whole: a run killed in the middle of its write, or whose write fails, never
// leaves a partial store in its place (the DER writer is interposed to fail or to die).
#include <dirent.h>
#include <dlfcn.h>
#include <openssl/pkcs12.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "free_watch.h"
#include "qxtest_fixture.h"
#include "hsacrypto.h"
#include "pkihelper.h"
#include "qxsupapi.h"
#include "qxworld.h"

namespace {

using json = nlohmann::json;

// What the decryption was given: the destination block and the password it left there.
const void *g_pPasswordBlock = nullptr;
size_t g_passwordLength = 0;

}  // namespace

extern "C" s32 HsaLXPBKDF2PasswordDecrypt(astring *pPassword, const u8 *pEncrypted,
                                          u32 encryptedLen, const u8 *pKey) {
  static auto real = reinterpret_cast<s32 (*)(astring *, const u8 *, u32, const u8 *)>(
      dlsym(RTLD_NEXT, "HsaLXPBKDF2PasswordDecrypt"));
  s32 status = real(pPassword, pEncrypted, encryptedLen, pKey);
  g_pPasswordBlock = pPassword;
  g_passwordLength = pPassword != nullptr ? strnlen(pPassword, HSA_CRYPTO_PASSWORD_BUFFER_SIZE) : 0;
  return status;
}

namespace {

// How the key store's DER form is written: as OpenSSL writes it, cut in half by a kill of
// the writing process, or refused.
enum KeyStoreWrite { KEYSTORE_WRITE_REAL = 0, KEYSTORE_WRITE_KILLED, KEYSTORE_WRITE_FAILS };
KeyStoreWrite g_keyStoreWrite = KEYSTORE_WRITE_REAL;

}  // namespace

extern "C" int i2d_PKCS12_fp(FILE *fp, const PKCS12 *p12) {
  static auto real =
      reinterpret_cast<int (*)(FILE *, const PKCS12 *)>(dlsym(RTLD_NEXT, "i2d_PKCS12_fp"));
  if (g_keyStoreWrite == KEYSTORE_WRITE_REAL) return real(fp, p12);
  if (g_keyStoreWrite == KEYSTORE_WRITE_KILLED) {
    unsigned char *der = nullptr;
    int len = i2d_PKCS12(p12, &der);
    if (len > 0) fwrite(der, 1, static_cast<size_t>(len / 2), fp);
    fflush(fp);
    raise(SIGKILL);
  }
  return 0;
}

namespace {

std::string BlockText(const void *p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

using qxtest::Platform;

// The content of the password block when it was released; false when it was not released.
bool PasswordAtRelease(std::string *pContent) {
  for (const qxrel::FreedBlock &b : qxrel::FreedBlocks()) {
    if (b.block == g_pPasswordBlock) {
      *pContent = b.content;
      return true;
    }
  }
  return false;
}

TEST(PkiSecrets, ReleasedPasswordIsWiped) {
  Platform platform("");
  astring *pPassword = nullptr;
  ASSERT_EQ(PKI_GetKeyStorePassword(&pPassword), 0);
  ASSERT_NE(pPassword, nullptr);
  EXPECT_EQ(static_cast<const void *>(pPassword), g_pPasswordBlock);
  EXPECT_GT(strlen(pPassword), 0u) << "a password was obtained";
  qxrel::ForgetFreed();
  PKI_ReleasePassword(pPassword);
  std::string content;
  ASSERT_TRUE(PasswordAtRelease(&content));
  EXPECT_EQ(content.size(), 256u);
  EXPECT_TRUE(qxrel::AllZero(content));
}

TEST(PkiSecrets, PasswordBufferOfAFailedDecryptionIsWiped) {
  // The settings of another installation: they decode, the decryption fails.
  Platform platform("");
  qxrel::ForgetFreed();
  g_pPasswordBlock = nullptr;
  std::string ini = getenv("QXHSA_PLATFORM_DIR") + std::string("/install/ini/qxhsapki.ini");
  std::ofstream(ini)
      << "[Client Key Store]\npEncodeKey=eD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTU8=\n"
         "pEncryptPass=M16hGPp+SvNEvBa6KA1axA==\n";
  astring *pPassword = nullptr;
  EXPECT_NE(PKI_GetKeyStorePassword(&pPassword), 0);
  EXPECT_EQ(pPassword, nullptr);
  ASSERT_NE(g_pPasswordBlock, nullptr) << "the decryption was reached";
  std::string content;
  ASSERT_TRUE(PasswordAtRelease(&content));
  EXPECT_TRUE(qxrel::AllZero(content));
}

// ------------------------------------------------------------------ the whole -install

// Runs `body` in a child with a private mount namespace and a tmpfs over /etc (holding the
// tool's key store directory unless `noDirectory`); the child's test failures fail the case.
void InPrivateEtc(bool noDirectory, const std::function<void()> &body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = unshare(CLONE_NEWNS) == 0 &&
              mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("qxrel-etc", "/etc", "tmpfs", 0, "mode=0755,size=4m") == 0;
    if (!ok) {
      fprintf(stdout, "private /etc: %s\n", strerror(errno));
      _exit(2);
    }
    if (!noDirectory) {
      for (const char *d : {"/etc/cim", "/etc/cim/varden", "/etc/cim/varden/sysmgmt",
                            "/etc/cim/varden/sysmgmt/HSA"})
        mkdir(d, 0755);
    }
    // Only this child's own results count (the parent's earlier cases are inherited).
    const ::testing::TestResult *pResult =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int before = pResult->total_part_count();
    body();
    bool failed = false;
    for (int i = before; i < pResult->total_part_count(); ++i)
      failed = failed || pResult->GetTestPartResult(i).failed();
    fflush(stdout);
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the case's process ended by a signal";
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed in its process (see above)";
}

TEST(PkiSecrets, InstallWipesThePasswordOnEveryPathAndBeforeTheCertificateIsSent) {
  struct Case {
    const char *label;
    const char *scenario;
    bool noDirectory;  // the key store cannot be written
    s32 status;
  } cases[] = {
      {"provisioned", "", false, 0},
      {"key store not writable", "", true, -1},
      // The probe and the first chunk of the certificate go through, then the controller is gone.
      {"certificate not accepted", R"({"faults": {"QXHIPMCommandRetry": {"failFrom": 3}}})", false,
       -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    InPrivateEtc(c.noDirectory, [&c] {
      Platform platform(c.scenario);
      qxrel::ForgetFreed();
      g_pPasswordBlock = nullptr;
      g_passwordLength = 0;
      EXPECT_EQ(SMQXHSAClientCertGenerateAndDispatch(), c.status) << c.label;
      ASSERT_NE(g_pPasswordBlock, nullptr) << c.label << ": the password was obtained";
      EXPECT_GT(g_passwordLength, 0u) << c.label;
      std::string content;
      ASSERT_TRUE(PasswordAtRelease(&content)) << c.label << ": the password block was released";
      EXPECT_TRUE(qxrel::AllZero(content))
          << c.label << ": the password is wiped before the release";
      // Released before any exchange that follows the decryption (the certificate's).
      std::vector<json> journal = platform.Journal();
      size_t decrypted = journal.size(), released = journal.size(), sentAfter = journal.size();
      for (size_t i = 0; i < journal.size(); ++i) {
        std::string call = journal[i].value("call", "");
        if (call == "HsaLXPBKDF2PasswordDecrypt" && decrypted == journal.size()) decrypted = i;
        if (call == "SMFreeMem" && journal[i].value("block", "") == BlockText(g_pPasswordBlock) &&
            i > decrypted && released == journal.size())
          released = i;
        if (call == "QXHIPMCommandRetry" && i > decrypted && sentAfter == journal.size())
          sentAfter = i;
      }
      ASSERT_LT(decrypted, journal.size()) << c.label;
      EXPECT_LT(released, journal.size()) << c.label;
      if (c.status == 0) {
        ASSERT_LT(sentAfter, journal.size()) << c.label << ": the certificate was sent";
        EXPECT_LT(released, sentAfter) << c.label << ": the password outlived its use";
      }
    });
  }
}

// ------------------------------------------------------------------ no core of the tool

}  // namespace

int Invoke_HSAPKIHelper_main(int argc, char **argv);

namespace {

TEST(PkiSecrets, ToolIsNotDumpableFromItsStart) {
  // In a child: the entry point's first step (before the integrity check, which refuses this
  // test program) makes the process non-dumpable.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
    int before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    char tool[] = "Invoke-HSAPKIHelper", word[] = "-none";
    char *argv[] = {tool, word, nullptr};
    (void)Invoke_HSAPKIHelper_main(2, argv);
    int after = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    _exit(before == 1 && after == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "dumpable before the entry point, not after it";
}

// ------------------------------------------------------------------ the key store replaced whole

const char kKeyStoreDir[] = "/etc/cim/varden/sysmgmt/HSA";

using qxtest::ReadText;

std::vector<std::string> KeyStoreTemporaries() {
  return qxtest::ListDir(kKeyStoreDir, PKI_KEYSTORE_TEMP_PREFIX);
}

TEST(PkiKeyStore, KillAtTheWriteLeavesTheOldStoreAndTheNextRunSweepsItsTemporary) {
  InPrivateEtc(false, [] {
    Platform platform("");
    ASSERT_EQ(SMQXHSAClientCertGenerateAndDispatch(), 0);
    const std::string old = ReadText(PKI_CLIENT_KEYSTORE_PATH);
    ASSERT_FALSE(old.empty());
    // A second -install, killed halfway through writing the new store.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      g_keyStoreWrite = KEYSTORE_WRITE_KILLED;
      (void)SMQXHSAClientCertGenerateAndDispatch();
      _exit(3);  // not reached: the write kills the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(ReadText(PKI_CLIENT_KEYSTORE_PATH), old) << "the old store is intact";
    std::vector<std::string> left = KeyStoreTemporaries();
    ASSERT_EQ(left.size(), 1u) << "the killed writer's half-written temporary";
    struct stat st;
    ASSERT_EQ(stat((std::string(kKeyStoreDir) + "/" + left[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "owner-only from its creation";
    // The next run replaces the store and sweeps the dead writer's temporary.
    ASSERT_EQ(SMQXHSAClientCertGenerateAndDispatch(), 0);
    std::string fresh = ReadText(PKI_CLIENT_KEYSTORE_PATH);
    EXPECT_FALSE(fresh.empty());
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(KeyStoreTemporaries().empty());
    ASSERT_EQ(stat(PKI_CLIENT_KEYSTORE_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  });
}

TEST(PkiKeyStore, FailedWriteFailsTheRunAndLeavesNoTemporary) {
  InPrivateEtc(false, [] {
    Platform platform("");
    g_keyStoreWrite = KEYSTORE_WRITE_FAILS;
    testing::internal::CaptureStdout();
    s32 status = SMQXHSAClientCertGenerateAndDispatch();
    std::string out = testing::internal::GetCapturedStdout();
    g_keyStoreWrite = KEYSTORE_WRITE_REAL;
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "");
    struct stat st;
    EXPECT_NE(lstat(PKI_CLIENT_KEYSTORE_PATH, &st), 0) << "a failed run leaves no key store";
    EXPECT_TRUE(KeyStoreTemporaries().empty());
    EXPECT_TRUE(platform.Journal("QXHIPMCommandRetry").size() <= 1u)
        << "no certificate was sent after the probe";
  });
}

}  // namespace
