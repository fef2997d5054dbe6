// Install path, directories and running a program: the real operating system.
#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "qxcall.h"
#include "qxsupapi.h"
#include "supt_internal.h"

// Looks up the install directory, creates directory paths and spawns programs, each through a C
// entry point whose body runs under qxw::Guarded. The three functions share one order: required
// pointers are checked, then call.Failed() is asked, and only after that is the real work done, so
// a failed call creates no directory and starts no process. Each path through a body ends by
// filling call.Args() and returning a status.
extern char **environ;

using qxsupt::kLib;
using qxsupt::Text;

extern "C" {

s32 SMGetPathByProductIDandType(u32 productID, u32 pathType, astring *pPath, u32 *pSize) {
  return qxw::Guarded(
      kLib, "SMGetPathByProductIDandType", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
        s32 status = SM_STATUS_FAILURE;
        std::string path;
        if (pPath == nullptr || pSize == nullptr) {
          status = SM_STATUS_NULL_ARGUMENT;
        } else if (call.Failed()) {
          status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
        } else if (productID != SM_PRODUCT_ID_HSA || pathType != SM_PATH_TYPE_INSTALL) {
          status = SM_STATUS_FAILURE;
        } else {
          path = qxw::PlatformPath("install");
          // The size counts the terminating null, so a 10-character path needs *pSize to be at
          // least 11. When the buffer is too small, both it and *pSize stay unchanged.
          if (path.size() + 1 > *pSize) {
            status = SM_STATUS_FAILURE;
          } else {
            memcpy(pPath, path.c_str(), path.size() + 1);
            *pSize = static_cast<u32>(path.size() + 1);
            status = SM_STATUS_SUCCESS;
          }
        }
        call.Args() = {{"productID", productID},
                       {"pathType", pathType},
                       {"path", status == 0 ? qxw::json(path) : qxw::json()}};
        return status;
      });
}

s32 SMMkDirExist(const astring *pDirectory) {
  return qxw::Guarded(kLib, "SMMkDirExist", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    if (pDirectory == nullptr || pDirectory[0] == '\0') {
      status = SM_STATUS_NULL_ARGUMENT;
    } else if (call.Failed()) {
      status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
    } else {
      std::string path(pDirectory);
      bool ok = true;
      // Makes every prefix that ends before a slash, then the whole path: "/a/b" gives "/a" at pos
      // 2 and "/a/b" at pos 4. Starting at 1 keeps a leading slash from yielding an empty prefix.
      for (size_t pos = 1; ok && pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string partial = path.substr(0, pos);
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) ok = false;
      }
      // mkdir also reports EEXIST for a plain file, so the result rests on what stat finds at the
      // full path, not on ok.
      struct stat st;
      status = (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? SM_STATUS_SUCCESS
                                                                     : SM_STATUS_FAILURE;
    }
    call.Args() = {{"directory", Text(pDirectory)}};
    return status;
  });
}

s32 SMSystem_s(const astring *pProgram, astring *const *ppArgs, astring *const *ppEnv,
               booln waitForChild, s32 *pErrorCode, s32 *pProcessID, booln searchPath,
               u32 reserved) {
  return qxw::Guarded(kLib, "SMSystem_s", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    (void)reserved;
    s32 status = SM_STATUS_FAILURE;
    qxw::json args = qxw::json::array();
    // ppArgs must end with a null pointer; both this loop and the spawn rely on it.
    if (ppArgs != nullptr) {
      for (size_t i = 0; ppArgs[i] != nullptr; ++i) args.push_back(ppArgs[i]);
    }
    if (pProgram == nullptr || pProgram[0] == '\0') {
      if (pErrorCode) *pErrorCode = EINVAL;
    } else if (call.Failed()) {
      status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
      if (pErrorCode) *pErrorCode = EIO;
    } else {
      // Without ppArgs the program name alone becomes argv[0]. A caller's own array must supply
      // argv[0] itself.
      astring *fallbackArgs[2] = {const_cast<astring *>(pProgram), nullptr};
      char *const *argv = ppArgs ? ppArgs : fallbackArgs;
      char *const *envp = ppEnv ? ppEnv : environ;
      pid_t pid = -1;
      int rc = searchPath ? posix_spawnp(&pid, pProgram, nullptr, nullptr, argv, envp)
                          : posix_spawn(&pid, pProgram, nullptr, nullptr, argv, envp);
      // posix_spawn returns its error number directly, so rc is reported rather than errno.
      if (rc != 0) {
        if (pErrorCode) *pErrorCode = rc;
      } else if (!waitForChild) {
        if (pProcessID) *pProcessID = pid;
        if (pErrorCode) *pErrorCode = 0;
        status = 0;
      } else {
        int waitStatus = 0;
        pid_t got;
        do {
          got = waitpid(pid, &waitStatus, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
          if (pErrorCode) *pErrorCode = errno;
        } else {
          if (pProcessID) *pProcessID = pid;
          if (pErrorCode) *pErrorCode = 0;
          // This is the raw wait status, not the exit code: on Linux, a child that exits with 3
          // gives 768.
          status = waitStatus;
        }
      }
    }
    call.Args() = {{"program", Text(pProgram)},
                   {"args", args},
                   {"waitForChild", waitForChild},
                   {"searchPath", searchPath}};
    return status;
  });
}

}  // extern "C"
