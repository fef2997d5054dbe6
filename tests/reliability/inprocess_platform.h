// A fresh platform directory for an in-process test case, with the scenario's keys over the
// defaults; removed again when the case ends.
#ifndef INPROCESS_PLATFORM_H
#define INPROCESS_PLATFORM_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qxsupapi.h"
#include "qxworld.h"

namespace qxrel {

class Platform {
 public:
  explicit Platform(const std::string &scenario) {
    const char *base = getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/qxrel-inproc.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    root_ = buf.data();
    dir_ = root_ + "/platform";
    setenv("QXHSA_PLATFORM_DIR", dir_.c_str(), 1);
    qxw::Reload();
    (void)SMHOSMIGetHSARunningMode();  // lays the directory out
    std::ofstream(dir_ + "/scenario.json") << (scenario.empty() ? "{}" : scenario);
    qxw::Reload();
  }
  ~Platform() {
    qxw::Reload();
    unsetenv("QXHSA_PLATFORM_DIR");
    std::string cmd = "rm -rf '" + root_ + "'";
    (void)!system(cmd.c_str());
  }
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The journal's records, of one call only when `call` is given.
  std::vector<nlohmann::json> Journal(const std::string &call = "") const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ + "/journal.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && (call.empty() || j.value("call", "") == call)) out.push_back(j);
    }
    return out;
  }

 private:
  std::string root_, dir_;
};

}  // namespace qxrel

#endif
