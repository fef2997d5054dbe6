// INI files: our own parser; a write replaces the file atomically under a lock.
//
// Syntax: "[section]" lines, "key=value" lines, blank lines and comment lines that begin
// with ';' or '#'. Blanks around section names, keys and values are not part of them; section
// and key names compare without regard to case. Any other line makes the file unparseable:
// it then reads as a failure and is never rewritten. Type 1 values are texts, type 4 values
// 16-bit numbers written in decimal ("true"/"false" read as 1/0).
//
// A write takes the directory's lock (qxw::LockDirectory: the trailing flag 1 waits for it,
// a bounded time, 0 gives up at once), writes a temporary file beside the old one, syncs it
// and renames it over; comments and the order of everything else stay as they were.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "qxcall.h"
#include "qxsupapi.h"
#include "qxworldio.h"
#include "supt_internal.h"

using qxsupt::kLib;
using qxsupt::Text;

namespace qxsupt {

enum IniLineKind { INI_BLANK, INI_COMMENT, INI_SECTION, INI_KEY };

typedef struct _IniLine_ {
  IniLineKind kind;
  std::string raw;
  std::string name;   // section name, or key
  std::string value;  // key's value
} IniLine;

namespace {

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string_view();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

bool HasLineBreak(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

bool HasOuterBlank(const std::string &s) {
  return !s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
}

}  // namespace

void WipeLines(std::vector<IniLine> *pLines) {
  for (IniLine &line : *pLines) {
    qxw::WipeText(&line.raw);
    qxw::WipeText(&line.name);
    qxw::WipeText(&line.value);
  }
  pLines->clear();
}

// The lines are read through views of the text: the only copies made are the parsed lines
// themselves, never moved by a growing vector and wiped when the file does not parse (an INI
// file may hold secrets, the key store settings).
bool ParseIni(const std::string &text, std::vector<IniLine> *pLines) {
  std::vector<IniLine> lines;
  if (text.find('\0') != std::string::npos) return false;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  bool ok = true;
  size_t pos = 0;
  while (ok && pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // The line is kept as it was (a CR before its LF included), so that a rewrite of the
    // file changes no other line; its content is read without that CR.
    std::string_view raw(text.data() + pos, end - pos);
    std::string_view body = raw;
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    pos = end + 1;
    lines.push_back(IniLine{INI_BLANK, std::string(raw), std::string(), std::string()});
    IniLine &line = lines.back();
    std::string_view t = Trim(body);
    if (t.empty()) {
      line.kind = INI_BLANK;
    } else if (t[0] == ';' || t[0] == '#') {
      line.kind = INI_COMMENT;
    } else if (t[0] == '[') {
      line.kind = INI_SECTION;
      line.name = std::string(Trim(t.substr(1, t.size() >= 2 ? t.size() - 2 : 0)));
      ok = t.back() == ']' && !line.name.empty();
    } else {
      size_t eq = t.find('=');
      ok = eq != std::string_view::npos;
      if (ok) {
        line.kind = INI_KEY;
        line.name = std::string(Trim(t.substr(0, eq)));
        line.value = std::string(Trim(t.substr(eq + 1)));
        ok = !line.name.empty();
      }
    }
  }
  if (!ok) {
    WipeLines(&lines);
    return false;
  }
  *pLines = std::move(lines);
  return true;
}

// Index of the key's line in the section, or -1.
long FindKey(const std::vector<IniLine> &lines, const char *section, const char *key) {
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == INI_SECTION) {
      inSection = SameName(lines[i].name, section);
    } else if (inSection && lines[i].kind == INI_KEY && SameName(lines[i].name, key)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Sets the key, adding it at the end of the section's first block or a new section.
void SetKey(std::vector<IniLine> &lines, const char *section, const char *key,
            const std::string &value) {
  std::string raw = std::string(key) + "=" + value;
  long at = FindKey(lines, section, key);
  if (at >= 0) {
    lines[static_cast<size_t>(at)] = IniLine{INI_KEY, raw, key, value};
    return;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != INI_SECTION || !SameName(lines[i].name, section)) continue;
    size_t insertAt = i + 1;
    for (size_t j = i + 1; j < lines.size() && lines[j].kind != INI_SECTION; ++j) {
      if (lines[j].kind == INI_KEY) insertAt = j + 1;
    }
    lines.insert(lines.begin() + static_cast<long>(insertAt), IniLine{INI_KEY, raw, key, value});
    return;
  }
  if (!lines.empty() && lines.back().kind != INI_BLANK)
    lines.push_back(IniLine{INI_BLANK, "", "", ""});
  lines.push_back(IniLine{INI_SECTION, std::string("[") + section + "]", section, ""});
  lines.push_back(IniLine{INI_KEY, raw, key, value});
}

std::string FormatIni(const std::vector<IniLine> &lines) {
  std::string text;
  for (const IniLine &line : lines) {
    text += line.raw;
    text += '\n';
  }
  return text;
}

// A 16-bit value as stored: decimal 0..65535, or true/false.
bool ParseBool16(const std::string &text, u16 *pValue) {
  if (strcasecmp(text.c_str(), "true") == 0) {
    *pValue = 1;
    return true;
  }
  if (strcasecmp(text.c_str(), "false") == 0) {
    *pValue = 0;
    return true;
  }
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long v = strtoul(text.c_str(), nullptr, 10);
  if (v > 0xFFFF) return false;
  *pValue = static_cast<u16>(v);
  return true;
}

// Copies a read value of `type` to the caller's buffer. False when it does not fit.
bool Deliver(u32 type, const std::string &text, u16 number, void *pValue, u32 *pValueSize) {
  if (type == SM_INI_TYPE_STRING) {
    if (text.size() + 1 > *pValueSize) return false;
    memcpy(pValue, text.c_str(), text.size() + 1);
    *pValueSize = static_cast<u32>(text.size() + 1);
    return true;
  }
  if (*pValueSize < sizeof(u16)) return false;
  memcpy(pValue, &number, sizeof number);
  *pValueSize = sizeof(u16);
  return true;
}

// Checks a write's names and value; the reason of a refusal, or null.
const char *WriteRefusal(const std::string &section, const std::string &key,
                         const std::string &value) {
  if (section.empty() || key.empty()) return "empty section or key";
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return "line break";
  if (section.find(']') != std::string::npos) return "']' in section";
  if (key.find_first_of("=[") != std::string::npos) return "'=' or '[' in key";
  if (key[0] == ';' || key[0] == '#') return "key reads as a comment";
  if (HasOuterBlank(section) || HasOuterBlank(key) || HasOuterBlank(value))
    return "leading or trailing blank";
  return nullptr;
}

// A read's default as the journal shows it: the text (up to its size) or the 16-bit number.
qxw::json DefaultValue(u32 type, const void *pDefault, u32 defaultSize) {
  if (pDefault == nullptr) return qxw::json();
  if (type == SM_INI_TYPE_STRING) {
    const char *p = static_cast<const char *>(pDefault);
    return std::string(p, strnlen(p, defaultSize));
  }
  u16 number = 0;
  memcpy(&number, pDefault, defaultSize < sizeof number ? defaultSize : sizeof number);
  return number;
}

}  // namespace qxsupt

extern "C" {

s32 SMReadINIPathFileValue(const astring *pSection, const astring *pKey, u32 valueType,
                           void *pValue, u32 *pValueSize, const void *pDefault, u32 defaultSize,
                           const astring *pPathFileName, booln canBlock) {
  return qxw::Guarded(
      kLib, "SMReadINIPathFileValue", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
        // Reads need no lock (files are only ever replaced whole): canBlock is only recorded.
        qxw::json sizeIn = pValueSize != nullptr ? qxw::json(*pValueSize) : qxw::json();
        s32 status = SM_STATUS_FAILURE;
        qxw::json read;
        const char *source = nullptr;
        if (pSection == nullptr || pSection[0] == '\0' || pKey == nullptr || pKey[0] == '\0' ||
            pValue == nullptr || pValueSize == nullptr || pPathFileName == nullptr ||
            pPathFileName[0] == '\0') {
          status = SM_STATUS_NULL_ARGUMENT;
        } else if (valueType != SM_INI_TYPE_STRING && valueType != SM_INI_TYPE_BOOLN) {
          status = SM_STATUS_FAILURE;
        } else if (call.Failed()) {
          status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
        } else {
          std::string fileText;
          std::string error;
          std::vector<qxsupt::IniLine> lines;
          bool haveFile = qxw::ReadWholeFile(pPathFileName, &fileText, &error);
          int readErrno = errno;
          long at = -1;
          bool usable = true;
          if (!haveFile && readErrno != ENOENT) {
            usable = false;  // exists but cannot be read
          } else if (haveFile && !qxsupt::ParseIni(fileText, &lines)) {
            usable = false;  // exists but does not parse
          } else if (haveFile) {
            at = qxsupt::FindKey(lines, pSection, pKey);
          }
          if (!usable) {
            status = SM_STATUS_FAILURE;
          } else if (at >= 0) {
            const std::string &text = lines[static_cast<size_t>(at)].value;
            u16 number = 0;
            if (valueType == SM_INI_TYPE_BOOLN && !qxsupt::ParseBool16(text, &number)) {
              status = SM_STATUS_FAILURE;
            } else if (qxsupt::Deliver(valueType, text, number, pValue, pValueSize)) {
              status = SM_STATUS_SUCCESS;
              source = "file";
              // A value of a file that only its owner may read is a secret: not copied to the journal.
              struct stat st;
              if (stat(pPathFileName, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) == 0) {
                read = "(withheld)";
              } else {
                read = valueType == SM_INI_TYPE_STRING ? qxw::json(text) : qxw::json(number);
              }
            }
          } else if (pDefault != nullptr) {
            // Missing file or key: the caller's default.
            std::string text;
            u16 number = 0;
            if (valueType == SM_INI_TYPE_STRING) {
              const char *d = static_cast<const char *>(pDefault);
              text.assign(d, strnlen(d, defaultSize));
            } else {
              memcpy(&number, pDefault, defaultSize < sizeof number ? defaultSize : sizeof number);
            }
            if (qxsupt::Deliver(valueType, text, number, pValue, pValueSize)) {
              status = SM_STATUS_SUCCESS;
              source = "default";
              read = valueType == SM_INI_TYPE_STRING ? qxw::json(text) : qxw::json(number);
            }
          }
          qxsupt::WipeLines(&lines);
          qxw::WipeText(&fileText);
        }
        call.Args() = {
            {"section", Text(pSection)},
            {"key", Text(pKey)},
            {"type", valueType},
            {"path", Text(pPathFileName)},
            {"value", read},
            {"from", source ? qxw::json(source) : qxw::json()},
            {"size", sizeIn},
            {"sizeOut", status == SM_STATUS_SUCCESS ? qxw::json(*pValueSize) : qxw::json()},
            {"default", qxsupt::DefaultValue(valueType, pDefault, defaultSize)},
            {"defaultSize", defaultSize},
            {"canBlock", canBlock}};
        return status;
      });
}

s32 SMWriteINIPathFileValue(const astring *pSection, const astring *pKey, u32 valueType,
                            const void *pValue, u32 valueSize, const astring *pPathFileName,
                            booln canBlock) {
  return qxw::Guarded(
      kLib, "SMWriteINIPathFileValue", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
        s32 status = SM_STATUS_FAILURE;
        std::string value;
        std::string lockRefusal;
        const char *refusal = nullptr;
        if (pSection == nullptr || pSection[0] == '\0' || pKey == nullptr || pKey[0] == '\0' ||
            pValue == nullptr || pPathFileName == nullptr || pPathFileName[0] == '\0') {
          status = SM_STATUS_NULL_ARGUMENT;
        } else if (valueType == SM_INI_TYPE_STRING && valueSize == 0) {
          status = SM_STATUS_FAILURE;
          refusal = "value size 0";
        } else if (valueType == SM_INI_TYPE_BOOLN && valueSize < sizeof(u16)) {
          status = SM_STATUS_FAILURE;
          refusal = "value size below 2";
        } else if (valueType != SM_INI_TYPE_STRING && valueType != SM_INI_TYPE_BOOLN) {
          status = SM_STATUS_FAILURE;
          refusal = "unknown type";
        } else {
          if (valueType == SM_INI_TYPE_STRING) {
            const char *p = static_cast<const char *>(pValue);
            value.assign(p, strnlen(p, valueSize));
          } else {
            u16 number = 0;
            memcpy(&number, pValue, sizeof number);  // no more than 16 bits are stored
            value = std::to_string(number);
          }
          refusal = qxsupt::WriteRefusal(pSection, pKey, value);
          if (refusal != nullptr) {
            status = SM_STATUS_FAILURE;
          } else if (call.Failed()) {
            status = static_cast<s32>(call.FaultStatus(SM_STATUS_FAILURE));
            refusal = "fault";
          } else {
            std::string path(pPathFileName);
            size_t slash = path.rfind('/');
            std::string dir = slash == std::string::npos
                                  ? std::string(".")
                                  : (slash == 0 ? "/" : path.substr(0, slash));
            int lockFd = qxw::LockDirectory(dir, canBlock != 0, &lockRefusal);
            if (lockFd < 0) {
              // Given up after the bounded wait, or a lock file that is not ours: the platform's problem.
              if (canBlock != 0 || errno != EWOULDBLOCK) qxw::ReportProblem(lockRefusal);
              refusal = lockRefusal.c_str();
            } else {
              std::string fileText;
              std::string error;
              std::vector<qxsupt::IniLine> lines;
              bool haveFile = qxw::ReadWholeFile(path, &fileText, &error);
              int readErrno = errno;
              if (!haveFile && readErrno != ENOENT) {
                refusal = "file cannot be read";
              } else if (haveFile && !qxsupt::ParseIni(fileText, &lines)) {
                refusal = "file does not parse";
              } else {
                qxsupt::SetKey(lines, pSection, pKey, value);
                qxw::RemoveStaleTemporaries(dir, path.substr(slash + 1));
                if (qxw::ReplaceFileAtomically(path, qxsupt::FormatIni(lines), 0644, &error)) {
                  status = SM_STATUS_SUCCESS;
                } else {
                  refusal = "file cannot be replaced";
                }
              }
              qxw::UnlockDirectory(lockFd);
            }
          }
        }
        call.Args() = {
            {"section", Text(pSection)},
            {"key", Text(pKey)},
            {"type", valueType},
            {"value", status == SM_STATUS_SUCCESS || refusal ? qxw::json(value) : qxw::json()},
            {"size", valueSize},
            {"path", Text(pPathFileName)},
            {"refused", refusal ? qxw::json(refusal) : qxw::json()},
            {"canBlock", canBlock}};
        return status;
      });
}

}  // extern "C"
