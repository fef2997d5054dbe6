// The world model: platform directory, scenario, answers, journal, state and faults.
#include "qxworld.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>

#include "qxschema.h"
#include "qxworldio.h"

namespace qxw {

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
  int journalFd = -1;
  bool journalOpenFailed = false;
  bool journalNeedsBreak = false;
  bool journalRotationFailed = false;
  std::set<std::string, std::less<>> reported;
};

WorldCache &Cache() {
  static WorldCache cache;
  return cache;
}

const json &NullJson() {
  static const json kNull;
  return kNull;
}

// Line and column (both from 1) of a byte offset in `text`.
void LineColumn(const std::string &text, size_t byte, size_t *pLine, size_t *pColumn) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < text.size() && i + 1 < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  *pLine = line;
  *pColumn = column;
}

// Byte offset of the first '[' or '{' nested deeper than kJsonMaxDepth (outside strings), or
// npos. Text that is not JSON is left to the parser to report.
size_t TooDeepAt(const std::string &text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (inString) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        inString = false;
      }
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > kJsonMaxDepth) return i;
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string::npos;
}

// The element of an answer for the `index`-th call (0-based): arrays are used one element
// per call with the last repeating; empty arrays answer null.
json ElementFor(const json &value, size_t index) {
  if (!value.is_array()) return value;
  if (value.empty()) return json();
  return value[index < value.size() ? index : value.size() - 1];
}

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
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` with `content` unless it exists; the content appears whole or not at all.
bool CreateFileOnce(const std::string &path, const std::string &content, mode_t mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return true;
  std::string tmp = path + ".init." + std::to_string(getpid());
  unlink(tmp.c_str());  // left by a crashed process that had this pid
  if (!WriteWholeFile(tmp, content, mode, false)) return false;
  bool ok = link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  unlink(tmp.c_str());
  return ok;
}

// An install directory without the terms text (agent.termsFile false): a regular file of
// that name is removed; a link or a directory there is left as it is.
void WithholdTermsFile(const std::string &dir) {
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
  json merged = DefaultScenario();
  MergeInto(merged, parsed);
  c.scenario = std::move(merged);
  c.scenarioOk = true;
  WithholdTermsFile(dir);
}

}  // namespace

// ---- small file helpers shared by the platform ----

int OpenRegularFile(const std::string &path, int flags, mode_t mode, std::string *pError) {
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    if (pError) *pError = strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    if (pError)
      *pError = err == EINVAL ? std::string("not a regular file") : std::string(strerror(err));
    errno = err;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

bool ReadWholeFile(const std::string &path, std::string *pText, std::string *pError,
                   size_t maxBytes) {
  int fd = OpenRegularFile(path, O_RDONLY, 0, pError);
  if (fd < 0) return false;
  // A file over the limit is refused by its size before anything is read, or, when it grows
  // while it is read, at the read that passes the limit.
  auto tooLarge = [&] {
    if (pError) *pError = "larger than " + std::to_string(maxBytes) + " bytes";
    errno = EFBIG;
    return false;
  };
  std::string text;
  struct stat st;
  bool haveSize = fstat(fd, &st) == 0 && st.st_size > 0;
  if (haveSize && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    close(fd);
    return tooLarge();
  }
  if (haveSize && st.st_size < (1 << 26)) text.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (pError) *pError = strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxBytes - text.size()) {
      ok = tooLarge();
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  int err = errno;
  close(fd);
  explicit_bzero(buf, sizeof buf);
  if (ok) {
    *pText = std::move(text);
  } else {
    WipeText(&text);
  }
  errno = err;
  return ok;
}

void WipeText(std::string *pText) {
  pText->resize(pText->capacity());
  explicit_bzero(pText->data(), pText->size());
  pText->clear();
}

bool WriteAll(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteWholeFile(const std::string &path, const std::string &content, mode_t mode, bool sync) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content.data(), content.size());
  if (ok && sync) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

bool ReplaceFileAtomically(const std::string &path, const std::string &content, mode_t mode,
                           std::string *pError) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  unlink(tmp.c_str());
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  mode_t useMode = exists ? (st.st_mode & 07777) : mode;
  if (!WriteWholeFile(tmp, content, useMode, true)) {
    if (pError) *pError = std::string("cannot write ") + tmp + ": " + strerror(errno);
    return false;
  }
  if (exists && geteuid() == 0) {
    // Keep the file's owner: the tools run as root and must not take over a file.
    if (chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) {
      // Not fatal: the content is what matters.
    }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    if (pError) *pError = std::string("cannot replace ") + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

int OpenLockFile(const std::string &path, std::string *pError) {
  std::string why;
  int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, &why);
  if (fd < 0) {
    if (pError) *pError = path + ": cannot open the lock: " + why;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    if (pError) *pError = path + ": the lock belongs to another user; refused";
    errno = EPERM;
    return -1;
  }
  // A lock that others could open, they could hold.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    int err = errno;
    close(fd);
    if (pError) *pError = path + ": cannot make the lock owner-only: " + strerror(err);
    errno = err;
    return -1;
  }
  return fd;
}

int LockFile(const std::string &path, int waitSeconds, std::string *pError) {
  int fd = OpenLockFile(path, pError);
  if (fd < 0) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseNs = 1000000;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    if (err == EINTR) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (err != EWOULDBLOCK || now.tv_sec - start.tv_sec >= waitSeconds) {
      close(fd);
      if (pError) {
        *pError = path + (err != EWOULDBLOCK ? ": cannot lock: " + std::string(strerror(err))
                          : waitSeconds > 0  ? ": another process has held the lock for " +
                                                  std::to_string(waitSeconds) + " s; given up"
                                            : std::string(": another process holds the lock"));
      }
      errno = err;
      return -1;
    }
    struct timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    if (pauseNs < 50000000) pauseNs *= 2;
  }
}

int LockDirectory(const std::string &dir, bool canBlock, std::string *pError) {
  return LockFile(dir + "/.lock", canBlock ? kLockWaitSeconds : 0, pError);
}

void UnlockDirectory(int fd) {
  if (fd >= 0) close(fd);
}

void RemoveStaleTemporaries(const std::string &dir, const std::string &name) {
  const std::string prefix = name + ".tmp.";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent *e = readdir(d)) {
    const char *entry = e->d_name;
    if (strncmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
    const char *pid = entry + prefix.size();
    if (*pid == '\0' || strspn(pid, "0123456789") != strlen(pid)) continue;
    (void)unlinkat(dirfd(d), entry, 0);
  }
  closedir(d);
}

std::string LogText(std::string_view text, size_t maxBytes) {
  static const char kMore[] = "...";
  const size_t moreLen = sizeof kMore - 1;
  std::string out;
  size_t keep = 0;  // the longest prefix, ending between characters, that leaves room for the mark
  for (char c : text) {
    unsigned char ch = static_cast<unsigned char>(c);
    char piece[8] = {c, '\0'};
    if (ch == '\n' || ch == '\r' || ch == '\t') {
      snprintf(piece, sizeof piece, "\\%c", ch == '\n' ? 'n' : ch == '\r' ? 'r' : 't');
    } else if (ch < 0x20 || ch == 0x7f) {
      snprintf(piece, sizeof piece, "\\x%02x", ch);
    }
    out += piece;
    if (out.size() + moreLen <= maxBytes) keep = out.size();
    if (out.size() > maxBytes) {
      while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
      out.resize(keep);
      out += kMore;
      break;
    }
  }
  return out;
}

bool ParseJsonText(const std::string &text, const std::string &path, json *pOut,
                   std::string *pError) {
  // The merge and the serialisation of a document recurse: the depth is checked first.
  size_t tooDeep = TooDeepAt(text);
  if (tooDeep != std::string::npos) {
    size_t line = 0;
    size_t column = 0;
    LineColumn(text, tooDeep + 1, &line, &column);
    if (pError) {
      *pError = path + ": JSON nested deeper than " + std::to_string(kJsonMaxDepth) +
                " levels at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    return false;
  }
  // The keys seen in each open object, and the key each one is under, to find a key given
  // twice; the depth check above bounds the stack.
  struct Level {
    bool isObject;
    std::string key;
    std::set<std::string> keys;
  };
  std::vector<Level> levels;
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json &parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        levels.push_back({event == json::parse_event_t::object_start, {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case json::parse_event_t::key:
        if (!levels.empty() && parsed.is_string()) {
          Level &level = levels.back();
          level.key = parsed.get<std::string>();
          if (!level.keys.insert(level.key).second && duplicate.empty()) {
            for (const Level &l : levels) {
              if (!l.isObject) continue;
              if (!duplicate.empty()) duplicate += '.';
              duplicate += l.key;
            }
          }
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    json parsed = json::parse(text, watch);
    if (!duplicate.empty()) {
      if (pError) *pError = path + ": duplicate key \"" + LogText(duplicate, 256) + "\"";
      return false;
    }
    *pOut = std::move(parsed);
    return true;
  } catch (const json::parse_error &e) {
    size_t line = 0;
    size_t column = 0;
    LineColumn(text, e.byte, &line, &column);
    std::string what = e.what();
    size_t colon = what.find(": ", what.find("parse error"));
    std::string reason =
        colon == std::string::npos ? std::string("syntax error") : what.substr(colon + 2);
    if (pError) {
      *pError = path + ": invalid JSON at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": " + reason;
    }
  } catch (const std::exception &e) {
    if (pError) *pError = path + ": " + e.what();
  }
  return false;
}

bool CheckScenarioShape(const json &scenario, const std::string &path, std::string *pError) {
  if (!scenario.is_object()) {
    if (pError) *pError = path + ": the scenario is not a JSON object";
    return false;
  }
  static const char *const kSections[] = {"agent", "controller", "bios", "esxi", "faults"};
  for (const char *section : kSections) {
    auto it = scenario.find(section);
    if (it != scenario.end() && !it->is_object()) {
      if (pError) *pError = path + ": section \"" + section + "\" is not a JSON object";
      return false;
    }
  }
  std::string error;
  if (!CheckScenarioKeys(scenario, &error)) {
    if (pError) *pError = path + ": " + error;
    return false;
  }
  return true;
}

// ---- platform directory ----

const std::string &PlatformDir() {
  WorldCache &c = Cache();
  if (!c.dirResolved) {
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

const json &Scenario() {
  LoadScenario();
  return Cache().scenarioOk ? Cache().scenario : NullJson();
}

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
      if (dot == pos) return false;
      parts.emplace_back(keyPath.substr(pos, dot - pos));
      pos = dot + 1;
    }
  }
  *pParts = std::move(parts);
  return true;
}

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
      size_t index = strtoul(part.c_str(), nullptr, 10);
      if (index >= node->size()) return NullJson();
      node = &(*node)[index];
    } else {
      return NullJson();
    }
  }
  return *node;
}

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

const json &ScenarioValue(std::string_view keyPath) { return ValueAt(Scenario(), keyPath); }

json Answer(std::string_view keyPath) {
  const json &value = ScenarioValue(keyPath);
  if (value.is_null()) return json();
  WorldCache &c = Cache();
  auto it = c.answerCounts.find(keyPath);
  if (it == c.answerCounts.end()) it = c.answerCounts.emplace(std::string(keyPath), 0).first;
  size_t index = it->second++;
  return ElementFor(value, index);
}

json PeekAnswer(std::string_view keyPath) {
  const json &value = ScenarioValue(keyPath);
  if (value.is_null()) return json();
  WorldCache &c = Cache();
  auto it = c.answerCounts.find(keyPath);
  size_t used = it == c.answerCounts.end() ? 0 : it->second;
  return ElementFor(value, used == 0 ? 0 : used - 1);
}

long long AnswerInt(std::string_view keyPath) {
  json value = Answer(keyPath);
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return 0;
}

std::string AnswerString(std::string_view keyPath) {
  json value = Answer(keyPath);
  return value.is_string() ? value.get<std::string>() : std::string();
}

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
  if (c.reported.find(text) != c.reported.end()) return;
  c.reported.emplace(text);
  std::string line = "qxhsa-platform: ";
  line += text;
  line += '\n';
  // Standard error: the tools' own console is standard output, and this line is the
  // platform's, not the tool's.
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

// ---- journal ----

namespace {

// Past this size the journal is renamed to journal.jsonl.1 (replacing an older one) and a new
// one begins, so the two together stay below twice the size.
constexpr off_t kJournalMaxBytes = 8 << 20;
// The journal's mode: like syslog.log, it holds the OS log's records and is kept from other
// users.
constexpr mode_t kJournalMode = 0640;
// How long a rotation waits for another one: a rotation is one rename, so a lock held longer
// belongs to a stuck process, and the records are lost rather than the tool's job held up.
constexpr int kJournalLockWaitSeconds = 1;

// Opens the journal for appending; a journal others can read (made by an older tool set) is
// narrowed to kJournalMode when this process owns it.
int OpenJournal(const std::string &path) {
  int fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, kJournalMode, nullptr);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0137) != 0 && st.st_uid == geteuid())
    (void)fchmod(fd, st.st_mode & kJournalMode);
  return fd;
}

// Rotates a full journal and follows a rotation another process made. The process that still
// finds its open file at the journal's name and full renames it, under the lock file
// journal.lock, which only the journal's owner can open (a user can open the journal itself
// when an older tool set made it readable, and hold an flock on it for ever); every process
// then reopens the name. False when the record must be dropped: the journal is full and
// cannot be rotated (the lock stayed busy, the rename failed), which this process then takes
// as settled and does not wait for again.
bool KeepJournalBounded(WorldCache &c) {
  struct stat open;
  struct stat named;
  std::string path = PlatformPath("journal.jsonl");
  if (fstat(c.journalFd, &open) != 0) return false;
  auto atName = [&] {
    return stat(path.c_str(), &named) == 0 && named.st_ino == open.st_ino &&
           named.st_dev == open.st_dev;
  };
  bool moved = !atName();
  bool full = open.st_size >= kJournalMaxBytes;
  if (!moved && !full) return true;
  if (!moved) {
    if (c.journalRotationFailed) return false;
    int lockFd = LockFile(PlatformPath("journal.lock"), kJournalLockWaitSeconds, nullptr);
    bool rotated = lockFd >= 0 && (!atName() || rename(path.c_str(), (path + ".1").c_str()) == 0);
    if (lockFd >= 0) close(lockFd);
    if (!rotated) {
      c.journalRotationFailed = true;
      return false;
    }
  }
  int fd = OpenJournal(path);
  if (fd < 0) return !full;  // keep writing where we were while there is room
  close(c.journalFd);
  c.journalFd = fd;
  return true;
}

}  // namespace

bool IsRecordHead(std::string_view name) {
  return name == "time" || name == "pid" || name == "tool" || name == "lib" || name == "call" ||
         name == "status";
}

void Journal(std::string_view lib, std::string_view call, json args, long long status) {
  WorldCache &c = Cache();
  if (c.journalFd < 0) {
    if (c.journalOpenFailed) return;
    LoadScenario();  // lays out the platform directory on first use
    std::string path = PlatformPath("journal.jsonl");
    c.journalFd = OpenJournal(path);
    if (c.journalFd < 0) {
      c.journalOpenFailed = true;
      return;
    }
  }
  std::string line;
  if (c.journalNeedsBreak) line += '\n';
  try {
    // When, which process and which program: the order of two tools' calls and the pauses
    // of one can be read from the journal.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    char stamp[40] = "";
    if (gmtime_r(&now.tv_sec, &utc) != nullptr) {
      size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
      snprintf(stamp + n, sizeof stamp - n, ".%06ldZ", now.tv_nsec / 1000);
    }
    line += "{\"time\":\"";
    line += stamp;
    line += "\",\"pid\":";
    line += std::to_string(getpid());
    line += ",\"tool\":";
    line += json(std::string(program_invocation_short_name))
                .dump(-1, ' ', false, json::error_handler_t::replace);
    line += ",\"lib\":";
    line += json(std::string(lib)).dump();
    line += ",\"call\":";
    line += json(std::string(call)).dump();
    if (args.is_object()) {
      for (auto it = args.begin(); it != args.end(); ++it) {
        if (IsRecordHead(it.key())) continue;
        line += ',';
        line += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
        line += ':';
        line += it->dump(-1, ' ', false, json::error_handler_t::replace);
      }
    } else if (!args.is_null()) {
      line += ",\"args\":";
      line += args.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    line += ",\"status\":";
    line += std::to_string(status);
    line += "}\n";
  } catch (const std::exception &) {
    return;
  }
  if (!KeepJournalBounded(c)) return;
  // One write per record; a short write (full disk, the file size limit) leaves a broken line
  // that the next record starts after, so readers lose that record only. A write that failed
  // whole leaves the file as it was.
  ssize_t n = write(c.journalFd, line.data(), line.size());
  if (n > 0) c.journalNeedsBreak = n != static_cast<ssize_t>(line.size());
}

// ---- faults ----

bool FaultHit(std::string_view call) {
  if (!ScenarioOk()) return true;
  const json &fault = ValueAt(Scenario(), "/faults/" + std::string(call));
  WorldCache &c = Cache();
  auto it = c.hitCounts.find(call);
  if (it == c.hitCounts.end()) it = c.hitCounts.emplace(std::string(call), 0).first;
  size_t number = ++it->second;  // this call's number in the process, from 1
  if (fault.is_null()) return false;
  if (fault.is_boolean()) return fault.get<bool>();
  if (!fault.is_object()) return false;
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
    json element = ElementFor(*fail, number - 1);
    if (element.is_boolean()) hit = hit || element.get<bool>();
  }
  return hit;
}

long long FaultStatus(std::string_view call, long long fallback) {
  const json &status = ValueAt(Scenario(), "/faults/" + std::string(call) + "/status");
  if (status.is_number_integer() || status.is_number_unsigned()) return status.get<long long>();
  return fallback;
}

double FaultDelay(std::string_view call) {
  if (!ScenarioOk()) return 0;
  const json &delay = ValueAt(Scenario(), "/faults/" + std::string(call) + "/delay");
  WorldCache &c = Cache();
  auto it = c.delayCounts.find(call);
  if (it == c.delayCounts.end()) it = c.delayCounts.emplace(std::string(call), 0).first;
  size_t index = it->second++;
  json element = ElementFor(delay, index);
  if (!element.is_number()) return 0;
  double seconds = element.get<double>();
  if (!(seconds > 0)) return 0;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return seconds;
}

// ---- reload ----

void Reload() {
  WorldCache &c = Cache();
  if (c.journalFd >= 0) close(c.journalFd);
  c = WorldCache();
}

}  // namespace qxw
