// Texts of the platform (qxworldio.h): JSON parsed with a one-line error naming the file and
// the position, and texts made fit for one line of a log.
#include <stdio.h>

#include <set>
#include <vector>

#include "qxworldio.h"

namespace qxw {

namespace {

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

}  // namespace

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

}  // namespace qxw
