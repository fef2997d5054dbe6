// Shared pieces of the reset and power tool tests: the two builds of each tool, scenario
// snippets and journal look-ups.
#ifndef RESET_TEST_COMMON_H
#define RESET_TEST_COMMON_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxharness.h"

namespace qxreset {

using qxh::json;

// A build of a tool: its binary and the back-end it runs.
struct Build {
  const char *binary;
  bool esxi;
};

inline const Build kResetBuilds[] = {{"Invoke-KorvoHardReset", true},
                                     {"Invoke-KorvoHardReset-direct", false}};
inline const Build kPowerBuilds[] = {{"Invoke-ACPowerCycle", true},
                                     {"Invoke-ACPowerCycle-direct", false}};

inline std::string Label(const Build &b, const std::string &label) {
  return std::string(b.binary) + " / " + label;
}

using qxh::Args;

// The SMM Security Mitigation setting of the controller.
inline std::string SmmScenario(const char *value) {
  return std::string(R"({"controller":{"attributes":{"bios.SysSecurity.SmmSecurityMitigation":")") +
         value + "\"}}}";
}

inline const char kXenOsRelease[] =
    "NAME=\"XenServer\"\nVERSION=\"7.1\"\nPRETTY_NAME=\"XenServer 7.1\"\n";
inline const char kPlainOsRelease[] = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";

// Journal records of `call` from library `lib`.
inline std::vector<json> Calls(const qxh::Sandbox &sb, const std::string &lib,
                               const std::string &call) {
  std::vector<json> out;
  for (const json &r : sb.JournalCalls(call)) {
    if (r.value("lib", "") == lib) out.push_back(r);
  }
  return out;
}

// Index of the first journal record matching lib and call at or after `from`, or -1.
inline long FindRecord(const std::vector<json> &journal, const std::string &lib,
                       const std::string &call, size_t from = 0) {
  for (size_t i = from; i < journal.size(); ++i) {
    if (journal[i].value("lib", "") == lib && journal[i].value("call", "") == call) return (long)i;
  }
  return -1;
}

// A run whose standard error must stay empty (the tools print on standard output only).
inline qxh::RunResult RunQuiet(qxh::Sandbox &sb, const std::string &tool,
                               const qxh::RunOptions &opts) {
  qxh::RunResult r = sb.Run(tool, opts);
  EXPECT_EQ(r.err, "") << tool << " wrote to standard error";
  return r;
}

inline size_t ControllerResets(const qxh::Sandbox &sb) {
  return sb.JournalCalls("controllerReset").size();
}

}  // namespace qxreset

#endif
