// Fuzz target: the world's scenario file. The input is the text of scenario.json; the world
// reads it afresh and answers a set of the keys the platform libraries ask for, and keys
// named by the document itself. Properties: no crash; a scenario that does not parse gives
// one error naming the file and every answer of it fails; one that parses answers every key
// (possibly null) without throwing.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_platform.h"
#include "qxworld.h"

namespace {

const char *const kKeys[] = {
    "agent.runningMode",
    "agent.collection.progress",
    "agent.collection.file.name",
    "agent.upload.connTest.code",
    "controller.present",
    "controller.fwVersion.major",
    "controller.ctlcfg",
    "controller.ipmi",
    "controller.attributes",
    "bios.hostInfo",
    "bios.structures.218",
    "bios.smbios.maxStructTotalSize",
    "esxi.begin",
    "faults.SMAllocMem.failAt",
    "/controller/attributes/BIOS.SataSettings.EmbSata",
    "",
    ".",
    "a..b",
    "/",
    "//x",
    "/~2/~1",
};

// Key paths found in the document: the first few object keys, one and two levels down.
void DocumentKeys(const qxw::json &doc, std::vector<std::string> *pKeys) {
  if (!doc.is_object()) return;
  for (auto it = doc.begin(); it != doc.end() && pKeys->size() < 40; ++it) {
    pKeys->push_back(it.key());
    if (!it->is_object()) continue;
    for (auto jt = it->begin(); jt != it->end() && pKeys->size() < 40; ++jt)
      pKeys->push_back(it.key() + "." + jt.key());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = qxfuzz::PlatformFile("platform/scenario.json");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  QXFUZZ_CHECK(fd >= 0, "scenario file");
  QXFUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size), "scenario write");
  close(fd);
  qxw::Reload();
  bool ok = qxw::ScenarioOk();
  std::string error = qxw::ScenarioError();
  QXFUZZ_CHECK(ok == error.empty(), "an unusable scenario has its report");
  if (!ok) {
    QXFUZZ_CHECK(error.find(path) != std::string::npos, "the report names the file");
    QXFUZZ_CHECK(error.find('\n') == std::string::npos, "the report is one line");
    QXFUZZ_CHECK(qxw::Scenario().is_null(), "no scenario when unusable");
    return 0;
  }
  std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
  DocumentKeys(qxw::Scenario(), &keys);
  for (const std::string &key : keys) {
    qxw::json a = qxw::Answer(key);
    qxw::json b = qxw::Answer(key);
    (void)qxw::PeekAnswer(key);
    (void)qxw::AnswerInt(key);
    (void)qxw::AnswerString(key);
    (void)qxw::ScenarioValue(key);
    (void)qxw::FaultHit(key);
    (void)qxw::FaultStatus(key, -1);
    if (!qxw::ScenarioValue(key).is_array()) QXFUZZ_CHECK(a == b, "a plain answer repeats");
  }
  (void)qxw::ControllerAttributes();
  std::string name;
  std::string value;
  (void)qxw::FindControllerAttribute("BIOS.SataSettings.EmbSata", &name, &value);
  return 0;
}
