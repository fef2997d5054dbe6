// CLI test harness, the clock: libfaketime found and put into a run's environment.
//
// libfaketime (last in the run's LD_PRELOAD, see run.cpp) and FAKETIME="+0 x1000" (or the
// run's own speed-up) are put only into the environment of the tool's own execve, after the
// privilege drop.
// libfaketime keeps a shared-memory object and a semaphore per process in /dev/shm and
// removes them only on a clean exit; the sandbox's private /dev/shm keeps those of killed
// runs off the host (where a stale pair makes a later process of the same pid fail), and
// the harness removes a run's pair when it collects the run.
#include "qxharness_internal.h"

#include <gtest/gtest.h>

namespace qxh {

namespace {

const std::string &FaketimeLibrary() {
  static const std::string lib = [] {
    std::vector<std::string> candidates;
    if (QXH_FAKETIME_LIB[0] != '\0') candidates.push_back(QXH_FAKETIME_LIB);
    if (QXH_LIB_ARCH[0] != '\0')
      candidates.push_back(std::string("/usr/lib/") + QXH_LIB_ARCH + "/faketime/libfaketime.so.1");
    candidates.push_back("/usr/lib/faketime/libfaketime.so.1");
    candidates.push_back("/usr/local/lib/faketime/libfaketime.so.1");
    for (const std::string &c : candidates)
      if (access(c.c_str(), R_OK) == 0) return c;
    return std::string();
  }();
  return lib;
}

}  // namespace

bool SetClockEnvironment(const RunOptions &opts, std::map<std::string, std::string> *env,
                         std::string *preload) {
  preload->clear();
  if (!opts.fastClock) return true;
  if (FaketimeLibrary().empty()) {
    ADD_FAILURE() << "qxharness: libfaketime.so.1 not found (Debian package faketime)";
    return false;
  }
  *preload = FaketimeLibrary();
  if (opts.clockSpeedup < 1) {
    ADD_FAILURE() << "qxharness: clockSpeedup must be at least 1, not " << opts.clockSpeedup;
    return false;
  }
  (*env)["FAKETIME"] = "+0 x" + std::to_string(opts.clockSpeedup);
  return true;
}

// Removes what libfaketime left in the sandbox's /dev/shm for a finished process.
void ForgetFaketime(const std::string &shmDir, pid_t pid) {
  if (shmDir.empty()) return;
  std::string id = std::to_string(pid);
  unlink((shmDir + "/faketime_shm_" + id).c_str());
  unlink((shmDir + "/sem.faketime_sem_" + id).c_str());
}

}  // namespace qxh
