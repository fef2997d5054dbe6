// The world model shared by every emulated platform library: the platform directory, the
// scenario (what the agent service, the controller, the BIOS and the ESXi driver answer),
// the remembered state, the journal of calls, and injected faults.
//
// Internal to platform/: the tools never include this header. Nothing here throws.
#ifndef QXWORLD_H
#define QXWORLD_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Exported from libqxsupt.so.4, which carries the one world of a process for the other
// platform libraries and the tests; every other symbol of the world stays hidden.
#pragma GCC visibility push(default)
namespace qxw {

using json = nlohmann::json;

// The platform directory: $QXHSA_PLATFORM_DIR, else /var/lib/qxhsa-platform. A missing or
// empty directory is initialised with the default scenario on first use.
const std::string &PlatformDir();
// PlatformDir() + "/" + rel.
std::string PlatformPath(std::string_view rel);

// True when scenario.json was read and parsed. When it does not parse, one line naming the
// file and the position has been reported and every call of the platform fails.
bool ScenarioOk();

// The scenario value at a dotted key path ("agent.runningMode", "controller.fwVersion.major"),
// or a null json when absent. Read once per process. A path the schema does not hold (a
// misspelt read, which no default would ever reach) is reported once per path, naming the
// key and the library that read it, and reads as absent; so do the reads below.
const json &ScenarioValue(std::string_view keyPath);

// The answer of this call at a dotted key path: a plain value is returned as it is; an array
// yields one element per call in this process, the last element repeating. Null when absent.
json Answer(std::string_view keyPath);
// Answer() converted (a boolean as 1 or 0). The schema gives every key these are asked of a
// default and checks its type where the scenario is read, so there is no fallback here: 0 or
// "" only when the scenario is unusable.
long long AnswerInt(std::string_view keyPath);
std::string AnswerString(std::string_view keyPath);

// Appends one journal record: {"time": UTC with microseconds, "pid", "tool" (the program's
// name), "lib": lib,
// "call": call, <args...>, "status": status}. A record that cannot be written (full disk) is
// skipped; the call goes on.
void Journal(std::string_view lib, std::string_view call, json args, long long status);
// The fields every record begins with (and ends with: "status"), which no argument replaces.
bool IsRecordHead(std::string_view name);

// The remembered state (state.json). StateRead gives an empty object when none is stored.
// StateUpdate reads, lets `change` modify, and replaces the file under an exclusive lock,
// so that concurrent updates are never lost. False when the state could not be written.
json StateRead();
bool StateUpdate(const std::function<void(json &)> &change);

// Injected faults (scenario section "faults"). FaultHit counts the calls of `call` in this
// process and is true when this call is scripted to fail. FaultDelay sleeps as scripted
// before `call` goes on and returns the seconds it slept. Platform calls use both through
// the guard of qxcall.h.
bool FaultHit(std::string_view call);
double FaultDelay(std::string_view call);

// ---- Additions used by the platform libraries, hsaplatform and the tests ----

// The default scenario (a healthy, supported system), built from the schema (qxschema.h).
const json &DefaultScenario();

// Creates the platform directory layout in `dir` (scenario.json with the default scenario,
// install/ini, install/log, run/, agent/, the terms text) without replacing anything that
// exists. False with a one-line reason when it cannot.
bool InitPlatformDir(const std::string &dir, std::string *pError);

// Lays `dir` out as InitPlatformDir does only when it has no scenario.json: a directory in
// use keeps what its user removed. False with a one-line reason when it cannot.
bool EnsurePlatformDir(const std::string &dir, std::string *pError);

// The one-line report of an unusable scenario ("" while it is usable).
std::string ScenarioError();

// The scenario as the calls see it: the file's values merged over the default scenario.
// Null when the scenario is unusable.
const json &Scenario();

// Like Answer(), but does not use up an element: the element the last Answer() of this key
// gave, or the first one before any. Null when absent.
json PeekAnswer(std::string_view keyPath);

// Splits a key path: dotted ("agent.runningMode") or a JSON pointer ("/controller/attributes/
// BIOS.SataSettings.EmbSata") for keys that hold dots. False when empty or malformed.
bool SplitKeyPath(std::string_view keyPath, std::vector<std::string> *pParts);
// The value at a key path inside `root`, or null.
const json &ValueAt(const json &root, std::string_view keyPath);

// Objects are merged key by key, recursively; any other value of `patch` replaces.
void MergeInto(json &target, const json &patch);

// Changes scenario.json atomically under the platform lock: sets one value, or merges an
// object. False with a one-line reason (file unchanged) when it cannot.
bool ScenarioSet(std::string_view keyPath, const json &value, std::string *pError);
bool ScenarioMerge(const json &patch, std::string *pError);
// Removes one key from scenario.json (its default applies again); *pWasSet tells whether the
// file held it. A key the schema does not know is refused.
bool ScenarioUnset(std::string_view keyPath, bool *pWasSet, std::string *pError);

// The status a faulted call returns: faults.<call>.status, else `fallback`.
long long FaultStatus(std::string_view call, long long fallback);

// Reports a problem of the platform itself (not of the tool) as one line on standard error,
// "qxhsa-platform: <text>", once per distinct text in a process.
void ReportProblem(std::string_view text);

// Controller attributes (ctlcfg names such as "BIOS.SataSettings.EmbSata"): the scenario's
// "controller.attributes" overlaid by the values the world remembers in the state (same key),
// names compared without regard to case. Values are texts.
json ControllerAttributes();
// The attribute's stored name and value; false when there is none of that name.
bool FindControllerAttribute(std::string_view name, std::string *pName, std::string *pValue);
// Remembers a value in the state (under the existing spelling of the name, if any).
bool SetControllerAttribute(std::string_view name, const std::string &value);

// Forgets everything read in this process (platform directory, scenario, per-call counters,
// journal descriptor), so the next call starts afresh. For in-process tests.
void Reload();

}  // namespace qxw
#pragma GCC visibility pop

#endif
