// The remembered state (state.json): read freely, replaced whole under the platform lock.
//
// Every write keeps the previous content as state.json.prev (a hard link taken before the
// rename), so a state file broken from outside is recovered from the last good one; the
// broken file is kept as state.json.broken and the recovery is reported.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qxworld.h"
#include "qxworldio.h"

namespace qxw {

namespace {

enum StateLoad { STATE_LOADED, STATE_BROKEN, STATE_UNREADABLE };

// What a value of the state the platform reads back must be.
enum StateKind { STATE_COUNT, STATE_BYTE, STATE_FLAG, STATE_TEXT, STATE_OBJECT, STATE_LIST };

struct StateValue {
  const char *pPath;
  StateKind kind;
};

// The values the platform writes into the state and reads back. One of another kind, or a
// count out of range, was not written by the platform (a hand edit, a broken disk), and read
// as it is it would turn into some other number: the state is broken and recovered as a file
// that does not parse is. Keys not named here are left to their readers.
const StateValue kStateValues[] = {
    {"agent", STATE_OBJECT},
    {"agent.triageDebug", STATE_FLAG},
    {"bios", STATE_OBJECT},
    {"bios.controllerResets", STATE_COUNT},
    {"bios.fullPowerCyclePending", STATE_FLAG},
    {"bios.cpld", STATE_OBJECT},
    {"bios.cpld.index", STATE_BYTE},
    {"bios.cpld.armed", STATE_FLAG},
    {"controller", STATE_OBJECT},
    {"controller.oscStatus", STATE_TEXT},
    {"controller.lcLog", STATE_LIST},
    {"controller.attributes", STATE_OBJECT},
    {"controller.clientCert", STATE_TEXT},
    {"controller.serverCert", STATE_TEXT},
    {"controller.certTransfer", STATE_OBJECT},
    {"controller.certTransfer.total", STATE_COUNT},
    {"controller.certTransfer.received", STATE_COUNT},
    {"controller.certTransfer.data", STATE_TEXT},
};

// A count is one more than the last; the largest leaves room for that.
constexpr unsigned long long kStateCountMax = 0x7FFFFFFFFFFFFFFEULL;

bool StateValueFits(StateKind kind, const json &value) {
  switch (kind) {
    case STATE_COUNT:
    case STATE_BYTE:
      return value.is_number_unsigned() &&
             value.get<unsigned long long>() <= (kind == STATE_BYTE ? 0xFFULL : kStateCountMax);
    case STATE_FLAG:
      return value.is_boolean();
    case STATE_TEXT:
      return value.is_string();
    case STATE_OBJECT:
      return value.is_object();
    case STATE_LIST:
      return value.is_array();
  }
  return false;
}

// False with "<key>: <value> is not <what>" when a value of the table does not fit.
bool CheckStateValues(const json &state, std::string *pError) {
  static const char *const kWhat[] = {"a count (0 to 9223372036854775806)",
                                      "a byte (0 to 255)",
                                      "true or false",
                                      "a text",
                                      "an object",
                                      "an array"};
  static_assert(sizeof kWhat / sizeof kWhat[0] == STATE_LIST + 1, "one text per kind");
  for (const StateValue &v : kStateValues) {
    const json &value = ValueAt(state, v.pPath);
    if (value.is_null() || StateValueFits(v.kind, value)) continue;
    if (pError) {
      *pError = std::string(v.pPath) + ": " +
                value.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 60) +
                " is not " + kWhat[v.kind];
    }
    return false;
  }
  return true;
}

StateLoad LoadStateFile(const std::string &path, json *pState, std::string *pError) {
  std::string text;
  std::string error;
  if (!ReadWholeFile(path, &text, &error)) {
    int err = errno;
    if (err == ENOENT) {
      *pState = json::object();
      return STATE_LOADED;
    }
    if (pError) *pError = path + ": " + error;
    // Not a regular file (a FIFO, a directory): broken from outside, like bad content.
    return err == EINVAL ? STATE_BROKEN : STATE_UNREADABLE;
  }
  json parsed;
  if (!ParseJsonText(text, path, &parsed, pError)) return STATE_BROKEN;
  if (!parsed.is_object()) {
    if (pError) *pError = path + ": the state is not a JSON object";
    return STATE_BROKEN;
  }
  std::string why;
  if (!CheckStateValues(parsed, &why)) {
    if (pError) *pError = path + ": " + why;
    return STATE_BROKEN;
  }
  *pState = std::move(parsed);
  return STATE_LOADED;
}

// Called with the platform lock held, after state.json was found broken (`why`).
bool RecoverState(json *pState, const std::string &why) {
  std::string path = PlatformPath("state.json");
  std::string broken = path + ".broken";
  std::string prev = path + ".prev";
  if (rename(path.c_str(), broken.c_str()) != 0) {
    ReportProblem(why + "; it cannot be moved aside (" + strerror(errno) +
                  "), the state is left as it is");
    return false;
  }
  json recovered;
  std::string error;
  StateLoad fromPrev = LoadStateFile(prev, &recovered, &error);
  struct stat st;
  bool hadPrev = stat(prev.c_str(), &st) == 0;
  std::string how;
  if (fromPrev == STATE_LOADED && hadPrev) {
    how =
        "; the broken file is kept as state.json.broken and the state continues from "
        "state.json.prev";
  } else {
    recovered = json::object();
    how =
        "; the broken file is kept as state.json.broken and no earlier state exists, the state "
        "starts empty";
  }
  if (!ReplaceFileAtomically(path, recovered.dump(2) + "\n", 0644, &error)) {
    ReportProblem(why + how + ", but the recovered state cannot be written: " + error);
    return false;
  }
  ReportProblem(why + how);
  *pState = std::move(recovered);
  return true;
}

// Loads the state, recovering a broken file (the caller holds the lock when `locked`).
bool LoadState(json *pState, bool locked) {
  std::string path = PlatformPath("state.json");
  std::string error;
  StateLoad result = LoadStateFile(path, pState, &error);
  if (result == STATE_LOADED) return true;
  if (result == STATE_UNREADABLE) {
    ReportProblem(error);
    return false;
  }
  if (locked) return RecoverState(pState, error);
  std::string lockError;
  int lockFd = LockDirectory(PlatformDir(), true, &lockError);
  if (lockFd < 0) {
    ReportProblem(error + "; " + lockError);
    return false;
  }
  // Someone may have recovered it meanwhile.
  bool ok = LoadStateFile(path, pState, &error) == STATE_LOADED || RecoverState(pState, error);
  UnlockDirectory(lockFd);
  return ok;
}

}  // namespace

json StateRead() {
  PlatformDir();
  json state;
  if (!LoadState(&state, false)) return json::object();
  return state;
}

bool StateUpdate(const std::function<void(json &)> &change) {
  const std::string &dir = PlatformDir();
  std::string error;
  if (!EnsurePlatformDir(dir, &error)) {
    ReportProblem(error);
    return false;
  }
  int lockFd = LockDirectory(dir, true, &error);
  if (lockFd < 0) {
    ReportProblem(error);
    return false;
  }
  // Under the lock no other writer is at work: temporaries found now are of killed ones.
  RemoveStaleTemporaries(dir, "state.json");
  RemoveStaleTemporaries(dir, "state.json.prev");
  bool ok = false;
  json state;
  if (LoadState(&state, true)) {
    try {
      change(state);
      if (!state.is_object()) state = json::object();
      std::string text = state.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
      std::string path = dir + "/state.json";
      std::string prevTmp = path + ".prev.tmp." + std::to_string(getpid());
      unlink(prevTmp.c_str());
      if (link(path.c_str(), prevTmp.c_str()) == 0) {
        std::string prev = path + ".prev";
        // When state.json.prev already is state.json (a writer died between the two renames,
        // or the last replacement failed), rename does nothing and the link stays: removed.
        (void)rename(prevTmp.c_str(), prev.c_str());
        unlink(prevTmp.c_str());
      }
      ok = ReplaceFileAtomically(path, text, 0644, &error);
      if (!ok) ReportProblem(error);
    } catch (const std::exception &e) {
      ReportProblem(std::string("state change failed: ") + e.what());
    }
  }
  UnlockDirectory(lockFd);
  return ok;
}

}  // namespace qxw
