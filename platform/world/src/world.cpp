// The world model: platform directory, scenario, answers and faults.
#include "qxworld.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>

#include "qxschema.h"
#include "qxworldio.h"
#include "world_internal.h"

namespace qxw {

// Supplies the configured behaviour of platform calls: which values they answer, which of them
// fail and how long they wait. The first read resolves the platform directory, lays it out if
// needed, loads scenario.json and merges it over the schema defaults; later reads use that cached
// copy. Answers and faults are picked by per-process call counters kept in the same cache, so the
// order of calls matters. Changes go to the file under the platform lock and mark the cached copy
// stale. Reload drops the cache, counters included.
extern const char *const kDefaultTermsText;

namespace {

constexpr const char *kDefaultPlatformDir = "/var/lib/qxhsa-platform";
// The agent's terms text, relative to the platform directory.
constexpr const char *kTermsFile = "install/ini/triageEula.txt";
// The key store password settings of the default platform (install/ini/qxhsapki.ini).
const char kDefaultKeyStoreSettings[] =
    "[Client Key Store]\n"
    "pEncodeKey=dD2f8YIzFxlWQry+Jxlckwzn49NST9uUAYhbgFXwTU8=\n"
    "pEncryptPass=M16hGPp+SvNEvBa6KA1axA==\n";

// What this process knows of the platform: the resolved directory, the merged scenario or the
// error of its load, and the call counters. The counters outlive a scenario change; replacing the
// whole struct, as Reload does, starts them again. The std::less<> comparators let a string_view
// be looked up without building a string.
struct WorldCache {
  bool dirResolved = false;
  std::string dir;
  bool scenarioLoaded = false;
  bool scenarioOk = false;
  json scenario;
  std::string scenarioError;
  std::map<std::string, size_t, std::less<>> answerCounts;
  std::map<std::string, size_t, std::less<>> hitCounts;
  std::map<std::string, size_t, std::less<>> delayCounts;
  std::set<std::string, std::less<>> readsChecked;  // key paths read, looked up in the schema
  std::set<std::string, std::less<>> reported;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
WorldCache &Cache() {
  static WorldCache cache;
  return cache;
}

// One shared null lets the functions that return references answer "absent". A caller cannot tell
// it from a null stored in the scenario.
const json &NullJson() {
  static const json kNull;
  return kNull;
}

// The element of an answer for the `index`-th call (0-based): arrays are used one element
// per call with the last repeating; empty arrays answer null.
json ElementFor(const json &value, size_t index) {
  if (!value.is_array()) return value;
  if (value.empty()) return json();
  // With [0, 5], indexes 0, 1 and 2 give 0, 5 and 5.
  return value[index < value.size() ? index : value.size() - 1];
}

// Creates the path one prefix at a time: "/a/b" tries "/a", then "/a/b"; the empty prefix before
// the leading slash is skipped.
bool MkDirs(const std::string &path, mode_t mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    pos = slash + 1;
  }
  struct stat st;
  // EEXIST is accepted above even when the name belongs to a regular file, so the end result must
  // be checked to be a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` with `content` unless it exists; the content appears whole or not at all.
bool CreateFileOnce(const std::string &path, const std::string &content, mode_t mode) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing and is left in place.
  if (lstat(path.c_str(), &st) == 0) return true;
  std::string tmp = path + ".init." + std::to_string(getpid());
  unlink(tmp.c_str());  // left by a crashed process that had this pid
  if (!WriteWholeFile(tmp, content, mode, false)) return false;
  // link fails when the name is taken, where rename would overwrite it. If another process creates
  // the file first, EEXIST is a success and its content stays.
  bool ok = link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  unlink(tmp.c_str());
  return ok;
}

// An install directory without the terms text (agent.termsFile false): a regular file of
// that name is removed; a link or a directory there is left as it is.
void WithholdTermsFile(const std::string &dir) {
  // Reads the cached scenario, so LoadScenario must have stored the merged document before it
  // calls this.
  const json &value = ValueAt(Cache().scenario, "agent.termsFile");
  if (!value.is_boolean()) {
    if (!value.is_null())
      ReportProblem(dir + "/scenario.json: agent.termsFile: expected true or false");
    return;
  }
  if (value.get<bool>()) return;
  std::string path = dir + "/" + kTermsFile;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}

// Loads scenario.json once per process.
void LoadScenario() {
  WorldCache &c = Cache();
  if (c.scenarioLoaded) return;
  // Set before the work, so a failed load is settled too: later reads get the same error without
  // opening the file again, until Reload or a successful scenario change.
  c.scenarioLoaded = true;
  c.scenarioOk = false;
  const std::string &dir = PlatformDir();
  std::string path = dir + "/scenario.json";
  std::string error;
  if (!EnsurePlatformDir(dir, &error)) {
    c.scenarioError = error;
    ReportProblem(c.scenarioError);
    return;
  }
  std::string text;
  if (!ReadWholeFile(path, &text, &error, kScenarioMaxBytes)) {
    c.scenarioError = path + ": " + error;
    ReportProblem(c.scenarioError);
    return;
  }
  json parsed;
  if (!ParseJsonText(text, path, &parsed, &error)) {
    c.scenarioError = error;
    ReportProblem(c.scenarioError);
    return;
  }
  if (!CheckScenarioShape(parsed, path, &error)) {
    c.scenarioError = error;
    ReportProblem(c.scenarioError);
    return;
  }
  // The file needs to hold just what differs from the defaults. The merge works on a copy, and the
  // cache is filled after the checks have passed, so a refused file never becomes the scenario.
  json merged = DefaultScenario();
  MergeInto(merged, parsed);
  c.scenario = std::move(merged);
  c.scenarioOk = true;
  WithholdTermsFile(dir);
}

}  // namespace

// ---- platform directory ----

const std::string &PlatformDir() {
  WorldCache &c = Cache();
  if (!c.dirResolved) {
    // An unset and an empty variable both select the default directory. The result is kept, so a
    // later change of the environment has no effect before Reload. Trailing slashes are dropped
    // because paths are made by appending "/" and a name; a lone "/" stays.
    const char *env = getenv("QXHSA_PLATFORM_DIR");
    c.dir = (env != nullptr && env[0] != '\0') ? env : kDefaultPlatformDir;
    while (c.dir.size() > 1 && c.dir.back() == '/') c.dir.pop_back();
    c.dirResolved = true;
  }
  return c.dir;
}

std::string PlatformPath(std::string_view rel) {
  std::string path = PlatformDir();
  path += '/';
  path += rel;
  return path;
}

const json &DefaultScenario() {
  static const json kDefault = SchemaDefaults();
  return kDefault;
}

// Can be repeated on a directory that is partly laid out: existing directories are passed over and
// existing files keep their content.
bool InitPlatformDir(const std::string &dir, std::string *pError) {
  static const char *const kDirs[] = {"",     "/install", "/install/ini", "/install/log",
                                      "/run", "/agent"};
  for (const char *sub : kDirs) {
    std::string path = dir + sub;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (!MkDirs(path, 0755)) {
      if (pError) *pError = path + ": cannot create the platform directory: " + strerror(errno);
      return false;
    }
  }
  if (!CreateFileOnce(dir + "/scenario.json", DefaultScenario().dump(2) + "\n", 0644)) {
    if (pError) *pError = dir + "/scenario.json: cannot create: " + strerror(errno);
    return false;
  }
  if (!CreateFileOnce(dir + "/" + kTermsFile, kDefaultTermsText, 0644)) {
    if (pError) *pError = dir + "/" + kTermsFile + ": cannot create: " + strerror(errno);
    return false;
  }
  // The key store password settings of the default platform (password "Qx4k"; see the
  // agent crypto library in platform/README.md), readable by the owner only.
  if (!CreateFileOnce(dir + "/install/ini/qxhsapki.ini", kDefaultKeyStoreSettings, 0600)) {
    if (pError) *pError = dir + "/install/ini/qxhsapki.ini: cannot create: " + strerror(errno);
    return false;
  }
  return true;
}

bool EnsurePlatformDir(const std::string &dir, std::string *pError) {
  struct stat st;
  // The presence of scenario.json alone marks a directory as laid out. A terms text removed by
  // WithholdTermsFile is therefore not put back by the next call that comes through here.
  if (lstat((dir + "/scenario.json").c_str(), &st) == 0) return true;
  return InitPlatformDir(dir, pError);
}

// ---- scenario ----

bool ScenarioOk() {
  LoadScenario();
  return Cache().scenarioOk;
}

std::string ScenarioError() {
  LoadScenario();
  return Cache().scenarioOk ? std::string() : Cache().scenarioError;
}

// After a failed load this is null, not the defaults, so reads find nothing. The reference points
// into the cache: do not hold it across a scenario change or Reload, since the next load replaces
// the document.
const json &Scenario() {
  LoadScenario();
  return Cache().scenarioOk ? Cache().scenario : NullJson();
}

// Accepts two spellings: dotted ("a.b") and, with a leading slash, JSON pointer ("/a/b"). The
// pointer form can name keys that hold dots or slashes: "/a.b/c~1d" gives "a.b" and "c/d". On
// failure *pParts is left untouched.
bool SplitKeyPath(std::string_view keyPath, std::vector<std::string> *pParts) {
  std::vector<std::string> parts;
  if (keyPath.empty()) return false;
  if (keyPath[0] == '/') {
    size_t pos = 1;
    while (pos <= keyPath.size()) {
      size_t slash = keyPath.find('/', pos);
      if (slash == std::string_view::npos) slash = keyPath.size();
      std::string raw(keyPath.substr(pos, slash - pos));
      std::string part;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
          part += raw[i + 1] == '0' ? '~' : '/';
          ++i;
        } else if (raw[i] == '~') {
          // A "~" not followed by 0 or 1 is no valid escape, and the whole path is refused.
          return false;
        } else {
          part += raw[i];
        }
      }
      parts.push_back(part);
      pos = slash + 1;
    }
  } else {
    size_t pos = 0;
    while (pos <= keyPath.size()) {
      size_t dot = keyPath.find('.', pos);
      if (dot == std::string_view::npos) dot = keyPath.size();
      // Refuses empty parts, so "a..b", ".a" and "a." are not key paths. The pointer form does
      // allow them: "/a/" gives "a" and an empty key.
      if (dot == pos) return false;
      parts.emplace_back(keyPath.substr(pos, dot - pos));
      pos = dot + 1;
    }
  }
  *pParts = std::move(parts);
  return true;
}

// Walks down from root by object key or array index: "list.1" is the second element of list. A bad
// path, a missing key and a step into a plain value all give the shared null.
const json &ValueAt(const json &root, std::string_view keyPath) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, &parts)) return NullJson();
  const json *node = &root;
  for (const std::string &part : parts) {
    if (node->is_object()) {
      auto it = node->find(part);
      if (it == node->end()) return NullJson();
      node = &*it;
    } else if (node->is_array()) {
      if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
        return NullJson();
      // An index too large for the type comes back from strtoul as the largest value, which the
      // range check then turns into absent.
      size_t index = strtoul(part.c_str(), nullptr, 10);
      if (index >= node->size()) return NullJson();
      node = &(*node)[index];
    } else {
      return NullJson();
    }
  }
  return *node;
}

// Objects merge key by key, everything else is replaced whole, arrays too: {"a":{"x":1,"y":2}}
// with {"a":{"x":5}} becomes {"a":{"x":5,"y":2}}. A null in the patch is stored as null; it does
// not remove the key.
void MergeInto(json &target, const json &patch) {
  if (!patch.is_object() || !target.is_object()) {
    target = patch;
    return;
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto found = target.find(it.key());
    if (found != target.end() && found->is_object() && it->is_object()) {
      MergeInto(*found, *it);
    } else {
      target[it.key()] = *it;
    }
  }
}

namespace {

// The value a library reads at `keyPath`. A path the schema does not hold is a misspelt read
// (the schema's default would never reach it): it is reported once per path, with the
// library or program whose code at `caller` made the read, and reads as absent.
const json &ReadValue(std::string_view keyPath, const void *caller) {
  WorldCache &c = Cache();
  // The path is noted before the schema check, so the lookup and the dladdr call are done once per
  // path, whatever their result.
  if (c.readsChecked.find(keyPath) == c.readsChecked.end()) {
    c.readsChecked.emplace(keyPath);
    if (!IsScenarioKey(keyPath)) {
      Dl_info info;
      std::string reader = "an unknown library";
      if (dladdr(caller, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
        reader = info.dli_fname;
        reader.erase(0, reader.rfind('/') + 1);
      }
      ReportProblem("\"" + LogText(keyPath, 256) + "\", read by " + reader +
                    ", is not a scenario key");
    }
  }
  return ValueAt(Scenario(), keyPath);
}

json ReadAnswer(std::string_view keyPath, const void *caller) {
  const json &value = ReadValue(keyPath, caller);
  // An absent value does not advance the counter. Counters go by the path as spelt, so "a.b" and
  // "/a/b" are counted apart.
  if (value.is_null()) return json();
  WorldCache &c = Cache();
  auto it = c.answerCounts.find(keyPath);
  if (it == c.answerCounts.end()) it = c.answerCounts.emplace(std::string(keyPath), 0).first;
  size_t index = it->second++;
  return ElementFor(value, index);
}

}  // namespace

// Each read names its caller's code (the return address) for the report of a misspelt key.

const json &ScenarioValue(std::string_view keyPath) {
  return ReadValue(keyPath, __builtin_return_address(0));
}

json Answer(std::string_view keyPath) { return ReadAnswer(keyPath, __builtin_return_address(0)); }

// Gives the answer last handed out, without using one up. After two calls of Answer on [1, 2, 3],
// used is 2 and index 1 gives 2; before the first call it shows the first element.
json PeekAnswer(std::string_view keyPath) {
  const json &value = ReadValue(keyPath, __builtin_return_address(0));
  if (value.is_null()) return json();
  WorldCache &c = Cache();
  auto it = c.answerCounts.find(keyPath);
  size_t used = it == c.answerCounts.end() ? 0 : it->second;
  return ElementFor(value, used == 0 ? 0 : used - 1);
}

// Uses ReadAnswer, not Answer, because the return address must be taken in the function the
// library called. Booleans become 1 or 0; text, fractions and an absent value become 0, though the
// answer still counts as used unless it was absent.
long long AnswerInt(std::string_view keyPath) {
  json value = ReadAnswer(keyPath, __builtin_return_address(0));
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return 0;
}

std::string AnswerString(std::string_view keyPath) {
  json value = ReadAnswer(keyPath, __builtin_return_address(0));
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Reads, changes and replaces the file while holding the lock, so two writers cannot lose each
// other's changes. It works on the file's own content, not the cached merge, so defaults are not
// written into it.
static bool ChangeScenarioFile(const std::function<void(json &)> &change, std::string *pError) {
  const std::string &dir = PlatformDir();
  std::string error;
  if (!EnsurePlatformDir(dir, &error)) {
    if (pError) *pError = error;
    return false;
  }
  int lockFd = LockDirectory(dir, true, &error);
  if (lockFd < 0) {
    if (pError) *pError = error;
    return false;
  }
  bool ok = false;
  std::string path = dir + "/scenario.json";
  RemoveStaleTemporaries(dir, "scenario.json");
  std::string text;
  json scenario;
  if (!ReadWholeFile(path, &text, &error, kScenarioMaxBytes)) {
    error = path + ": " + error;
  } else if (!ParseJsonText(text, path, &scenario, &error)) {
    // error set
  } else if (!CheckScenarioShape(scenario, path, &error)) {
    // error set
  } else {
    try {
      change(scenario);
      // The shape is checked again after the change: one that would make the file unloadable is
      // refused and the old file stays.
      if (!CheckScenarioShape(scenario, path, &error)) {
        // error set
      } else {
        ok = ReplaceFileAtomically(
            path, scenario.dump(2, ' ', false, json::error_handler_t::replace) + "\n", 0644,
            &error);
      }
    } catch (const std::exception &e) {
      error = path + ": " + e.what();
    }
  }
  UnlockDirectory(lockFd);
  if (!ok && pError) *pError = error;
  if (ok) {
    // The next read loads the new file. Answer and fault counters go on from where they were.
    Cache().scenarioLoaded = false;
  }
  return ok;
}

bool ScenarioSet(std::string_view keyPath, const json &value, std::string *pError) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, &parts)) {
    if (pError) *pError = std::string("not a key path: \"") + std::string(keyPath) + "\"";
    return false;
  }
  return ChangeScenarioFile(
      [&](json &scenario) {
        json *node = &scenario;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
          // Whatever stands in the way and is not an object, an array included, gives way to an
          // empty object. A key just created by the line below is null and becomes an object here
          // on the next round.
          if (!node->is_object()) *node = json::object();
          node = &(*node)[parts[i]];
        }
        if (!node->is_object()) *node = json::object();
        (*node)[parts.back()] = value;
      },
      pError);
}

bool ScenarioUnset(std::string_view keyPath, bool *pWasSet, std::string *pError) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(keyPath, &parts)) {
    if (pError) *pError = std::string("not a key path: \"") + std::string(keyPath) + "\"";
    return false;
  }
  // Builds a document holding just this path with a null at its end, to have the schema judge the
  // keys. Only errors whose text contains "not a" refuse the removal, so the wording of
  // CheckScenarioKeys matters here.
  json probe = json::object();
  json *node = &probe;
  for (const std::string &part : parts) node = &(*node)[part];
  *node = nullptr;
  std::string error;
  if (!CheckScenarioKeys(probe, &error) && error.find("not a") != std::string::npos) {
    if (pError) *pError = error;
    return false;
  }
  *pWasSet = false;
  return ChangeScenarioFile(
      [&](json &scenario) {
        json *at = &scenario;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
          // A missing parent means there is nothing to remove: the change ends with *pWasSet false
          // and is still a success.
          if (!at->is_object() || !at->contains(parts[i])) return;
          at = &(*at)[parts[i]];
        }
        if (at->is_object() && at->erase(parts.back()) > 0) *pWasSet = true;
      },
      pError);
}

bool ScenarioMerge(const json &patch, std::string *pError) {
  if (!patch.is_object()) {
    if (pError) *pError = "the scenario change is not a JSON object";
    return false;
  }
  return ChangeScenarioFile([&](json &scenario) { MergeInto(scenario, patch); }, pError);
}

// ---- problems ----

void ReportProblem(std::string_view text) {
  WorldCache &c = Cache();
  // The same text is reported once per process, so a problem met on every call does not flood the
  // console. Reload forgets what was reported.
  if (c.reported.find(text) != c.reported.end()) return;
  c.reported.emplace(text);
  std::string line = "qxhsa-platform: ";
  line += text;
  line += '\n';
  // Standard error: the tools' own console is standard output, and this line is the
  // platform's, not the tool's.
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

// ---- faults ----

bool FaultHit(std::string_view call) {
  // With an unusable scenario every call fails, and none is numbered.
  if (!ScenarioOk()) return true;
  // The pointer form keeps a call name with dots as one key.
  const json &fault = ValueAt(Scenario(), "/faults/" + std::string(call));
  WorldCache &c = Cache();
  auto it = c.hitCounts.find(call);
  if (it == c.hitCounts.end()) it = c.hitCounts.emplace(std::string(call), 0).first;
  // Counted before the fault is looked at, so calls without a fault are numbered too.
  size_t number = ++it->second;  // this call's number in the process, from 1
  if (fault.is_null()) return false;
  if (fault.is_boolean()) return fault.get<bool>();
  if (!fault.is_object()) return false;
  // The conditions add up: failAt names call numbers, failFrom a first failing one, fail an
  // element per call. With failAt [1, 4] and failFrom 6, calls 1, 4, 6 and later fail. An object
  // with none of them, such as a status alone, fails nothing.
  bool hit = false;
  auto failAt = fault.find("failAt");
  if (failAt != fault.end()) {
    if (failAt->is_number_unsigned() || failAt->is_number_integer()) {
      hit = hit || failAt->get<long long>() == static_cast<long long>(number);
    } else if (failAt->is_array()) {
      for (const json &n : *failAt) {
        if ((n.is_number_unsigned() || n.is_number_integer()) &&
            n.get<long long>() == static_cast<long long>(number)) {
          hit = true;
        }
      }
    }
  }
  auto failFrom = fault.find("failFrom");
  if (failFrom != fault.end() &&
      (failFrom->is_number_unsigned() || failFrom->is_number_integer())) {
    hit = hit || static_cast<long long>(number) >= failFrom->get<long long>();
  }
  auto fail = fault.find("fail");
  if (fail != fault.end()) {
    // The number counts from 1 and elements from 0. With [false, true] the first call passes and
    // every later one fails, as the last element repeats.
    json element = ElementFor(*fail, number - 1);
    if (element.is_boolean()) hit = hit || element.get<bool>();
  }
  return hit;
}

// Does not count a call, so it can be asked after FaultHit without shifting the numbers. A fault
// given as plain true has no status and yields the fallback.
long long FaultStatus(std::string_view call, long long fallback) {
  const json &status = ValueAt(Scenario(), "/faults/" + std::string(call) + "/status");
  if (status.is_number_integer() || status.is_number_unsigned()) return status.get<long long>();
  return fallback;
}

double FaultDelay(std::string_view call) {
  if (!ScenarioOk()) return 0;
  const json &delay = ValueAt(Scenario(), "/faults/" + std::string(call) + "/delay");
  WorldCache &c = Cache();
  // Delays have their own counter, so FaultHit and FaultDelay may be called in either order for
  // the same call.
  auto it = c.delayCounts.find(call);
  if (it == c.delayCounts.end()) it = c.delayCounts.emplace(std::string(call), 0).first;
  size_t index = it->second++;
  json element = ElementFor(delay, index);
  if (!element.is_number()) return 0;
  double seconds = element.get<double>();
  // Written as a negation so that NaN is turned away together with zero and negative values.
  if (!(seconds > 0)) return 0;
  struct timespec ts;
  // 1.5 seconds become 1 second and 500000000 nanoseconds. An interrupted nanosleep writes the
  // time left back into ts, so the loop sleeps just the remainder.
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return seconds;
}

// ---- reload ----

void Reload() {
  // Closes the journal and clears its failure marks, so one that could not be opened before is
  // tried again, in the directory resolved afresh.
  ForgetJournal();
  Cache() = WorldCache();
}

}  // namespace qxw
