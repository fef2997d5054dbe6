// Controller attributes: scenario values overlaid by what the world remembers.
#include <strings.h>

#include "qxworld.h"

namespace qxw {

namespace {

// The sizes are compared first because strncasecmp takes one length for both names, and a
// string_view need not end in a null byte.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Gives the bare text of a string, an empty text for null, and the JSON form of other values: 5
// becomes "5" and true becomes "true".
std::string AsText(const json &value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  return value.dump();
}

}  // namespace

json ControllerAttributes() {
  json result = json::object();
  const json &seeded = ScenarioValue("controller.attributes");
  if (seeded.is_object()) {
    for (auto it = seeded.begin(); it != seeded.end(); ++it) result[it.key()] = AsText(*it);
  }
  // The state stays in a local variable because ValueAt returns a reference into it.
  json state = StateRead();
  const json &kept = ValueAt(state, "controller.attributes");
  if (kept.is_object()) {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      std::string name = it.key();
      // A remembered "bios.x" takes over an existing "BIOS.X" entry and its spelling, so the
      // result holds one entry for the two.
      for (auto have = result.begin(); have != result.end(); ++have) {
        if (SameName(have.key(), name)) {
          name = have.key();
          break;
        }
      }
      result[name] = AsText(*it);
    }
  }
  return result;
}

bool FindControllerAttribute(std::string_view name, std::string *pName, std::string *pValue) {
  json attributes = ControllerAttributes();
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    if (SameName(it.key(), name)) {
      if (pName) *pName = it.key();
      if (pValue) *pValue = it->get<std::string>();
      return true;
    }
  }
  return false;
}

bool SetControllerAttribute(std::string_view name, const std::string &value) {
  std::string stored(name);
  // When no attribute matches, stored keeps the spelling the caller gave.
  FindControllerAttribute(name, &stored, nullptr);
  return StateUpdate([&](json &state) {
    json &controller = state["controller"];
    if (!controller.is_object()) controller = json::object();
    json &attributes = controller["attributes"];
    if (!attributes.is_object()) attributes = json::object();
    // An entry that differs from stored in case alone is dropped first, otherwise the state would
    // hold the attribute twice.
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
      if (SameName(it.key(), stored) && it.key() != stored) {
        attributes.erase(it);
        break;
      }
    }
    attributes[stored] = value;
  });
}

}  // namespace qxw
