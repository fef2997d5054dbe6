// Allocation-failure sweep: the main path of every tool is run again and again with the N-th
// SMAllocMem of the process failing, N = 1, 2, ... until a run makes fewer than N
// allocations (its journal shows no failed allocation; that run must then match the healthy
// one). Every run must end normally (no signal, nothing on standard error) with a status
// and console output that the tool's rules give for the allocation that failed, recognised
// by its size, and must leave nothing behind: the collection tool's instance event released
// (a following run is not refused), no partial copy, the agent's collection file removed
// once fetched, no key store after a failed provisioning, the feature store unchanged by a
// failed switch.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qxharness.h"
#include "qxtest_qxhsacfg_texts.h"
#include "qxtest_reset_texts.h"
#include "qxtest_trc_texts.h"
#include "reliability_common.h"

namespace {

using qxh::json;
using qxrel::Exists;
using qxrel::FileSize;
using qxrel::MergeScenario;

enum OutputRule {
  OUT_HEALTHY,  // the healthy run's output, unchanged
  OUT_EMPTY,    // nothing at all
  OUT_PREFIX,   // a prefix of the healthy run's output, then `text` (the failure's own message)
  OUT_BEFORE,   // the healthy run's output up to (without) its first `text`
  OUT_EXACT,    // exactly `text`
};

// What may follow the failure of one allocation, recognised by its size and, where the run
// takes several blocks of one size, by which of them it is (1 = the first; 0 = any).
struct Rule {
  std::vector<long long> sizes;
  int occurrence;
  const char *what;
  std::vector<int> statuses;  // exit statuses allowed (low eight bits)
  OutputRule out;
  std::string text;
};

struct Outcome {
  qxh::RunResult r;
  int n = 0;
  bool faultHit = false;
  long long failedSize = -1;
  int occurrence = 0;      // the failed block is the occurrence-th of its size in the run
  size_t allocations = 0;  // SMAllocMem calls of the run
};

// One tool run to sweep, written with designated initialisers: a field left out keeps the
// default below.
struct SweepCase {
  const char *label = nullptr;
  const char *tool = nullptr;
  std::vector<std::string> args = {};
  std::map<std::string, std::string> env = {};
  std::string stdinData = {};
  std::string scenario = {};
  int healthyStatus = 0;
  bool realClock = false;
  std::function<void(qxh::Sandbox &)> setup = nullptr;
  std::vector<Rule> rules = {};
  // Checks what the run left behind, given its outcome.
  std::function<void(qxh::Sandbox &, const Outcome &)> post = nullptr;
};

// Time stamps ("Sun Dec 20 20:55:52 2026") vary between runs; every other byte is compared.
bool IsStampAt(const std::string &s, size_t at) {
  static const char kShape[] =
      "Aaa Aaa #9 99:99:99 9999";  // A upper, a lower, 9 digit, # blank or digit
  const size_t n = sizeof kShape - 1;
  if (at + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[at + i]);
    switch (kShape[i]) {
      case 'A':
        if (!isupper(c)) return false;
        break;
      case 'a':
        if (!islower(c)) return false;
        break;
      case '9':
        if (!isdigit(c)) return false;
        break;
      case '#':
        if (c != ' ' && !isdigit(c)) return false;
        break;
      default:
        if (c != static_cast<unsigned char>(kShape[i])) return false;
    }
  }
  return true;
}

std::string Normalise(const std::string &out) {
  std::string result;
  for (size_t i = 0; i < out.size();) {
    if (IsStampAt(out, i)) {
      result += "<time>";
      i += 24;
    } else {
      result += out[i++];
    }
  }
  return result;
}

Outcome RunOnce(const SweepCase &c, int n) {
  json faults = json::object();
  if (n > 0) faults = {{"faults", {{"SMAllocMem", {{"failAt", json::array({n})}}}}}};
  qxh::Sandbox s(MergeScenario(c.scenario, faults));
  if (c.setup) c.setup(s);
  qxh::RunOptions o;
  o.args = c.args;
  o.env = c.env;
  o.stdinData = c.stdinData;
  o.fastClock = !c.realClock;
  Outcome oc;
  oc.n = n;
  oc.r = s.Run(c.tool, o);
  std::vector<json> allocs = s.JournalCalls("SMAllocMem");
  oc.allocations = allocs.size();
  for (const json &rec : allocs) {
    if (rec.contains("block") && rec["block"].is_null()) {
      oc.faultHit = true;
      oc.failedSize = rec.value("size", -1LL);
      for (const json &before : allocs) {
        if (before.value("size", -2LL) == oc.failedSize) ++oc.occurrence;
        if (&before == &rec) break;
      }
    }
  }
  if (c.post) c.post(s, oc);
  return oc;
}

const Rule *FindRule(const SweepCase &c, long long size, int occurrence) {
  for (const Rule &r : c.rules)
    for (long long sz : r.sizes)
      if (sz == size && (r.occurrence == 0 || r.occurrence == occurrence)) return &r;
  return nullptr;
}

// Runs the sweep of one case; returns the number of faults injected.
int Sweep(const SweepCase &c) {
  SCOPED_TRACE(c.label);
  Outcome healthy = RunOnce(c, 0);
  EXPECT_EQ(healthy.r.exitStatus, c.healthyStatus) << c.label << " healthy run: " << healthy.r.out;
  EXPECT_EQ(healthy.r.err, "") << c.label;
  // The healthy run's allocation count bounds the sweep (a failure path allocates less).
  const size_t allocations = healthy.allocations;
  const std::string healthyOut = Normalise(healthy.r.out);
  int injected = 0;
  for (int n = 1;; ++n) {
    if (n > static_cast<int>(allocations) + 1) {
      ADD_FAILURE() << c.label << ": run " << n
                    << " still hits the fault, more allocations than the " << allocations
                    << " of the healthy run";
      break;
    }
    Outcome oc = RunOnce(c, n);
    std::string where = std::string(c.label) + ", allocation " + std::to_string(n) + " (size " +
                        std::to_string(oc.failedSize) + " #" + std::to_string(oc.occurrence) + ")";
    EXPECT_EQ(oc.r.termSignal, 0) << where;
    EXPECT_FALSE(oc.r.timedOut) << where;
    EXPECT_EQ(oc.r.err, "") << where;
    std::string out = Normalise(oc.r.out);
    if (!oc.faultHit) {
      // Fewer than n allocations: the sweep is over, and this run is the healthy one.
      EXPECT_EQ(oc.r.exitStatus, c.healthyStatus) << where;
      EXPECT_EQ(out, healthyOut) << where;
      EXPECT_EQ(static_cast<size_t>(n - 1), allocations) << where;
      break;
    }
    ++injected;
    const Rule *rule = FindRule(c, oc.failedSize, oc.occurrence);
    if (rule == nullptr) {
      ADD_FAILURE() << where << ": no rule for an allocation of this size; output: " << oc.r.out;
      continue;
    }
    where += std::string(" [") + rule->what + "]";
    bool statusAllowed = false;
    for (int st : rule->statuses) statusAllowed = statusAllowed || st == oc.r.exitStatus;
    EXPECT_TRUE(statusAllowed) << where << ": exit status " << oc.r.exitStatus << "\n" << oc.r.out;
    switch (rule->out) {
      case OUT_HEALTHY:
        EXPECT_EQ(out, healthyOut) << where;
        break;
      case OUT_EMPTY:
        EXPECT_EQ(out, "") << where;
        break;
      case OUT_PREFIX:
        EXPECT_TRUE(qxrel::EndsWith(out, rule->text) &&
                    qxrel::StartsWith(healthyOut, out.substr(0, out.size() - rule->text.size())))
            << where << ": output\n"
            << oc.r.out;
        break;
      case OUT_BEFORE: {
        size_t at = healthyOut.find(rule->text);
        EXPECT_NE(at, std::string::npos) << where << ": marker not in the healthy output";
        EXPECT_EQ(out, healthyOut.substr(0, at)) << where;
        break;
      }
      case OUT_EXACT:
        EXPECT_EQ(out, rule->text) << where;
        break;
    }
  }
  printf("[ sweep    ] %s: %d allocation faults injected\n", c.label, injected);
  return injected;
}

// ------------------------------------------------------------------ collection tool

const char kTrc[] = "Invoke-TriageCollection";
const char kTrcDest[] = "/tmp/TSR_Collection.zip";
const char kNoFaults[] = R"({"faults": {"SMAllocMem": {"failAt": []}}})";

// The collection tool leaves nothing behind: the agent's file is gone (fetched files are
// removed at clean-up), a copy exists only after a success and then whole, and the instance
// event is free for the next run, which succeeds.
void TrcPost(qxh::Sandbox &s, const Outcome &oc, const SweepCase &c) {
  const bool upload = !c.args.empty();
  std::string where = "collection, allocation " + std::to_string(oc.n);
  EXPECT_FALSE(Exists(s.PlatformDir() + "/agent/TSR_Collection.zip"))
      << where << ": agent file left";
  if (!upload) {
    if (oc.r.exitStatus == 0)
      EXPECT_EQ(FileSize(s.HostPath(kTrcDest)), 65536) << where;
    else
      EXPECT_FALSE(Exists(s.HostPath(kTrcDest))) << where << ": partial copy left";
  }
  if (oc.n == 0) return;
  s.SetScenario(kNoFaults);
  qxh::RunOptions again;
  again.args = c.args;
  again.env = c.env;
  again.stdinData = c.stdinData;
  qxh::RunResult next = s.Run(kTrc, again);
  EXPECT_EQ(next.exitStatus, 0) << where << ": the following run\n" << next.out;
}

const std::string kSaved = "\n" + qxtest::trc::Text(TRC_LOCAL_SAVE_PATH);
const std::string kJobStarted = qxtest::trc::Line(TRC_COLLECTION_IN_PROGRESS);
const std::string kUploadStarted = qxtest::trc::Line(TRC_UPLOAD_START, "Upload to Varden");
const std::string kUploaded = qxtest::trc::Line(TRC_UPLOAD_SUCCESS, "TSR_Collection.zip");
const std::string kInternal = qxtest::trc::Line(TRC_INTERNAL_ERROR);

SweepCase TrcSaveCase() {
  return {
      .label = "collection, default save",
      .tool = kTrc,
      .rules =
          {
              // Job identifier, progress text, collection path: 272, silent, before the job.
              {{64, 4}, 0, "job buffer", {16}, OUT_EMPTY, ""},
              {{256}, 1, "collection path buffer", {16}, OUT_EMPTY, ""},
              // The destination: 272, silent, after the fetch.
              {{256}, 2, "destination buffer", {16}, OUT_BEFORE, kSaved},
              // The destination's file-name buffer: the path is not formed, -1, silent.
              {{256}, 3, "file-name buffer", {255}, OUT_BEFORE, kSaved},
              // Argument array of a controller-log event: logging never changes the run.
              {{8, 16}, 0, "event argument array", {0}, OUT_HEALTHY, ""},
          },
      .post = [](qxh::Sandbox &s, const Outcome &oc) { TrcPost(s, oc, TrcSaveCase()); },
  };
}

SweepCase TrcUploadCase() {
  return {
      .label = "collection, upload",
      .tool = kTrc,
      .args = {"-u"},
      .rules =
          {
              // The registration query of the terms step: status 1, nothing printed.
              {{417}, 1, "registration query", {1}, OUT_EMPTY, ""},
              // The connectivity test and its status poll: 272, silent.
              {{417}, 2, "connectivity-test request", {16}, OUT_BEFORE, kJobStarted},
              {{417}, 3, "connectivity-test status request", {16}, OUT_BEFORE, kJobStarted},
              {{64, 4, 256}, 0, "job buffer", {16}, OUT_BEFORE, kJobStarted},
              // The upload request and its status poll: 272, silent.
              {{471}, 0, "upload request", {16}, OUT_BEFORE, kUploadStarted},
              {{417}, 4, "upload status request", {16}, OUT_BEFORE, kUploaded},
              {{8, 16}, 0, "event argument array", {0}, OUT_HEALTHY, ""},
          },
      .post = [](qxh::Sandbox &s, const Outcome &oc) { TrcPost(s, oc, TrcUploadCase()); },
  };
}

// An unregistered system whose terms are accepted at the question: the terms step's own
// allocations (INI buffers, terms path, answer line) print console message 1 and give 1.
SweepCase TrcTermsCase() {
  return {
      .label = "collection, upload with the terms accepted",
      .tool = kTrc,
      .args = {"-u"},
      .stdinData = "y\n",
      .scenario = R"({"agent": {"upload": {"registration": {"isSystemRegistered": 0}}}})",
      .setup =
          [](qxh::Sandbox &s) {
            s.WriteFile(s.PlatformDir() + "/install/ini/triageEula.txt", "TERMS\n");
            s.ReplaceProgram("more", "#!/bin/sh\nexec cat -- \"$1\"\n");
          },
      .rules =
          {
              {{417}, 1, "registration query", {1}, OUT_EMPTY, ""},
              // After the terms step's four INI buffers: the collection path buffer.
              {{256}, 6, "collection path buffer", {16}, OUT_BEFORE, kJobStarted},
              {{256, 512, 257}, 0, "terms step buffer", {1}, OUT_PREFIX, kInternal},
              {{417}, 2, "connectivity-test request", {16}, OUT_BEFORE, kJobStarted},
              {{417}, 3, "connectivity-test status request", {16}, OUT_BEFORE, kJobStarted},
              {{64, 4}, 0, "job buffer", {16}, OUT_BEFORE, kJobStarted},
              {{471}, 0, "upload request", {16}, OUT_BEFORE, kUploadStarted},
              {{417}, 4, "upload status request", {16}, OUT_BEFORE, kUploaded},
              {{8, 16}, 0, "event argument array", {0}, OUT_HEALTHY, ""},
          },
      .post = [](qxh::Sandbox &s, const Outcome &oc) { TrcPost(s, oc, TrcTermsCase()); },
  };
}

// ------------------------------------------------------------------ provisioning tool

const char kKeyStore[] = "/etc/cim/varden/sysmgmt/HSA/rceclient.p12";

void MakeHsaDir(qxh::Sandbox &s) {
  std::string path = s.HostPath("/etc/cim/varden/sysmgmt/HSA");
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    mkdir(path.substr(0, pos).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

SweepCase PkiInstallCase(bool probeFails) {
  // The flow fails with -1 and no key store when the password cannot be had (its settings'
  // path, its buffer) or the certificate cannot be put in PEM form; the capability update
  // after a successful send only loses its key (its result is not examined). Nothing is
  // printed either way.
  std::vector<long long> pemSizes;
  for (long long sz = 600; sz <= 4096; ++sz) pemSizes.push_back(sz);
  // A probe refused with another status than "no certificate transfer" takes a 512-byte
  // message buffer first: without it the flow ends at once with 272.
  const int first512 = probeFails ? 2 : 1;
  std::vector<Rule> rules = {
      {{512}, first512, "password settings path", {255}, OUT_EMPTY, ""},
      {{256}, 1, "password settings directory", {255}, OUT_EMPTY, ""},
      {{256}, 2, "key store password buffer", {255}, OUT_EMPTY, ""},
      {{512}, first512 + 1, "capability path", {0}, OUT_EMPTY, ""},
      {{256}, 3, "capability directory", {0}, OUT_EMPTY, ""},
      {pemSizes, 0, "PEM buffer", {255}, OUT_EMPTY, ""},
  };
  if (probeFails) rules.push_back({{512}, 1, "probe failure message", {16}, OUT_EMPTY, ""});
  return {
      .label =
          probeFails ? "provisioning, -install after a failed probe" : "provisioning, -install",
      .tool = "Invoke-HSAPKIHelper",
      .args = {"-install"},
      // The controller answers the probe (a store of the four bytes "test") with 0xC0.
      .scenario =
          probeFails
              ? R"({"controller": {"ipmi": {"c0 db 00 01 04 00 04 00 00 00 74 65 73 74": "c0"}}})"
              : "",
      .realClock = true,
      .setup = MakeHsaDir,
      .rules = rules,
      .post =
          [first512](qxh::Sandbox &s, const Outcome &oc) {
            bool store = Exists(s.HostPath(kKeyStore));
            EXPECT_EQ(store, oc.r.exitStatus == 0)
                << "provisioning, allocation " << oc.n << ": key store present " << store;
            // "TRUE" is recorded after a success unless the update itself lost its memory.
            std::string ini =
                s.ReadFile(s.PlatformDir() + "/install/ini/qxhsady64.ini").value_or("");
            bool recorded = ini.find("TLSCapable=TRUE") != std::string::npos;
            bool updateFailed = oc.failedSize == 512 ? oc.occurrence == first512 + 1
                                                     : oc.failedSize == 256 && oc.occurrence == 3;
            EXPECT_EQ(recorded, oc.r.exitStatus == 0 && !updateFailed)
                << "provisioning, allocation " << oc.n << ":\n"
                << ini;
          },
  };
}

// ------------------------------------------------------------------ reset and power tools

long long ControllerResets(const qxh::Sandbox &s) {
  json st = s.State();
  const json *p = &st;
  for (const char *k : {"bios", "controllerResets"}) {
    if (!p->is_object() || !p->contains(k)) return 0;
    p = &(*p)[k];
  }
  return p->is_number() ? p->get<long long>() : 0;
}

bool PowerCyclePending(const qxh::Sandbox &s) {
  json st = s.State();
  return st.is_object() && st.contains("bios") && st["bios"].value("fullPowerCyclePending", false);
}

// The reset happened exactly when the run says so, and the log request holds every key but
// the one whose block failed (none at all when its path could not be formed). The path's
// two 256-byte blocks are the first ones of that size from `firstPathRank` on.
void ResetPost(qxh::Sandbox &s, const Outcome &oc, int firstPathRank) {
  std::string where = "hard reset, allocation " + std::to_string(oc.n);
  EXPECT_EQ(ControllerResets(s), oc.r.exitStatus == 0 ? 1 : 0)
      << where << ": exit " << oc.r.exitStatus;
  if (oc.r.exitStatus != 0) return;
  std::string ini = s.ReadFile(s.PlatformDir() + "/install/ini/qxhsaireset.ini").value_or("");
  bool pathFailed =
      oc.failedSize == 256 && oc.occurrence >= firstPathRank && oc.occurrence <= firstPathRank + 1;
  struct Key {
    const char *name;
    long long blockSize;  // the size of its value's block (the user "root" or the time), or 0
  } keys[] = {{"username=", 7}, {"datetime=", 31}, {"logging_required=", 0}};
  for (const Key &k : keys) {
    bool expected = !pathFailed && !(k.blockSize != 0 && oc.failedSize == k.blockSize);
    EXPECT_EQ(ini.find(std::string("\n") + k.name) != std::string::npos, expected)
        << where << ": key " << k.name << "\n"
        << ini;
  }
}

const std::string kResetFailed = qxtest::khr::Text(KHR_MSG_RESET_FAILED) + "\n";

SweepCase ResetEsxiCase() {
  return {
      .label = "hard reset -F (ESXi back-end)",
      .tool = "Invoke-KorvoHardReset",
      .args = {"-F"},
      // The time value's block size depends on the zone's name.
      .env = {{"TZ", "UTC"}},
      .rules =
          {
              // The SMM query's reply: a failed query counts as not enabled, callback 16 resets.
              {{32}, 0, "SMM query reply", {0}, OUT_HEALTHY, ""},
              // The log request's INI path blocks and key values: skipped, the reset stands.
              {{256, 7, 31}, 0, "log request block", {0}, OUT_HEALTHY, ""},
          },
      .post = [](qxh::Sandbox &s, const Outcome &oc) { ResetPost(s, oc, 1); },
  };
}

SweepCase ResetDirectCase() {
  return {
      .label = "hard reset -F (direct back-end)",
      .tool = "Invoke-KorvoHardReset-direct",
      .args = {"-F"},
      // The time value's block size depends on the zone's name.
      .env = {{"TZ", "UTC"}},
      .rules =
          {
              // Feature structure check (272: the WMI route is not tried, the calling interface is).
              {{20}, 0, "feature structure buffer", {0}, OUT_HEALTHY, ""},
              // Descriptor structure buffer and DATableInfo: the descriptor is not located.
              {{19, 16}, 0, "descriptor buffer", {4}, OUT_EXACT, kResetFailed},
              // Xen check's line buffer (answer 0), log request blocks (keys skipped).
              {{256, 7, 31}, 0, "line buffer or log request block", {0}, OUT_HEALTHY, ""},
          },
      .post = [](qxh::Sandbox &s, const Outcome &oc) { ResetPost(s, oc, 2); },
  };
}

const char kPendingState[] = R"({"bios": {"fullPowerCyclePending": true}})";

SweepCase PowerCase(const char *label, const char *option, bool pendingBefore, int healthy,
                    long long messageSize, bool pendingAfter) {
  std::vector<Rule> rules = {
      // Xen check's line buffer (answer 0) and the SMM query's reply (not enabled).
      {{256, 32}, 0, "line buffer or SMM query reply", {healthy}, OUT_HEALTHY, ""},
  };
  // The success message: "exit 0 with nothing further" (the BIOS state has changed).
  if (messageSize > 0) rules.push_back({{messageSize}, 0, "success message", {0}, OUT_EMPTY, ""});
  return {
      .label = label,
      .tool = "Invoke-ACPowerCycle",
      .args = {option},
      .healthyStatus = healthy,
      .setup =
          [pendingBefore](qxh::Sandbox &s) {
            if (pendingBefore) s.WriteFile(s.PlatformDir() + "/state.json", kPendingState);
          },
      .rules = rules,
      .post =
          [pendingAfter, label](qxh::Sandbox &s, const Outcome &oc) {
            EXPECT_EQ(PowerCyclePending(s), pendingAfter) << label << ", allocation " << oc.n;
          },
  };
}

// ------------------------------------------------------------------ configuration tool

const char kCfgScenario[] = R"({"controller": {"fwVersion": {"major": 5}}})";
const std::string kEnableFailed = qxtest::cfg::Text(QXHSACFG_MSG_ENABLE_FAILED) + "\n";
const std::string kDisableFailed = qxtest::cfg::Text(QXHSACFG_MSG_DISABLE_FAILED) + "\n";

std::string StoreText(const qxh::Sandbox &s) {
  return s.ReadFile(s.PlatformDir() + "/install/ini/qxcs.ini").value_or("");
}

SweepCase CfgCase(bool enable) {
  const std::string failed = enable ? kEnableFailed : kDisableFailed;
  std::vector<Rule> rules = {
      // The AHCI query's reply: its status (272) lets the command go on.
      {{18}, 0, "AHCI query reply", {0}, OUT_HEALTHY, ""},
      // Copies of the arguments: the command ends without a message.
      {{51}, 0, "argument copy", {16, 255}, OUT_EMPTY, ""},
      // The switch's working texts (the log text of "enabled" or "disabled", its message
      // id): 272 before anything is saved.
      {{67, 68, 8}, 0, "switch working text", {16}, OUT_EXACT, failed},
  };
  // The SMART query's reply: the question fails (-1), reported through the final report.
  if (enable) rules.push_back({{30}, 0, "SMART query reply", {255}, OUT_EXACT, failed});
  return {
      .label = enable ? "qxhsacfg -c true" : "qxhsacfg -c false",
      .tool = "qxhsacfg",
      .args = {"-c", enable ? "true" : "false"},
      .scenario = kCfgScenario,
      .setup =
          [enable](qxh::Sandbox &s) {
            if (!enable)
              s.WriteFile(s.PlatformDir() + "/install/ini/qxcs.ini",
                          "[qxcsfphistoricsmartlog]\nfeature.enabled=1\n");
          },
      .rules = rules,
      .post =
          [enable](qxh::Sandbox &s, const Outcome &oc) {
            bool on = StoreText(s).find("feature.enabled=1") != std::string::npos;
            bool expected = oc.r.exitStatus == 0 ? enable : !enable;
            EXPECT_EQ(on, expected) << "qxhsacfg, allocation " << oc.n << ": store\n"
                                    << StoreText(s);
          },
  };
}

// ------------------------------------------------------------------ utilities

const char kFeatureText[] = "\"Korvo.Embedded.1#ServiceModule.1#ServiceModuleEnable=1\"";

SweepCase OsmiFeatureCase() {
  return {
      .label = "qxhosmicli feature text",
      .tool = "qxhosmicli",
      .args = {"0", "2", kFeatureText},
      .rules = {{{53},
                 0,
                 "FQDD copy",
                 {1},
                 OUT_EXACT,
                 std::string("EnableDisableFeature: Entry, ") + kFeatureText + "\nfailure!\n"}},
  };
}

SweepCase PlainCase(const char *label, const char *tool, std::vector<std::string> args) {
  return {
      .label = label,
      .tool = tool,
      .args = std::move(args),
  };
}

TEST(AllocSweep, CollectionSave) { Sweep(TrcSaveCase()); }
TEST(AllocSweep, CollectionUpload) { Sweep(TrcUploadCase()); }
TEST(AllocSweep, CollectionUploadWithTerms) { Sweep(TrcTermsCase()); }
TEST(AllocSweep, ProvisioningInstall) {
  Sweep(PkiInstallCase(false));
  Sweep(PkiInstallCase(true));
}
TEST(AllocSweep, HardResetEsxi) { Sweep(ResetEsxiCase()); }
TEST(AllocSweep, HardResetDirect) { Sweep(ResetDirectCase()); }

TEST(AllocSweep, PowerCycle) {
  Sweep(PowerCase("power cycle request", "request", false, 0, 228, true));
  Sweep(PowerCase("power cycle cancel", "cancel", true, 0, 156, false));
  Sweep(PowerCase("power cycle get-status", "get-status", false, 0, 0, false));
}

TEST(AllocSweep, ConfigurationSwitch) {
  Sweep(CfgCase(true));
  Sweep(CfgCase(false));
}

TEST(AllocSweep, Utilities) {
  Sweep(OsmiFeatureCase());
  Sweep(PlainCase("hsasmartlog", "hsasmartlog", {"/tmp/smart"}));
  Sweep(PlainCase("hsamutlogger", "hsamutlogger", {"Feature", "details"}));
  Sweep(PlainCase("kcsrelay", "kcsrelay", {"2", "20", "18", "1"}));
}

}  // namespace
