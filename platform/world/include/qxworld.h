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

#include <nlohmann/json.hpp>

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
// or a null json when absent. Read once per process.
const json &ScenarioValue(std::string_view keyPath);

// The answer of this call at a dotted key path: a plain value is returned as it is; an array
// yields one element per call in this process, the last element repeating. Null when absent.
json Answer(std::string_view keyPath);
// Answer() converted, or `fallback` when absent or of another type.
long long AnswerInt(std::string_view keyPath, long long fallback);
std::string AnswerString(std::string_view keyPath, std::string_view fallback);

// Appends one journal record: {"lib": lib, "call": call, <args...>, "status": status}.
// A record that cannot be written (full disk) is skipped; the call goes on.
void Journal(std::string_view lib, std::string_view call, json args, long long status);

// The remembered state (state.json). StateRead gives an empty object when none is stored.
// StateUpdate reads, lets `change` modify, and replaces the file under an exclusive lock,
// so that concurrent updates are never lost. False when the state could not be written.
json StateRead();
bool StateUpdate(const std::function<void(json &)> &change);

// Injected faults (scenario section "faults"). FaultHit counts the calls of `call` in this
// process and is true when this call is scripted to fail. FaultDelay sleeps as scripted
// before `call` goes on.
bool FaultHit(std::string_view call);
void FaultDelay(std::string_view call);

}  // namespace qxw

#endif
